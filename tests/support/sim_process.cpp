/*
 * Runs ndi-sim with stderr merged into stdout and reads that output line by line. m_read marks how
 * far nextLine has consumed, so each call returns only the next complete line, and lineAfter skips
 * lines through it. The destructor and stop() both end the program with SIGTERM; the destructor
 * does nothing once the child has been waited for.
 */
#include "sim_process.h"

#include "wait_until.h"

#include <csignal>

namespace testkit {

namespace {

std::vector<std::string> commandLine(const std::string& program,
                                     const std::vector<std::string>& arguments)
{
    std::vector<std::string> command{program};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

}  // namespace

SimProcess::SimProcess(const std::string& program, const std::vector<std::string>& arguments)
    : m_process(commandLine(program, arguments), ChildOptions{{}, -1, true})
{
}

SimProcess::~SimProcess()
{
    if (m_process.pid() == 0) return;
    m_process.signal(SIGTERM);
    m_process.wait(std::chrono::seconds(10));
}

std::string SimProcess::nextLine()
{
    std::string line;
    waitUntil(
        [&] {
            const bool running = m_process.running();
            const std::string out = m_process.out();
            const std::size_t end = out.find('\n', m_read);
            // With no full line yet, the wait goes on while the program runs and ends once it has
            // stopped, leaving the line empty.
            if (end == std::string::npos) return !running;
            line = out.substr(m_read, end + 1 - m_read);
            m_read = end + 1;
            return true;
        },
        kWaitLimit, std::chrono::milliseconds(5));
    return line;
}

bool SimProcess::lineAfter(const std::string& prefix, std::string& rest)
{
    for (std::string line = nextLine(); !line.empty(); line = nextLine()) {
        if (line.compare(0, prefix.size(), prefix) != 0) continue;
        // The minus one drops the line feed: prefix "port " and line "port 4000\n" give "4000".
        rest = line.substr(prefix.size(), line.size() - prefix.size() - 1);
        return true;
    }
    return false;
}

Outcome SimProcess::stop()
{
    m_process.signal(SIGTERM);
    return m_process.wait(kRunLimit);
}

}  // namespace testkit
