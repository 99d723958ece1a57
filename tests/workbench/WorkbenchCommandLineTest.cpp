// What ndi-workbench tells a user who asks for a list, for help, or for
// something it cannot do: the exit code and the message, before any window.
#include "WorkbenchProcess.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace workbenchtest;

namespace {

// One command line and what it must produce: a label for the failure trace, the arguments, the
// exit code expected, and a piece of text that must appear in the output chosen by that code.
struct Case {
    const char* what;
    QStringList arguments;
    int code;
    const char* expected;  // in stdout (code 0) or stderr
};

}  // namespace

// Each case runs ndi-workbench on its own with the offscreen platform, so a wrong answer would
// show up even if the program went on to open a window; a hung run is killed after 60 s and fails
// on `ended`.
TEST(WorkbenchCommandLine, AnswersOrRefusesBeforeShowingAWindow)
{
    // The temporary directory holds the malformed workspace, and it gives paths (none.json,
    // none.so, no/such/dir) that are never created, so those cases name files that surely do not
    // exist.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString garbage = dir.filePath(QStringLiteral("garbage.json"));
    {
        QFile f(garbage);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Readable JSON that is not a workspace, so the refusal must come from its format, not
        // from a failure to read it.
        f.write("{\"format\": \"something else\"}");
    }
    // Given without the "NDITracking." prefix that --list prints, so these cases also show that
    // the short name is accepted: the screenshot case reaches code 1, not the usage error 2.
    const QString aurora = QStringLiteral("AuroraTrackingStream");
    // Code 2 covers refusals of the command line itself, and code 1 covers a valid request that
    // failed (a plugin that cannot load, a screenshot that cannot be written); the
    // unknown-algorithm message must also begin the list of offered names with the Polaris stream.
    const Case cases[] = {
        {"list",
         {QStringLiteral("--list")},
         0,
         "NDITracking.AuroraTrackingStream\tIO;NDI Tracking;Aurora"},
        {"help", {QStringLiteral("--help")}, 0, "--screenshot"},
        {"unknown algorithm",
         {QStringLiteral("--algorithm"), QStringLiteral("Nope")},
         2,
         "no loaded plugin offers the algorithm Nope (offered: NDITracking.PolarisVegaTrackingStream"},
        {"missing workspace",
         {QStringLiteral("--workspace"), dir.filePath(QStringLiteral("none.json"))},
         2,
         "none.json"},
        {"workspace of another format",
         {QStringLiteral("--workspace"), garbage},
         2,
         "garbage.json"},
        {"device without a stream",
         {QStringLiteral("--device"), QStringLiteral("/dev/ttyUSB0")},
         2,
         "need --algorithm or --workspace"},
        {"window size that is no size",
         {QStringLiteral("--size"), QStringLiteral("1024by640")},
         2,
         "--size must be WIDTHxHEIGHT in pixels"},
        {"address with a bad port",
         {QStringLiteral("--algorithm"), QStringLiteral("PolarisVegaTrackingStream"),
          QStringLiteral("--address"), QStringLiteral("127.0.0.1:99999")},
         2,
         "the port after ':' must be a number from 1 to 65535"},
        {"stop after no number of seconds",
         {QStringLiteral("--algorithm"), aurora, QStringLiteral("--stop-after"),
          QStringLiteral("soon")},
         2,
         "--stop-after must be a number of seconds from 0 to 3600"},
        {"close after without a stream",
         {QStringLiteral("--close-after"), QStringLiteral("1")},
         2,
         "--close-after needs --algorithm or --workspace"},
        {"missing plugin",
         {QStringLiteral("--plugin"), dir.filePath(QStringLiteral("none.so")),
          QStringLiteral("--list")},
         1,
         "cannot load the plugin"},
        {"unwritable screenshot",
         {QStringLiteral("--algorithm"), aurora, QStringLiteral("--screenshot"),
          dir.filePath(QStringLiteral("no/such/dir/shot.png")), QStringLiteral("--after"),
          QStringLiteral("0")},
         1,
         "cannot write the screenshot to"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome run = runWorkbench(c.arguments);
        ASSERT_TRUE(run.ended);
        EXPECT_EQ(run.code, c.code) << run.err;
        // Successful runs are checked on stdout and failing runs on stderr, so a message printed
        // to the wrong stream fails the check.
        const std::string& text = c.code == 0 ? run.out : run.err;
        EXPECT_NE(text.find(c.expected), std::string::npos) << text;
    }
}

// Without a screen, Qt would end the program with an abort and a riddle.
TEST(WorkbenchCommandLine, SaysSoWhenThereIsNoDisplay)
{
    // The xcb platform with an empty DISPLAY gives Qt no screen to connect to; the program must
    // say so itself and exit with code 1 instead of aborting.
    const Outcome run = runWorkbench({}, {"QT_QPA_PLATFORM=xcb", "DISPLAY=", "WAYLAND_DISPLAY"});
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.code, 1) << run.err;
    EXPECT_NE(run.err.find("no display"), std::string::npos) << run.err;
}
