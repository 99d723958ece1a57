#include "TrackRun.h"

#include "DeviceAdvice.h"
#include "ExitCode.h"
#include "FramePrinter.h"
#include "FrameQueue.h"
#include "FrameRecorder.h"
#include "IgtlServer.h"
#include "LinkGaps.h"
#include "LogRelay.h"
#include "RateMeter.h"
#include "StreamFactory.h"
#include "TableScreen.h"
#include "WriteAll.h"

#include <ShutdownTimes.h>

#include <Velantor/Properties.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace ndi_track {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr tools_common::ShutdownTimes kShutdown;
// What the last words on stderr get before the program ends anyway: a stderr
// nobody reads must not keep it from ending.
constexpr auto kLastWords = milliseconds(100);

bool requestResult(const Velantor::Stream::AsyncResult& result, std::string& why)
{
    try {
        return result.get();
    } catch (const std::exception& e) {
        why = e.what();
    } catch (...) {
        why = "unknown exception";
    }
    return false;
}

void note(const std::string& text) { std::fprintf(stderr, "ndi-track: %s\n", text.c_str()); }

enum class StopCause { None, Signal, Deadline, StartFailed, OutputFailed, OutputClosed };
enum class Phase { Opening, Tracking };
// Why a run is given up before it could end in order.
enum class Leaving { None, OpenUnfinished, StopUnanswered, OutputStalled, SecondSignal };

// The end of a run: the exit code (or kOutputClosed) and the lines that say
// why, made before anything is written so that the program can leave even
// when the writing stalls.
struct Conclusion {
    int code = Success;
    std::vector<std::string> lines;

    void worse(int atLeast) { code = std::max(code, atLeast); }
};

// One tracking run. The main thread opens, starts, stops and closes the
// stream, a writer thread feeds the output, and a guard thread takes the stop
// signals, ends the run at its deadline and, when a stop has not finished in
// time, first makes the pending replies fail and then leaves the program.
class TrackRun {
public:
    TrackRun(const TrackOptions& options, TrackHost& host, LogRelay& relay,
             const sigset_t& stopSignals)
        : m_options(options),
          m_host(host),
          m_relay(relay),
          m_stopSignals(stopSignals),
          m_lineFormat(options.format != OutputFormat::Table),
          m_queue(m_lineFormat, queueByteLimit()),
          m_printer(options.format),
          m_guard([this] { guard(); })
    {
    }
    ~TrackRun()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_quit = true;
        }
        m_guard.join();
    }
    TrackRun(const TrackRun&) = delete;
    TrackRun& operator=(const TrackRun&) = delete;

    // Claims the end of the run before the last words go out.
    int run();

private:
    // Before the system is opened: what cannot be had is told first.
    bool prepare(int& code);
    bool listenForIgtl(int& code);
    void connectOutputs(TrackedStream& stream);
    void disconnectOutputs(TrackedStream& stream);
    bool open(TrackedStream& stream, int& code);
    void announceOpened(TrackedStream& stream);
    bool start(TrackedStream& stream);
    void track(TrackedStream& stream, bool started);
    int conclude(const TrackedStream& stream);
    // Gives the run up before it tracked: the device, if any, is no longer
    // waited for, and the lines say why.
    int giveUp(int code, const std::vector<std::string>& lines);

    void claimEnd();
    void guard();
    void requestStopLocked(StopCause cause, Clock::time_point now);
    void waitForStop();
    void deviceDone();
    [[noreturn]] void leaveLocked(Leaving why);
    Conclusion concludeLocked(Leaving why);
    void tell(const Conclusion& conclusion);
    void writeLines();
    void showTable();
    void outputFailed(int error);

    const TrackOptions& m_options;
    TrackHost& m_host;
    LogRelay& m_relay;
    const sigset_t m_stopSignals;
    const bool m_lineFormat;
    FrameQueue m_queue;
    const FramePrinter m_printer;

    std::mutex m_mutex;  // everything below; the guard thread reads it
    std::condition_variable m_stopChanged;
    std::unique_ptr<TrackedStream> m_stream;
    Phase m_phase = Phase::Opening;
    StopCause m_cause = StopCause::None;
    Clock::time_point m_stopAt{};
    Clock::time_point m_deadline = Clock::time_point::max();
    bool m_signalled = false;
    Clock::time_point m_signalledAt{};
    bool m_cancelled = false;
    bool m_deviceDone = false;
    bool m_ended = false;
    bool m_quit = false;
    int m_code = Success;
    int m_outputError = 0;
    std::uint64_t m_errorsBeforeTracking = 0;
    // Tools named on the command line that the open could not load.
    std::vector<std::string> m_untracked;
    // With --record; set before the stream is made.
    std::unique_ptr<FrameRecorder> m_recorder;
    std::unique_ptr<IgtlServer> m_igtl;  // with --igtl; set before tracking starts

    std::thread m_guard;  // last: it starts once everything above is set up
};

