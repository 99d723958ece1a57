// Scenario files and the poses they promise.
#include "child_process.h"

#include <ndisim/Faults.h>
#include <ndisim/Scenario.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <sys/wait.h>

using namespace ndisim;

// Parses one JSON text that sets the family, the frame rate, a single wired tool with a trajectory
// and frame intervals, and the faults. It then checks that every given field lands in the Scenario
// and that fields the text leaves out are taken from the family's default.
TEST(SimScenario, FileOverridesTheFamilyDefaults)
{
    const Scenario s = parseScenario(R"({
        "family": "aurora", "frameRate": 100, "getInfo": true,
        "tools": [ { "partNumber": "ABC", "toolInfo": "0200000", "port": 7,
                     "trajectory": { "center": [1, 2, -300], "amplitude": [10, 0, 0], "period": [2, 0, 0],
                                     "axis": [0, 0, 1], "angularSpeed": 90 },
                     "missing": [[10, 20]], "disabled": [[30, 30]] } ],
        "faults": { "corruptCrcEvery": 3, "ignoreComm": true, "refuse": ["PENA:0E", "BX"],
                    "late": ["PHRQ:300"] } })");
    EXPECT_EQ(s.family, Family::Aurora);
    EXPECT_EQ(s.frameRate, 100.0);
    EXPECT_TRUE(s.getInfo);
    ASSERT_EQ(s.tools.size(), 1u);
    EXPECT_EQ(s.tools[0].port, 7);
    EXPECT_EQ(s.faults.corruptCrcEvery, 3);
    EXPECT_TRUE(s.faults.ignoreComm);
    // describeFaults prints the faults in a fixed order. A refusal written without a code, such as
    // "BX", comes back with 0C, the code a refusal takes when none is given.
    EXPECT_EQ(describeFaults(s.faults),
              "corrupt-crc=3 ignore-comm refuse=PENA:0E refuse=BX:0C late=PHRQ:300");
    EXPECT_FALSE(s.volumes.empty());  // kept from the default

    // Frame 50 at 100 Hz is half a second: the top of the x sine (period 2 s)
    // and 45 degrees about z.
    const ToolFrame f = toolFrameAt(s.tools[0], 50, s.frameRate);
    EXPECT_EQ(f.visibility, Visibility::Visible);
    // Half a second into a 2 s period is the top of the sine, so x is the center 1 plus the
    // amplitude 10, giving 11.
    EXPECT_NEAR(f.pose.t[0], 11.0, 1e-9);
    // Frame 100 is one second, half the period, where the sine is back at zero, so x returns to
    // the center value 1.
    EXPECT_NEAR(toolFrameAt(s.tools[0], 100, s.frameRate).pose.t[0], 1.0, 1e-9);
    // 90 degrees per second for 0.5 s gives 45 degrees about the z axis. The quaternion's first
    // component is cos(45/2 degrees) = cos(pi/8), and its fourth is sin(pi/8).
    EXPECT_NEAR(f.pose.q[0], std::cos(M_PI / 8), 1e-12);
    EXPECT_NEAR(f.pose.q[3], std::sin(M_PI / 8), 1e-12);
    // The interval ends count as inside: frame 10 opens the missing interval [10, 20] and frame 21
    // is past it. The one-frame disabled interval [30, 30] covers frame 30.
    EXPECT_EQ(toolFrameAt(s.tools[0], 10, s.frameRate).visibility, Visibility::Missing);
    EXPECT_EQ(toolFrameAt(s.tools[0], 21, s.frameRate).visibility, Visibility::Visible);
    EXPECT_EQ(toolFrameAt(s.tools[0], 30, s.frameRate).visibility, Visibility::Disabled);
}

