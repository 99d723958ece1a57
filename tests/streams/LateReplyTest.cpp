// A reply of each kind the streams send comes once past the time-out its
// stream waits for it, over TCP and over a serial line. Afterwards every tool
// is on its own tool's handle and tracks, every tracked tool reports the
// device's frame, the device holds no handle beyond the tools' own, and no
// command went to the device that it did not need: compared with a run
// without the fault, no command is sent more often, but for what the late
// reply calls for. A chunk of an image upload is sent again with the rest of
// its image; a tool whose own set-up command (PHRQ, PINIT, PENA) went
// unanswered gives back its handle and is set up once more, and after a PHRQ
// the handle list is read and the handle that late reply was to name is
// freed. A late reply taken for the next command's shows here as frees of
// handles the device never gave (after SFLIST) and as poses of another frame
// (after BX or TX); the exchange's own test shows the pairing.
#include "StreamTestSupport.h"

#include <DeviceConnectionSettings.h>

#include <set>

using namespace streamtest;
using Velantor::LogCapture;

namespace {

using Counts = std::map<std::string, std::uint64_t>;

struct Row {
    StreamKind kind;
    const char* command;
    int lateMs;         // past the time-out the stream gives this reply
    bool text = false;  // tracking with TX rather than BX
};

// Commands without whose reply a stream does not open: INIT, and the port
// list an Aurora finds its wired tools in.
bool openNeeds(const Row& row)
{
    const std::string command = row.command;
    return command == "INIT" || (command == "PHSR" && row.kind == StreamKind::AuroraSerial);
}

// What the late reply to row.command calls for beyond a run without it, for
// a stream that sends each tool's image in `chunks` PVWR commands.
Counts retryCommands(const Row& row, std::uint64_t chunks)
{
    const std::string command = row.command;
    // A serial system that does not answer the probe's INIT is reset with a
    // break, which the late reply is lost to, and asked once more.
    if (command == "INIT" && isSerial(row.kind)) return {{"INIT", 1}};
    if (command == "PVWR") return {{"PVWR", chunks}};
    if (command == "PHRQ") return {{"PHSR", 1}, {"PHF", 1}, {"PHRQ", 1}};
    if (command == "PINIT") return {{"PHF", 1}, {"PHRQ", 1}, {"PVWR", chunks}, {"PINIT", 1}};
    if (command == "PENA")
        return {{"PHF", 1}, {"PHRQ", 1}, {"PVWR", chunks}, {"PINIT", 1}, {"PENA", 1}};
    return {};
}

// The commands one stream sent while it was opened and started.
Counts difference(const Counts& after, const Counts& before)
{
    Counts d;
    for (const auto& [name, n] : after) {
        const auto b = before.find(name);
        const std::uint64_t was = b == before.end() ? 0 : b->second;
        if (n > was) d[name] = n - was;
    }
    return d;
}

ndisim::Scenario steadyScenario(StreamKind kind)
{
    ndisim::Scenario scenario = ndisim::defaultScenario(familyOf(kind));
    for (ndisim::ToolDescription& tool : scenario.tools) {
        tool.missing.clear();
        tool.disabled.clear();
    }
    return scenario;
}

std::vector<std::size_t> allTools(const ndisim::Scenario& scenario)
{
    std::vector<std::size_t> tools;
    for (std::size_t k = 0; k < scenario.tools.size(); ++k) tools.push_back(k);
    return tools;
}

// What a stream of `kind` sends to open and start without any fault.
Counts cleanRun(StreamKind kind)
{
    const ndisim::Scenario scenario = steadyScenario(kind);
    SimulatedStream on(kind, scenario, allTools(scenario));
    EXPECT_TRUE(on.stream->openAsync().get());
    EXPECT_TRUE(on.stream->startImpl());
    const Counts sent = on.sim->stats().commandsByName;
    EXPECT_TRUE(on.stream->stopImpl());
    EXPECT_TRUE(on.stream->closeAsync().get());
    return sent;
}

void runRow(const Row& row, const Counts& clean, LogCapture& log)
{
    log.clear();
    const ndisim::Scenario scenario = steadyScenario(row.kind);
    SimulatedStream on(row.kind, scenario, allTools(scenario));
    if (row.text) {
        auto* settings = dynamic_cast<Velantor::DeviceConnectionSettings*>(on.stream.get());
        ASSERT_NE(settings, nullptr);
        settings->setBinaryQueryMode(false);
    }
    ndisim::Faults faults;
    ASSERT_EQ(ndisim::applyFaultItem(
                  std::string("late=") + row.command + ":" + std::to_string(row.lateMs), faults),
              "");
    on.sim->setFaults(faults);

    // A system that did not answer what the open needs is not opened; the
    // next open finds it on a fresh connection.
    Counts before = on.sim->stats().commandsByName;
    bool opened = on.stream->openAsync().get();
    if (!opened && openNeeds(row)) {
        before = on.sim->stats().commandsByName;
        opened = on.stream->openAsync().get();
    }
    ASSERT_TRUE(opened);
    FrameLog frames(*on.stream);
    ASSERT_TRUE(on.stream->startImpl());
    const std::map<std::string, int> handles = on.handles();
    // Tracking until the late reply has come and gone, and five frames more.
    constexpr std::size_t kFrames = 5;
    deliverDistinctFrames(*on.stream, *on.sim, frames, handles, !row.text, kFrames);
    EXPECT_EQ(on.sim->faults().commands.at(0).lateMs, 0) << "the late reply was never asked for";
    const Counts sent = difference(on.sim->stats().commandsByName, before);

    // Each tool on its own tool's handle, by its name, and tracking.
    std::set<int> used;
    for (const Velantor::TrackingInstrument& instrument :
         on.stream->trackingInstruments()->instruments()) {
        const std::string& id = instrument.id.ID();
        EXPECT_TRUE(instrument.active) << id;
        const int handle = handles.at(id);
        if (handle < 0) {
            ADD_FAILURE() << id << " was left without a handle";
            continue;
        }
        EXPECT_TRUE(used.insert(handle).second) << "handle " << handle << " twice";
        const int tool = on.sim->scenarioToolOf(handle);
        ASSERT_GE(tool, 0) << id << " on handle " << handle << " of no tool";
        EXPECT_EQ(scenario.tools[static_cast<std::size_t>(tool)].name, instrument.id.name())
            << id << " has the handle of another tool";
    }
    EXPECT_EQ(used.size(), scenario.tools.size());
    // Nothing allocated for good that no tool uses.
    const std::vector<int> onDevice = on.sim->portHandles();
    EXPECT_EQ(std::set<int>(onDevice.begin(), onDevice.end()), used);

    // A tool set up once more says so, naming the command that went unanswered.
    std::size_t warned = 0;
    for (const std::string& message : log.messages())
        if (message.rfind(std::string("No reply in time to ") + row.command + " for ", 0) == 0)
            ++warned;
    const std::string command = row.command;
    EXPECT_EQ(warned, command == "PHRQ" || command == "PINIT" || command == "PENA" ? 1u : 0u);

    const std::uint64_t chunks =
        clean.count("PVWR") && clean.count("PHRQ") ? clean.at("PVWR") / clean.at("PHRQ") : 0;
    const Counts retry = retryCommands(row, chunks);
    for (const auto& [name, n] : sent) {
        if (name == "BX" || name == "TX") continue;
        const std::uint64_t cleanCount = clean.count(name) ? clean.at(name) : 0;
        const std::uint64_t allowed = cleanCount + (retry.count(name) ? retry.at(name) : 0);
        EXPECT_LE(n, allowed) << name << " sent " << n << " times, " << cleanCount
                              << " without the fault";
    }
    EXPECT_TRUE(on.stream->stopImpl());
    EXPECT_TRUE(on.stream->closeAsync().get());
}

}  // namespace

