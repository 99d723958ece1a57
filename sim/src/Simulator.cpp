#include <ndisim/Simulator.h>

#include <ndisim/PtyTransport.h>
#include <ndisim/ReplyFormat.h>
#include <ndisim/TcpTransport.h>
#include <ndisim/WireTime.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <poll.h>
#include <ctime>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace ndisim {

namespace {

std::runtime_error systemError(const std::string& what)
{
    return std::runtime_error(what + ": " + std::strerror(errno));
}

void closeFd(int& fd)
{
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// A command line's name: its leading capitals and digits.
std::string commandName(const std::string& line)
{
    std::size_t n = 0;
    while (n < line.size() &&
           ((line[n] >= 'A' && line[n] <= 'Z') || (line[n] >= '0' && line[n] <= '9')))
        ++n;
    return line.substr(0, n);
}

// Bytes that do not form anything the host could take for a reply.
const std::string kGarbage("\x7f\xfe#~\x01", 5);

}  // namespace

struct Simulator::Impl {
    struct Piece {
        Clock::time_point due;
        std::string bytes;
        std::optional<LineSettings> lineAfter;
    };

    // What other threads ask of the serving thread, which alone owns the
    // transport.
    enum class Request { Unplug, PlugIn, PowerCycle };

    // Set up before the thread starts and not changed afterwards, except
    // where noted.
    bool serial = false;
    std::string link;
    std::string address;
    int port = 0;

    // Guarded by mutex: the device, faults, counters that others read, and
    // the terminal's name (it changes after a hang-up).
    mutable std::mutex mutex;
    Device device;
    Faults faults;
    SimulatorStats stats;
    std::uint64_t replies = 0;
    std::uint64_t framesSinceFaults = 0;
    std::string slaveName;
    std::deque<Request> requests;
    std::uint64_t requested = 0;
    std::uint64_t completed = 0;
    std::map<std::uint64_t, std::string> requestProblems;  // by request number
    std::condition_variable requestDone;

    // Owned by the serving thread.
    std::unique_ptr<Transport> transport;
    int wake = -1;
    std::string input;
    bool inputTooLong = false;
    std::deque<Piece> output;
    Clock::time_point lastDue{};
    bool pluggedIn = true;

    std::atomic<bool> stopping{false};
    std::thread thread;

    Impl(Scenario s, std::unique_ptr<Transport> t)
        : device(std::move(s)), faults(device.scenario().faults), transport(std::move(t))
    {
        slaveName = transport->terminal();
        stats.connections = transport->connections();
    }

    ~Impl() { release(); }

    // Closes everything and removes the files made for this device.
    void release()
    {
        transport.reset();
        closeFd(wake);
        link.clear();
    }

