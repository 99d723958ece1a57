// ndi-sim: runs a simulated NDI measurement system for people who develop
// or demonstrate without a tracker.
#include <ndisim/Faults.h>
#include <ndisim/Playback.h>
#include <ndisim/ReplayScenario.h>
#include <ndisim/Scenario.h>
#include <ndisim/Simulator.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>

using namespace ndisim;

namespace {

// The --help text, which the parser prints as the application description.
const char* kDescription =
    "Simulates an NDI measurement system so that hosts can be developed, tested and\n"
    "demonstrated without hardware.\n"
    "\n"
    "Families:\n"
    "  polaris  serial optical camera (Vicra/Spectra kind): passive tools exist once a\n"
    "           host uploads a tool-definition image (PHRQ, PVWR), PINIT and PENA it.\n"
    "  vega     network optical camera (Vega/Lyra kind) on TCP, port 8765 by default.\n"
    "  aurora   serial electromagnetic system: four wired tools on ports 1 to 4 that\n"
    "           announce themselves (PHSR, PHINF).\n"
    "\n"
    "Transports:\n"
    "  --serial [LINK]   a pseudo-terminal (default for polaris and aurora); its name is\n"
    "                    printed, and LINK, if given, becomes a symbolic link to it. The\n"
    "                    line starts at 9600 baud; bytes sent at another speed are noise.\n"
    "                    A pseudo-terminal carries no break: run the host with\n"
    "                    LD_PRELOAD=<break wrapper> (printed at start) so that its breaks\n"
    "                    reach the device.\n"
    "  --tcp [ADDR:]PORT listen on ADDR (default 127.0.0.1) and PORT (0: any free port);\n"
    "                    default for vega (127.0.0.1:8765). One client at a time.\n"
    "\n"
    "Faults (--fault, repeatable; also in the scenario file):\n"
    "  corrupt-crc=N     every Nth reply carries a wrong CRC\n"
    "  drop=N            every Nth reply is not sent\n"
    "  delay=MS[/N]      every (Nth) reply is held back MS milliseconds\n"
    "  split=BYTES/MS    replies go out in pieces of BYTES with MS pauses\n"
    "  garbage=N         every Nth reply is preceded by garbage bytes\n"
    "  disconnect=F      after F tracking replies the line hangs up / the socket closes\n"
    "  ignore-comm       COMM is acknowledged but the device keeps its line speed\n"
    "  error-all[=CODE]  every command is refused with ERROR<CODE> (hex, default 0C)\n"
    "  refuse=COMMAND[:CODE]  every COMMAND (a name: PENA, BX, ...) is refused with\n"
    "                    ERROR<CODE> (hex, default 0C) and not carried out; repeatable\n"
    "  late=COMMAND[:MS] the reply to the next COMMAND is held back MS milliseconds\n"
    "                    (default 500), once; repeatable\n"
    "  silent            commands are taken in and never answered (a hung device; a TCP\n"
    "                    client is still accepted)\n"
    "\n"
    "Cable (the device keeps its state meanwhile, as a real one does):\n"
    "  kill -USR1 PID    pulls the cable: the pseudo-terminal and its link go away, or the\n"
    "                    TCP listener and client are closed\n"
    "  kill -USR2 PID    puts it back: a new pseudo-terminal under the same link (use\n"
    "                    --serial LINK so that hosts find it again), or the same TCP port\n"
    "  --unplug AFTER/FOR[/EVERY]  the same on a schedule, in seconds: pulled AFTER\n"
    "                    seconds from start for FOR seconds, again every EVERY seconds\n"
    "\n"
    "The scenario file (JSON) describes the device, tools, trajectories, strays, frame\n"
    "rate and faults; see sim/README.md. Without one, the family's default is used.\n"
    "\n"
    "Replay (--replay FILE): plays back a recording made with ndi-track --record as a\n"
    "device of the recorded family (the family may be left out), at the recorded timing\n"
    "divided by --speed, from the host's first TSTART on. Aurora tools sit on their\n"
    "recorded ports; optical tools are the recorded ones whose part number the host\n"
    "uploads (load the same tool files). At the end the last frame is held (no new\n"
    "frames), or with --loop the recording starts again.\n"
    "A status line shows frames, commands and errors. Ctrl-C or SIGTERM stops.";

// QCommandLineParser has no options with optional values: "--serial LINK"
// and "--serial=LINK" become "--serial --link LINK".
QStringList normaliseArguments(const QStringList& in)
{
    QStringList out;
    for (int i = 0; i < in.size(); ++i) {
        const QString& a = in[i];
        // "--serial=" is nine characters long, so mid(9) is the link: "--serial=/tmp/ndi" becomes
        // "--serial --link /tmp/ndi".
        if (a.startsWith(QLatin1String("--serial="))) {
            out << QStringLiteral("--serial") << QStringLiteral("--link") << a.mid(9);
        } else if (a == QLatin1String("--serial") && i + 1 < in.size() &&
                   !in[i + 1].startsWith('-') && !familyFromName(in[i + 1].toStdString())) {
            // A following word counts as the link only when it is neither an option nor a family
            // name, so "--serial polaris" keeps polaris positional while "--serial /tmp/ndi
            // polaris" links /tmp/ndi.
            out << a << QStringLiteral("--link") << in[++i];
        } else {
            out << a;
        }
    }
    return out;
}

// The break wrapper beside an installed ndi-sim, else the one of the build
// tree it was built in (which an installed copy may outlive).
std::string breakPreloadPath()
{
    // The installed path is relative to the executable's directory and is cleaned so that ".."
    // parts resolve. Its file must exist; otherwise the build-tree path is returned unchecked.
    const QString installed =
        QDir::cleanPath(QDir(QCoreApplication::applicationDirPath())
                            .filePath(QStringLiteral(NDI_BREAK_PRELOAD_INSTALLED)));
    if (QFileInfo(installed).isFile()) return installed.toStdString();
    return NDI_BREAK_PRELOAD;
}

// --unplug AFTER/FOR[/EVERY]: the cable is pulled at AFTER, AFTER + EVERY,
// ... seconds from start and put back FOR seconds after each pull.
struct UnplugSchedule {
    // Seconds from start to the first pull.
    double after = 0;
    // Seconds the cable stays out after each pull.
    double out = 0;
    // Seconds between pulls; when empty there is a single pull.
    std::optional<double> every;

