// A campaign of device faults against streams that run on the host's worker:
// cable pulled, device power-cycled, replies that never come, trickle, carry
// garbage or bad CRCs, a device that refuses everything and a peer that hangs.
// Whatever the fault, the stream must not crash or hang, must deliver no pose
// the device did not report and no device frame twice on one connection,
// must bring the frames back by itself once the device is back, and must
// close promptly, also while the device is still gone. The measured close
// times are printed, one line per row, for the project's notes; only a hang
// guard is asserted, since this machine is shared and noisy.
#include "StreamTestSupport.h"

#include <cstdio>
#include <set>
#include <thread>

using namespace streamtest;
using Velantor::LogCapture;
using SteadyClock = std::chrono::steady_clock;

namespace {

using Kind = StreamKind;

const char* kindName(Kind kind)
{
    switch (kind) {
    case Kind::AuroraSerial: return "aurora serial";
    case Kind::PolarisSerial: return "polaris serial";
    case Kind::VegaCamera: return "vega camera";
    case Kind::VegaMarkers: return "vega markers";
    }
    return "?";
}

using SimAction = std::function<void(ndisim::Simulator&)>;

SimAction withFaults(const std::function<void(ndisim::Faults&)>& set)
{
    return [set](ndisim::Simulator& sim) {
        ndisim::Faults faults;
        set(faults);
        sim.setFaults(faults);
    };
}

struct Fault {
    const char* name;
    SimAction begin;
    SimAction end;
};

const SimAction kNothing = [](ndisim::Simulator&) {};
const SimAction kNoFaults = [](ndisim::Simulator& sim) { sim.setFaults(ndisim::Faults()); };

const Fault kCablePulled{"cable pulled and put back", [](ndisim::Simulator& sim) { sim.unplug(); },
                         [](ndisim::Simulator& sim) { sim.plugIn(); }};
// The device on a USB cable, or a camera on the network, switched off and on.
const Fault kPowerCycledOff{"power off and on",
                            [](ndisim::Simulator& sim) {
                                sim.unplug();
                                sim.powerCycle();
                            },
                            [](ndisim::Simulator& sim) { sim.plugIn(); }};
// A device on a serial cable that stays in: back at once, at 9600 baud.
const Fault kPowerCycledOnLine{"power-cycled on its line",
                               [](ndisim::Simulator& sim) { sim.powerCycle(); }, kNothing};
const Fault kNoReply{"reply never coming", withFaults([](ndisim::Faults& f) { f.dropEvery = 1; }),
                     kNoFaults};
// A byte a millisecond: a serial line waits the reply out, a network reply
// of a few hundred bytes misses its time-out.
const Fault kTrickle{"replies trickling byte by byte", withFaults([](ndisim::Faults& f) {
                         f.splitBytes = 1;
                         f.splitPauseMs = 1;
                     }),
                     kNoFaults};
const Fault kGarbage{"garbage before every reply",
                     withFaults([](ndisim::Faults& f) { f.garbageEvery = 1; }), kNoFaults};
const Fault kBadCrc{"bad CRC run", withFaults([](ndisim::Faults& f) { f.corruptCrcEvery = 1; }),
                    kNoFaults};
const Fault kErrorAll{"ERROR to everything", withFaults([](ndisim::Faults& f) {
                          f.errorAllCode = ndisim::kDefaultErrorAllCode;
                      }),
                      kNoFaults};
const Fault kHungPeer{"hung peer or device", withFaults([](ndisim::Faults& f) { f.silent = true; }),
                      kNoFaults};

enum class Ending { FaultEnds, ClosedDuringFault };

struct Row {
    Kind kind;
    const Fault* fault;
    Ending ending;
};

// Longer than the grace a stream gives a line (three failed passes and half a
// second) before it takes the line for lost, where replies fail fast; a
// serial reply that never comes is waited for seconds, so there the hold
// ends before the grace does.
constexpr auto kFaultHold = std::chrono::milliseconds(1300);
// Generous bounds that only keep a broken stream from hanging the run.
constexpr auto kFramesBack = std::chrono::seconds(30);
constexpr auto kCloseHangGuard = std::chrono::seconds(3);
constexpr std::size_t kFramesWanted = 5;

// A frame as it left the stream, with the device's frame counter at that
// moment (the reply's frame is no later) and the number of reconnections
// begun before it.
struct Delivered {
    Frame frame;
    std::uint32_t deviceFrameThen = 0;
    int connection = 0;
};

// Records frames and reconnection changes from the stream's own threads.
class Observer {
public:
    Observer(Velantor::Stream& stream, const ndisim::Simulator& sim) : m_stream(stream), m_sim(sim)
    {
        m_data = stream.dataSignal.connect(
            this, [this](std::shared_ptr<const Velantor::StreamData> data) {
                Delivered d;
                d.frame = std::dynamic_pointer_cast<const Velantor::TrackingStreamData>(data);
                d.deviceFrameThen = m_sim.currentFrame();
                std::lock_guard<std::mutex> lock(m_mutex);
                d.connection = m_reconnections;
                m_frames.push_back(std::move(d));
            });
        m_reconnect = stream.ReconnectingChange.connect(this, [this](bool reconnecting) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_changes.push_back(reconnecting);
            if (reconnecting) ++m_reconnections;
        });
    }
    ~Observer()
    {
        m_stream.dataSignal.disconnect(m_data);
        m_stream.ReconnectingChange.disconnect(m_reconnect);
    }
    Observer(const Observer&) = delete;
    Observer& operator=(const Observer&) = delete;