    // Queues a reply. Called with the mutex held (reads device and faults).
    void queueReply(std::string bytes, std::optional<LineSettings> lineAfter, Clock::time_point now,
                    std::size_t commandLength, const Faults& f, std::uint64_t index, int lateMs)
    {
        if (f.corruptCrcEvery > 0 && index % static_cast<std::uint64_t>(f.corruptCrcEvery) == 0 &&
            bytes.size() >= 2) {
            if (bytes[bytes.size() - 1] == '\r' && bytes.size() >= 5) {
                // Text reply: a different, still well-formed CRC.
                char& digit = bytes[bytes.size() - 2];
                digit = digit == '0' ? '1' : '0';
            } else {
                bytes.back() = static_cast<char>(bytes.back() ^ 0x5A);
            }
        }
        if (f.garbageEvery > 0 && index % static_cast<std::uint64_t>(f.garbageEvery) == 0) {
            bytes = kGarbage + bytes;
        }
        // Only a serial line has a speed that bytes take their time at.
        const bool wire = device.scenario().wireTime && transport->hostLine().has_value();
        const LineSettings line = device.line();
        auto onWire = [wire, &line](std::size_t n) -> Clock::duration {
            return wire ? std::chrono::ceil<Clock::duration>(wireTime(n, line))
                        : Clock::duration::zero();
        };
        // The command's own bytes take their time on the wire first.
        Clock::time_point start = now + onWire(commandLength);
        if (f.delayMs > 0 &&
            index % static_cast<std::uint64_t>(f.delayEvery > 0 ? f.delayEvery : 1) == 0) {
            start += std::chrono::milliseconds(f.delayMs);
        }
        start += std::chrono::milliseconds(lateMs);
        if (start < lastDue) start = lastDue;
        std::size_t pieceSize = bytes.empty() ? 1 : bytes.size();
        if (f.splitBytes > 0) pieceSize = static_cast<std::size_t>(f.splitBytes);
        if (wire && pieceSize > 32) pieceSize = 32;
        // A piece leaves when its last byte has crossed the wire, counted
        // from the start of the reply so that rounding never adds up.
        Clock::time_point due = start;
        for (std::size_t at = 0; at < bytes.size(); at += pieceSize) {
            if (at > 0 && f.splitBytes > 0) start += std::chrono::milliseconds(f.splitPauseMs);
            Piece piece;
            piece.bytes = bytes.substr(at, pieceSize);
            due = start + onWire(at + piece.bytes.size());
            piece.due = due;
            output.push_back(std::move(piece));
        }
        if (lineAfter) {
            // New settings only once the last bit of the reply is out.
            Piece switchLine;
            switchLine.due = due;
            switchLine.lineAfter = lineAfter;
            output.push_back(std::move(switchLine));
        }
        lastDue = due;
    }

    // The disconnect fault: the device ends the connection.
    void dropLink()
    {
        forgetTraffic();
        // A serial line goes dead and a fresh one stands in for the device
        // being plugged in again, at power-on settings.
        const bool freshLine = transport->hangUp();
        std::lock_guard<std::mutex> lock(mutex);
        stats.connected = false;
        stats.connections = transport->connections();
        if (freshLine) {
            slaveName = transport->terminal();
            device.reset();
        }
    }

    // The host went away: what was on its way is lost with it.
    void peerGone()
    {
        forgetTraffic();
        std::lock_guard<std::mutex> lock(mutex);
        stats.connected = false;
    }

    // Returns true when the command made the device hang up.
    bool handleLine(const std::string& line, Clock::time_point now)
    {
        bool hangUp = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++stats.commands;
            const std::string name = commandName(line);
            ++stats.commandsByName[name];
            // Held back once: the entry stays, spent, for faults() to show.
            int lateMs = 0;
            for (CommandFault& c : faults.commands)
                if (c.command == name) std::swap(lateMs, c.lateMs);
            const Faults f = faults;
            // A hung device takes the bytes in and does nothing with them.
            if (f.silent) return false;
            DeviceReply reply;
            if (inputTooLong) {
                reply.bytes = errorReply(0x02);
                reply.error = true;
            } else if (f.errorAllCode > 0) {
                // Refused commands change nothing on the device.
                reply.bytes = errorReply(f.errorAllCode);
                reply.error = true;
            } else {
                reply = device.command(line, now);
            }
            if (reply.tracking && f.disconnectAfterFrames > 0 &&
                framesSinceFaults >= static_cast<std::uint64_t>(f.disconnectAfterFrames)) {
                faults.disconnectAfterFrames = 0;  // once
                hangUp = true;
            } else {
                const std::uint64_t index = ++replies;
                if (reply.error) ++stats.errors;
                if (reply.tracking) {
                    ++stats.frames;
                    ++framesSinceFaults;
                }
                if (f.ignoreComm) reply.lineAfter.reset();
                if (!(f.dropEvery > 0 && index % static_cast<std::uint64_t>(f.dropEvery) == 0)) {
                    queueReply(std::move(reply.bytes), reply.lineAfter, now, line.size() + 1, f,
                               index, lateMs);
                } else if (reply.lineAfter) {
                    device.setLine(*reply.lineAfter);
                }
            }
        }
        if (hangUp) dropLink();
        return hangUp;
    }

