/*
 * Writes a whole string to a descriptor with raw write calls in a loop, retrying on EINTR and
 * returning the errno of the call that failed, or 0.
 */
#include "WriteAll.h"

#include <cerrno>
#include <unistd.h>

namespace ndi_track {

int writeAll(int fd, const std::string& text)
{
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return 0;
}

}  // namespace ndi_track
