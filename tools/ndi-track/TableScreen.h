#pragma once
// The live table: redrawn in place on a terminal, with the log's messages
// scrolling away above it; elsewhere a snapshot per second, one after the
// other.
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>
#include <unistd.h>

namespace ndi_track {

class LogRelay;

class TableScreen {
public:
    using Clock = std::chrono::steady_clock;

    // On a terminal the relay holds the log's messages for the table until
    // finish().
    explicit TableScreen(LogRelay& relay, int fd = STDOUT_FILENO);
    ~TableScreen();
    TableScreen(const TableScreen&) = delete;
    TableScreen& operator=(const TableScreen&) = delete;

    // When the table is due again.
    Clock::time_point next() const { return m_next; }
    // 0 or the errno of the failed write.
    int show(const std::vector<std::string>& rows, Clock::time_point now);
    void finish();

private:
    std::size_t terminalWidth() const;

    LogRelay& m_relay;
    const int m_fd;
    const bool m_tty;
    std::size_t m_drawn = 0;
    bool m_finished = false;
    Clock::time_point m_next{};
};

}  // namespace ndi_track
