// The live table on a terminal is redrawn in place: the cursor goes back up
// over the rows drawn last, the log's messages go above the table and scroll
// away, and no line may wrap (it would throw the cursor off). Elsewhere the
// table is a snapshot per second.
#include "LogRelay.h"
#include "TableScreen.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <memory>
#include <string>

using ndi_track::LogRelay;
using ndi_track::TableScreen;

namespace {

using Clock = TableScreen::Clock;

// What is readable on fd by now (the writes were complete before).
std::string drain(int fd)
{
    std::string out;
    char buffer[4096];
    while (::poll(std::array<pollfd, 1>{{{fd, POLLIN, 0}}}.data(), 1, 0) > 0) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

Velantor::LogRecord warning(const std::string& text)
{
    Velantor::LogRecord record;
    record.level = Velantor::Log::Warning;
    record.category = "NDI";
    record.message = text;
    return record;
}

}  // namespace

TEST(TableScreen, OnATerminalRedrawsInPlaceWithTheLogAboveAndNothingWrapped)
{
    int master = -1, terminal = -1;
    winsize size{};
    size.ws_col = 12;
    size.ws_row = 24;
    ASSERT_EQ(::openpty(&master, &terminal, nullptr, nullptr, &size), 0);
    termios raw{};
    ::tcgetattr(terminal, &raw);
    ::cfmakeraw(&raw);  // the bytes as written, no \r added
    ::tcsetattr(terminal, TCSANOW, &raw);

    auto relay = std::make_shared<LogRelay>(Velantor::Log::Info);
    {
        TableScreen screen(*relay, terminal);
        relay->write(warning("no camera heard"));
        const auto now = Clock::now();
        ASSERT_EQ(screen.show({"tool  x  y  z  quality", "rate"}, now), 0);
        EXPECT_EQ(drain(master),
                  "[warning] N\x1b[K\n"
                  "tool  x  y \x1b[K\n"
                  "rate\x1b[K\n"
                  "\x1b[J");
        EXPECT_EQ(screen.next(), now + std::chrono::milliseconds(100));

        // Up over the two rows of the table, not over the message above it.
        ASSERT_EQ(screen.show({"a", "b", "c"}, now), 0);
        EXPECT_EQ(drain(master), "\r\x1b[2Aa\x1b[K\nb\x1b[K\nc\x1b[K\n\x1b[J");
        ASSERT_EQ(screen.show({"d"}, now), 0);
        EXPECT_EQ(drain(master), "\r\x1b[3Ad\x1b[K\n\x1b[J");
    }
    // Once the table is gone the relay no longer holds messages for it.
    relay->write(warning("after"));
    EXPECT_TRUE(relay->take().empty());
    ::close(terminal);
    ::close(master);
}

TEST(TableScreen, ElsewhereWritesASnapshotPerSecondAndReportsAFailedWrite)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    auto relay = std::make_shared<LogRelay>(Velantor::Log::Info);
    TableScreen screen(*relay, fds[1]);
    const auto now = Clock::now();
    ASSERT_EQ(screen.show({"a long row that is never clipped here", "b"}, now), 0);
    EXPECT_EQ(drain(fds[0]), "a long row that is never clipped here\nb\n\n");
    EXPECT_EQ(screen.next(), now + std::chrono::seconds(1));

    ::close(fds[0]);
    const auto previous = std::signal(SIGPIPE, SIG_IGN);
    EXPECT_EQ(screen.show({"a"}, now), EPIPE);
    std::signal(SIGPIPE, previous);
    ::close(fds[1]);
}
