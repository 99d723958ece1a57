#pragma once
// The one way the tests, benchmarks and fuzz tools run a program: a child
// process started as a shell starts one (default signal actions, nothing
// blocked, stdin empty), whose output is kept in files of its own so that a
// chatty child never blocks on a pipe nobody reads, and whose end is one
// Outcome record. The limits only keep a broken build from hanging the
// suite; they are no timing claim.
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace testkit {

struct Outcome {
    bool ended = false;   // false: did not start, or still running at the limit and then killed
    bool exited = false;  // ended by exit (else by a signal)
    int code = -1;        // exit code; -1 when it did not exit
    int signal = 0;       // the signal that ended it
    double seconds = 0;   // from the start of the wait to the end
    std::string out;      // stdout, unless it went to a descriptor of the caller's
    std::string err;      // stderr, unless merged into stdout
};

struct ChildOptions {
    // Changes to the test's own environment: "NAME=value" sets a variable,
    // "NAME" alone removes it.
    std::vector<std::string> environment;
    // A descriptor of the caller's to become the child's stdout (a pipe,
    // /dev/full, a file); -1 keeps stdout for Outcome::out.
    int stdoutFd = -1;
    // stderr into the same place as stdout, in the order written.
    bool mergeStderr = false;
};

class ChildProcess {
public:
    // arguments[0] is the program: a path, or a name looked up in PATH.
    // Every descriptor the test holds must be close-on-exec, or a pipe's
    // reader would live on in the child. started() says whether it runs.
    explicit ChildProcess(const std::vector<std::string>& arguments,
                          const ChildOptions& options = {});
    // Kills a child still running, and removes its output files.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return m_started; }
    // 0 once the process has been waited for.
    pid_t pid() const { return m_pid; }
    void signal(int number) const;
    // Whether the child has ended (it is then reaped; wait() gives how).
    bool running();

    // What it has written so far.
    std::string out() const;
    std::string err() const;

    // Waits until the process ends or `limit` passes (then kills it).
    Outcome wait(std::chrono::steady_clock::duration limit);

private:
    void reaped(int status);

    bool m_started = false;
    pid_t m_pid = 0;
    bool m_haveStatus = false;
    int m_status = 0;
    std::string m_outPath;
    std::string m_errPath;
};

constexpr std::chrono::seconds kRunLimit{120};

// Runs a program to its end and keeps what it said.
Outcome runProcess(const std::vector<std::string>& arguments, const ChildOptions& options = {},
                   std::chrono::steady_clock::duration limit = kRunLimit);

}  // namespace testkit