    std::vector<Delivered> frames() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_frames;
    }
    std::size_t count() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_frames.size();
    }
    std::vector<bool> changes() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_changes;
    }

private:
    Velantor::Stream& m_stream;
    const ndisim::Simulator& m_sim;
    Velantor::SignalImpl<std::shared_ptr<const Velantor::StreamData>>::ConnectionId m_data = 0;
    Velantor::SignalImpl<bool>::ConnectionId m_reconnect = 0;
    mutable std::mutex m_mutex;
    std::vector<Delivered> m_frames;
    std::vector<bool> m_changes;
    int m_reconnections = 0;
};

// How far a frame's poses are from the device's in frame f, in units of the
// tolerance (at most 1: the same); every instrument must be tracked, since
// the campaign's tools never leave the view.
double distance(const ndisim::Scenario& scenario, const Velantor::TrackingStreamData& frame,
                const std::map<std::string, int>& toolOf, std::uint32_t f, std::string* why)
{
    if (frame.instruments.size() != toolOf.size()) {
        *why = "the frame holds " + std::to_string(frame.instruments.size()) +
               " instruments, not " + std::to_string(toolOf.size());
        return 1e9;
    }
    double worst = 0;
    for (const Velantor::TrackingInstrument& instrument : frame.instruments) {
        const auto tool = toolOf.find(instrument.id.ID());
        if (tool == toolOf.end()) {
            *why = "unknown instrument " + instrument.id.ID();
            return 1e9;
        }
        if (!instrument.active) {
            *why = instrument.id.ID() + " delivered inactive";
            return 1e9;
        }
        const ndisim::ToolFrame want = ndisim::toolFrameAt(
            scenario.tools[static_cast<std::size_t>(tool->second)], f, scenario.frameRate);
        const Eigen::Matrix4d expected = poseMatrix(want.pose);
        if (instrument.matrix.row(3) != expected.row(3)) {
            *why = instrument.id.ID() + " has no pose matrix";
            return 1e9;
        }
        const double rotation = (instrument.matrix.block<3, 3>(0, 0) - expected.block<3, 3>(0, 0))
                                    .cwiseAbs()
                                    .maxCoeff();
        const double translation =
            (instrument.matrix.block<3, 1>(0, 3) - expected.block<3, 1>(0, 3))
                .cwiseAbs()
                .maxCoeff();
        const double quality = std::abs(instrument.quality - (1.0 - want.pose.error / 10.0));
        worst = std::max({worst, rotation / kRotationTolerance, translation / kMillimetreTolerance,
                          quality / 1e-4});
    }
    if (worst > 1) *why = "poses match no device frame of the last seconds";
    return worst;
}

