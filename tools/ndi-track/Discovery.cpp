/*
 * Finds NDI systems in two ways: by probing the known serial device names, and by listening for
 * PTP event datagrams on every host address. discover() starts the listener before probing so that
 * both run at once, then waits out whatever remains of the window. Each socket records the
 * addresses it hears into one shared list under a mutex. listeningProblem() turns an empty result
 * into an explanation when no socket could listen at all.
 */
#include "Discovery.h"

#include "DeviceAdvice.h"

#include <Velantor/ByteBuffer.h>
#include <Velantor/Network/HostAddresses.h>
#include <Velantor/Network/UDPSocket.h>

#include <ndi/protocol.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace ndi_track {

namespace {

constexpr const char* kPtpGroup = "224.0.1.129";
constexpr unsigned short kPtpEventPort = 319;

// Listens on every interface from construction to stop(); senders are kept
// in the order first heard.
class PtpListener {
public:
    // Opens one multicast socket per address that getHostIPAddresses(false) returns; an address
    // whose socket fails is recorded with its error text instead of aborting the search.
    PtpListener()
    {
        for (const std::string& address : Velantor::Network::getHostIPAddresses(false)) {
            auto socket = std::make_unique<Velantor::Network::UDPSocket<Velantor::ByteBuffer>>(
                address, 0, kPtpGroup, kPtpEventPort);
            if (!socket->isOpen()) {
                m_failures.push_back(address + ": " + socket->errorText());
                continue;
            }
            // The handler takes the mutex because it can run while senders() is reading the list.
            socket->datagramReceived().connect(nullptr, [this](const auto& datagram) {
                std::lock_guard<std::mutex> lock(m_mutex);
                // A linear search keeps each sender once, in the order it was first heard.
                if (std::find(m_senders.begin(), m_senders.end(), datagram.first) ==
                    m_senders.end())
                    m_senders.push_back(datagram.first);
            });
            socket->run();
            m_sockets.push_back(std::move(socket));
        }
        // Counts opened and failed sockets together, so the count is zero only when no address was
        // found at all.
        m_interfaces = m_sockets.size() + m_failures.size();
    }
    ~PtpListener() { stop(); }

    void stop()
    {
        for (auto& socket : m_sockets) socket->stop();
    }
    std::vector<std::string> senders() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_senders;
    }
    std::size_t listening() const { return m_sockets.size(); }
    std::size_t interfaces() const { return m_interfaces; }
    const std::vector<std::string>& failures() const { return m_failures; }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_senders;
    std::vector<std::unique_ptr<Velantor::Network::UDPSocket<Velantor::ByteBuffer>>> m_sockets;
    std::vector<std::string> m_failures;
    std::size_t m_interfaces = 0;
};

// The one place that tells why a listener hears nothing whatever the
// cameras do.
std::string listeningProblem(const PtpListener& listener)
{
    // Checks run in order: no interfaces, then any working socket, which means no problem, then
    // none listening. A non-root user gets the permission hint; root gets the first recorded
    // failure.
    if (listener.interfaces() == 0)
        return "no network interface is up (other than loopback): no camera can be heard";
    if (listener.listening() > 0) return std::string();
    std::string why = "cannot listen for PTP messages (UDP port 319) on any interface";
    if (::geteuid() != 0)
        why += ": run as root or give ndi-track CAP_NET_BIND_SERVICE";
    else if (!listener.failures().empty())
        why += " (" + listener.failures().front() + ")";
    return why;
}

}  // namespace

std::string cameraSearchProblem()
{
    // Stopped at once: this only asks whether sockets could open, not whether any camera speaks.
    PtpListener listener;
    listener.stop();
    return listeningProblem(listener);
}

DiscoveryResult discover(const DiscoveryOptions& options)
{
    DiscoveryResult result;
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<PtpListener> listener;
    // Constructed before the serial probes, so listening time spent during probing counts toward
    // the window.
    if (options.network) listener = std::make_unique<PtpListener>();

    // Probing takes a while per device; the network listens meanwhile.
    if (options.serial) {
        // Names that do not exist are skipped silently; devices that exist but are unusable become
        // problems and are not probed; a probe result of 0 counts as found.
        for (int i = 0; i < 20; ++i) {
            const char* name = ndiSerialDeviceName(i);
            if (!name || ::access(name, F_OK) != 0) continue;
            const std::string problem = serialDeviceProblem(name);
            if (!problem.empty()) {
                result.problems.push_back(problem);
                continue;
            }
            if (ndiSerialProbe(name) == 0) result.serialDevices.push_back(name);
        }
    }

    if (listener) {
        // The window is measured from the start of discover(). With windowMs 2000 and probing that
        // took 1500 ms, the loop sleeps about 500 ms more in 20 ms steps; if probing took longer
        // than the window, it does not sleep at all.
        const auto end = start + std::chrono::milliseconds(options.windowMs);
        while (std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        listener->stop();
        // Read after stop(), so the list holds what was heard during the window.
        result.cameras = listener->senders();
        const std::string problem = listeningProblem(*listener);
        if (!problem.empty()) result.problems.push_back(problem);
    }
    return result;
}

}  // namespace ndi_track
