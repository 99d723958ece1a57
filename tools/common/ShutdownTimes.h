#pragma once
// How long a program waits for its systems when it ends. A healthy system
// stops and closes within tens of milliseconds (the margin is for a loaded
// machine); one that has not after the grace period is waiting on a reply
// that may never come, so its pending replies are made to fail. At the limit
// the program leaves whatever the systems do: Ctrl-C must always end it within
// a second.
#include <chrono>

namespace tools_common {

struct ShutdownTimes {
    std::chrono::milliseconds grace{500};
    std::chrono::milliseconds limit{900};
};

}  // namespace tools_common
