#include "ShutdownDeadline.h"

#include <chrono>

namespace workbench {

bool closeWithinDeadline(const std::vector<StreamSession*>& sessions, ShutdownTimes times)
{
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    for (StreamSession* s : sessions) s->requestClose();
    // Every stream is waited for up to the same moment, whichever hangs first.
    std::vector<StreamSession*> open;
    for (StreamSession* s : sessions)
        if (!s->closedBy(start + times.grace)) open.push_back(s);
    for (StreamSession* s : open) s->cancelPendingReplies();
    bool all = true;
    for (StreamSession* s : open)
        if (!s->closedBy(start + times.limit)) all = false;
    return all;
}

}  // namespace workbench
