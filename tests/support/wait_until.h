#pragma once
// Waits for a condition another thread or process brings about. The limit
// only keeps a broken build from hanging the suite: it is no claim about how
// fast anything is, so it is generous, and a test asserts on the result, not
// on the time taken.
#include <chrono>
#include <thread>

namespace testkit {

constexpr std::chrono::milliseconds kWaitLimit{30000};

// True as soon as `ready()` holds; false when `limit` passed first.
template <typename Ready>
bool waitUntil(Ready&& ready, std::chrono::steady_clock::duration limit = kWaitLimit,
               std::chrono::milliseconds poll = std::chrono::milliseconds(1))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (ready()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(poll);
    }
}

}  // namespace testkit
