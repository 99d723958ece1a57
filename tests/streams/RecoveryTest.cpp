// A stream whose line breaks while it tracks gets its device back by itself:
// one warning, the same instruments, frames again after the gap and never a
// frame from before it, the user's switched-off tools still off and the
// tools that cannot be put back untracked; none of that with the setting
// off; and stop and close stay prompt while the device is gone or hangs.
#include "StreamTestSupport.h"

#include <NDIPolarisTrackingStream.h>

#include <Velantor/Properties.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <set>

using namespace streamtest;
using Velantor::Log;
using Velantor::LogCapture;

namespace {

using Kind = StreamKind;

constexpr Kind kKinds[] = {Kind::AuroraSerial, Kind::VegaCamera, Kind::VegaMarkers};

// A stream of one kind on a simulated device whose link drops after
// `disconnectAfterFrames` tracking replies, of the family's scenario as
// `edit` leaves it; an optical stream loads the scenario's `tools`.
struct Rig {
    Rig(Kind k, int disconnectAfterFrames, const std::function<void(ndisim::Scenario&)>& edit = {},
        const std::vector<std::size_t>& tools = {1})
        : kind(k),
          link(kind == Kind::AuroraSerial
                   ? "/tmp/ndi-recovery-test-" + std::to_string(::getpid()) + "-line"
                   : std::string()),
          on(kind, scenarioOf(kind, disconnectAfterFrames, edit), tools, link, "Recovering"),
          sim(on.sim),
          liveSim(sim.get()),
          device(on.device),
          stream(on.stream),
          setAutoReconnect(on.setAutoReconnect),
          handles(on.handles)
    {
    }

    static ndisim::Scenario scenarioOf(Kind kind, int disconnectAfterFrames,
                                       const std::function<void(ndisim::Scenario&)>& edit)
    {
        ndisim::Scenario scenario = ndisim::defaultScenario(familyOf(kind));
        scenario.faults.disconnectAfterFrames = disconnectAfterFrames;
        if (edit) edit(scenario);
        return scenario;
    }

    // Every stream says what happens to its line under the device category.
    const std::string& category() const
    {
        static const std::string device = "NDI";
        return device;
    }
    std::string lostMessage() const { return "connection to " + device + " lost; reconnecting"; }

    std::vector<std::string> instrumentIds() const
    {
        std::vector<std::string> ids;
        for (const auto& i : stream->trackingInstruments()->instruments()) ids.push_back(i.id.ID());
        return ids;
    }

    // The device comes back as a new simulator at the same link or port.
    void replugDevice(int port)
    {
        const ndisim::Scenario scenario = ndisim::defaultScenario(familyOf(kind));
        retired.push_back(std::move(sim));
        sim = kind == Kind::AuroraSerial ? ndisim::Simulator::serial(scenario, link)
                                         : ndisim::Simulator::tcp(scenario, "127.0.0.1", port);
        liveSim = sim.get();
    }

    Kind kind;
    std::string link;
    // Devices replaced by replugDevice, kept until the stream has closed.
    std::vector<std::unique_ptr<ndisim::Simulator>> retired;
    SimulatedStream on;
    std::unique_ptr<ndisim::Simulator>& sim;
    // What frame handlers compare with: published to the stream's threads.
    std::atomic<ndisim::Simulator*> liveSim;
    const std::string& device;
    std::unique_ptr<Velantor::TrackingStream>& stream;
    std::function<void(bool)>& setAutoReconnect;
    std::function<std::map<std::string, int>()>& handles;
};

// Every frame the stream delivers, matched at once (the device of before the
// gap may be gone afterwards) against the device frame it must be, with the
// side of the gap it came on; and every reconnecting change.
class GapRecorder {
public:
    explicit GapRecorder(Rig& rig) : m_rig(rig)
    {
        m_data = rig.stream->dataSignal.connect(
            this, [this](std::shared_ptr<const Velantor::StreamData> data) { onFrame(data); });
        m_changes = rig.stream->ReconnectingChange.connect(this, [this](bool on) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_events.push_back(on);
        });
    }
    ~GapRecorder()
    {
        m_rig.stream->dataSignal.disconnect(m_data);
        m_rig.stream->ReconnectingChange.disconnect(m_changes);
    }

    struct Delivered {
        std::size_t side = 0;  // reconnections seen before it
        std::optional<std::uint32_t> frame;
        std::string why;
        Frame data;
    };

    std::vector<Delivered> delivered() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_delivered;
    }
    std::vector<bool> events() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    std::size_t deliveredOnSide(std::size_t side) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::size_t n = 0;
        for (const Delivered& d : m_delivered) n += d.side == side ? 1 : 0;
        return n;
    }

