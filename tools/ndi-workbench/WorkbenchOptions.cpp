/*
 * Fills a WorkbenchOptions from the program's arguments with a Qt command-line parser, then checks
 * the values one option at a time. Each failed check writes a message to error and returns Error;
 * --help prints the help text and returns Help; only when every check passes is Run returned.
 * Fields are written into o as they are read, so on a failure the earlier fields are already set.
 * settings() later turns the chosen device, or the host and port of --address, into stream
 * settings.
 */
#include "WorkbenchOptions.h"

#include <StreamKeys.h>

#include <QCommandLineParser>

#include <cmath>
#include <cstdio>
#include <utility>

namespace workbench {

namespace {

// The parser's application description, shown by --help above the option list. The exit codes it
// lists are not returned here: readOptions returns only a ReadResult.
const char* kDescription =
    "A desktop window for the NDI tracking streams: choose an algorithm of the\n"
    "loaded plugins, see its stream's panel and, beside it, the instruments of\n"
    "the stream's frames (pose, quality, state) and a top-down plot of tool\n"
    "positions and stray markers.\n"
    "\n"
    "The stream is made at start with --algorithm (or one per algorithm of\n"
    "--workspace); --device/--address, --open and --start apply to every stream\n"
    "made at start. A workspace's own \"open\"/\"start\" settings are honoured too.\n"
    "Opening and starting run on the stream's own threads: the window never waits\n"
    "for the device.\n"
    "\n"
    "--screenshot FILE --after SECONDS renders the window to a PNG once SECONDS\n"
    "have passed and every stream asked to start shows its first frame (or failed\n"
    "to open or start; at most 30 s more), and a stop or close asked for with\n"
    "--stop-after or --close-after has ended, then ends. Ctrl-C or SIGTERM ends the\n"
    "program within a second: streams are stopped and closed, and a system that\n"
    "does not answer is left.\n"
    "\n"
    "Examples:\n"
    "  ndi-workbench --list\n"
    "  ndi-workbench --algorithm NDITracking.AuroraTrackingStream --device /dev/ttyUSB0 --start\n"
    "  ndi-workbench --algorithm PolarisVegaTrackingStream --address 192.168.1.20 --open\n"
    "  ndi-workbench --workspace theatre.json\n"
    "\n"
    "Exit codes:\n"
    "  0  success\n"
    "  1  a plugin could not be loaded, or the screenshot, model dump or workspace\n"
    "     could not be written (the cause is on stderr)\n"
    "  2  bad command line (an unknown algorithm, or a workspace that cannot be\n"
    "     read, included)\n"
    "  129, 130, 143  ended by SIGHUP, Ctrl-C or SIGTERM (after stopping and closing\n"
    "     the streams)\n";

// Lets every check end with a single `return fail(...)`. error is dereferenced without a check, so
// callers must pass a non-null pointer.
ReadResult fail(std::string* error, const QString& text)
{
    *error = text.toStdString();
    return ReadResult::Error;
}

}  // namespace

Velantor::Properties WorkbenchOptions::settings() const
{
    Velantor::Properties p;
    if (!device.empty()) p.setParam(Velantor::StreamKeys::HardwareDevice, device);
    if (tcpPort > 0) p.setParam(Velantor::StreamKeys::HardwarePort, tcpPort);
    return p;
}

ReadResult readOptions(const QStringList& arguments, WorkbenchOptions& o, std::string* error)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(kDescription));
    parser.addHelpOption();
    const QCommandLineOption plugin(
        QStringLiteral("plugin"),
        QStringLiteral("A plugin library to load (repeatable; default: the NDI plugin next to "
                       "the program)."),
        QStringLiteral("FILE"));
    const QCommandLineOption list(QStringLiteral("list"),
                                  QStringLiteral("Print the algorithms offered and exit."));
    const QCommandLineOption algorithm(
        QStringLiteral("algorithm"),
        QStringLiteral("Make a stream with this algorithm (a full id as --list prints, or the "
                       "part after the dot)."),
        QStringLiteral("ID"));
    const QCommandLineOption workspace(
        QStringLiteral("workspace"),
        QStringLiteral("Make the streams of this workspace file, with their settings."),
        QStringLiteral("FILE"));
    const QCommandLineOption device(QStringLiteral("device"),
                                    QStringLiteral("The serial device of the system."),
                                    QStringLiteral("DEV"));
    const QCommandLineOption address(
        QStringLiteral("address"),
        QStringLiteral("The network camera's address, optionally with :PORT."),
        QStringLiteral("ADDR[:PORT]"));
    const QCommandLineOption open(QStringLiteral("open"),
                                  QStringLiteral("Open the connection once the stream is made."));
    const QCommandLineOption start(QStringLiteral("start"),
                                   QStringLiteral("Open the connection and start tracking."));
    const QCommandLineOption save(
        QStringLiteral("save-workspace"),
        QStringLiteral("On exit, save the streams and their settings as a workspace file."),
        QStringLiteral("FILE"));
    const QCommandLineOption screenshot(
        QStringLiteral("screenshot"),
        QStringLiteral("Render the window to this PNG file and exit (see --after)."),
        QStringLiteral("FILE"));
    const QCommandLineOption after(
        QStringLiteral("after"),
        QStringLiteral("Seconds to wait before the screenshot (default 2)."),
        QStringLiteral("SECONDS"), QStringLiteral("2"));
    const QCommandLineOption dump(
        QStringLiteral("dump-model"),
        QStringLiteral("Write what the instrument tables show to this file (tab-separated) at "
                       "the screenshot, or on exit."),
        QStringLiteral("FILE"));
    const QCommandLineOption stopAfter(
        QStringLiteral("stop-after"),
        QStringLiteral("Stop tracking once the first frame has been on screen for SECONDS "
                       "(the stream stays open)."),
        QStringLiteral("SECONDS"));
    const QCommandLineOption closeAfter(
        QStringLiteral("close-after"),
        QStringLiteral("Close the connection once the first frame has been on screen for "
                       "SECONDS."),
        QStringLiteral("SECONDS"));
    const QCommandLineOption size(
        QStringLiteral("size"),
        QStringLiteral("The window's size in pixels (default 1280x760; at least 1024x600)."),
        QStringLiteral("WxH"));
    parser.addOptions({plugin, list, algorithm, workspace, device, address, open, start, save,
                       screenshot, after, dump, stopAfter, closeAfter, size});

    // parse() does not exit on bad input the way process() would, so unknown options and missing
    // values come back through fail with the parser's own text.
    if (!parser.parse(arguments)) return fail(error, parser.errorText());
    // Help is checked only after a successful parse, and it goes to stdout, not to error.
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return ReadResult::Help;
    }
    // The program takes no positional arguments; only the first stray one is named in the message.
    if (!parser.positionalArguments().isEmpty())
        return fail(error, QStringLiteral("unexpected argument '%1'")
                               .arg(parser.positionalArguments().constFirst()));

    for (const QString& p : parser.values(plugin)) o.plugins.push_back(p.toStdString());
    o.list = parser.isSet(list);
    o.algorithm = parser.value(algorithm).toStdString();
    o.workspace = parser.value(workspace).toStdString();
    // isSet with an empty value catches forms such as "--algorithm=", which would otherwise read
    // as no algorithm.
    if (parser.isSet(algorithm) && o.algorithm.empty())
        return fail(error, QStringLiteral("--algorithm needs an id (see --list)"));
    if (parser.isSet(workspace) && o.workspace.empty())
        return fail(error, QStringLiteral("--workspace needs a file"));
    if (!o.algorithm.empty() && !o.workspace.empty())
        return fail(error, QStringLiteral("choose --algorithm or --workspace, not both"));

    if (parser.isSet(device) && parser.isSet(address))
        return fail(error, QStringLiteral("choose --device or --address, not both"));
    if (parser.isSet(device)) {
        o.device = parser.value(device).toStdString();
        if (o.device.empty()) return fail(error, QStringLiteral("--device needs a device"));
    }
    if (parser.isSet(address)) {
        QString value = parser.value(address);
        // An IPv4 address or a host name has no colon: what follows one is the port.
        const int colon = value.lastIndexOf(QLatin1Char(':'));
        if (colon >= 0) {
            bool ok = false;
            const int port = value.mid(colon + 1).toInt(&ok);
            if (!ok || port < 1 || port > 65535)
                return fail(error, QStringLiteral("--address '%1': the port after ':' must be "
                                                  "a number from 1 to 65535")
                                       .arg(value));
            o.tcpPort = port;
            value.truncate(colon);
        }
        // After truncation, ":8765" leaves an empty host and fails. The message quotes the whole
        // argument, because value has already been cut at the colon.
        if (value.isEmpty() || value.contains(QLatin1Char(' ')))
            return fail(
                error,
                QStringLiteral("--address '%1' names no address").arg(parser.value(address)));
        // The address shares the device field with --device, so the check below and settings()
        // treat both alike.
        o.device = value.toStdString();
    }
    // This check runs after device and address are read, so a set --address also counts here
    // through o.device.
    if ((!o.device.empty() || parser.isSet(open) || parser.isSet(start)) && o.algorithm.empty() &&
        o.workspace.empty())
        return fail(error,
                    QStringLiteral("--device, --address, --open and --start need --algorithm or "
                                   "--workspace"));
    o.start = parser.isSet(start);
    // --start implies --open: a start needs an open connection.
    o.open = parser.isSet(open) || o.start;

    o.saveWorkspace = parser.value(save).toStdString();
    if (parser.isSet(save) && o.saveWorkspace.empty())
        return fail(error, QStringLiteral("--save-workspace needs a file"));
    o.screenshot = parser.value(screenshot).toStdString();
    if (parser.isSet(screenshot) && o.screenshot.empty())
        return fail(error, QStringLiteral("--screenshot needs a file"));
    bool ok = false;
    // --after has a default of "2", so this value is always present and always checked; the
    // default passes the 0 to 3600 range.
    o.afterSeconds = parser.value(after).toDouble(&ok);
    if (!ok || !std::isfinite(o.afterSeconds) || o.afterSeconds < 0 || o.afterSeconds > 3600)
        return fail(error, QStringLiteral("--after must be a number of seconds from 0 to 3600"));
    // isSet is false when only the default applies, so only an explicit --after requires
    // --screenshot.
    if (parser.isSet(after) && o.screenshot.empty())
        return fail(error, QStringLiteral("--after goes with --screenshot"));
    if (parser.isSet(size)) {
        // "1280x760" splits into two parts. "1280" or "1280x760x2" do not give exactly two, which
        // leaves w and h false and fails below. width and height are written before the range
        // check, so a rejected size still leaves them changed.
        const QStringList wh = parser.value(size).split(QLatin1Char('x'));
        bool w = false, h = false;
        if (wh.size() == 2) {
            o.width = wh[0].toInt(&w);
            o.height = wh[1].toInt(&h);
        }
        if (!w || !h || o.width < 1 || o.height < 1 || o.width > 16384 || o.height > 16384)
            return fail(error, QStringLiteral("--size must be WIDTHxHEIGHT in pixels, e.g. "
                                              "1024x640"));
    }
    o.dumpModel = parser.value(dump).toStdString();
    if (parser.isSet(dump) && o.dumpModel.empty())
        return fail(error, QStringLiteral("--dump-model needs a file"));
    // One loop checks both timing options. Each pair points at its option and at the field it
    // fills; ok is reused from the --after check.
    for (const auto& [option, seconds] : {std::pair{&stopAfter, &o.stopAfterSeconds},
                                          std::pair{&closeAfter, &o.closeAfterSeconds}}) {
        if (!parser.isSet(*option)) continue;
        // names().constFirst() is the long name, giving for example "--stop-after" in the
        // messages.
        const QString name = QStringLiteral("--") + option->names().constFirst();
        *seconds = parser.value(*option).toDouble(&ok);
        if (!ok || !std::isfinite(*seconds) || *seconds < 0 || *seconds > 3600)
            return fail(error,
                        QStringLiteral("%1 must be a number of seconds from 0 to 3600").arg(name));
        // The number is checked first, so a malformed value is reported even when neither
        // --algorithm nor --workspace is given.
        if (o.algorithm.empty() && o.workspace.empty())
            return fail(error, QStringLiteral("%1 needs --algorithm or --workspace").arg(name));
    }
    return ReadResult::Run;
}

}  // namespace workbench
