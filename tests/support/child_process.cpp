/*
 * Starts a child process with posix_spawnp, stdin from /dev/null and stdout and stderr sent either
 * to a caller's descriptor or to temporary files, with environment changes applied, then tracks
 * its pid until it is reaped. The constructor spawns; running() polls with WNOHANG and records the
 * exit status through reaped(); wait() polls until the child ends or the limit passes, killing and
 * reaping it on timeout, and collects the captured output. The destructor kills any child still
 * held and unlinks the temporary files. runProcess chains construction and wait().
 */
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace testkit {

namespace {

std::string temporaryFile(int& fd)
{
    // mkostemp rewrites the six X's in place, so the path must be a writable array. O_CLOEXEC
    // keeps the parent's copy out of children, while the dup2 actions give the child its own
    // inheritable copy.
    char path[] = "/tmp/ndi-test-child-XXXXXX";
    fd = ::mkostemp(path, O_CLOEXEC);
    // An empty path on failure makes readFile return empty output.
    return fd < 0 ? std::string() : std::string(path);
}

std::string readFile(const std::string& path)
{
    if (path.empty()) return {};
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// With no '=' the whole entry is the name, so a change without '=' removes that variable.
std::string nameOf(const std::string& entry) { return entry.substr(0, entry.find('=')); }

// The test's environment with the changes applied: a name set or removed by
// a change is dropped from the inherited entries, so no child sees two.
std::vector<std::string> environmentWith(const std::vector<std::string>& changes)
{
    std::vector<std::string> names;
    for (const std::string& change : changes) names.push_back(nameOf(change));
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        bool changed = false;
        for (const std::string& name : names) changed = changed || nameOf(entry) == name;
        if (!changed) env.push_back(entry);
    }
    // Example: changes {"A=1", "B"} drop the inherited A and B, then append only A=1, so B ends up
    // removed.
    for (const std::string& change : changes)
        if (change.find('=') != std::string::npos) env.push_back(change);
    return env;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& arguments, const ChildOptions& options)
{
    // Nothing is created and m_started stays false.
    if (arguments.empty()) return;
    int outFd = options.stdoutFd;
    int ownOut = -1;
    if (outFd < 0) {
        m_outPath = temporaryFile(ownOut);
        // A caller's stdoutFd is never closed here; only descriptors this constructor opened are.
        if (ownOut < 0) return;
        outFd = ownOut;
    }
    int ownErr = -1;
    if (!options.mergeStderr) {
        m_errPath = temporaryFile(ownErr);
        if (ownErr < 0) {
            if (ownOut >= 0) ::close(ownOut);
            return;
        }
    }

    // A copy is needed because argv takes non-const char pointers into the strings.
    std::vector<std::string> args(arguments);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = environmentWith(options.environment);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
    // With mergeStderr both streams share one descriptor and m_errPath stays empty, so err()
    // returns nothing.
    posix_spawn_file_actions_adddup2(&actions, options.mergeStderr ? outFd : ownErr, STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults, none;
    sigemptyset(&defaults);
    // These signals get default handlers and the mask is cleared, so the child can be interrupted
    // or terminated even if the test process ignores or blocks them.
    for (int s : {SIGINT, SIGTERM, SIGPIPE, SIGHUP, SIGQUIT}) sigaddset(&defaults, s);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    const int failed =
        posix_spawnp(&m_pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The child holds its own duplicates; the files remain on disk until the destructor unlinks
    // them.
    if (ownOut >= 0) ::close(ownOut);
    if (ownErr >= 0) ::close(ownErr);
    if (failed != 0) {
        // A zero pid keeps the destructor, signal() and running() from acting on a failed spawn.
        m_pid = 0;
        return;
    }
    m_started = true;
}

ChildProcess::~ChildProcess()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        // Retrying on EINTR ensures the killed child is reaped.
        while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    if (!m_outPath.empty()) ::unlink(m_outPath.c_str());
    if (!m_errPath.empty()) ::unlink(m_errPath.c_str());
}

void ChildProcess::signal(int number) const
{
    if (m_pid > 0) ::kill(m_pid, number);
}

void ChildProcess::reaped(int status)
{
    m_pid = 0;
    m_haveStatus = true;
    m_status = status;
}

bool ChildProcess::running()
{
    if (m_pid <= 0) return false;
    int status = 0;
    const pid_t reapedPid = ::waitpid(m_pid, &status, WNOHANG);
    // An interrupted poll counts as still running; the next call retries.
    if (reapedPid == 0 || (reapedPid < 0 && errno == EINTR)) return true;
    if (reapedPid == m_pid) {
        reaped(status);
    } else {
        // Reaped by someone else: gone, but how it ended is lost.
        m_pid = 0;
    }
    return false;
}

std::string ChildProcess::out() const { return readFile(m_outPath); }

std::string ChildProcess::err() const { return readFile(m_errPath); }

Outcome ChildProcess::wait(std::chrono::steady_clock::duration limit)
{
    Outcome outcome;
    const auto start = std::chrono::steady_clock::now();
    while (running() && std::chrono::steady_clock::now() - start < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    outcome.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // On timeout the child is killed and reaped here without recording its status, so the ended,
    // exited, code and signal fields are not filled.
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_pid = 0;
    } else if (m_haveStatus) {
        outcome.ended = true;
        outcome.exited = WIFEXITED(m_status);
        outcome.code = outcome.exited ? WEXITSTATUS(m_status) : -1;
        outcome.signal = WIFSIGNALED(m_status) ? WTERMSIG(m_status) : 0;
    }
    outcome.out = out();
    outcome.err = err();
    return outcome;
}

Outcome runProcess(const std::vector<std::string>& arguments, const ChildOptions& options,
                   std::chrono::steady_clock::duration limit)
{
    ChildProcess child(arguments, options);
    if (!child.started()) return Outcome{};
    return child.wait(limit);
}

}  // namespace testkit