// Each text breaks one rule: not an object, no family, an unknown family, a rate below the range,
// a rate that is not a number, port 0, a port used twice, a 21-character part number, a control
// character in the tool info, a trajectory far out along z, an interval whose start follows its
// end, tiny periods, an unknown key, an unknown volume shape, refuse and late given as strings or
// with a zero value, and truncated JSON.
TEST(SimScenario, RejectsInvalidFilesWithAMessage)
{
    const char* bad[] = {
        "[1, 2]",
        "{}",
        R"({"family": "spectra"})",
        R"({"family": "aurora", "frameRate": 10})",
        R"({"family": "aurora", "frameRate": "fast"})",
        R"({"family": "aurora", "tools": [ {"port": 0} ]})",
        R"({"family": "aurora", "tools": [ {"port": 1}, {"port": 1} ]})",
        R"({"family": "polaris", "tools": [ {"partNumber": "123456789012345678901"} ]})",
        R"({"family": "polaris", "tools": [ {"toolInfo": "bad\u0001char"} ]})",
        R"({"family": "polaris", "tools": [ {"trajectory": {"center": [0, 0, 9990], "amplitude": [0, 0, 20]}} ]})",
        R"({"family": "polaris", "tools": [ {"missing": [[5, 2]]} ]})",
        // A period this short would report the tool at NaN.
        R"({"family": "polaris", "tools": [ {"trajectory": {"period": [1e-320, 0, 0]}} ]})",
        R"({"family": "polaris", "strays": [ {"trajectory": {"period": [0, 0, 1e-9]}} ]})",
        R"({"family": "polaris", "colour": "red"})",
        R"({"family": "polaris", "volumes": [{"shape": "99"}]})",
        R"({"family": "polaris", "faults": {"refuse": "PENA"}})",
        R"({"family": "polaris", "faults": {"refuse": ["PENA:0"]}})",
        R"({"family": "polaris", "faults": {"late": "PHRQ"}})",
        R"({"family": "polaris", "faults": {"late": ["PHRQ:0"]}})",
        "{\"family\": \"polaris\"",
    };
    // Streaming the text makes a failure name the entry that did not throw.
    for (const char* text : bad) {
        EXPECT_THROW(parseScenario(text), std::runtime_error) << text;
    }
    // A file that cannot be read fails with the same exception type as a file that does not parse.
    EXPECT_THROW(loadScenario("/nonexistent/scenario.json"), std::runtime_error);
}

TEST(SimScenario, DefaultsMatchWhatTheStreamsExpect)
{
    const Scenario aurora = defaultScenario(Family::Aurora);
    // The Aurora default has four tools, each with a 31-character tool info and a port of at least
    // 1, at 40 frames per second. The Polaris and Vega defaults have tools with port 0 and at
    // least one stray.
    ASSERT_EQ(aurora.tools.size(), 4u);
    for (const ToolDescription& t : aurora.tools) {
        EXPECT_EQ(t.toolInfo.size(), 31u);
        EXPECT_GE(t.port, 1);
    }
    EXPECT_EQ(aurora.frameRate, 40.0);
    for (Family f : {Family::Polaris, Family::Vega}) {
        const Scenario s = defaultScenario(f);
        EXPECT_FALSE(s.tools.empty());
        EXPECT_FALSE(s.strays.empty());
        for (const ToolDescription& t : s.tools) EXPECT_EQ(t.port, 0);
    }
}