void TrackRun::guard()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_quit) {
        lock.unlock();
        const timespec tick{0, 10 * 1000 * 1000};
        const int signal = sigtimedwait(&m_stopSignals, nullptr, &tick);
        lock.lock();
        if (m_quit || m_ended) continue;
        const auto now = Clock::now();
        if (signal > 0) {
            if (m_signalled) leaveLocked(Leaving::SecondSignal);
            m_signalled = true;
            m_signalledAt = now;
            requestStopLocked(StopCause::Signal, now);
        }
        if (now >= m_deadline) requestStopLocked(StopCause::Deadline, now);
        if (m_cause != StopCause::None && !m_deviceDone) {
            if (!m_cancelled && now - m_stopAt >= kShutdown.grace) {
                m_cancelled = true;
                if (m_stream) m_stream->cancelPendingReplies();
            }
            if (now - m_stopAt >= kShutdown.limit)
                leaveLocked(m_phase == Phase::Opening ? Leaving::OpenUnfinished
                                                      : Leaving::StopUnanswered);
        }
        // After a signal the output has the same second to take what is left.
        if (m_signalled && now - m_signalledAt >= kShutdown.limit)
            leaveLocked(Leaving::OutputStalled);
    }
}

void TrackRun::requestStopLocked(StopCause cause, Clock::time_point now)
{
    if (m_cause != StopCause::None) return;
    m_cause = cause;
    m_stopAt = now;
    m_stopChanged.notify_all();
}

void TrackRun::waitForStop()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_stopChanged.wait(lock, [&] { return m_cause != StopCause::None; });
}

void TrackRun::deviceDone()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_deviceDone = true;
}

void TrackRun::leaveLocked(Leaving why)
{
    m_ended = true;
    const Conclusion conclusion = concludeLocked(why);
    const int code =
        conclusion.code == kOutputClosed ? static_cast<int>(OutputFailed) : conclusion.code;
    // Armed before anything is written: should stderr itself be stalled, the
    // program still ends.
    std::thread([code] {
        std::this_thread::sleep_for(kLastWords);
        std::_Exit(code);
    }).detach();
    tell(conclusion);
    std::fflush(stderr);
    if (conclusion.code == kOutputClosed) {
        std::signal(SIGPIPE, SIG_DFL);
        std::raise(SIGPIPE);
    }
    std::_Exit(code);
}

void TrackRun::tell(const Conclusion& conclusion)
{
    m_relay.release();  // shows what is held or counted before the summary
    for (const std::string& line : conclusion.lines) note(line);
}