// The device frame whose poses a delivered frame holds: the closest match
// among the frames of the last three seconds before delivery.
std::optional<std::uint32_t> deviceFrameOf(const ndisim::Scenario& scenario, const Delivered& d,
                                           const std::map<std::string, int>& toolOf,
                                           std::string* why)
{
    const auto window = static_cast<std::uint32_t>(scenario.frameRate * 3);
    std::optional<std::uint32_t> best;
    double bestDistance = 1;
    for (std::uint32_t back = 0; back <= window && back <= d.deviceFrameThen; ++back) {
        const std::uint32_t f = d.deviceFrameThen - back;
        const double x = distance(scenario, *d.frame, toolOf, f, why);
        if (x >= 1e9) return std::nullopt;
        if (x <= bestDistance) {
            bestDistance = x;
            best = f;
        }
    }
    if (best) why->clear();
    return best;
}

class TempFiles {
public:
    std::string add(const std::string& name, const std::string& bytes)
    {
        m_files.push_back(std::make_unique<TempFile>(name, bytes));
        return m_files.back()->path();
    }

private:
    std::vector<std::unique_ptr<TempFile>> m_files;
};

// Every scenario tool of an optical system, as tool-definition files.
std::vector<std::pair<std::string, std::string>> scenarioRoms(Kind kind,
                                                              const ndisim::Simulator& sim,
                                                              TempFiles& files,
                                                              const std::string& tag)
{
    std::vector<std::pair<std::string, std::string>> roms;  // name, path
    if (kind != Kind::AuroraSerial)
        for (const ndisim::ToolDescription& tool : sim.scenario().tools)
            roms.emplace_back(tool.name,
                              files.add(tag + "-" + tool.partNumber + ".rom",
                                        testkit::toolImage(tool.partNumber, tool.markers)));
    return roms;
}

