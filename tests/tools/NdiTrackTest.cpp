// ndi-track run as a program against simulated systems: what it prints, how
// it ends, and what it tells a user who can fix something.
#include "qt_process.h"
#include "wait_until.h"
#include "ToolImages.h"

#include <NetNamespace.h>
#include <device_namespace.h>
#include <ndisim/Simulator.h>

#include <Velantor/Properties.h>
#include <Velantor/WorkspaceFile.h>

#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <thread>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace ndisim;
using testkit::ndiTrack;
using testkit::Outcome;
using testkit::runProcess;
using tracktest::toolFiles;

namespace {

// Splits text at every separator and keeps empty fields, so "a,,b," gives {"a", "", "b", ""}. An
// empty text gives no parts at all.
std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::string part;
    for (char c : text) {
        if (c == separator) {
            parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    // The last part is pushed if it holds characters, or if the text ends in a separator, so a
    // trailing empty field is kept. With "a," the loop pushes "a" and leaves part empty, and this
    // line then adds the final "".
    if (!part.empty() || (!text.empty() && text.back() == separator)) parts.push_back(part);
    return parts;
}

// The tracker ids of n markers read from files: they carry no id of their
// own, so they are numbered in order from 100000.
std::vector<std::string> markerIds(std::size_t n)
{
    std::vector<std::string> ids;
    // For n = 3 this gives ndi-polaris-100000, ndi-polaris-100001 and ndi-polaris-100002, in the
    // order the tools appear in the scenario.
    for (std::size_t k = 0; k < n; ++k) ids.push_back("ndi-polaris-" + std::to_string(100000 + k));
    return ids;
}

// Checks csv output: a line for every tool in every frame, each pose inside
// the tool's trajectory (a decoding fault lands far outside it).
void expectEveryToolInEveryFrame(const Outcome& run, const Scenario& scenario,
                                 const std::vector<std::string>& ids)
{
    // Every later check relies on the run having ended with code 0. An assertion failure here
    // returns from this helper only, not from the calling test.
    ASSERT_EQ(run.code, 0) << run.err;
    const auto lines = split(run.out, '\n');
    ASSERT_FALSE(lines.empty());
    // There are thirteen columns. The pose fields are x to qz and quality, at indices 5 to 12.
    EXPECT_EQ(lines[0], "frame,timestamp_ms,id,name,state,x,y,z,q0,qx,qy,qz,quality");
    std::map<std::string, std::set<std::string>> idsByFrame;
    for (std::size_t n = 1; n < lines.size(); ++n) {
        // Blank lines are skipped, since the trailing newline of the output makes split yield a
        // final empty element.
        if (lines[n].empty()) continue;
        const auto f = split(lines[n], ',');
        ASSERT_EQ(f.size(), 13u) << lines[n];
        // set::insert returns false for an id already seen in the frame, so a tool printed twice
        // in one frame fails here.
        EXPECT_TRUE(idsByFrame[f[0]].insert(f[2]).second)
            << "an instrument twice in frame " << f[0];
        // Only rows in the ok state carry a pose. Other states are still counted per frame above,
        // but their position fields are not parsed.
        if (f[4] != "ok") continue;
        // The position of the id in ids selects the scenario tool, so ids must list the tools in
        // the same order as scenario.tools.
        const auto tool = std::find(ids.begin(), ids.end(), f[2]);
        ASSERT_NE(tool, ids.end()) << f[2];
        const auto& trajectory =
            scenario.tools[static_cast<std::size_t>(tool - ids.begin())].trajectory;
        for (int axis = 0; axis < 3; ++axis) {
            const double value = std::stod(f[5 + static_cast<std::size_t>(axis)]);
            // Each axis must lie within the trajectory's amplitude of its center, plus 0.02 of
            // slack. For center 0 and amplitude 50, a value of 50.01 passes and 50.03 fails.
            EXPECT_LE(std::fabs(value - trajectory.center[axis]), trajectory.amplitude[axis] + 0.02)
                << lines[n];
        }
        const double q0 = std::stod(f[8]), qx = std::stod(f[9]), qy = std::stod(f[10]),
                     qz = std::stod(f[11]);
        // The orientation must be a unit quaternion, within 1e-3, which catches wrongly scaled or
        // misread fields.
        EXPECT_NEAR(q0 * q0 + qx * qx + qy * qy + qz * qz, 1.0, 1e-3) << lines[n];
    }
    // The check counts distinct frame numbers that had at least one line, not lines.
    ASSERT_GE(idsByFrame.size(), 5u) << "a second of tracking gives many frames";
    // Every frame must list exactly the full id set. A tool out of view therefore still needs a
    // row in its frame, with a state other than ok.
    for (const auto& [frame, seen] : idsByFrame)
        EXPECT_EQ(seen, std::set<std::string>(ids.begin(), ids.end())) << frame;
}

// The order must match the tools of the default Aurora scenario, because
// expectEveryToolInEveryFrame indexes scenario.tools by position in this list.
const std::vector<std::string> kAuroraIds = {"ndi-aurora-1-610066", "ndi-aurora-2-610062-3AAA",
                                             "ndi-aurora-3-610029-36C3", "ndi-aurora-4-610065"};

}  // namespace

TEST(NdiTrack, CsvHasEveryToolInEveryFrameInBothModes)
{
    // A single simulator serves both runs, so the second run also checks that the first left the
    // line in a state it can open.
    const Scenario scenario = defaultScenario(Family::Aurora);
    auto sim = Simulator::serial(scenario);
    for (const char* mode : {"--format=csv", "--text"}) {
        SCOPED_TRACE(mode);
        QStringList args{QStringLiteral("--device"),   QString::fromStdString(sim->serialDevice()),
                         QStringLiteral("--duration"), QStringLiteral("1"),
                         QStringLiteral("--format"),   QStringLiteral("csv")};
        // The text mode passes --text on top of --format csv, and the output must still be the
        // same csv.
        if (std::string(mode) == "--text") args << QStringLiteral("--text");
        expectEveryToolInEveryFrame(ndiTrack(args), scenario, kAuroraIds);
        // Each run ends with TSTOP and COMM:00000, so the next finds the line at 9600.
        EXPECT_FALSE(sim->stats().tracking);
        EXPECT_EQ(sim->deviceLine().baud, 9600);
    }
}

TEST(NdiTrack, VegaOverTcpTracksTheRegisteredTools)
{
    const Scenario scenario = defaultScenario(Family::Vega);
    // Port 0 lets the simulator choose a free port, which tcpPort() then reports for the --address
    // argument.
    auto sim = Simulator::tcp(scenario, "127.0.0.1", 0);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QStringList args{
        QStringLiteral("--family"),   QStringLiteral("vega"),
        QStringLiteral("--address"),  QStringLiteral("127.0.0.1:%1").arg(sim->tcpPort()),
        QStringLiteral("--duration"), QStringLiteral("1"),
        QStringLiteral("--format"),   QStringLiteral("csv")};
    // The final true is passed through to toolFiles. The returned arguments give each tool as a
    // --marker option built from the scenario's tools in the temporary folder.
    args << toolFiles(scenario, dir, QStringLiteral("--marker"), true);
    // Marker files carry no id, so the expected ids come from markerIds in scenario order.
    const std::vector<std::string> ids = markerIds(scenario.tools.size());
    const Outcome run = ndiTrack(args);
    expectEveryToolInEveryFrame(run, scenario, ids);
    // Each marker's assigned id must be announced on stderr as "marker NAME has tracker id ID",
    // using the tool names from the scenario.
    for (std::size_t k = 0; k < ids.size(); ++k)
        EXPECT_NE(run.err.find("marker " + scenario.tools[k].name + " has tracker id " + ids[k]),
                  std::string::npos)
            << run.err;
    // A tool out of view is reported without a pose, never with a stale one.
    for (const auto& line : split(run.out, '\n')) {
        if (line.find(",missing,") != std::string::npos) {
            // After the state field, all eight pose and quality fields must be empty, so a missing
            // row has exactly eight commas after "missing".
            EXPECT_NE(line.find(",missing,,,,,,,,"), std::string::npos);
        }
    }
}

// A workspace saved by an older version names one algorithm for every camera
// and the family by "systemType": ndi-track converts it, says so, and tracks.
TEST(NdiTrack, TracksAWorkspaceSavedWithTheOlderAlgorithmId)
{
    const Scenario scenario = defaultScenario(Family::Aurora);
    auto sim = Simulator::serial(scenario);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString old = dir.filePath(QStringLiteral("old.json"));
    // The raw JSON is written in two pieces with the simulator's device path placed between them
    // as the value of hardwareDevice. The workspace carries only systemType and no per-camera
    // algorithm id.
    std::ofstream(old.toStdString()) << R"({"format": "velantor-workspace", "version": 20,
        "workspace": {"name": "Workspace", "blocks": [{"name": "Algorithms", "blocks": [
          {"name": "NDITracking.PolarisAuroraTrackingStream",
           "params": [{"key": "systemType", "kind": "int", "value": 2},
                      {"key": "hardwareDevice", "kind": "text", "value": ")"
                                     << sim->serialDevice() << R"("}]}]}]}})";
    const Outcome run =
        ndiTrack({QStringLiteral("--workspace"), old, QStringLiteral("--duration"),
                  QStringLiteral("1"), QStringLiteral("--format"), QStringLiteral("csv")});
    expectEveryToolInEveryFrame(run, scenario, kAuroraIds);
    // The conversion is checked through three stderr lines: the plugin load, the renaming of the
    // algorithm id, and the conversion note.
    EXPECT_NE(run.err.find("plugin Velantor.NDI loaded from"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("NDITracking.PolarisAuroraTrackingStream is now "
                           "NDITracking.AuroraTrackingStream"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("Renamed PolarisAuroraTrackingStream to camera-specific TrackingStream"),
              std::string::npos)
        << run.err;

    // A workspace that tracks another family than the one asked for.
    const Outcome mismatch = ndiTrack(
        {QStringLiteral("--workspace"), old, QStringLiteral("--family"), QStringLiteral("vega")});
    EXPECT_EQ(mismatch.code, 2);
    EXPECT_NE(mismatch.err.find("the workspace tracks the aurora family, not vega"),
              std::string::npos)
        << mismatch.err;
}

// What a run saves is what the next run tracks: the same camera, the same
// markers under the same tracker ids, the same main instrument.
TEST(NdiTrack, ASavedWorkspaceTracksTheSameMarkersAgain)
{
    const Scenario scenario = defaultScenario(Family::Vega);
    auto sim = Simulator::tcp(scenario, "127.0.0.1", 0);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString saved = dir.filePath(QStringLiteral("session.json"));
    const std::vector<std::string> ids = markerIds(scenario.tools.size());
    QStringList args{
        QStringLiteral("--family"),         QStringLiteral("vega"),
        QStringLiteral("--address"),        QStringLiteral("127.0.0.1:%1").arg(sim->tcpPort()),
        QStringLiteral("--duration"),       QStringLiteral("1"),
        QStringLiteral("--format"),         QStringLiteral("csv"),
        QStringLiteral("--select"),         QString::fromStdString(ids[1]),
        QStringLiteral("--save-workspace"), saved};
    // The marker files are written into the same temporary folder as the saved workspace.
    args << toolFiles(scenario, dir, QStringLiteral("--marker"), true);
    const Outcome first = ndiTrack(args);
    expectEveryToolInEveryFrame(first, scenario, ids);

    Velantor::Properties workspace;
    int version = 0;
    std::string error;
    // The workspace is read back through the library's own reader rather than parsed as text, so
    // the test follows the library's own view of the file.
    ASSERT_TRUE(Velantor::WorkspaceFile::read(Velantor::Filesystem::Path(saved.toStdString()),
                                              workspace, version, &error))
        << error;
    const Velantor::Properties* algorithms = workspace.subProperties("Algorithms");
    ASSERT_NE(algorithms, nullptr);
    // Exactly one algorithm block is expected, so the block at index 0 is the tracking stream.
    ASSERT_EQ(algorithms->subProperties().size(), 1u);
    const Velantor::Properties& block = *algorithms->subProperties()[0];
    // Although the command line named only --family vega, the saved block uses the camera-specific
    // Vega stream name.
    EXPECT_EQ(block.name(), "NDITracking.PolarisVegaTrackingStream");
    std::string selected;
    EXPECT_TRUE(block.param("selectedInstrument", selected));
    EXPECT_EQ(selected, ids[1]);
    ASSERT_NE(block.subProperties("TrackingTargets"), nullptr);
    // The saved file must hold one tracking target for each marker given on the command line.
    EXPECT_EQ(block.subProperties("TrackingTargets")->subProperties().size(),
              scenario.tools.size());

    // The second run gets no address and no markers. Camera, markers, ids and selection must all
    // come from the saved file, and the same ids must appear again.
    const Outcome second =
        ndiTrack({QStringLiteral("--workspace"), saved, QStringLiteral("--duration"),
                  QStringLiteral("1"), QStringLiteral("--format"), QStringLiteral("csv")});
    expectEveryToolInEveryFrame(second, scenario, ids);
}

// --rate is stored as a position in the stream's list of line speeds: the
// saved workspace holds that position beside the stream's own choices, and
// the two must name the speed asked for.
TEST(NdiTrack, TheRateGivenIsTheStreamsChoiceOfTheSameSpeed)
{
    const Scenario scenario = defaultScenario(Family::Aurora);
    auto sim = Simulator::serial(scenario);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const char* rate : {"9600", "57600", "115200"}) {
        SCOPED_TRACE(rate);
        // Each rate is saved to its own file, so a stale file from an earlier pass cannot satisfy
        // a later one.
        const QString saved = dir.filePath(QStringLiteral("rate-%1.json").arg(rate));
        const Outcome run =
            ndiTrack({QStringLiteral("--device"), QString::fromStdString(sim->serialDevice()),
                      QStringLiteral("--rate"), QString::fromLatin1(rate),
                      QStringLiteral("--duration"), QStringLiteral("1"), QStringLiteral("--format"),
                      QStringLiteral("csv"), QStringLiteral("--save-workspace"), saved});
        ASSERT_EQ(run.code, 0) << run.err;

        Velantor::Properties workspace;
        int version = 0;
        std::string error;
        ASSERT_TRUE(Velantor::WorkspaceFile::read(Velantor::Filesystem::Path(saved.toStdString()),
                                                  workspace, version, &error))
            << error;
        const Velantor::Properties* algorithms = workspace.subProperties("Algorithms");
        ASSERT_NE(algorithms, nullptr);
        ASSERT_EQ(algorithms->subProperties().size(), 1u);
        const Velantor::Properties& block = *algorithms->subProperties()[0];
        // The index starts at -1 so that a read that fails to set it is caught by the range checks
        // below.
        int index = -1;
        std::string choices;
        ASSERT_TRUE(block.param("measurementRate", index));
        // The stream's choices are read from the "values" attribute of the same parameter, as a
        // comma-separated list.
        ASSERT_TRUE(block.paramAttribute("measurementRate", "values", choices));
        const std::vector<std::string> speeds = split(choices, ',');
        ASSERT_GE(index, 0);
        // An index outside the list would mean the saved position names no speed at all.
        ASSERT_LT(static_cast<std::size_t>(index), speeds.size()) << choices;
        std::string chosen = speeds[static_cast<std::size_t>(index)];
        // Leading spaces are removed because list entries may follow ", ". For example, with
        // choices "9600, 57600" and index 1, the entry " 57600" becomes "57600".
        chosen.erase(0, chosen.find_first_not_of(' '));
        EXPECT_EQ(chosen, rate) << choices;
    }
}