private:
    void onFrame(const std::shared_ptr<const Velantor::StreamData>& data)
    {
        const auto frame = std::dynamic_pointer_cast<const Velantor::TrackingStreamData>(data);
        Delivered d;
        d.data = frame;
        const ndisim::Simulator& sim = *m_rig.liveSim.load();
        const std::uint32_t newest = sim.currentFrame();
        const std::map<std::string, int> handles = m_rig.handles();
        for (std::uint32_t f = newest; f + 200 > newest && f > 0; --f) {
            if (frameMatches(sim, *frame, handles, f, true, &d.why)) {
                d.frame = f;
                break;
            }
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        for (bool on : m_events) d.side += on ? 0 : 1;
        m_delivered.push_back(d);
    }

    Rig& m_rig;
    Velantor::SignalImpl<std::shared_ptr<const Velantor::StreamData>>::ConnectionId m_data = 0;
    Velantor::SignalImpl<bool>::ConnectionId m_changes = 0;
    mutable std::mutex m_mutex;
    std::vector<Delivered> m_delivered;
    std::vector<bool> m_events;
};

// A peer that takes the host's connection or bytes and never answers: the
// device hangs where the stream looks for it again.
class SilentPeer {
public:
    // On the serial link path: a terminal nobody answers on.
    static std::unique_ptr<SilentPeer> terminalAt(const std::string& link)
    {
        auto peer = std::unique_ptr<SilentPeer>(new SilentPeer);
        peer->m_fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (peer->m_fd < 0 || ::grantpt(peer->m_fd) != 0 || ::unlockpt(peer->m_fd) != 0)
            throw std::runtime_error("no pseudo-terminal");
        ::unlink(link.c_str());
        if (::symlink(::ptsname(peer->m_fd), link.c_str()) != 0)
            throw std::runtime_error("cannot link " + link);
        peer->m_link = link;
        return peer;
    }
    // On the loopback port: connections complete in the backlog, unanswered.
    static std::unique_ptr<SilentPeer> listenerAt(int port)
    {
        auto peer = std::unique_ptr<SilentPeer>(new SilentPeer);
        peer->m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(peer->m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        if (::bind(peer->m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(peer->m_fd, 8) != 0)
            throw std::runtime_error("cannot listen on port " + std::to_string(port));
        return peer;
    }
    ~SilentPeer()
    {
        if (!m_link.empty()) ::unlink(m_link.c_str());
        if (m_fd >= 0) ::close(m_fd);
    }
    // The host reached it: a connection waits, or bytes came.
    bool reached() const
    {
        pollfd p{m_fd, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
    }

private:
    SilentPeer() = default;
    int m_fd = -1;
    std::string m_link;
};

}  // namespace

TEST(StreamRecovery, TracksOnByItselfAfterTheLinkDrops)
{
    for (Kind kind : kKinds) {
        SCOPED_TRACE(describe(kind));
        LogCapture log(true);
        Rig rig(kind, 30);
        GapRecorder recorder(rig);
        ASSERT_TRUE(rig.stream->openAsync().get());
        const std::vector<std::string> idsBefore = rig.instrumentIds();
        ASSERT_FALSE(idsBefore.empty());
        ASSERT_TRUE(rig.stream->startAsync().get());

        ASSERT_TRUE(testkit::waitUntil([&] { return recorder.deliveredOnSide(1) >= 20; }))
            << "no frames after the gap";
        EXPECT_EQ(recorder.events(), (std::vector<bool>{true, false}));
        EXPECT_FALSE(rig.stream->reconnecting());
        EXPECT_EQ(log.count(Log::Warning, rig.category(), rig.lostMessage()), 1u);
        std::size_t reconnected = 0;
        for (const Velantor::LogRecord& r : log.records())
            if (r.level == Log::Info && r.category == rig.category() &&
                r.message.rfind("reconnected after ", 0) == 0 && r.message.size() > 20 &&
                r.message.compare(r.message.size() - 2, 2, " s") == 0)
                ++reconnected;
        EXPECT_EQ(reconnected, 1u);
        EXPECT_EQ(rig.instrumentIds(), idsBefore);
        for (const auto& [id, handle] : rig.handles()) EXPECT_GE(handle, 0) << id;

        const auto delivered = recorder.delivered();
        std::optional<std::uint32_t> previous;
        std::size_t side = 0;
        for (std::size_t i = 0; i < delivered.size(); ++i) {
            const auto& d = delivered[i];
            ASSERT_TRUE(d.frame.has_value()) << "frame " << i << ": " << d.why;
            if (d.side != side) previous.reset();
            side = d.side;
            if (previous) {
                EXPECT_GT(*d.frame, *previous) << "frame " << i << " came twice or late";
            }
            previous = d.frame;
        }
        EXPECT_GT(recorder.deliveredOnSide(0), 0u);
        EXPECT_LE(recorder.deliveredOnSide(0), 30u);
        EXPECT_TRUE(rig.stream->closeAsync().get());
    }
}

TEST(StreamRecovery, WithTheSettingOffALostLinkIsOnlyReported)
{
    for (Kind kind : kKinds) {
        SCOPED_TRACE(describe(kind));
        LogCapture log(true);
        Rig rig(kind, 30);
        rig.setAutoReconnect(false);
        GapRecorder recorder(rig);
        ASSERT_TRUE(rig.stream->openAsync().get());
        ASSERT_TRUE(rig.stream->startAsync().get());
        // Far more failed passes than recovery would wait for.
        const std::string failure = "NDI Tracking System Error in stream 'Recovering': ";
        ASSERT_TRUE(testkit::waitUntil([&] {
            std::size_t n = 0;
            for (const Velantor::LogRecord& r : log.records())
                n += r.level == Log::Error && r.message.rfind(failure, 0) == 0 ? 1 : 0;
            return n >= 200;
        }));
        EXPECT_EQ(rig.stream->currentState(), Velantor::Stream::Running);
        EXPECT_FALSE(rig.stream->reconnecting());
        EXPECT_TRUE(recorder.events().empty());
        EXPECT_EQ(log.count(Log::Warning, rig.category(), rig.lostMessage()), 0u);
        EXPECT_EQ(recorder.deliveredOnSide(0), recorder.delivered().size());
        EXPECT_LE(recorder.delivered().size(), 30u);
        EXPECT_TRUE(rig.stream->closeAsync().get());
    }
}

// A tool the host or the user switched off stays as they left it, never read
// again, in every pass and across a reconnect. A tool the system reported
// disabled is read again in every pass and comes back when the system reports
// it again, also after a reconnect that came while the system had it
// disabled.
TEST(StreamRecovery, SwitchedOffToolsStayOffAndToolsTheSystemDisabledComeBack)
{
    for (Kind kind : kKinds) {
        SCOPED_TRACE(describe(kind));
        LogCapture log(true);
        // The system disables tool 2 for one and a half seconds of every two.
        Rig rig(kind, 0,
                [](ndisim::Scenario& s) {
                    for (ndisim::ToolDescription& tool : s.tools) {
                        tool.missing.clear();
                        tool.disabled.clear();
                    }
                    const auto second = static_cast<std::uint32_t>(s.frameRate);
                    for (std::uint32_t at = 0; at < 600 * second; at += 2 * second)
                        s.tools[2].disabled.push_back({at + second / 2, at + 2 * second - 1});
                },
                {1, 2});
        GapRecorder recorder(rig);
        ASSERT_TRUE(rig.stream->openAsync().get());
        const std::string off = rig.on.idOfScenarioTool(1);
        const std::string disabled = rig.on.idOfScenarioTool(2);
        ASSERT_FALSE(off.empty());
        ASSERT_FALSE(disabled.empty());
        rig.stream->trackingInstruments()->setActive(off, false);  // as a host's panel does
        ASSERT_TRUE(rig.stream->startAsync().get());

        const auto activity = [&](std::size_t side) {
            std::vector<bool> states;
            for (const GapRecorder::Delivered& d : recorder.delivered())
                if (d.side == side) states.push_back(instrumentIn(*d.data, disabled).active);
            return states;
        };
        // Disabled, back, and disabled again when the line drops.
        ASSERT_TRUE(testkit::waitUntil([&] {
            const std::vector<bool> states = activity(0);
            auto at = std::find(states.begin(), states.end(), false);
            at = std::find(at, states.end(), true);
            return std::find(at, states.end(), false) != states.end() && !states.back();
        }));
        ndisim::Faults drop;
        drop.disconnectAfterFrames = 1;
        rig.sim->setFaults(drop);
        ASSERT_TRUE(testkit::waitUntil([&] {
            const std::vector<bool> states = activity(1);
            return std::find(states.begin(), states.end(), true) != states.end();
        })) << "the tool the system had disabled did not come back after the reconnect";
        EXPECT_FALSE(activity(0).back()) << "the line dropped while the tool was back";

        // The switched-off tool: inactive in every frame, and read in none (its
        // time changes only where the line was given up).
        for (std::size_t side : {0u, 1u}) {
            std::set<std::uint64_t> stamps;
            for (const GapRecorder::Delivered& d : recorder.delivered()) {
                if (d.side != side) continue;
                const Velantor::TrackingInstrument i = instrumentIn(*d.data, off);
                EXPECT_FALSE(i.active) << "side " << side;
                stamps.insert(i.timestamp);
            }
            EXPECT_EQ(stamps.size(), 1u) << "the switched-off tool was read on side " << side;
        }
        EXPECT_FALSE(rig.stream->trackingInstruments()->isActive(off));
        EXPECT_EQ(log.count(Log::Warning, rig.category(), rig.lostMessage()), 1u);
        EXPECT_TRUE(rig.stream->closeAsync().get());
    }
}

// A tool that cannot be put back on the system after a reconnect is not
// tracked: it keeps its instrument, inactive and without a port handle. The
// camera stream then loads its placeholder, whose frame numbers keep every
// device frame to one delivery; where not even the placeholder can be
// enabled, the stream says once, on the new connection, that it cannot tell
// frames apart.
TEST(StreamRecovery, ToolsThatCannotBePutBackAreNotTracked)
{
    struct Case {
        Kind kind;
        bool refuseEnable;  // every PENA refused after the drop; else the tool's file is gone
    };
    const Case cases[] = {
        {Kind::VegaCamera, false}, {Kind::VegaCamera, true}, {Kind::VegaMarkers, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(describe(c.kind)) +
                     (c.refuseEnable ? ", no tool enabled" : ", tool file gone"));
        LogCapture log(true);
        Rig rig(c.kind, 0);
        GapRecorder recorder(rig);
        ASSERT_TRUE(rig.stream->openAsync().get());
        const std::vector<std::string> ids = rig.instrumentIds();
        ASSERT_TRUE(rig.stream->startAsync().get());
        ASSERT_TRUE(testkit::waitUntil([&] { return recorder.deliveredOnSide(0) >= 5; }));

        ndisim::Faults faults;
        faults.disconnectAfterFrames = 1;
        if (c.refuseEnable)
            faults.commands = {ndisim::CommandFault{"PENA", 0x0E}};
        else
            rig.on.roms.clear();
        rig.sim->setFaults(faults);
        ASSERT_TRUE(testkit::waitUntil([&] { return recorder.deliveredOnSide(1) >= 10; }))
            << "no frames after the gap";

        EXPECT_EQ(rig.instrumentIds(), ids);
        for (const auto& [id, handle] : rig.handles()) {
            EXPECT_EQ(handle, -1) << id;
            EXPECT_FALSE(rig.stream->trackingInstruments()->isActive(id)) << id;
        }
        std::optional<std::uint32_t> previous;
        for (const GapRecorder::Delivered& d : recorder.delivered()) {
            if (d.side != 1) continue;
            ASSERT_TRUE(d.frame.has_value()) << d.why;
            for (const Velantor::TrackingInstrument& i : d.data->instruments)
                EXPECT_FALSE(i.active) << i.id.ID();
            if (!c.refuseEnable && previous) {
                EXPECT_GT(*d.frame, *previous) << "a device frame came twice";
            }
            previous = d.frame;
        }
        // The placeholder: enabled on the device, and no tool of the scenario.
        const std::vector<int> onDevice = rig.sim->portHandles();
        EXPECT_EQ(std::any_of(onDevice.begin(), onDevice.end(),
                              [&](int handle) {
                                  return rig.sim->scenarioToolOf(handle) < 0 &&
                                         rig.sim->expectedFrame(handle, 0).has_value();
                              }),
                  !c.refuseEnable);
        EXPECT_EQ(countContaining(log, Log::Warning, "reports a frame number"),
                  c.refuseEnable ? 1u : 0u);
        EXPECT_TRUE(rig.stream->closeAsync().get());
    }
}

// The device hangs where the stream looks for it again (a terminal or a
// listener that never answers): the stop or close that comes while an
// attempt waits for it must not wait with it.
TEST(StreamRecovery, StopAndCloseDuringRetriesArePrompt)
{
    struct Case {
        Kind kind;
        bool stopFirst;
    };
    const Case cases[] = {{Kind::AuroraSerial, true},
                          {Kind::VegaCamera, true},
                          {Kind::VegaMarkers, true},
                          {Kind::AuroraSerial, false},
                          {Kind::VegaMarkers, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(describe(c.kind)) + (c.stopFirst ? ", stop" : ", close"));
        LogCapture log(true);
        Rig rig(c.kind, 0);
        GapRecorder recorder(rig);
        ASSERT_TRUE(rig.stream->openAsync().get());
        ASSERT_TRUE(rig.stream->startAsync().get());
        ASSERT_TRUE(testkit::waitUntil([&] { return recorder.deliveredOnSide(0) >= 5; }));
        const int port = rig.sim->tcpPort();
        rig.sim->stop();
        ASSERT_TRUE(testkit::waitUntil([&] { return rig.stream->reconnecting(); }));
        const std::unique_ptr<SilentPeer> peer = c.kind == Kind::AuroraSerial
                                                     ? SilentPeer::terminalAt(rig.link)
                                                     : SilentPeer::listenerAt(port);
        ASSERT_TRUE(testkit::waitUntil([&] { return peer->reached(); }));

        const auto start = std::chrono::steady_clock::now();
        const auto request = c.stopFirst ? rig.stream->stopAsync() : rig.stream->closeAsync();
        // Only a hang guard: the time is printed, not judged.
        ASSERT_EQ(request.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("[ %s ] %s returned after %.3f s\n", describe(c.kind),
                    c.stopFirst ? "stop" : "close", seconds);
        EXPECT_TRUE(request.get());
        EXPECT_FALSE(rig.stream->reconnecting());
        EXPECT_EQ(recorder.events(), (std::vector<bool>{true, false}));
        EXPECT_TRUE(rig.stream->closeAsync().get());
    }
}

// Stopped while its device was gone, a stream looks for it again when it is
// started again, and tracks on once the device is back.
TEST(StreamRecovery, StartAfterAStopDuringTheGapLooksForTheDeviceAgain)
{
    for (Kind kind : {Kind::AuroraSerial, Kind::VegaMarkers}) {
        SCOPED_TRACE(describe(kind));
        LogCapture log(true);
        Rig rig(kind, 0);
        GapRecorder recorder(rig);
        ASSERT_TRUE(rig.stream->openAsync().get());
        const std::vector<std::string> ids = rig.instrumentIds();
        ASSERT_TRUE(rig.stream->startAsync().get());
        ASSERT_TRUE(testkit::waitUntil([&] { return recorder.deliveredOnSide(0) >= 5; }));
        const int port = rig.sim->tcpPort();
        rig.sim->stop();
        ASSERT_TRUE(testkit::waitUntil([&] { return rig.stream->reconnecting(); }));

        ASSERT_TRUE(rig.stream->stopAsync().get());
        EXPECT_FALSE(rig.stream->reconnecting());
        ASSERT_TRUE(rig.stream->startAsync().get());
        EXPECT_TRUE(rig.stream->reconnecting());
        rig.replugDevice(port);
        // Frames after the stop's give-up and the reconnection.
        ASSERT_TRUE(testkit::waitUntil([&] { return recorder.deliveredOnSide(2) >= 10; }));
        EXPECT_EQ(recorder.events(), (std::vector<bool>{true, false, true, false}));
        EXPECT_EQ(recorder.deliveredOnSide(1), 0u) << "frames while the device was gone";
        for (const auto& d : recorder.delivered()) EXPECT_TRUE(d.frame.has_value()) << d.why;
        EXPECT_EQ(rig.instrumentIds(), ids);
        EXPECT_EQ(log.count(Log::Warning, rig.category(), rig.lostMessage()), 1u);
        EXPECT_TRUE(rig.stream->closeAsync().get());
    }
}

// The setting is on by default, read from and written to the configuration
// of both stream families, and kept when the key is absent.
TEST(StreamRecovery, TheSettingTravelsWithTheConfiguration)
{
    for (Kind kind : {Kind::AuroraSerial, Kind::VegaMarkers}) {
        SCOPED_TRACE(describe(kind));
        std::unique_ptr<Velantor::TrackingStream> stream;
        std::function<bool()> setting;
        if (kind == Kind::AuroraSerial) {
            auto aurora = std::make_unique<AuroraStream>("Configured");
            setting = [s = aurora.get()] { return s->autoReconnect(); };
            stream = std::move(aurora);
        } else {
            auto markers = std::make_unique<MarkerStream>("Configured");
            setting = [s = markers.get()] { return s->autoReconnect(); };
            stream = std::move(markers);
        }
        auto written = [&] {
            Velantor::Properties p;
            stream->configuration(&p);
            bool value = !setting();
            EXPECT_TRUE(p.param("autoReconnect", value));
            return value;
        };
        EXPECT_TRUE(setting());
        EXPECT_TRUE(written());

        Velantor::Properties off;
        off.setParam("autoReconnect", false);
        stream->configure(&off);
        EXPECT_FALSE(setting());
        EXPECT_FALSE(written());
        const Velantor::Properties without;
        stream->configure(&without);
        EXPECT_FALSE(setting());
    }
}