    void receive(const char* data, std::size_t n, Clock::time_point now)
    {
        for (std::size_t i = 0; i < n; ++i) {
            const char c = data[i];
            if (c == '\r') {
                const std::string line = input;
                input.clear();
                const bool hungUp = handleLine(line, now);
                inputTooLong = false;
                if (hungUp) return;  // the rest is lost with the line
            } else if (input.size() < 2048) {
                input.push_back(c);
            } else {
                inputTooLong = true;
            }
        }
    }

    void readLine()
    {
        char buffer[4096];
        const TransferResult got = transport->read(buffer, sizeof buffer);
        if (got.closed) peerGone();
        if (got.bytes == 0) return;
        const Clock::time_point now = Clock::now();
        if (const std::optional<LineSettings> host = transport->hostLine()) {
            bool noise;
            {
                std::lock_guard<std::mutex> lock(mutex);
                noise = !device.line().understands(*host);
                if (noise) stats.noiseBytes += got.bytes;
            }
            if (noise) {
                // What arrives at the wrong speed is garbage to the device.
                input.clear();
                return;
            }
        }
        receive(buffer, got.bytes, now);
    }

    void resetOnBreak()
    {
        forgetTraffic();
        std::lock_guard<std::mutex> lock(mutex);
        ++stats.breaks;
        device.reset();
        Piece piece;
        piece.bytes = "RESETBE6F\r";
        piece.due = Clock::now();
        if (device.scenario().wireTime) {
            piece.due +=
                std::chrono::ceil<Clock::duration>(wireTime(piece.bytes.size(), device.line()));
        }
        output.push_back(piece);
    }

    void clientAccepted()
    {
        forgetTraffic();
        std::lock_guard<std::mutex> lock(mutex);
        stats.connected = true;
        stats.connections = transport->connections();
    }

    // Writes the pieces that are due. Returns true when output is blocked.
    bool flush()
    {
        const Clock::time_point now = Clock::now();
        while (!output.empty() && output.front().due <= now) {
            Piece& piece = output.front();
            if (transport->connection() < 0) {
                output.clear();
                return false;
            }
            bool deliver = true;
            if (const std::optional<LineSettings> host = transport->hostLine()) {
                std::lock_guard<std::mutex> lock(mutex);
                // At another speed the host would only see garbage.
                deliver = device.line().understands(*host);
            }
            if (deliver && !piece.bytes.empty()) {
                const TransferResult sent =
                    transport->write(piece.bytes.data(), piece.bytes.size());
                if (sent.closed) {
                    peerGone();
                    return false;
                }
                if (sent.bytes < piece.bytes.size()) {
                    piece.bytes.erase(0, sent.bytes);
                    return true;
                }
            }
            if (piece.lineAfter) {
                std::lock_guard<std::mutex> lock(mutex);
                device.setLine(*piece.lineAfter);
            }
            output.pop_front();
        }
        return false;
    }

    // Forgets what was on its way in and out, as a line that goes dead does.
    void forgetTraffic()
    {
        output.clear();
        lastDue = Clock::time_point{};
        input.clear();
        inputTooLong = false;
    }

    void unplugNow()
    {
        if (!pluggedIn) return;
        forgetTraffic();
        pluggedIn = false;
        transport->unplug();
        std::lock_guard<std::mutex> lock(mutex);
        slaveName.clear();
        stats.connected = false;
        stats.pluggedIn = false;
    }

    void plugInNow()
    {
        if (pluggedIn) return;
        const bool freshLine = transport->plugIn();
        pluggedIn = true;
        std::lock_guard<std::mutex> lock(mutex);
        if (freshLine) slaveName = transport->terminal();
        stats.connections = transport->connections();
        stats.pluggedIn = true;
    }