    // Pulls count from 0: with 10/5/30 they fall at 10, 40 and 70 s.
    std::chrono::steady_clock::duration unplugAt(int pull) const
    {
        return seconds(after + (every ? *every * pull : 0.0));
    }
    // Each put-back comes FOR seconds after its pull: at 15, 45 and 75 s for 10/5/30.
    std::chrono::steady_clock::duration plugInAt(int pull) const
    {
        return seconds(after + (every ? *every * pull : 0.0) + out);
    }
    // Fractional seconds such as 0.5 become steady-clock ticks; duration_cast drops any remainder
    // below one tick.
    static std::chrono::steady_clock::duration seconds(double s)
    {
        return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(s));
    }
};

std::optional<UnplugSchedule> parseUnplugSchedule(const QString& text)
{
    const QStringList parts = text.split('/');
    // Two or three slash-separated numbers are needed, as in "10/5" or "10/5/30".
    if (parts.size() < 2 || parts.size() > 3) return std::nullopt;
    double values[3] = {0, 0, 0};
    for (int i = 0; i < parts.size(); ++i) {
        bool ok = false;
        values[i] = parts[i].toDouble(&ok);
        // The test is written negated so that a NaN, for which every comparison is false, is
        // refused too; values are capped at 1e6 seconds.
        if (!ok || !(values[i] >= 0 && values[i] <= 1e6)) return std::nullopt;
    }
    UnplugSchedule schedule;
    schedule.after = values[0];
    schedule.out = values[1];
    // A third part makes the pulls repeat; with only two parts, every stays empty.
    if (parts.size() == 3) schedule.every = values[2];
    // A pull that starts before the last one ended would never end.
    if (!(schedule.out > 0) || (schedule.every && !(*schedule.every > schedule.out)))
        return std::nullopt;
    return schedule;
}

