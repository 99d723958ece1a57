#pragma once
// ndi-sim, the simulator's own program, as a child process of the kit: the
// lines it says (where its serial line is, which port it listens on, how to
// pull its cable) read as they come, and the program ended with SIGTERM as
// its users end it. Its stdout and stderr are read together, in order.
#include "child_process.h"

#include <string>
#include <vector>

namespace testkit {

class SimProcess {
public:
    // program: the ndi-sim the test's target names.
    SimProcess(const std::string& program, const std::vector<std::string>& arguments);
    // Ends a program still running: SIGTERM, then SIGKILL if it lingers.
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    bool started() const { return m_process.started(); }

    // The next whole line (with its line feed) after the last one read;
    // empty when none came before the program ended or the limit passed.
    std::string nextLine();
    // Reads lines up to the first that begins with prefix and gives the rest
    // of it (without the line feed); false when none came.
    bool lineAfter(const std::string& prefix, std::string& rest);
    // All it said so far.
    std::string output() const { return m_process.out(); }

    // SIGTERM, and how the program ended.
    Outcome stop();

private:
    ChildProcess m_process;
    std::size_t m_read = 0;
};

}  // namespace testkit