// The summary and what went wrong, and the exit code.
Conclusion TrackRun::concludeLocked(Leaving why)
{
    Conclusion c;
    const std::uint64_t frames = m_queue.count();
    const std::uint64_t trackingErrors = m_relay.errorCount() - m_errorsBeforeTracking;
    const LinkGaps gaps = m_queue.endGaps();
    // A gap the system came back from is no fault of the run's: its errors
    // are told, not held against it.
    const std::uint64_t gapErrors = std::min(trackingErrors, gaps.gapErrors());
    if (m_phase == Phase::Tracking) {
        char summary[300];
        const double span = m_queue.span();
        std::snprintf(summary, sizeof summary, "%llu frames in %.1f s (%.1f Hz), %llu errors",
                      static_cast<unsigned long long>(frames), span,
                      span > 0 ? static_cast<double>(frames - 1) / span : 0.0,
                      static_cast<unsigned long long>(trackingErrors));
        std::string line = summary;
        if (gapErrors > 0) line += " (" + std::to_string(gapErrors) + " while reconnecting)";
        std::snprintf(summary, sizeof summary, ", gaps: %llu, total %.1f s",
                      static_cast<unsigned long long>(gaps.recovered()), gaps.recoveredSeconds());
        line += summary;
        if (m_igtl)
            line += ", " + std::to_string(m_igtl->droppedFrames()) +
                    " frames dropped for OpenIGTLink clients";
        c.lines.push_back(line);
    }
    c.code = m_code;
    switch (why) {
    case Leaving::None:
    case Leaving::OutputStalled: break;
    case Leaving::OpenUnfinished:
        c.lines.push_back(
            "the system was still being opened a second after the stop: leaving without waiting "
            "for it");
        c.code = OpenFailed;
        break;
    case Leaving::StopUnanswered:
        c.lines.push_back(
            "the system did not answer the stop: leaving without stopping and closing it "
            "properly; it may still be tracking until it is opened again");
        c.worse(TrackingErrors);
        break;
    case Leaving::SecondSignal:
        c.lines.push_back("a second stop signal: leaving at once");
        if (!m_deviceDone) {
            c.lines.push_back("the system was left without being stopped and closed properly");
            if (m_phase == Phase::Opening)
                c.code = OpenFailed;
            else
                c.worse(TrackingErrors);
        }
        break;
    }
    // The reader went away: what it did not take is of no interest to anyone.
    if (m_outputError == EPIPE) {
        c.code = kOutputClosed;
        return c;
    }
    if (c.code == OpenFailed) return c;
    if (m_outputError != 0) {
        c.lines.push_back(std::string("cannot write the output: ") + std::strerror(m_outputError));
        c.worse(OutputFailed);
        return c;
    }
    const std::uint64_t unwritten = m_queue.unwritten();
    if (unwritten > 0) {
        c.lines.push_back(std::to_string(unwritten) +
                          (why == Leaving::None
                               ? " frames were dropped: the output did not keep up"
                               : " frames were not written: the output did not take them"));
        c.worse(FramesDropped);
    }
    if (!m_untracked.empty()) {
        c.lines.insert(c.lines.end(), m_untracked.begin(), m_untracked.end());
        c.worse(ToolsNotTracked);
    }
    if (gaps.endedUnreachable() && m_phase == Phase::Tracking) {
        char text[200];
        std::snprintf(text, sizeof text,
                      "the system was unreachable at the end of the run (no frames for the last "
                      "%.1f s): check the cable and power",
                      gaps.unreachableSeconds());
        c.lines.push_back(text);
        c.worse(TrackingErrors);
    } else if (trackingErrors > gapErrors && m_phase == Phase::Tracking) {
        c.lines.push_back(
            "the system reported errors while tracking (last: " + m_relay.lastError() +
            "); if frames stopped, the system is gone: check the cable and power "
            "and run ndi-track again");
        c.worse(TrackingErrors);
    }
    return c;
}

void TrackRun::outputFailed(int error)
{
    m_queue.stopKeeping();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_outputError = error;
    requestStopLocked(error == EPIPE ? StopCause::OutputClosed : StopCause::OutputFailed,
                      Clock::now());
}

void TrackRun::writeLines()
{
    int error = writeAll(STDOUT_FILENO, m_printer.header());
    bool finished = false;
    while (error == 0 && !finished) {
        std::string text;
        std::uint64_t frames = 0;
        for (const Queued& queued : m_queue.take(finished)) {
            if (queued.event) {
                text += m_printer.event(*queued.event);
                continue;
            }
            text += m_printer.lines(queued.frame);
            ++frames;
        }
        error = writeAll(STDOUT_FILENO, text);
        if (error == 0) m_queue.written(frames);
    }
    if (error != 0) outputFailed(error);
}

void TrackRun::showTable()
{
    TableScreen screen(m_relay);
    RateMeter meter;
    int error = 0;
    do {
        const auto now = Clock::now();
        RunStatus status;
        status.frames = m_queue.count();
        status.rateHz = meter.update(now, status.frames);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            status.errors = m_relay.errorCount() - m_errorsBeforeTracking;
            status.untracked = m_untracked;
        }
        const LinkGaps gaps = m_queue.gaps();
        status.reconnecting = gaps.reconnecting();
        status.reconnectingSeconds = gaps.openSeconds(now);
        status.gaps = gaps.recovered();
        status.lastError = status.errors ? m_relay.lastError() : std::string();
        status.now = std::chrono::system_clock::now();
        const Frame latest = m_queue.latest();
        error = screen.show(m_printer.table(latest.data ? &latest : nullptr, status), now);
    } while (error == 0 && !m_queue.waitFinished(screen.next()));
    screen.finish();
    if (error != 0) outputFailed(error);
}

