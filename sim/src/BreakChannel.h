#pragma once
// The device's end of a terminal's break channel (break_channel.h): the
// socket on which the break notifier in the host's process reports breaks
// sent on that terminal.
#include <sys/types.h>

namespace ndisim {

class BreakChannel {
public:
    // Throws std::system_error; EADDRINUSE when another device still holds
    // the channel of a terminal with that number.
    explicit BreakChannel(dev_t terminal);
    ~BreakChannel();
    BreakChannel(const BreakChannel&) = delete;
    BreakChannel& operator=(const BreakChannel&) = delete;

    int fd() const { return m_fd; }
    // Takes one notice without waiting; true when there was one.
    bool take();

private:
    int m_fd = -1;
};

}  // namespace ndisim