    void powerCycleNow()
    {
        forgetTraffic();
        transport->dropPeer();
        std::lock_guard<std::mutex> lock(mutex);
        device.reset();
        stats.connected = false;
    }

    void serveRequests()
    {
        for (;;) {
            Request request;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (requests.empty()) return;
                request = requests.front();
                requests.pop_front();
            }
            std::string problem;
            try {
                switch (request) {
                case Request::Unplug: unplugNow(); break;
                case Request::PlugIn: plugInNow(); break;
                case Request::PowerCycle: powerCycleNow(); break;
                }
            } catch (const std::exception& e) {
                problem = e.what();
            }
            {
                std::lock_guard<std::mutex> lock(mutex);
                ++completed;
                if (!problem.empty()) requestProblems[completed] = problem;
            }
            requestDone.notify_all();
        }
    }

    // Has the serving thread carry out a request and waits for it; what
    // went wrong, if anything. Nothing happens once the device has stopped.
    std::string perform(Request request)
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (stopping.load()) return {};
        requests.push_back(request);
        const std::uint64_t number = ++requested;
        wakeUp();
        requestDone.wait(lock, [&] { return completed >= number; });
        const auto problem = requestProblems.find(number);
        if (problem == requestProblems.end()) return {};
        std::string text = problem->second;
        requestProblems.erase(problem);
        return text;
    }

    void wakeUp()
    {
        const std::uint64_t one = 1;
        (void)!::write(wake, &one, sizeof one);
    }

    void run()
    {
        // A wake-up for a piece may come this much after its time; the
        // default 50 us would blur a fast line's pieces.
        ::prctl(PR_SET_TIMERSLACK, 1000UL, 0, 0, 0);
        while (!stopping.load()) {
            serveRequests();
            const bool blocked = flush();
            pollfd fds[4];
            nfds_t count = 0;
            const auto watch = [&](int fd, short events) {
                if (fd < 0) return -1;
                fds[count] = {fd, events, 0};
                return static_cast<int>(count++);
            };
            watch(wake, POLLIN);
            const int io = transport->connection();
            // While the host does not take our replies, we stop taking its
            // commands, as a device with a full output buffer does.
            const int ioIndex = watch(io, static_cast<short>(blocked ? POLLOUT : POLLIN));
            const int breakIndex = watch(transport->breaks(), POLLIN);
            const int arrivalIndex = watch(transport->arrivals(), POLLIN);
            // The next piece is due to the nanosecond, not to the next whole
            // millisecond: a poll time-out would release it up to a
            // millisecond late, and rounding down would release it early.
            timespec wait{};
            timespec* timeout = nullptr;
            if (!blocked && !output.empty()) {
                const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                      output.front().due - Clock::now())
                                      .count();
                if (left > 0) {
                    wait.tv_sec = static_cast<time_t>(left / 1000000000LL);
                    wait.tv_nsec = static_cast<long>(left % 1000000000LL);
                }
                timeout = &wait;
            }
            const int ready = ::ppoll(fds, count, timeout, nullptr);
            if (ready < 0 && errno != EINTR) break;
            if (ready <= 0) continue;
            if (fds[0].revents & POLLIN) {
                std::uint64_t v;
                (void)!::read(wake, &v, sizeof v);
            }
            if (breakIndex >= 0 && (fds[breakIndex].revents & POLLIN) && transport->takeBreak())
                resetOnBreak();
            if (ioIndex >= 0 && transport->connection() == io &&
                (fds[ioIndex].revents & (POLLIN | POLLHUP | POLLERR)))
                readLine();
            if (arrivalIndex >= 0 && (fds[arrivalIndex].revents & POLLIN) && transport->accept())
                clientAccepted();
        }
        // Nobody is left to carry out what was asked: release the callers.
        {
            std::lock_guard<std::mutex> lock(mutex);
            requests.clear();
            completed = requested;
        }
        requestDone.notify_all();
    }

    void start()
    {
        wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake < 0) throw systemError("cannot make an eventfd");
        thread = std::thread([this] { run(); });
    }

    void stop()
    {
        if (!thread.joinable()) return;
        {
            // Under the mutex, so that no request slips in after the last
            // one the thread serves.
            std::lock_guard<std::mutex> lock(mutex);
            stopping.store(true);
        }
        wakeUp();
        thread.join();
    }
};