void TrackRun::claimEnd()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The guard is leaving the program already: it has the last word.
    m_stopChanged.wait(lock, [&] { return !m_ended; });
    m_ended = true;
}

int TrackRun::giveUp(int code, const std::vector<std::string>& lines)
{
    deviceDone();
    claimEnd();
    for (const std::string& line : lines) note(line);
    return code;
}

bool TrackRun::prepare(int& code)
{
    std::string problem;
    if (!m_options.record.empty()) {
        m_recorder = FrameRecorder::open(
            m_options,
            [this] {
                std::lock_guard<std::mutex> lock(m_mutex);
                requestStopLocked(StopCause::OutputFailed, Clock::now());
            },
            &problem);
        if (!m_recorder) {
            code = giveUp(OutputFailed, {problem});
            return false;
        }
    }
    if (m_options.isSerial() && !m_options.autoDetect()) {
        problem = serialDeviceProblem(m_options.device);
        if (!problem.empty()) {
            code = giveUp(OpenFailed, {problem});
            return false;
        }
    }
    return true;
}

// Listening before the system is opened: a port that is taken is told at
// once, not after the open.
bool TrackRun::listenForIgtl(int& code)
{
    IgtlServerOptions igtlOptions;
    igtlOptions.port = m_options.igtlPort;
    igtlOptions.strays = m_options.igtlStrays;
    auto server = std::make_unique<IgtlServer>(igtlOptions);
    std::string problem;
    if (!server->start(&problem)) {
        code = giveUp(UsageError, {problem});
        return false;
    }
    note("OpenIGTLink server listening on port " + std::to_string(server->port()));
    std::lock_guard<std::mutex> lock(m_mutex);
    m_igtl = std::move(server);
    return true;
}

void TrackRun::connectOutputs(TrackedStream& stream)
{
    if (m_igtl) {
        // The stream's state reaches the clients as STATUS messages; a stream
        // that comes back by itself later announces Running the same way.
        stream->StateChange.connect(
            m_igtl.get(),
            [igtl = m_igtl.get()](Velantor::Stream::State previous, Velantor::Stream::State next) {
                if (next == Velantor::Stream::Running)
                    igtl->announce(IgtlStatusCode::Ok, "tracking");
                else if (previous == Velantor::Stream::Running)
                    igtl->announce(IgtlStatusCode::Disabled, std::string("tracking stopped: ") +
                                                                 Velantor::Stream::stateName(next));
            });
    }
    stream->dataSignal.connect(&m_queue, [this](std::shared_ptr<const Velantor::StreamData> data) {
        if (auto frame = std::dynamic_pointer_cast<const Velantor::TrackingStreamData>(data)) {
            if (m_igtl) m_igtl->publish(frame);
            if (m_recorder) m_recorder->push(frame);
            m_queue.push(std::move(frame), m_relay.errorCount());
        }
    });
    // Told on a stream thread with no lock of the stream held; the queue
    // hands it to whoever shows it.
    stream->ReconnectingChange.connect(&m_queue, [this](bool reconnecting) {
        m_queue.linkChanged(reconnecting, m_relay.errorCount());
    });
}

void TrackRun::disconnectOutputs(TrackedStream& stream)
{
    stream->dataSignal.disconnect(&m_queue);
    stream->ReconnectingChange.disconnect(&m_queue);
    if (m_igtl) stream->StateChange.disconnect(m_igtl.get());
}

bool TrackRun::open(TrackedStream& stream, int& code)
{
    const std::uint64_t errorsBeforeOpen = m_relay.errorCount();
    // No limit here: the guard ends the program when a stop does not end this.
    const auto opening = stream->openAsync();
    opening.wait();
    std::string why;
    if (requestResult(opening, why)) return true;
    // The guard no longer waits for the system: the failed open is told in full.
    deviceDone();
    disconnectOutputs(stream);
    bool signalled = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        signalled = m_signalled;
    }
    std::vector<std::string> lines;
    if (!why.empty()) lines.push_back("open failed: " + why);
    lines.push_back(signalled
                        ? std::string("stopped while the system was being opened")
                        : adviceAfterFailedOpen(m_options, m_relay.errorsSince(errorsBeforeOpen)));
    code = giveUp(OpenFailed, lines);
    return false;
}

