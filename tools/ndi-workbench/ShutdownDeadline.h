#pragma once
// Ending the program within a second, whatever the systems do: every stream
// is asked to stop and close at once; every stream that has not closed after
// the grace period is waiting for a reply that may never come, so its pending
// replies are made to fail; one still open at the limit is left as it is. The
// times run for all streams together: a stream that hangs takes none of
// another's.
#include "StreamSession.h"

#include <ShutdownTimes.h>

#include <vector>

namespace workbench {

using tools_common::ShutdownTimes;

// True when every stream closed; false when one was left open (it must then
// not be destroyed: its destructor would wait for the close).
bool closeWithinDeadline(const std::vector<StreamSession*>& sessions, ShutdownTimes times = {});

}  // namespace workbench
