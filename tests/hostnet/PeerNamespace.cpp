/*
 * Gives the tests a network namespace of their own and, per PeerNamespace, a second named
 * namespace linked to it by a veth pair on a /24 subnet, so datagrams can be sent from the peer
 * side to the host side. enterPrivateNetwork acts once per process: it first removes peer
 * namespaces left by dead runs, then unshares the network namespace. The constructor builds the
 * peer with ip commands, stops at the first failing one and records it in m_error. The destructor
 * deletes the namespace and the host interface. send enters the peer namespace on a short-lived
 * thread.
 */
#include "PeerNamespace.h"

#include "child_process.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace hostnet_test {

namespace {

const std::string kNamePrefix = "ndi-hostnet-";

// A run killed before its destructors ran (a time-out, a crash) leaves its peer
// namespaces behind; remove those whose process is gone.
void removeStalePeerNamespaces()
{
    DIR* dir = opendir("/run/netns");
    if (!dir) return;
    std::vector<std::string> stale;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.rfind(kNamePrefix, 0) != 0) continue;
        // The name carries the creating process id after the prefix: "ndi-hostnet-4321x0" gives
        // 4321, because strtol stops at the 'x'.
        const long pid = std::strtol(name.c_str() + kNamePrefix.size(), nullptr, 10);
        // Signal 0 only probes the process. Only ESRCH (no such process) marks a namespace stale,
        // so one owned by a live process we may not signal (EPERM) is kept.
        if (pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            stale.push_back(name);
    }
    // Names are collected first and deleted after closedir, so the directory is not read while ip
    // removes its entries.
    closedir(dir);
    for (const std::string& name : stale) runCommand({"ip", "netns", "del", name});
}

}  // namespace

std::string enterPrivateNetwork()
{
    static std::once_flag once;
    static std::string result;
    // Later calls skip this and return the same stored result, including a failure message; an
    // empty result means success.
    std::call_once(once, [] {
        removeStalePeerNamespaces();
        if (unshare(CLONE_NEWNET) != 0)
            result = std::string("cannot make a network namespace (unshare: ") +
                     std::strerror(errno) + "); these tests need root or CAP_SYS_ADMIN";
    });
    return result;
}

int runCommand(const std::vector<std::string>& arguments, std::string* output)
{
    const testkit::Outcome run =
        testkit::runProcess(arguments, testkit::ChildOptions{{}, -1, true});
    if (output) *output = run.out;
    return run.code;
}

PeerNamespace::PeerNamespace(int index)
{
    // With pid 4321 and index 0 the tag is "4321x0", giving interfaces "hnh4321x0" and
    // "hnp4321x0".
    const std::string tag = std::to_string(getpid()) + "x" + std::to_string(index);
    m_name = kNamePrefix + tag;
    m_hostInterface = "hnh" + tag;  // at most 15 characters: "hnh" + 7-digit pid + "x" + index
    m_peerInterface = "hnp" + tag;
    // The index is the third octet, so each peer in a process needs a distinct index from 0 to
    // 255; the host end is .1 and the peer end .2.
    m_hostAddress = "10.211." + std::to_string(index) + ".1";
    m_peerAddress = "10.211." + std::to_string(index) + ".2";

    // Order matters: the namespace must exist before the veth's peer end is moved into it, and
    // each end gets its address before its link is set up.
    const std::vector<std::vector<std::string>> steps = {
        {"ip", "netns", "add", m_name},
        {"ip", "link", "add", m_hostInterface, "type", "veth", "peer", "name", m_peerInterface,
         "netns", m_name},
        {"ip", "addr", "add", m_hostAddress + "/24", "dev", m_hostInterface},
        {"ip", "link", "set", m_hostInterface, "up"},
        {"ip", "-n", m_name, "addr", "add", m_peerAddress + "/24", "dev", m_peerInterface},
        {"ip", "-n", m_name, "link", "set", m_peerInterface, "up"},
    };
    for (const auto& step : steps) {
        std::string output;
        if (runCommand(step, &output) != 0) {
            m_error = "\"";
            // Rebuilds the failed command as one line; only the first word gets no leading space.
            for (const auto& word : step) m_error += (&word == &step.front() ? "" : " ") + word;
            m_error += "\" failed: " + output;
            // The later steps are skipped; the destructor still runs both deletes and ignores
            // their exit codes.
            return;
        }
    }
}

PeerNamespace::~PeerNamespace()
{
    // Removing the namespace removes the peer end and with it our end of the pair.
    runCommand({"ip", "netns", "del", m_name});
    runCommand({"ip", "link", "del", m_hostInterface});
}

std::string PeerNamespace::send(const std::string& group, std::uint16_t port,
                                const std::vector<std::uint8_t>& payload, int copies) const
{
    // Only the sender thread writes this, and it is read after join, so no lock is needed.
    std::string result;
    // setns() moves only the calling thread, so the sender gets a thread of its own.
    std::thread sender([&] {
        const std::string path = "/run/netns/" + m_name;
        const int nsFd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (nsFd < 0 || setns(nsFd, CLONE_NEWNET) != 0) {
            result = "cannot enter " + path + ": " + std::strerror(errno);
            if (nsFd >= 0) close(nsFd);
            return;
        }
        close(nsFd);
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            result = std::string("socket: ") + std::strerror(errno);
            return;
        }
        in_addr outgoing{};
        inet_pton(AF_INET, m_peerAddress.c_str(), &outgoing);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        inet_pton(AF_INET, group.c_str(), &to.sin_addr);
        // No multicast route exists in the peer namespace; the interface is chosen here.
        if (setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &outgoing, sizeof outgoing) != 0)
            result = std::string("IP_MULTICAST_IF: ") + std::strerror(errno);
        // Sending stops at the first error, and nothing is sent if setting the interface failed.
        for (int i = 0; i < copies && result.empty(); ++i)
            if (sendto(fd, payload.data(), payload.size(), 0,
                       reinterpret_cast<const sockaddr*>(&to),
                       sizeof to) != static_cast<ssize_t>(payload.size()))
                result = std::string("sendto: ") + std::strerror(errno);
        close(fd);
    });
    sender.join();
    return result;
}

}  // namespace hostnet_test