TEST(LateReplies, NoToolGetsAnothersHandleOrPoseAndNoNeedlessCommandIsSent)
{
    LogCapture quiet(true);  // the streams' complaints about the late replies
    // Past the 100 ms a network reply is given (INIT: 5 s), the 200 ms a
    // tracking reply on a serial line is given and the 5 s of its set-up
    // replies.
    using K = StreamKind;
    const std::vector<Row> rows = {
        {K::VegaCamera, "INIT", 5300},      {K::VegaCamera, "SFLIST", 150},
        {K::VegaCamera, "VSEL", 150},       {K::VegaCamera, "PHSR", 150},
        {K::VegaCamera, "PHRQ", 150},       {K::VegaCamera, "PVWR", 150},
        {K::VegaCamera, "PINIT", 150},      {K::VegaCamera, "PENA", 150},
        {K::VegaCamera, "TSTART", 150},     {K::VegaCamera, "BX", 150},
        {K::VegaMarkers, "PHRQ", 150},      {K::VegaMarkers, "BX", 150},
        {K::VegaMarkers, "TX", 150, true},  {K::PolarisSerial, "INIT", 5300},
        {K::PolarisSerial, "SFLIST", 5300}, {K::PolarisSerial, "VSEL", 5300},
        {K::PolarisSerial, "PHSR", 5300},   {K::PolarisSerial, "PHRQ", 5300},
        {K::PolarisSerial, "PVWR", 5300},   {K::PolarisSerial, "PINIT", 5300},
        {K::PolarisSerial, "PENA", 5300},   {K::PolarisSerial, "TSTART", 5300},
        {K::PolarisSerial, "BX", 300},      {K::PolarisSerial, "TX", 300, true},
        {K::AuroraSerial, "PHSR", 5300},    {K::AuroraSerial, "BX", 300},
    };
    std::map<StreamKind, Counts> clean;
    for (const Row& row : rows) {
        if (!clean.count(row.kind)) clean[row.kind] = cleanRun(row.kind);
        SCOPED_TRACE(std::string(describe(row.kind)) + ", " + row.command + " late");
        const Counts& c = clean[row.kind];
        if (!c.count(row.command) && row.command != std::string("BX") &&
            row.command != std::string("TX")) {
            ADD_FAILURE() << "the stream does not send " << row.command;
            continue;
        }
        runRow(row, c, quiet);
    }
}