int usageError(const QString& message)
{
    // Usage errors go to stderr with exit status 2, kept apart from status 1 for a failed load or
    // start.
    std::fprintf(stderr, "ndi-sim: %s (see --help)\n", qPrintable(message));
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ndi-sim"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(kDescription));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("family"),
                                 QStringLiteral("aurora, polaris or vega"));
    const QCommandLineOption scenarioOption(QStringLiteral("scenario"),
                                            QStringLiteral("Scenario file (JSON)."),
                                            QStringLiteral("FILE"));
    const QCommandLineOption serialOption(
        QStringLiteral("serial"),
        QStringLiteral("Serve on a pseudo-terminal (optional LINK: symbolic link to it)."));
    const QCommandLineOption linkOption(
        QStringLiteral("link"),
        QStringLiteral("Symbolic link to the pseudo-terminal (same as --serial LINK)."),
        QStringLiteral("LINK"));
    const QCommandLineOption tcpOption(QStringLiteral("tcp"),
                                       QStringLiteral("Serve on TCP at [ADDR:]PORT."),
                                       QStringLiteral("[ADDR:]PORT"));
    const QCommandLineOption faultOption(QStringLiteral("fault"),
                                         QStringLiteral("Inject a fault (see above); repeatable."),
                                         QStringLiteral("FAULT"));
    const QCommandLineOption rateOption(
        QStringLiteral("frame-rate"),
        QStringLiteral("Frame rate in Hz (20 to 400), overriding the scenario."),
        QStringLiteral("HZ"));
    const QCommandLineOption wireOption(
        QStringLiteral("wire-time"),
        QStringLiteral("Serial: replies take 10 bits per byte at the line speed."));
    const QCommandLineOption quietOption(QStringLiteral("no-status"),
                                         QStringLiteral("No live status line."));
    const QCommandLineOption replayOption(
        QStringLiteral("replay"), QStringLiteral("Play back a recording of ndi-track --record."),
        QStringLiteral("FILE"));
    const QCommandLineOption speedOption(
        QStringLiteral("speed"),
        QStringLiteral("Replay: X times as fast as recorded (0.01 to 1000, default 1)."),
        QStringLiteral("X"));
    const QCommandLineOption loopOption(QStringLiteral("loop"),
                                        QStringLiteral("Replay: start again at the end."));
    const QCommandLineOption unplugOption(
        QStringLiteral("unplug"),
        QStringLiteral("Pull the cable AFTER seconds from start for FOR seconds, every EVERY "
                       "seconds if given."),
        QStringLiteral("AFTER/FOR[/EVERY]"));
    parser.addOptions({scenarioOption, serialOption, linkOption, tcpOption, faultOption, rateOption,
                       wireOption, quietOption, replayOption, speedOption, loopOption,
                       unplugOption});
    // Parsing runs on the normalised list, so --serial itself never takes a value; process() exits
    // on its own for --help or an unknown option.
    parser.process(normaliseArguments(app.arguments()));

    const bool replay = parser.isSet(replayOption);
    // Checks that need only the options come first, before any file is read.
    if (!replay && (parser.isSet(speedOption) || parser.isSet(loopOption)))
        return usageError(QStringLiteral("--speed and --loop go with --replay"));
    if (replay && (parser.isSet(scenarioOption) || parser.isSet(rateOption)))
        return usageError(
            QStringLiteral("a replay takes its tools and timing from the recording: no --scenario "
                           "or --frame-rate"));
    const QStringList positional = parser.positionalArguments();
    // The family may be left out only in a replay, where the recording supplies it; more than one
    // positional argument is always an error.
    if (positional.size() > 1 || (positional.isEmpty() && !replay))
        return usageError(QStringLiteral("name one family: aurora, polaris or vega"));
    std::optional<Family> family;
    if (!positional.isEmpty()) {
        family = familyFromName(positional[0].toStdString());
        if (!family) return usageError(QStringLiteral("unknown family '%1'").arg(positional[0]));
    }
    double speed = 1.0;
    if (parser.isSet(speedOption)) {
        bool ok = false;
        speed = parser.value(speedOption).toDouble(&ok);
        // Negated for the same reason as the schedule check: a NaN speed is refused too.
        if (!ok || !(speed >= 0.01 && speed <= 1000))
            return usageError(QStringLiteral("--speed must lie between 0.01 and 1000"));
    }

    Scenario scenario;
    std::size_t replayFrames = 0;
    try {
        if (replay) {
            // An exception from reading, converting or loading ends the program with status 1
            // before anything listens.
            const auto recording =
                ndi_recording::readRecording(parser.value(replayOption).toStdString());
            scenario = replayScenario(recording, speed, parser.isSet(loopOption));
            // Kept only for the start-up line.
            replayFrames = recording.frames.size();
        } else {
            scenario = parser.isSet(scenarioOption)
                           ? loadScenario(parser.value(scenarioOption).toStdString())
                           : defaultScenario(*family);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ndi-sim: %s\n", e.what());
        return 1;
    }
    // A named family must match the scenario's or the recording's: "polaris" with an aurora
    // scenario is refused rather than served as aurora.
    if (family && scenario.family != *family) {
        return usageError(
            QStringLiteral("the %1 is for %2, not %3")
                .arg(replay ? QStringLiteral("recording") : QStringLiteral("scenario"),
                     familyName(scenario.family), positional[0]));
    }
    // From here on family is always set, taken from the scenario when none was named.
    family = scenario.family;
    if (parser.isSet(rateOption)) {
        bool ok = false;
        const double rate = parser.value(rateOption).toDouble(&ok);
        if (!ok || !(rate >= 20 && rate <= 400))
            return usageError(QStringLiteral("--frame-rate must lie between 20 and 400"));
        // The command line's rate overrides the scenario's; a replay never reaches this with the
        // option set, as checked above.
        scenario.frameRate = rate;
    }
    // This only switches wire time on; a scenario that already asks for it keeps it without the
    // option.
    if (parser.isSet(wireOption)) scenario.wireTime = true;
    std::optional<UnplugSchedule> schedule;
    if (parser.isSet(unplugOption)) {
        schedule = parseUnplugSchedule(parser.value(unplugOption));
        if (!schedule)
            return usageError(QStringLiteral(
                "--unplug wants AFTER/FOR[/EVERY] in seconds, FOR above 0 and EVERY above FOR"));
    }
    // Fault items are applied in order on top of the scenario's own faults; the first item
    // applyFaultItem refuses stops the program with its message.
    for (const QString& item : parser.values(faultOption)) {
        const std::string problem = applyFaultItem(item.toStdString(), scenario.faults);
        if (!problem.empty()) return usageError(QString::fromStdString(problem));
    }

    // --link alone also means serial, since normaliseArguments turns "--serial LINK" into both
    // options.
    const bool wantSerial = parser.isSet(serialOption) || parser.isSet(linkOption);
    const bool wantTcp = parser.isSet(tcpOption);
    if (wantSerial && wantTcp)
        return usageError(QStringLiteral("choose --serial or --tcp, not both"));
    // Without a choice, only vega uses TCP; aurora and polaris get a pseudo-terminal.
    const bool useTcp = wantTcp || (!wantSerial && *family == Family::Vega);
    QString address = QStringLiteral("127.0.0.1");
    int port = 8765;
    if (wantTcp) {
        const QString value = parser.value(tcpOption);
        const int colon = value.lastIndexOf(':');
        if (colon >= 0) address = value.left(colon);
        bool ok = false;
        port = value.mid(colon + 1).toInt(&ok);
        if (!ok || port < 0 || port > 65535)
            return usageError(QStringLiteral("bad TCP port in '%1'").arg(value));
    }

    // Signals are taken synchronously by this thread; the serving thread
    // (started below) inherits the blocked mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    // SIGUSR1 and SIGUSR2 are waited for as well but, unlike the stop signals, do not end the
    // loop.
    sigset_t waitedSignals = stopSignals;
    sigaddset(&waitedSignals, SIGUSR1);
    sigaddset(&waitedSignals, SIGUSR2);
    // Blocking before Simulator::tcp or serial creates the serving thread is what gives that
    // thread the mask. Blocked any later, one of these signals could reach that thread and take
    // its default action on the process.
    pthread_sigmask(SIG_BLOCK, &waitedSignals, nullptr);

    std::unique_ptr<Simulator> sim;
    try {
        // A failed start, such as a TCP port already in use, ends the program with status 1.
        sim = useTcp ? Simulator::tcp(scenario, address.toStdString(), port)
                     : Simulator::serial(scenario, parser.value(linkOption).toStdString());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ndi-sim: %s\n", e.what());
        return 1;
    }

    if (replay) {
        // The length shown is the last playback frame's offset, converted from nanoseconds to
        // seconds.
        std::printf(
            "ndi-sim: %s (%s), replaying %s: %zu frame(s) over %.1f s, %zu tool(s), speed %g%s, "
            "faults: %s\n",
            familyName(*family), scenario.model.c_str(), qPrintable(parser.value(replayOption)),
            replayFrames, static_cast<double>(scenario.playback->frames.back().offsetNs) * 1e-9,
            scenario.tools.size(), speed, parser.isSet(loopOption) ? ", looping" : "",
            describeFaults(scenario.faults).c_str());
    } else {
        std::printf("ndi-sim: %s (%s), %.0f Hz, %zu tool(s), %zu stray marker(s), faults: %s\n",
                    familyName(*family), scenario.model.c_str(), scenario.frameRate,
                    scenario.tools.size(), scenario.strays.size(),
                    describeFaults(scenario.faults).c_str());
    }
    if (useTcp) {
        // tcpPort() gives the port actually bound, so a request for port 0 prints the one the
        // kernel chose.
        std::printf("listening on TCP %s:%d\n", sim->tcpAddress().c_str(), sim->tcpPort());
    } else {
        std::printf("serial line: %s\n", sim->serialDevice().c_str());
        if (!sim->linkPath().empty()) std::printf("linked as: %s\n", sim->linkPath().c_str());
        std::printf("breaks: run the host with\n  LD_PRELOAD=%s\n", breakPreloadPath().c_str());
    }
    // The printed PID lets a user send the signals that the loop below turns into pulls and
    // put-backs.
    std::printf("cable: kill -USR1 %d pulls it, kill -USR2 %d puts it back\n",
                static_cast<int>(::getpid()), static_cast<int>(::getpid()));
    std::fflush(stdout);

    // The status line rewrites itself with \r, so it is shown only on a terminal, not when output
    // goes to a file or pipe.
    const bool status = !parser.isSet(quietOption) && isatty(STDOUT_FILENO);
    // The terminal name seen last; a change while plugged in means the device hung up and a fresh
    // line took its place.
    std::string lastDevice = sim->serialDevice();
    const auto started = std::chrono::steady_clock::now();
    int scheduledPulls = 0;  // pulls of the schedule done so far
    // True while a scheduled pull is in force and waiting for its put-back.
    bool scheduledOut = false;
    // While a status line is on screen, a message starts on a new line so the next \r does not
    // overwrite it.
    auto say = [status](const std::string& text) {
        std::printf("%s%s\n", status ? "\n" : "", text.c_str());
        std::fflush(stdout);
    };
    auto pull = [&] {
        // When the cable is already out this does nothing, so a signal and the schedule can both
        // pull without clashing.
        if (!sim->pluggedIn()) return;
        sim->unplug();
        // Unplugging clears the terminal name; lastDevice follows it so the check below does not
        // report a hang-up.
        lastDevice = sim->serialDevice();
        say("cable pulled");
    };
    auto putBack = [&] {
        if (sim->pluggedIn()) return;
        // A failed plug-in, for example a listen that fails, is reported and the cable stays out;
        // a later USR2 tries again.
        try {
            sim->plugIn();
        } catch (const std::exception& e) {
            say(std::string("cable not plugged in: ") + e.what());
            return;
        }
        lastDevice = sim->serialDevice();
        say(useTcp ? "cable plugged in; listening on TCP " + sim->tcpAddress() + ":" +
                         std::to_string(sim->tcpPort())
                   : "cable plugged in; serial line: " + lastDevice);
    };
    for (;;) {
        // A quarter-second tick refreshes the status line and checks for a new serial line even
        // when no signal comes.
        auto tickLength = std::chrono::nanoseconds(250 * 1000 * 1000);
        std::optional<std::chrono::steady_clock::time_point> due;
        if (schedule) {
            // While out, the due time is the put-back of the pull just made, number scheduledPulls
            // - 1; otherwise it is the next pull. With 10/5/30, after the pull at 10 s the due
            // time is 15 s, and after that put-back it is 40 s.
            due = started + (scheduledOut ? schedule->plugInAt(scheduledPulls - 1)
                                          : schedule->unplugAt(scheduledPulls));
            // Without EVERY there is a single pull: once it and its put-back are done, nothing
            // more is due.
            if (!scheduledOut && !schedule->every && scheduledPulls > 0) due.reset();
        }
        if (due) {
            const auto left = *due - std::chrono::steady_clock::now();
            // The tick is shortened to end at the due time; an overdue time gives a zero wait, so
            // sigtimedwait only polls and returns at once.
            if (left < tickLength) tickLength = std::max(left, std::chrono::nanoseconds(0));
        }
        const timespec tick{static_cast<time_t>(tickLength.count() / 1000000000),
                            static_cast<long>(tickLength.count() % 1000000000)};
        // Returns the signal taken, or -1 on a time-out or interruption, which falls through to
        // the schedule and status work.
        const int sig = sigtimedwait(&waitedSignals, nullptr, &tick);
        if (sig == SIGUSR1) {
            pull();
        } else if (sig == SIGUSR2) {
            putBack();
        } else if (sig > 0) {
            // Any other waited signal is SIGINT, SIGTERM or SIGHUP, and it ends the loop.
            break;
        }
        // Checked after the wait, whatever woke it. A manual pull or put-back can make the
        // scheduled action do nothing, but the schedule still moves on.
        if (due && std::chrono::steady_clock::now() >= *due) {
            if (scheduledOut) {
                putBack();
            } else {
                pull();
                // Each scheduled pull is counted, even when the cable was already out.
                ++scheduledPulls;
            }
            scheduledOut = !scheduledOut;
        }
        // Only a serial transport gives a fresh line after a hang-up; over TCP the terminal name
        // stays as it was.
        if (!useTcp && sim->pluggedIn() && sim->serialDevice() != lastDevice) {
            lastDevice = sim->serialDevice();
            std::printf("%sline hung up; new serial line: %s\n", status ? "\n" : "",
                        lastDevice.c_str());
            std::fflush(stdout);
        }
        if (status) {
            // stats() is a copy taken under the simulator's lock, so the printed fields agree with
            // each other.
            const SimulatorStats s = sim->stats();
            // \r returns to the start of the line, and the trailing spaces blank what a longer
            // previous line left behind. A serial line shows "baud" and the device's rate where
            // TCP shows the client state.
            std::printf(
                "\rframe %u  served %llu  commands %llu  errors %llu  noise %llu  breaks %llu  %s  "
                "%s%s%s   ",
                s.frame, static_cast<unsigned long long>(s.frames),
                static_cast<unsigned long long>(s.commands),
                static_cast<unsigned long long>(s.errors),
                static_cast<unsigned long long>(s.noiseBytes),
                static_cast<unsigned long long>(s.breaks), s.tracking ? "tracking" : "idle",
                useTcp ? (s.connected ? "client connected" : "no client") : "baud ",
                useTcp ? "" : std::to_string(s.deviceBaud).c_str(),
                s.pluggedIn ? "" : "  unplugged");
            std::fflush(stdout);
        }
    }
    // stop() ends the serving thread before the final message, so nothing is served after
    // "stopped" is printed.
    sim->stop();
    std::printf("%sndi-sim: stopped\n", status ? "\n" : "");
    return 0;
}