// applyFaultItem returns an empty string when it accepts an item and a message when it refuses
// one. Accepted items build up in the same Faults.
TEST(SimFaults, CommandLineSpecs)
{
    Faults f;
    EXPECT_EQ(applyFaultItem("corrupt-crc=5", f), "");
    EXPECT_EQ(applyFaultItem("delay=40/3", f), "");
    EXPECT_EQ(applyFaultItem("split=4/2", f), "");
    EXPECT_EQ(applyFaultItem("ignore-comm", f), "");
    EXPECT_EQ(applyFaultItem("error-all", f), "");
    // A bare error-all takes the default code. The next item then replaces it with 2D.
    EXPECT_EQ(f.errorAllCode, kDefaultErrorAllCode);
    EXPECT_EQ(applyFaultItem("error-all=2D", f), "");
    EXPECT_EQ(applyFaultItem("refuse=PENA:0E", f), "");
    EXPECT_EQ(applyFaultItem("refuse=BX", f), "");
    EXPECT_EQ(applyFaultItem("refuse=PENA:0D", f), "");  // the later code wins
    EXPECT_EQ(applyFaultItem("late=PENA:250", f), "");   // beside its refusal
    EXPECT_EQ(applyFaultItem("late=PHRQ", f), "");
    EXPECT_EQ(applyFaultItem("silent", f), "");
    // The string shows the accumulated state. A late item without a time, as in late=PHRQ, is
    // reported with 500.
    EXPECT_EQ(describeFaults(f),
              "corrupt-crc=5 delay=40/3 split=4/2 ignore-comm error-all=2D "
              "refuse=PENA:0D refuse=BX:0C late=PENA:250 late=PHRQ:500 silent");
    EXPECT_EQ(f.corruptCrcEvery, 5);
    EXPECT_EQ(f.delayMs, 40);
    EXPECT_EQ(f.delayEvery, 3);
    EXPECT_EQ(f.splitBytes, 4);
    EXPECT_TRUE(f.ignoreComm);
    // The snapshot lets the loop below prove that refusals leave the Faults untouched.
    const Faults before = f;
    for (const char* bad :
         {"drop=0",        "drop=x",         "split=0/1",     "delay=",       "ignore-comm=1",
          "melt=1",        "garbage=-1",     "error-all=",    "error-all=00", "error-all=G1",
          "error-all=123", "silent=1",       "refuse",        "refuse=",      "refuse=pena",
          "refuse=PENA:",  "refuse=PENA:00", "refuse=PENA:E", "refuse=PE NA", "refuse=:0E",
          "late",          "late=",          "late=phrq",     "late=PHRQ:",   "late=PHRQ:0",
          "late=PHRQ:-5",  "late=:300"}) {
        EXPECT_NE(applyFaultItem(bad, f), "") << bad;
    }
    EXPECT_EQ(f, before);  // a refused item changes nothing
    // "none" resets every fault to the default-constructed value.
    EXPECT_EQ(applyFaultItem("none", f), "");
    EXPECT_EQ(f, Faults{});
}

TEST(SimScenario, ShippedExamplesAreValid)
{
    // NDI_SIM_SCENARIOS is a directory path given at build time, and the scenario files are read
    // from it.
    const Scenario aurora = loadScenario(NDI_SIM_SCENARIOS "/aurora-two-probes.json");
    EXPECT_EQ(aurora.family, Family::Aurora);
    EXPECT_EQ(aurora.tools.size(), 2u);
    const Scenario vega = loadScenario(NDI_SIM_SCENARIOS "/vega-occasional-faults.json");
    EXPECT_TRUE(vega.trackUnmatchedTools);
    EXPECT_EQ(vega.faults.corruptCrcEvery, 500);
}

TEST(SimCommand, RefusesFrameRatesOutsideItsRange)
{
    // "nan" and "inf" read as numbers; none of them may become the device's
    // frame rate. Both --serial and --tcp are also given, so that a rate that
    // slipped through still ends the command (with another complaint) instead
    // of serving.
    for (const char* rate : {"nan", "-nan", "inf", "-inf", "19.9", "401"}) {
        const testkit::Outcome run = testkit::runProcess(
            {NDI_SIM_COMMAND, "polaris", "--serial", "--tcp", "0", "--frame-rate", rate},
            testkit::ChildOptions{{}, -1, true});
        const std::string& text = run.out;
        // A rate must fail with exit code 2 and also with the range message. This shows the
        // refusal came from the rate check and not from the conflicting transports.
        EXPECT_TRUE(run.exited && run.code == 2) << rate;
        EXPECT_NE(text.find("--frame-rate must lie between 20 and 400"), std::string::npos)
            << rate << ": " << text;
    }
}