void TrackRun::announceOpened(TrackedStream& stream)
{
    {
        // A tool the user asked for and does not get must not go unnoticed
        // among the others' poses: said now, in the table and at the end.
        std::vector<std::string> untracked = stream.untrackedTools(m_options);
        for (const std::string& line : untracked) note(line);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_untracked = std::move(untracked);
    }
    const auto volumes = stream.volumeOptions();
    if (!volumes.empty()) {
        std::string list;
        for (std::size_t i = 0; i < volumes.size(); ++i)
            list += (i ? "; " : "") + std::to_string(i) + ": " + volumes[i];
        Velantor::Log::logIf(Velantor::Log::Info, "ndi-track",
                             [&] { return "Operating volumes (--volume N): " + list; });
    }
}

// Unless a stop came during the open. Sets the deadline of the run.
bool TrackRun::start(TrackedStream& stream)
{
    bool stopped = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        stopped = m_cause != StopCause::None;
    }
    bool started = false;
    if (!stopped) {
        const auto starting = stream->startAsync();
        starting.wait();
        std::string why;
        started = requestResult(starting, why);
        if (!started) {
            note("tracking could not be started" + (why.empty() ? std::string() : ": " + why));
            std::lock_guard<std::mutex> lock(m_mutex);
            m_code = OpenFailed;
            requestStopLocked(StopCause::StartFailed, Clock::now());
        }
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_errorsBeforeTracking = m_relay.errorCount();
    m_phase = Phase::Tracking;
    if (m_options.durationSeconds > 0)
        m_deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(m_options.durationSeconds));
    return started;
}

// Until the run is stopped, then the system is stopped and closed and the
// outputs are done.
void TrackRun::track(TrackedStream& stream, bool started)
{
    std::thread writer;
    if (m_lineFormat)
        writer = std::thread([this] { writeLines(); });
    else if (started)
        writer = std::thread([this] { showTable(); });

    waitForStop();
    m_queue.endGaps();
    // The stream closes itself in its destructor, but closing here keeps the
    // order visible and its errors inside the run.
    stream->stopAsync().wait();
    stream->closeAsync().wait();
    disconnectOutputs(stream);
    if (m_igtl) {
        m_igtl->stop();
        for (const std::string& line : m_igtl->lossReports()) note("OpenIGTLink " + line);
    }
    deviceDone();
    m_queue.finish();
    if (writer.joinable()) writer.join();
}

int TrackRun::conclude(const TrackedStream& stream)
{
    // Written and closed before the summary: a recording that failed is said.
    const std::string recordProblem = m_recorder ? m_recorder->finish() : std::string();
    std::string saveProblem;
    const bool saved = m_options.saveWorkspace.empty() ||
                       stream.saveWorkspace(m_options.saveWorkspace, &saveProblem);
    claimEnd();
    std::lock_guard<std::mutex> lock(m_mutex);
    Conclusion c = concludeLocked(Leaving::None);
    // After a closed pipe the run still ends by SIGPIPE; what failed is said all the same.
    const auto failed = [&c](const std::string& line) {
        c.lines.push_back(line);
        if (c.code != kOutputClosed) c.worse(OutputFailed);
    };
    if (!recordProblem.empty()) failed(recordProblem);
    if (!saved)
        failed("cannot save the workspace: " + saveProblem);
    else if (!m_options.saveWorkspace.empty())
        c.lines.push_back("workspace saved to " + m_options.saveWorkspace);
    tell(c);
    return c.code;
}

int TrackRun::run()
{
    int code = Success;
    if (!prepare(code)) return code;

    std::string problem;
    auto made = m_host.makeStream(m_options, &problem);
    if (!made) return giveUp(OpenFailed, {problem});
    TrackedStream& stream = *made;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stream = std::move(made);
    }
    // The stream is closed before it goes; the guard no longer reaches it then.
    struct Release {
        TrackRun& run;
        ~Release()
        {
            std::unique_ptr<TrackedStream> gone;
            {
                std::lock_guard<std::mutex> lock(run.m_mutex);
                gone.swap(run.m_stream);
            }
        }
    } release{*this};

    if (!stream.configure(m_options, &problem)) return giveUp(UsageError, {problem});
    if (m_options.igtl && !listenForIgtl(code)) return code;
    connectOutputs(stream);
    if (!open(stream, code)) return code;
    announceOpened(stream);
    const bool started = start(stream);
    track(stream, started);
    return conclude(stream);
}

}  // namespace

int runTrack(const TrackOptions& o, TrackHost& host, LogRelay& relay, const sigset_t& stopSignals)
{
    TrackRun run(o, host, relay, stopSignals);
    return run.run();
}

}  // namespace ndi_track
