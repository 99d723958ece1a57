/*
 * Draws the live table, either in place on a terminal or as successive snapshots elsewhere. On a
 * terminal, the constructor has the relay hold log messages. show moves up over the last drawing,
 * then prints the held messages and the rows, each clipped and cleared to the line's end. finish
 * releases the relay once.
 */
#include "TableScreen.h"

#include "LogRelay.h"
#include "WriteAll.h"

#include <sys/ioctl.h>

namespace ndi_track {

namespace {

// A wrapped line would throw the cursor arithmetic off.
std::string clip(const std::string& s, std::size_t width)
{
    // At width 80, a line of 80 or more keeps 79 characters, so none reaches the last column.
    return s.size() < width ? s : s.substr(0, width - 1);
}

}  // namespace

TableScreen::TableScreen(LogRelay& relay, int fd)
    : m_relay(relay), m_fd(fd), m_tty(::isatty(fd) == 1)
{
    if (m_tty) m_relay.hold();
}

TableScreen::~TableScreen() { finish(); }

int TableScreen::show(const std::vector<std::string>& rows, Clock::time_point now)
{
    using std::chrono::milliseconds;
    m_next = now + (m_tty ? milliseconds(100) : milliseconds(1000));
    std::string out;
    if (!m_tty) {
        for (const auto& r : rows) out += r + "\n";
        return writeAll(m_fd, out + "\n");
    }
    const std::size_t width = terminalWidth();
    // Back to the top of the previous drawing; the messages printed there push the table down.
    if (m_drawn > 0) out += "\r\x1b[" + std::to_string(m_drawn) + "A";
    for (const auto& message : m_relay.take()) out += clip(message, width) + "\x1b[K\n";
    for (const auto& r : rows) out += clip(r, width) + "\x1b[K\n";
    out += "\x1b[J";
    m_drawn = rows.size();
    return writeAll(m_fd, out);
}

void TableScreen::finish()
{
    if (m_tty && !m_finished) {
        m_finished = true;
        m_relay.release();
    }
}

std::size_t TableScreen::terminalWidth() const
{
    winsize ws{};
    if (::ioctl(m_fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return 80;
}

}  // namespace ndi_track