// A tool the system could not load (here: no port handle left for the third)
// is named with the reason, in the table and at the end, the others are
// tracked, and the exit code says so.
TEST(NdiTrack, AToolThatCannotBeLoadedIsNamedAndTheOthersTracked)
{
    struct Case {
        Family family;
        const char* option;
        std::string notTracked;
    };
    const std::vector<Case> cases = {
        {Family::Vega, "--marker", "the marker Patient (ndi-polaris-100002) is not tracked: "},
        {Family::Polaris, "--rom", "the tool Patient ("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        Scenario scenario = defaultScenario(c.family);
        // Only two port handles are offered, so the third tool, Patient, cannot be loaded while
        // the first two can.
        scenario.maxPortHandles = 2;
        // Vega is reached over TCP and Polaris over a serial device, which is why the connection
        // arguments are added per family below.
        auto sim = c.family == Family::Vega ? Simulator::tcp(scenario, "127.0.0.1", 0)
                                            : Simulator::serial(scenario);
        QTemporaryDir dir;
        QStringList args{
            QStringLiteral("--family"),
            c.family == Family::Vega ? QStringLiteral("vega") : QStringLiteral("polaris"),
            QStringLiteral("--duration"),
            QStringLiteral("1"),
            QStringLiteral("--format"),
            QStringLiteral("csv")};
        if (c.family == Family::Vega)
            args << QStringLiteral("--address")
                 << QStringLiteral("127.0.0.1:%1").arg(sim->tcpPort());
        else
            args << QStringLiteral("--device") << QString::fromStdString(sim->serialDevice());
        args << toolFiles(scenario, dir, QString::fromLatin1(c.option), true);
        const Outcome run = ndiTrack(args);
        // Exit code 7 marks a run that tracked but left at least one tool unloaded.
        EXPECT_EQ(run.code, 7) << run.err;
        // Said once after the open and once more at the end.
        std::size_t said = 0;
        // The search starts again one character past each hit, so every occurrence is counted,
        // including overlapping ones.
        for (std::size_t at = run.err.find(c.notTracked); at != std::string::npos;
             at = run.err.find(c.notTracked, at + 1))
            ++said;
        EXPECT_EQ(said, 2u) << run.err;
        const std::string tracked =
            c.family == Family::Vega ? ",ndi-polaris-100001," : ",ndi-polaris-8700340,";
        EXPECT_NE(run.out.find(tracked), std::string::npos) << run.out.substr(0, 400);
        // The marker stream keeps the marker registered, never with a pose.
        for (const auto& line : split(run.out, '\n'))
            if (line.find(",Patient,") != std::string::npos) {
                // Only the marker stream keeps a row for Patient. A Polaris row naming Patient
                // fails here.
                EXPECT_EQ(c.family, Family::Vega) << line;
                EXPECT_EQ(line.find(",ok,"), std::string::npos) << line;
            }
    }
}

// A --marker file that is empty or no tool definition is named with the
// reason, after the open and at the end, and the markers before and after it
// are tracked; a file that cannot be read at all is a bad command line.
TEST(NdiTrack, AMarkerFileThatIsNoMarkerIsNamedAndTheOthersTracked)
{
    const Scenario scenario = defaultScenario(Family::Vega);
    auto sim = Simulator::tcp(scenario, "127.0.0.1", 0);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string empty = dir.filePath(QStringLiteral("empty.rom")).toStdString();
    const std::string text = dir.filePath(QStringLiteral("notes.rom")).toStdString();
    // The first file is left with zero bytes.
    std::ofstream(empty).close();
    // The second file holds 2000 bytes of text that form no tool definition.
    std::ofstream(text) << std::string(2000, 'x');
    const QStringList good = toolFiles(scenario, dir, QStringLiteral("--marker"), true);
    QStringList args{
        QStringLiteral("--family"),   QStringLiteral("vega"),
        QStringLiteral("--address"),  QStringLiteral("127.0.0.1:%1").arg(sim->tcpPort()),
        QStringLiteral("--duration"), QStringLiteral("1"),
        QStringLiteral("--format"),   QStringLiteral("csv")};
    // The bad files sit between and after the good entries: the first two elements of the good
    // list, then Empty, then the rest, then Notes.
    args << good.mid(0, 2) << QStringLiteral("--marker") << QString::fromStdString("Empty=" + empty)
         << good.mid(2) << QStringLiteral("--marker") << QString::fromStdString("Notes=" + text);
    const Outcome run = ndiTrack(args);
    EXPECT_EQ(run.code, 7) << run.err;
    // Both messages include the file path in parentheses, where a good marker would have its
    // tracker id.
    for (const std::string& named : {"the marker Empty (" + empty + ") is not tracked: ",
                                     "the marker Notes (" + text + ") is not tracked: "}) {
        std::size_t said = 0;
        for (std::size_t at = run.err.find(named); at != std::string::npos;
             at = run.err.find(named, at + 1))
            ++said;
        EXPECT_EQ(said, 2u) << named << "\n" << run.err;  // after the open and at the end
    }
    // The good ones are numbered as if the bad ones were not there.
    for (const std::string& id : markerIds(scenario.tools.size()))
        EXPECT_NE(run.out.find("," + id + ","), std::string::npos) << id << "\n" << run.err;

    // The simulator's command count is taken before the run with an unreadable file. The check at
    // the end then shows that this run sent nothing.
    const std::uint64_t commands = sim->stats().commands;
    const Outcome missing =
        ndiTrack({QStringLiteral("--family"), QStringLiteral("vega"), QStringLiteral("--address"),
                  QStringLiteral("127.0.0.1:%1").arg(sim->tcpPort()), QStringLiteral("--marker"),
                  dir.filePath(QStringLiteral("missing.rom")), QStringLiteral("--duration"),
                  QStringLiteral("1")});
    // An unreadable file is a command-line error, exit code 2, unlike the code 7 given for
    // readable files that hold no marker.
    EXPECT_EQ(missing.code, 2) << missing.err;
    EXPECT_NE(missing.err.find("cannot read the tool-definition file"), std::string::npos)
        << missing.err;
    EXPECT_EQ(sim->stats().commands, commands) << "nothing is opened on a bad command line";
}

TEST(NdiTrack, StopsCleanlyOnSigterm)
{
    auto sim = Simulator::serial(defaultScenario(Family::Aurora));
    // No --duration is given, so the program tracks until it is signalled. jsonl output is used so
    // that the tool ids can be found as quoted JSON.
    testkit::ChildProcess process(testkit::commandLine(
        QStringLiteral(NDI_TRACK),
        {QStringLiteral("--device"), QString::fromStdString(sim->serialDevice()),
         QStringLiteral("--format"), QStringLiteral("jsonl")}));
    ASSERT_TRUE(process.started());
    // Wait for tracking output, then ask it to stop as a service manager would.
    testkit::waitUntil(
        [&] {
            const bool running = process.running();
            const std::string out = process.out();
            // Waiting stops once eight lines of output have appeared, or earlier if the process
            // has already ended. The condition is polled every 10 ms for up to kRunLimit.
            return std::count(out.begin(), out.end(), '\n') >= 8 || !running;
        },
        testkit::kRunLimit, std::chrono::milliseconds(10));
    // The signal is sent whether or not the wait saw output. A process that has already ended then
    // fails on its exit code or output instead.
    process.signal(SIGTERM);
    const Outcome end = process.wait(testkit::kRunLimit);
    ASSERT_TRUE(end.ended);
    // exited must be true, meaning the process returned an exit code instead of being killed by
    // the signal. That code must be 0.
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.code, 0) << end.err;
    const std::string& out = end.out;
    EXPECT_NE(out.find("\"id\":\"ndi-aurora-4-610065\""), std::string::npos) << out;
    // After SIGTERM the simulator must be out of tracking, with its line back at 9600 baud, as
    // after a timed run.
    EXPECT_FALSE(sim->stats().tracking);
    EXPECT_EQ(sim->deviceLine().baud, 9600);
}