Simulator::Simulator(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

Simulator::~Simulator() { stop(); }

std::unique_ptr<Simulator> Simulator::serial(Scenario scenario, const std::string& link)
{
    auto impl = std::make_unique<Impl>(std::move(scenario), std::make_unique<PtyTransport>(link));
    impl->serial = true;
    impl->link = link;
    impl->start();
    return std::unique_ptr<Simulator>(new Simulator(std::move(impl)));
}

std::unique_ptr<Simulator> Simulator::tcp(Scenario scenario, const std::string& address, int port)
{
    auto transport = std::make_unique<TcpTransport>(address, port);
    const int found = transport->port();
    auto impl = std::make_unique<Impl>(std::move(scenario), std::move(transport));
    impl->address = address;
    impl->port = found;
    impl->start();
    return std::unique_ptr<Simulator>(new Simulator(std::move(impl)));
}

void Simulator::stop()
{
    m_impl->stop();
    m_impl->release();
}

bool Simulator::isSerial() const { return m_impl->serial; }

std::string Simulator::serialDevice() const
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->slaveName;
}

std::string Simulator::linkPath() const { return m_impl->link; }
std::string Simulator::tcpAddress() const { return m_impl->address; }
int Simulator::tcpPort() const { return m_impl->port; }

void Simulator::setFaults(const Faults& faults)
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->faults = faults;
    m_impl->device.setCommandFaults(faults.commands);
    m_impl->replies = 0;
    m_impl->framesSinceFaults = 0;
}

void Simulator::unplug() { (void)m_impl->perform(Impl::Request::Unplug); }

void Simulator::plugIn()
{
    const std::string problem = m_impl->perform(Impl::Request::PlugIn);
    if (!problem.empty()) throw std::runtime_error(problem);
}

bool Simulator::pluggedIn() const
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->stats.pluggedIn;
}

void Simulator::powerCycle() { (void)m_impl->perform(Impl::Request::PowerCycle); }

Faults Simulator::faults() const
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->faults;
}

SimulatorStats Simulator::stats() const
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    SimulatorStats s = m_impl->stats;
    s.tracking = m_impl->device.tracking();
    s.deviceBaud = m_impl->device.line().baud;
    s.frame = m_impl->device.frameAt(Clock::now());
    return s;
}

const Scenario& Simulator::scenario() const { return m_impl->device.scenario(); }

std::uint32_t Simulator::currentFrame() const
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->device.frameAt(Clock::now());
}

std::vector<int> Simulator::portHandles() const
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->device.portHandles();
}

int Simulator::scenarioToolOf(int handle) const
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->device.scenarioToolOf(handle);
}

std::optional<ToolFrame> Simulator::expectedFrame(int handle, std::uint32_t frame) const
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->device.handleFrame(handle, frame);
}

std::vector<Vec3> Simulator::expectedMarkers(int handle, std::uint32_t frame) const
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    const auto f = m_impl->device.handleFrame(handle, frame);
    std::vector<Vec3> out;
    if (!f || f->visibility != Visibility::Visible) return out;
    for (const Vec3& m : m_impl->device.handleMarkers(handle)) out.push_back(f->pose.apply(m));
    return out;
}

std::vector<Vec3> Simulator::expectedStrays(std::uint32_t frame) const
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->device.snapshot(frame).strays;
}

LineSettings Simulator::deviceLine() const
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->device.line();
}

int Simulator::selectedVolume() const
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->device.selectedVolume();
}

}  // namespace ndisim