// Closes the stream, waiting no longer than a hang would; the time it took.
std::optional<double> timedClose(Velantor::Stream& stream)
{
    const auto begun = SteadyClock::now();
    const Velantor::Stream::AsyncResult closing = stream.closeAsync();
    if (closing.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
        return std::nullopt;
    closing.get();
    return std::chrono::duration<double>(SteadyClock::now() - begun).count();
}

// Runs its action when the scope ends, also when an assertion leaves early.
class AtExit {
public:
    explicit AtExit(std::function<void()> action) : m_action(std::move(action)) {}
    ~AtExit() { m_action(); }
    AtExit(const AtExit&) = delete;
    AtExit& operator=(const AtExit&) = delete;

private:
    std::function<void()> m_action;
};

std::string rowName(const Row& row)
{
    return std::string(kindName(row.kind)) + ", " + row.fault->name +
           (row.ending == Ending::FaultEnds ? "" : ", closed during the fault");
}

void runRow(const Row& row, int number)
{
    const auto rowBegun = SteadyClock::now();
    LogCapture log;
    const std::string tag = "campaign-" + std::to_string(number);
    ndisim::Scenario scenario = ndisim::defaultScenario(familyOf(row.kind));
    for (ndisim::ToolDescription& tool : scenario.tools) {
        tool.missing.clear();
        tool.disabled.clear();
    }
    const std::string link = "/tmp/ndi-streams-test-" + std::to_string(::getpid()) + "-" + tag;
    auto sim = isSerial(row.kind) ? ndisim::Simulator::serial(scenario, link)
                                  : ndisim::Simulator::tcp(scenario, "127.0.0.1", 0);
    TempFiles files;
    const std::string name = "Campaign " + std::to_string(number);
    StreamUnderTest s =
        makeStream(row.kind, name, *sim, link, scenarioRoms(row.kind, *sim, files, tag));
    // What this row's stream says, among what the other lane's says.
    const std::string device =
        isSerial(row.kind) ? link : "127.0.0.1:" + std::to_string(sim->tcpPort());
    const auto ours = [&](const std::string& message) {
        return message.find("'" + name + "'") != std::string::npos ||
               message.find(device) != std::string::npos;
    };
    // The other lane's failures count in the same test: this row's are noted
    // here, and its stream's last words shown with them.
    bool failed = false;
    const auto note = [&failed](bool ok) {
        failed = failed || !ok;
        return ok;
    };
    const AtExit showLogOnFailure([&] {
        if (!failed) return;
        std::vector<Velantor::LogRecord> records = log.records();
        records.erase(
            std::remove_if(records.begin(), records.end(),
                           [&](const Velantor::LogRecord& r) { return !ours(r.message); }),
            records.end());
        const std::size_t from = records.size() > 40 ? records.size() - 40 : 0;
        std::printf("[ campaign ] %s: the last %zu of its %zu log records:\n", rowName(row).c_str(),
                    records.size() - from, records.size());
        for (std::size_t i = from; i < records.size(); ++i)
            std::printf("  %d %s: %s\n", records[i].level, records[i].category.c_str(),
                        records[i].message.c_str());
    });
    Velantor::TrackingStream& stream = *s.stream;
    Observer observer(stream, *sim);

    ASSERT_TRUE(note(stream.openAsync().get()));
    std::map<std::string, int> toolOf;
    for (const auto& [id, handle] : s.handles()) {
        toolOf[id] = sim->scenarioToolOf(handle);
        ASSERT_TRUE(note(toolOf[id] >= 0)) << id << " is none of the device's tools";
    }
    ASSERT_TRUE(note(toolOf.size() == scenario.tools.size()));
    ASSERT_TRUE(note(stream.startAsync().get()));
    ASSERT_TRUE(
        note(testkit::waitUntil([&] { return observer.count() >= kFramesWanted; }, kFramesBack)))
        << "no frames before the fault";

    row.fault->begin(*sim);
    std::this_thread::sleep_for(kFaultHold);
    std::size_t framesAtEnd = 0;
    std::optional<double> closeTime;
    if (row.ending == Ending::ClosedDuringFault) {
        closeTime = timedClose(stream);
        row.fault->end(*sim);
    } else {
        row.fault->end(*sim);
        framesAtEnd = observer.count();
        EXPECT_TRUE(note(testkit::waitUntil(
            [&] { return observer.count() >= framesAtEnd + kFramesWanted; }, kFramesBack)))
            << "the frames did not come back";
        closeTime = timedClose(stream);
    }

    const std::vector<bool> changes = observer.changes();
    const std::size_t reconnections =
        static_cast<std::size_t>(std::count(changes.begin(), changes.end(), true));
    char closeText[32] = "HUNG";
    if (closeTime) std::snprintf(closeText, sizeof closeText, "%.3f s", *closeTime);
    std::size_t lossesLogged = 0;
    for (const std::string& m : log.messages())
        if (m == "connection to " + device + " lost; reconnecting") ++lossesLogged;
    std::printf(
        "[ campaign ] %-14s | %-30s | %-19s | close %-7s | reconnections %zu (%zu logged) "
        "| row %.1f s\n",
        kindName(row.kind), row.fault->name,
        row.ending == Ending::FaultEnds ? "fault ends" : "closed during fault", closeText,
        reconnections, lossesLogged,
        std::chrono::duration<double>(SteadyClock::now() - rowBegun).count());
    std::fflush(stdout);
    ASSERT_TRUE(note(closeTime.has_value())) << "close hangs";
    EXPECT_TRUE(note(*closeTime < std::chrono::duration<double>(kCloseHangGuard).count()))
        << "close took " << closeText;
    EXPECT_TRUE(note(stream.currentState() == Velantor::Stream::Closed));

    // Reconnecting and back alternate, and a closed stream is no longer
    // reconnecting.
    for (std::size_t i = 0; i < changes.size(); ++i)
        EXPECT_TRUE(note(changes[i] == (i % 2 == 0))) << "reconnection change " << i;
    EXPECT_TRUE(note(!stream.reconnecting()));
    EXPECT_TRUE(note(changes.empty() || !changes.back()))
        << "closed while still said to be reconnecting";

    std::map<int, std::set<std::uint32_t>> seen;  // device frames by connection
    const std::vector<Delivered> frames = observer.frames();
    std::size_t bad = 0;
    for (std::size_t i = 0; i < frames.size() && bad < 3; ++i) {
        std::string why;
        const std::optional<std::uint32_t> f = deviceFrameOf(scenario, frames[i], toolOf, &why);
        if (!f) {
            ++bad;
            failed = true;
            ADD_FAILURE() << "frame " << i << (i >= framesAtEnd ? " (after" : " (before")
                          << " the fault ended): " << why;
            continue;
        }
        if (!seen[frames[i].connection].insert(*f).second) {
            ++bad;
            failed = true;
            ADD_FAILURE() << "frame " << i << ": device frame " << *f
                          << " delivered twice on one connection";
        }
    }
}

// What a fault does to a device depends on its transport, not on the stream
// that drives it, so every stream a user gets runs its transport's whole list.
struct FaultRun {
    const Fault* fault;
    Ending ending;
};

const std::vector<FaultRun> kSerialFaults = {
    {&kCablePulled, Ending::FaultEnds},
    {&kCablePulled, Ending::ClosedDuringFault},
    // Optical tools are uploaded: after a power cycle a polaris must have
    // them again, where an aurora finds its wired tools by itself.
    {&kPowerCycledOff, Ending::FaultEnds},
    {&kPowerCycledOnLine, Ending::FaultEnds},
    // A hung device on a serial line is a reply that never comes: this row
    // is the one where it ends.
    {&kNoReply, Ending::FaultEnds},
    {&kTrickle, Ending::FaultEnds},
    {&kGarbage, Ending::FaultEnds},
    {&kBadCrc, Ending::FaultEnds},
    {&kErrorAll, Ending::FaultEnds},
    // A reply a serial line waits seconds for, when the stream is closed.
    {&kHungPeer, Ending::ClosedDuringFault},
};
// A camera has no line that stays while its power goes: switched off, it
// drops its client as a pulled cable does.
const std::vector<FaultRun> kNetworkFaults = {
    {&kCablePulled, Ending::FaultEnds},
    {&kCablePulled, Ending::ClosedDuringFault},
    {&kPowerCycledOff, Ending::FaultEnds},
    {&kNoReply, Ending::FaultEnds},
    {&kTrickle, Ending::FaultEnds},
    {&kGarbage, Ending::FaultEnds},
    {&kBadCrc, Ending::FaultEnds},
    {&kErrorAll, Ending::FaultEnds},
    // A hung camera keeps its socket open and still takes new connections.
    {&kHungPeer, Ending::FaultEnds},
    {&kHungPeer, Ending::ClosedDuringFault},
};
// Both serial streams are what users get (aurora; polaris vicra/spectra);
// on the network the vega algorithm makes the marker stream, and the type-1
// camera stream, which no algorithm makes, keeps its rows beside it.
const std::vector<Kind> kSerialKinds = {Kind::AuroraSerial, Kind::PolarisSerial};
const std::vector<Kind> kNetworkKinds = {Kind::VegaCamera, Kind::VegaMarkers};

void addRows(std::vector<Row>& rows, const std::vector<Kind>& kinds,
             const std::vector<FaultRun>& faults)
{
    for (const Kind kind : kinds)
        for (const FaultRun& run : faults) rows.push_back({kind, run.fault, run.ending});
}

}  // namespace

TEST(FaultCampaign, StreamsRideOutDeviceFaults)
{
    std::vector<Row> rows;
    addRows(rows, kSerialKinds, kSerialFaults);
    addRows(rows, kNetworkKinds, kNetworkFaults);
    LogCapture quiet(true);  // the streams' complaints are expected here
    // Every device has a line or a port of its own, and a row mostly waits
    // for its fault to pass, so rows run side by side: each lane takes the
    // next row left, and several serial lines (then cameras) meet their
    // faults at the same time.
    constexpr int kLanes = 4;
    std::mutex nextMutex;
    std::size_t next = 0;
    const auto lane = [&] {
        for (;;) {
            std::size_t n;
            {
                std::lock_guard<std::mutex> lock(nextMutex);
                if (next == rows.size()) return;
                n = next++;
            }
            SCOPED_TRACE(rowName(rows[n]));
            runRow(rows[n], static_cast<int>(n));
        }
    };
    std::vector<std::thread> lanes;
    for (int i = 1; i < kLanes; ++i) lanes.emplace_back(lane);
    lane();
    for (std::thread& t : lanes) t.join();
}
