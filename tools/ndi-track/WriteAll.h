#pragma once
// Writing the output without stdio: no buffer holds lines back when the run
// has to leave at once, and a failure is seen with its cause.
#include <string>

namespace ndi_track {

// Writes all of text to fd, going on after an interruption. 0 or the errno
// of the write that failed (EIO for one that would never move on).
int writeAll(int fd, const std::string& text);

}  // namespace ndi_track
