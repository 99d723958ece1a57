/*
 * Binds the device's end of a terminal's break channel and drains the notices sent to it, one per
 * take().
 */
#include "BreakChannel.h"

#include "break_channel.h"

#include <cerrno>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

namespace ndisim {

BreakChannel::BreakChannel(dev_t terminal)
{
    m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_fd < 0)
        throw std::system_error(errno, std::generic_category(), "cannot make the break socket");
    sockaddr_un addr{};
    const socklen_t length = ndisim_break_channel(terminal, &addr);
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), length) != 0) {
        // errno is saved first, because close() may change it.
        const int e = errno;
        ::close(m_fd);
        throw std::system_error(e, std::generic_category(), "cannot bind the break socket");
    }
}

BreakChannel::~BreakChannel() { ::close(m_fd); }

bool BreakChannel::take()
{
    char notice[64];
    // The socket does not block, so an empty channel gives -1 and false; what a notice says is
    // never read.
    return ::recv(m_fd, notice, sizeof notice, 0) > 0;
}

}  // namespace ndisim
