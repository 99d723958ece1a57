#pragma once
// The frame rate the live table shows: frames per second over about the last
// second, so that it follows a change of rate within a second.
#include <chrono>
#include <cstdint>
#include <deque>
#include <utility>

namespace ndi_track {

class RateMeter {
public:
    using Clock = std::chrono::steady_clock;

    // count: the frames received by now, in total. 0 until the samples span
    // enough time to say anything (a fifth of a second).
    double update(Clock::time_point now, std::uint64_t count);

private:
    std::deque<std::pair<Clock::time_point, std::uint64_t>> m_samples;
};

}  // namespace ndi_track