TEST(NdiTrack, ErrorsDuringTrackingGiveTheirOwnExitCode)
{
    struct Case {
        const char* name;
        Faults faults;
        std::string note;
    };
    Faults corrupt;
    // Every seventh reply is corrupted, which makes frames fail repeatedly within one second.
    corrupt.corruptCrcEvery = 7;
    Faults disconnect;
    // The simulated system disconnects after 40 frames and does not come back, so every later pass
    // fails.
    disconnect.disconnectAfterFrames = 40;
    // A system gone for good fails every pass: its error is shown once and counted.
    const std::vector<Case> cases = {
        {"corrupt CRC", corrupt, "the system reported errors while tracking"},
        {"disconnect", disconnect, "more times)"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto sim = Simulator::serial(defaultScenario(Family::Aurora));
        sim->setFaults(c.faults);
        const Outcome run =
            ndiTrack({QStringLiteral("--device"), QString::fromStdString(sim->serialDevice()),
                      QStringLiteral("--duration"), QStringLiteral("1"), QStringLiteral("--format"),
                      QStringLiteral("csv")});
        // Exit code 4 is the code for errors during tracking, as opposed to failing to open, which
        // gives code 1.
        EXPECT_EQ(run.code, 4) << run.err;
        EXPECT_NE(run.err.find(c.note), std::string::npos) << run.err;
        // Fewer than 40 stderr lines shows that repeated errors are summarized rather than printed
        // once per frame.
        EXPECT_LT(std::count(run.err.begin(), run.err.end(), '\n'), 40) << run.err;
    }
}

TEST(NdiTrack, FailuresTellTheUserWhatToDo)
{
    struct Case {
        QStringList args;
        int code;
        std::string advice;
    };
    // The cases sort failures by code: 1 for a system that cannot be reached, 2 for a bad command
    // line, and 3 for a discover that found nothing.
    const std::vector<Case> cases = {
        {{"--device", "/dev/ttyNDI-not-there"}, 1, "does not exist: check the cable"},
        {{"--device", "/dev/null"}, 1, "no NDI system answered on /dev/null"},
        {{"--family", "vega", "--address", "127.0.0.1:1"}, 1, "could not connect to 127.0.0.1:1"},
        {{"--family", "vega", "--address", "camera.local"}, 2, "must be a dotted IPv4 address"},
        {{"--family", "aurora", "--address", "10.0.0.7"}, 2, "use --device"},
        {{"--family", "vega", "--rate", "9600"}, 2, "--rate applies to aurora and polaris"},
        {{"--rate", "1000"}, 2, "choose 9600, 19200"},
        {{"--rate", "14400"}, 2, "cannot run at 14400 baud"},
        {{"--rom", "/dev/null"}, 2, "write NAME=FILE@PORT"},
        {{"--family", "polaris", "--rom", "/nonexistent.rom"},
         2,
         "cannot read the tool-definition file"},
        {{"--duration", "-1"}, 2, "--duration must be a positive number"},
        {{"--format", "xml"}, 2, "choose table, csv or jsonl"},
        {{"frobnicate"}, 2, "unknown command 'frobnicate'"},
        {{"discover", "--no-serial", "--no-network"}, 3, "no NDI system found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const Outcome run = ndiTrack(c.args);
        EXPECT_EQ(run.code, c.code) << run.err;
        EXPECT_NE(run.err.find(c.advice), std::string::npos) << run.err;
        // No failing case may print tracking output to stdout.
        EXPECT_EQ(run.out.find("ndi-aurora"), std::string::npos);
    }
}

namespace {

// Whether an ordinary user may run the program at path: it and every folder
// above it open to others (a build under a private home folder is not).
bool runnableByOthers(const std::string& path)
{
    // Walks from the path up through each parent folder by cutting at the last '/'. For /a/b/c it
    // checks /a/b/c, /a/b and /a, then stops when the string becomes empty. The root folder itself
    // is not checked.
    for (std::string at = path; !at.empty() && at != "/"; at = at.substr(0, at.rfind('/'))) {
        struct stat info {};
        // A stat failure counts as not runnable. Otherwise the others-execute bit is required on
        // the file and on every folder checked.
        if (::stat(at.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0) return false;
    }
    return true;
}

}  // namespace

TEST(NdiTrack, AnUnreadableDeviceNamesTheDialoutGroup)
{
    // The program is run under another user below, which fails for reasons unrelated to the device
    // if that user cannot reach the binary.
    if (!runnableByOthers(NDI_TRACK))
        GTEST_SKIP() << NDI_TRACK << " lies in a folder an ordinary user may not enter";
    auto sim = Simulator::serial(defaultScenario(Family::Aurora));
    // As an ordinary user, who may not open the root-owned pseudo-terminal.
    const Outcome run =
        runProcess(QStringLiteral("setpriv"),
                   {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                    QStringLiteral("--clear-groups"), QStringLiteral(NDI_TRACK),
                    QStringLiteral("--device"), QString::fromStdString(sim->serialDevice())});
    // A code of -1 is taken to mean that setpriv itself could not be started.
    if (run.code == -1) GTEST_SKIP() << "setpriv is not available";
    // Any message from setpriv itself means the switch of user failed, so the program's output
    // would not be meaningful.
    if (run.err.find("setpriv:") != std::string::npos)
        GTEST_SKIP() << "cannot change user: " << run.err;
    EXPECT_EQ(run.code, 1) << run.err;
    EXPECT_NE(run.err.find("no permission to open " + sim->serialDevice()), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("dialout"), std::string::npos) << run.err;
    // Permission must fail at open, before a single command reaches the simulator.
    EXPECT_EQ(sim->stats().commands, 0u);
}

TEST(NdiTrack, DiscoversAndAutoDetectsTheSerialDevice)
{
    // The body runs inside NDI_IN_DEVICE_NAMESPACE, where bindDevice makes the simulator's
    // pseudo-terminal appear as /dev/ttyUSB2.
    NDI_IN_DEVICE_NAMESPACE([] {
        const Scenario scenario = defaultScenario(Family::Aurora);
        auto sim = Simulator::serial(scenario);
        ndi::testsupport::bindDevice(sim->serialDevice(), "/dev/ttyUSB2");
        const Outcome found =
            ndiTrack({QStringLiteral("discover"), QStringLiteral("--no-network")});
        EXPECT_EQ(found.code, 0) << found.err;
        // The whole stdout must be this one line. Any other device found, or any extra output,
        // fails the test.
        EXPECT_EQ(found.out, "serial /dev/ttyUSB2\n");
        // Without --device, the stream finds the same system by itself.
        expectEveryToolInEveryFrame(ndiTrack({QStringLiteral("--duration"), QStringLiteral("1"),
                                              QStringLiteral("--format"), QStringLiteral("csv")}),
                                    scenario, kAuroraIds);
    });
}

// The camera search says why it heard nothing, the same in discover and
// after a failed open: no interface up but loopback (down or up) is that
// and nothing about time or privileges; with an interface up, as root, it is
// the time waited.
TEST(NdiTrack, TheCameraSearchSaysWhyItHeardNothing)
{
    // Root is needed both to create namespaces and to listen on port 319, which the camera search
    // uses.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: namespaces and listening on port 319";
    struct Case {
        const char* what;
        std::vector<std::vector<std::string>> setUp;
        std::string cause;
    };
    const std::vector<Case> cases = {
        {"loopback down", {}, "no network interface is up (other than loopback)"},
        {"loopback up",
         {{"ip", "link", "set", "lo", "up"}},
         "no network interface is up (other than loopback)"},
        {"an interface up",
         {{"ip", "link", "add", "quiet0", "type", "veth", "peer", "name", "quiet1"},
          {"ip", "addr", "add", "10.79.0.1/24", "dev", "quiet0"},
          {"ip", "link", "set", "quiet1", "up"},
          {"ip", "link", "set", "quiet0", "up"}},
         "no camera was heard on the network within 2 s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        // Each case gets a new network namespace, so it starts with only loopback, and loopback is
        // down.
        auto ns = NetNamespace::create(&error);
        if (!ns) GTEST_SKIP() << "cannot create a network namespace: " << error;
        // The setup commands run inside the namespace, in order. The last case builds a veth pair
        // with an address, but no camera ever answers on it.
        for (const auto& command : c.setUp) ASSERT_TRUE(ns->exec(command));
        Outcome found, tracked;
        ns->run([&] {
            // Discover is run with --window 0. Its message must still give the cause in the
            // no-interface cases.
            found = ndiTrack({QStringLiteral("discover"), QStringLiteral("--no-serial"),
                              QStringLiteral("--window"), QStringLiteral("0")});
            // A Vega run without an address has to search for a camera. Exit code 1 must carry the
            // same cause as discover.
            tracked = ndiTrack({QStringLiteral("--family"), QStringLiteral("vega"),
                                QStringLiteral("--duration"), QStringLiteral("1")});
        });
        EXPECT_EQ(found.code, 3) << found.err;
        EXPECT_EQ(tracked.code, 1) << tracked.err;
        // The first two cases have at most one setup command, so no interface other than loopback
        // is up.
        const bool noInterface = c.setUp.size() <= 1;
        EXPECT_EQ(found.err.find("no network interface is up") != std::string::npos, noInterface)
            << found.err;
        EXPECT_NE(tracked.err.find(c.cause), std::string::npos) << tracked.err;
        // The privilege hint must never appear in these runs, which are all made as root.
        EXPECT_EQ(tracked.err.find("CAP_NET_BIND_SERVICE"), std::string::npos) << tracked.err;
        if (noInterface) {
            // When no interface is up, the message must not speak of time waited.
            EXPECT_EQ(tracked.err.find("within 2 s"), std::string::npos) << tracked.err;
        }
    }
}

// A camera one veth link away, in a namespace of its own: heard through its
// PTP messages by discover, and found and tracked without an address.
TEST(NdiTrack, HearsANetworkCameraAndTracksItWithoutAnAddress)
{
    std::string error;
    auto host = NetNamespace::create(&error);
    std::unique_ptr<NetNamespace> camera;
    // The second namespace is created only if the first one succeeded. Either failure then skips
    // the test, with the last error.
    if (host) camera = NetNamespace::create(&error);
    if (!camera)
        GTEST_SKIP() << "cannot create network namespaces (needs root or CAP_SYS_ADMIN): " << error;
    ASSERT_TRUE(host->exec({"ip", "link", "add", "hc", "type", "veth", "peer", "name", "ch"}) &&
                host->exec({"ip", "link", "set", "ch", "netns", camera->path()}) &&
                host->exec({"ip", "addr", "add", "10.78.0.1/24", "dev", "hc"}) &&
                host->exec({"ip", "link", "set", "hc", "up"}) &&
                camera->exec({"ip", "addr", "add", "10.78.0.2/24", "dev", "ch"}) &&
                camera->exec({"ip", "link", "set", "ch", "up"}));

    const Scenario scenario = defaultScenario(Family::Vega);
    std::unique_ptr<Simulator> sim;
    // The simulator is started inside the camera namespace, so it listens only on the camera's
    // address.
    camera->run([&] { sim = Simulator::tcp(scenario, "10.78.0.2", 0); });

    std::atomic<bool> stop{false};
    // A thread inside the camera namespace sends a PTP Sync message every 20 ms until stop is set.
    // This is how discover hears the camera.
    std::thread ptp([&] {
        camera->run([&] {
            const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            in_addr source{};
            inet_pton(AF_INET, "10.78.0.2", &source);
            setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &source, sizeof source);
            sockaddr_in group{};
            group.sin_family = AF_INET;
            group.sin_port = htons(319);
            inet_pton(AF_INET, "224.0.1.129", &group.sin_addr);
            // Only the first two bytes are set, and the remaining 42 bytes are zero.
            std::uint8_t sync[44] = {0x00, 0x02};  // a Sync message header, version 2
            while (!stop) {
                sendto(fd, sync, sizeof sync, 0, reinterpret_cast<const sockaddr*>(&group),
                       sizeof group);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            close(fd);
        });
    });

    QTemporaryDir dir;
    // Only --port is given, not an address. The camera's address has to come from the search, and
    // the simulator's port is combined with it.
    QStringList args{QStringLiteral("--family"),   QStringLiteral("vega"),
                     QStringLiteral("--port"),     QString::number(sim->tcpPort()),
                     QStringLiteral("--duration"), QStringLiteral("1"),
                     QStringLiteral("--format"),   QStringLiteral("csv"),
                     QStringLiteral("--record"),   dir.filePath(QStringLiteral("run.jsonl"))};
    // A tool-definition file given with --rom is read as a marker too.
    args << toolFiles(scenario, dir, QStringLiteral("--rom"), false);
    const std::vector<std::string> ids = markerIds(scenario.tools.size());
    Outcome found, tracked;
    // Both runs happen in the host namespace while the thread keeps sending. Discover waits with
    // --window 1000, while the earlier test used 0.
    host->run([&] {
        found = ndiTrack({QStringLiteral("discover"), QStringLiteral("--no-serial"),
                          QStringLiteral("--window"), QStringLiteral("1000")});
        tracked = ndiTrack(args);
    });
    // stop is set only after both runs have finished, then the sender thread is joined before the
    // results are checked.
    stop = true;
    ptp.join();
    EXPECT_EQ(found.code, 0) << found.err;
    EXPECT_EQ(found.out, "network 10.78.0.2\n");
    expectEveryToolInEveryFrame(tracked, scenario, ids);
    // The recording says the camera was searched for, as the command line did.
    std::string header;
    // Only the first line of the recording is read, as its header.
    std::getline(std::ifstream(dir.filePath(QStringLiteral("run.jsonl")).toStdString()), header);
    // The header must record the device as "auto", because no address was given on the command
    // line.
    EXPECT_NE(header.find(R"("family":"vega","device":"auto",)"), std::string::npos) << header;
}
