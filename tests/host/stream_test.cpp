// The stream life cycle as the host drives it: requests run in order on a
// host thread, hooks see the states they should, the worker paces doWork and
// never overlaps start, stop, pause or close, and failures come back through
// the requests' results.
#include <Velantor/Log.h>
#include <Velantor/Stream.h>
#include <Velantor/StreamUtils.h>
#include <Velantor/TrackingStream.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <stdlib.h>
#include <time.h>

using namespace Velantor;
using namespace std::chrono_literals;

namespace {

// A stream whose hooks record where and in which state they ran.
class TestStream : public Stream {
public:
    // The default period of 2,000,000 ns asks for a pass every 2 ms. Every state change is
    // recorded under the mutex, because the test thread reads the list while the stream is
    // running.
    explicit TestStream(std::int64_t periodNs = 2000000) : Stream("test stream"), period(periodNs)
    {
        StateChange.connect(this, [this](State from, State to) {
            std::lock_guard<std::mutex> lock(mutex);
            transitions.emplace_back(from, to);
        });
    }
    // Closes and waits here, while the derived hooks still exist. The base class alone cannot call
    // them, as the unclosed-stream test below shows.
    ~TestStream() override { closeAsync().wait(); }

    // Outcome of each hook: true, false, or throw.
    enum class Outcome { Succeed, Fail, Throw };
    // Set before the first request, so the hooks read them on the host thread.
    Outcome openOutcome = Outcome::Succeed, startOutcome = Outcome::Succeed,
            stopOutcome = Outcome::Succeed;

    bool openImpl() override { return hook("open", openOutcome); }
    bool closeImpl() override { return hook("close", Outcome::Succeed); }
    bool startImpl() override
    {
        // Raised for the length of start, so a pass running at the same time as start is counted
        // as an overlap.
        inExclusiveHook = true;
        const bool ok = hook("start", startOutcome);
        inExclusiveHook = false;
        return ok;
    }
    bool stopImpl() override
    {
        inExclusiveHook = true;
        return hook("stop", stopOutcome);  // stays set: no pass may follow a stop
    }
    bool pauseImpl() override
    {
        // Stays raised until resumeImpl, so any pass made while paused is counted as an overlap.
        inExclusiveHook = true;
        return hook("pause", Outcome::Succeed);
    }
    bool resumeImpl() override
    {
        inExclusiveHook = false;
        return hook("resume", Outcome::Succeed);
    }

    WorkResult doWork() override
    {
        // Time read from the stream's clock, the same clock the stepped-clock test moves.
        const std::int64_t now = StreamUtils::systemTimeNs();
        if (inExclusiveHook) overlaps++;
        // A pass while the stream is Closed or Open means the worker ran outside the running
        // state.
        if (currentState() == Closed || currentState() == Open) overlaps++;
        {
            std::lock_guard<std::mutex> lock(mutex);
            workerThreads.insert(std::this_thread::get_id());
            // A pass earlier than the time the previous pass asked for is counted. With a 2 ms
            // period, a pass at t asks for t + 2 ms, so a pass at t + 1.9 ms is early.
            if (requestedNext != 0 && now < requestedNext) earlyPasses++;
            requestedNext = now + period;
            passes++;
        }
        // Wakes waitForPasses after the count is raised.
        passed.notify_all();
        // After the pass has chosen its next time, before the worker waits.
        if (const std::int64_t step = clockStepAfterPass.exchange(0)) clockOffsetNs += step;
        // The throw comes after the bookkeeping, so passes that throw are still counted and still
        // notify.
        if (throwInWork) throw std::runtime_error("pass failed");
        // The second argument asks for another pass; when stopAfterOnePass is set, the first pass
        // asks for none.
        return WorkResult(requestedNext, !stopAfterOnePass, true);
    }

    // Waits (without a time assertion) until the worker made n passes in all.
    bool waitForPasses(int n)
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Gives up after 60 s and returns false, so a stalled worker fails the test instead of
        // hanging it.
        return passed.wait_for(lock, 60s, [&] { return passes >= n; });
    }
    int passCount()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return passes;
    }

    std::vector<std::string> hookNames()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return hooks;
    }

    std::int64_t period;
    // Atomics, because the test thread writes them and the worker and host threads read them while
    // running.
    std::atomic<bool> inExclusiveHook{false};
    std::atomic<bool> throwInWork{false};
    std::atomic<bool> stopAfterOnePass{false};
    std::atomic<int> overlaps{0};
    // Added to the system clock (see SteppedSystemClock) right after the next pass.
    std::atomic<std::int64_t> clockStepAfterPass{0};
    // Static because the clock lambda captures nothing and so cannot reach an instance.
    static inline std::atomic<std::int64_t> clockOffsetNs{0};

    std::mutex mutex;
    std::condition_variable passed;
    int passes = 0;
    int earlyPasses = 0;
    std::int64_t requestedNext = 0;
    std::set<std::thread::id> workerThreads;
    std::set<std::thread::id> hookThreads;
    std::vector<std::string> hooks;
    std::vector<std::pair<State, State>> transitions;

private:
    // The name and thread are recorded before the outcome is applied, so a hook that throws still
    // appears in the lists.
    bool hook(const char* name, Outcome outcome)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            hooks.push_back(name);
            hookThreads.insert(std::this_thread::get_id());
        }
        if (outcome == Outcome::Throw) throw std::runtime_error(std::string(name) + " exploded");
        return outcome == Outcome::Succeed;
    }
};

using S = Stream::State;

// The system clock as it reads, moved by TestStream::clockOffsetNs while the
// object lives.
class SteppedSystemClock {
public:
    SteppedSystemClock()
    {
        // Reset so that a step left over from an earlier test does not move this clock.
        TestStream::clockOffsetNs = 0;
        // Keeps the source that was in place, so the destructor can put it back.
        m_previous = StreamUtils::replaceSystemClock([] {
            return std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count() +
                   TestStream::clockOffsetNs.load();
        });
    }
    ~SteppedSystemClock() { StreamUtils::replaceSystemClock(m_previous); }
    // Not copyable, so the previous clock is restored exactly once.
    SteppedSystemClock(const SteppedSystemClock&) = delete;
    SteppedSystemClock& operator=(const SteppedSystemClock&) = delete;

private:
    StreamUtils::SystemClockSource m_previous = nullptr;
};

}  // namespace

TEST(Stream, FullCycleRunsHooksOnAHostThreadAndPassesOnTheWorker)
{
    TestStream s;
    EXPECT_EQ(s.currentState(), Stream::Closed);
    EXPECT_TRUE(s.openAsync().get());
    EXPECT_EQ(s.currentState(), Stream::Open);
    EXPECT_TRUE(s.isStateOneOf({2}));
    EXPECT_TRUE(s.startAsync().get());
    EXPECT_TRUE(s.isStateOneOf({3, 4}));
    ASSERT_TRUE(s.waitForPasses(5));
    EXPECT_TRUE(s.stopAsync().get());
    EXPECT_TRUE(s.closeAsync().get());
    EXPECT_TRUE(s.isStateOneOf({Stream::Closed}));

    // Locked because the worker and the host thread wrote these containers.
    std::lock_guard<std::mutex> lock(s.mutex);
    EXPECT_EQ(s.hooks, (std::vector<std::string>{"open", "start", "stop", "close"}));
    // Every hook ran on one host thread, and that thread is neither the test thread nor the
    // worker.
    ASSERT_EQ(s.hookThreads.size(), 1u);
    ASSERT_EQ(s.workerThreads.size(), 1u);
    const auto hookThread = *s.hookThreads.begin();
    const auto workerThread = *s.workerThreads.begin();
    EXPECT_NE(hookThread, std::this_thread::get_id());
    EXPECT_NE(workerThread, std::this_thread::get_id());
    EXPECT_NE(hookThread, workerThread);
    EXPECT_EQ(s.overlaps, 0) << "a pass ran beside start/stop or outside the running state";
    EXPECT_EQ(s.earlyPasses, 0) << "a pass ran before the time the previous one asked for";
    // Every request passes through its transitional state before the settled one, and stop returns
    // the stream to Open, not to Closed.
    const std::vector<std::pair<S, S>> expected = {
        {S::Closed, S::Opening},   {S::Opening, S::Open},     {S::Open, S::Starting},
        {S::Starting, S::Running}, {S::Running, S::Stopping}, {S::Stopping, S::Open},
        {S::Open, S::Closing},     {S::Closing, S::Closed}};
    EXPECT_EQ(s.transitions, expected);
}

TEST(Stream, RequestsQueuedWithoutWaitingRunInOrder)
{
    TestStream s;
    auto open = s.openAsync();
    auto start = s.startAsync();
    auto stop = s.stopAsync();
    auto close = s.closeAsync();
    // Waiting on the last request first works because requests run in order, so the earlier ones
    // have already finished.
    EXPECT_TRUE(close.get());
    EXPECT_TRUE(open.get());
    EXPECT_TRUE(start.get());
    EXPECT_TRUE(stop.get());
    EXPECT_EQ(s.hookNames(), (std::vector<std::string>{"open", "start", "stop", "close"}));
    EXPECT_EQ(s.overlaps, 0);
}

TEST(Stream, RequestsThatMeetTheWrongStateDoNothing)
{
    TestStream s;
    // Stop and close on a closed stream succeed without calling any hook; start there fails.
    EXPECT_FALSE(s.startAsync().get()) << "a closed stream cannot start";
    EXPECT_TRUE(s.stopAsync().get());
    EXPECT_TRUE(s.closeAsync().get());
    EXPECT_TRUE(s.hookNames().empty());
    ASSERT_TRUE(s.openAsync().get());
    // A second open succeeds, but openImpl still runs only once.
    EXPECT_TRUE(s.openAsync().get()) << "opening an open stream succeeds without a second openImpl";
    EXPECT_EQ(s.hookNames(), (std::vector<std::string>{"open"}));
}

TEST(Stream, FailuresAndExceptionsComeBackThroughTheResult)
{
    using O = TestStream::Outcome;
    struct Case {
        const char* what;
        O open, start;
        bool expectThrow;
        S finalState;
        std::vector<std::string> hooks;
    };
    const Case cases[] = {
        // A failed open releases what it left behind through closeImpl.
        {"open fails", O::Fail, O::Succeed, false, S::Closed, {"open", "close"}},
        {"open throws", O::Throw, O::Succeed, true, S::Closed, {"open", "close"}},
        {"start fails", O::Succeed, O::Fail, false, S::Open, {"open", "start"}},
        {"start throws", O::Succeed, O::Throw, true, S::Open, {"open", "start"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestStream s;
        s.openOutcome = c.open;
        s.startOutcome = c.start;
        auto open = s.openAsync();
        auto start = s.startAsync();
        const bool openShouldWork = c.open == O::Succeed;
        // A thrown hook exception comes back out of get(); a plain false comes back as false.
        if (openShouldWork) {
            EXPECT_TRUE(open.get());
        } else if (c.expectThrow) {
            EXPECT_THROW(open.get(), std::runtime_error);
        } else {
            EXPECT_FALSE(open.get());
        }
        if (!openShouldWork) {
            // The queued start runs after the failed open has left the stream Closed, so start
            // fails without a start hook.
            EXPECT_FALSE(start.get()) << "start after a failed open meets a closed stream";
        } else if (c.expectThrow) {
            EXPECT_THROW(start.get(), std::runtime_error);
        } else {
            EXPECT_FALSE(start.get());
        }
        EXPECT_EQ(s.currentState(), c.finalState);
        EXPECT_EQ(s.hookNames(), c.hooks);
        // No pass ran in any case, because the worker only makes passes after a successful start.
        EXPECT_TRUE(s.workerThreads.empty());
    }
}

TEST(Stream, StopThatThrowsStillEndsTheWorker)
{
    TestStream s;
    s.stopOutcome = TestStream::Outcome::Throw;
    ASSERT_TRUE(s.openAsync().get());
    ASSERT_TRUE(s.startAsync().get());
    ASSERT_TRUE(s.waitForPasses(1));
    // The exception thrown by stopImpl comes back through the future, yet the stream still settles
    // in Open.
    EXPECT_THROW(s.stopAsync().get(), std::runtime_error);
    EXPECT_EQ(s.currentState(), Stream::Open);
    // inExclusiveHook stays raised after stop, so any pass that ran after the throwing stop would
    // show here.
    EXPECT_EQ(s.overlaps, 0);
}

TEST(Stream, CloseOfARunningStreamStopsItFirst)
{
    TestStream s;
    ASSERT_TRUE(s.openAsync().get());
    ASSERT_TRUE(s.startAsync().get());
    ASSERT_TRUE(s.waitForPasses(2));
    EXPECT_TRUE(s.closeAsync().get());
    EXPECT_EQ(s.hookNames(), (std::vector<std::string>{"open", "start", "stop", "close"}));
    EXPECT_EQ(s.overlaps, 0);
}

TEST(Stream, StopDoesNotWaitForAFarAwayNextPass)
{
    // A pass asking to be called again in an hour must not hold up stop.
    TestStream s(3600LL * 1000000000LL);
    ASSERT_TRUE(s.openAsync().get());
    ASSERT_TRUE(s.startAsync().get());
    ASSERT_TRUE(s.waitForPasses(1));
    EXPECT_TRUE(s.stopAsync().get());
    std::lock_guard<std::mutex> lock(s.mutex);
    // Stop returned without waiting for the second pass, an hour away, so only the first pass ran.
    EXPECT_EQ(s.passes, 1);
}

// The system clock stepping between a pass and the worker's wait (an
// administrator, a time daemon) must not hold the passes back by the size of
// the step; the clock the streams read keeps the step.
TEST(Stream, AStepOfTheSystemClockDoesNotHoldThePassesBack)
{
    constexpr std::int64_t kHour = 3600LL * 1000000000LL;
    // Both directions are tried: a backward step puts the requested time an hour ahead of the new
    // clock, and a forward step puts it an hour behind.
    for (const std::int64_t step : {-kHour, kHour}) {
        SCOPED_TRACE(step < 0 ? "backward" : "forward");
        // A clock per iteration, restored when the iteration ends; it resets the offset on
        // creation.
        SteppedSystemClock clock;
        TestStream s;
        ASSERT_TRUE(s.openAsync().get());
        ASSERT_TRUE(s.startAsync().get());
        ASSERT_TRUE(s.waitForPasses(3));
        const std::int64_t before = StreamUtils::systemTimeNs();
        s.clockStepAfterPass = step;
        // Twenty passes with a 2 ms period are expected within the 60 s wait. A worker that waited
        // out the hour would time out here.
        EXPECT_TRUE(s.waitForPasses(s.passCount() + 20)) << "the worker stalled after the step";
        const std::int64_t after = StreamUtils::systemTimeNs();
        // The streams' clock moved by at least half an hour in the step's direction, so the step
        // is kept and not undone.
        EXPECT_GT(step < 0 ? before - after : after - before, kHour / 2);
        EXPECT_TRUE(s.stopAsync().get());
    }
}

TEST(Stream, AWorkerWaitingForItsNextPassTakesNoProcessorTime)
{
    // Passes 20 ms apart: a worker that spun even the last millisecond of
    // each wait would burn 15 ms over 15 waits; one that sleeps on the
    // kernel takes a few microseconds a wait. Only the time between passes
    // counts, so a slow pass (a sanitizer, a loaded machine) cannot fail it.
    // Spinning is opt-in; this is about the default.
    unsetenv("VELANTOR_WORKER_SPIN_US");
    class Measured : public TestStream {
    public:
        Measured() : TestStream(20000000) {}
        WorkResult doWork() override
        {
            // Processor time of the worker thread alone, not of the whole process.
            const std::int64_t start = threadCpuNs();
            {
                std::lock_guard<std::mutex> lock(mutex);
                // The time between the previous pass's end and this pass's start is what the
                // worker spent waiting. The first pass has no previous end, which is marked by -1,
                // and is skipped.
                if (passEnd >= 0) waitingCpu += start - passEnd;
            }
            WorkResult result = TestStream::doWork();
            const std::int64_t end = threadCpuNs();
            std::lock_guard<std::mutex> lock(mutex);
            passEnd = end;
            return result;
        }
        static std::int64_t threadCpuNs()
        {
            timespec t{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
            return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
        }
        std::int64_t passEnd = -1, waitingCpu = 0;
    } s;
    ASSERT_TRUE(s.openAsync().get());
    ASSERT_TRUE(s.startAsync().get());
    // Sixteen passes give at least 15 waits between them.
    ASSERT_TRUE(s.waitForPasses(16));
    EXPECT_TRUE(s.stopAsync().get());
    std::lock_guard<std::mutex> lock(s.mutex);
    // The 5 ms bound is well under the 15 ms a worker spinning for the last millisecond of each
    // wait would use.
    EXPECT_LT(s.waitingCpu, 5000000) << "ns of processor time for at least 15 waits";
}

TEST(Stream, ThrowingPassIsLoggedAndTheLoopGoesOn)
{
    LogCapture log(true);
    TestStream s(100000);
    // Every pass throws; the short 100 µs period makes the next passes come quickly.
    s.throwInWork = true;
    ASSERT_TRUE(s.openAsync().get());
    ASSERT_TRUE(s.startAsync().get());
    ASSERT_TRUE(s.waitForPasses(3));
    EXPECT_TRUE(s.stopAsync().get());
    // The exact message names the stream and carries the exception's text.
    EXPECT_GE(log.count(Log::Error, "Stream", "Stream 'test stream': doWork failed: pass failed"),
              2u);
}

TEST(Stream, AWorkResultWithoutAgainEndsThePasses)
{
    TestStream s;
    s.stopAfterOnePass = true;
    ASSERT_TRUE(s.openAsync().get());
    ASSERT_TRUE(s.startAsync().get());
    ASSERT_TRUE(s.waitForPasses(1));
    // After a pass that asks for no further pass, the state stays Running until it is stopped.
    EXPECT_EQ(s.currentState(), Stream::Running);
    EXPECT_TRUE(s.stopAsync().get());
    std::lock_guard<std::mutex> lock(s.mutex);
    EXPECT_EQ(s.passes, 1);
}

TEST(Stream, PauseHoldsTheWorkerAndResumeReleasesIt)
{
    TestStream s(200000);
    ASSERT_TRUE(s.openAsync().get());
    ASSERT_TRUE(s.startAsync().get());
    ASSERT_TRUE(s.waitForPasses(2));
    ASSERT_TRUE(s.pauseAsync().get());
    EXPECT_EQ(s.currentState(), Stream::Paused);
    // The paused state must still match this numeric state list.
    EXPECT_TRUE(s.isStateOneOf({3, 4}));
    const int before = s.passCount();
    ASSERT_TRUE(s.resumeAsync().get());
    ASSERT_TRUE(s.waitForPasses(before + 2));
    EXPECT_TRUE(s.closeAsync().get());
    // pauseImpl raises inExclusiveHook and resumeImpl lowers it, so a pass while paused would be
    // counted here.
    EXPECT_EQ(s.overlaps, 0) << "a pass ran while the stream was paused";
}

TEST(Stream, DestroyingARunningStreamClosesItThroughTheHost)
{
    std::vector<std::string> hooks;
    {
        auto s = std::make_unique<TestStream>(100000);
        ASSERT_TRUE(s->openAsync().get());
        ASSERT_TRUE(s->startAsync().get());
        ASSERT_TRUE(s->waitForPasses(2));
        // An open request is left pending, with no wait on its future, while destruction begins.
        s->openAsync();  // still queued when destruction begins
        TestStream* raw = s.get();
        // A connection with no owner is still in place when the stream is destroyed.
        raw->dataSignal.connect(nullptr, [](const std::shared_ptr<const StreamData>&) {});
        s.reset();
    }
    // Passing means destruction finished, with no crash or hang, despite the running worker, the
    // pending request and the live connection.
    SUCCEED();
}

TEST(Stream, DestroyingAStreamItsOwnerDidNotCloseIsReported)
{
    // The derived part should have closed in its destructor; the base cannot
    // call its hooks any more, so it only ends its threads and says so.
    class Bare : public Stream {
    public:
        Bare() : Stream("bare") {}
        bool openImpl() override { return true; }
        bool closeImpl() override { return true; }
        bool startImpl() override { return true; }
        bool stopImpl() override { return true; }
        WorkResult doWork() override { return WorkResult(StreamUtils::systemTimeNs() + 1000000); }
    };
    LogCapture log(true);
    auto s = std::make_unique<Bare>();
    ASSERT_TRUE(s->openAsync().get());
    s.reset();
    // Exactly one message, naming the stream and the state it was left in.
    EXPECT_EQ(log.messages("Stream"),
              (std::vector<std::string>{
                  "Stream 'bare' destroyed in state Open without being closed; its worker is "
                  "ended without closing the device"}));
}

TEST(TrackingStream, FramesCarryTheNameAndRegistryChangesAreAnnounced)
{
    class Tracking : public TrackingStream {
    public:
        Tracking() : TrackingStream("tracker") {}
        ~Tracking() override { closeAsync().wait(); }
        bool openImpl() override { return true; }
        bool closeImpl() override { return true; }
        bool startImpl() override { return true; }
        bool stopImpl() override { return true; }
        WorkResult doWork() override
        {
            dataSignal.emitSignal(createTrackingStreamData());
            return WorkResult(StreamUtils::systemTimeNs() + 1000000);
        }
    } t;
    std::vector<unsigned> announced;
    t.instrumentsChanged.connect(
        nullptr, [&](Flags<InstrumentModification> f) { announced.push_back(f.toInt()); });
    // An empty set of flags announces nothing; the combined flags make one announcement carrying
    // their integer value.
    t.emitSignals({});
    t.emitSignals(InstrumentModification::InstrumentList | InstrumentModification::MainInstrument);
    EXPECT_EQ(announced, (std::vector<unsigned>{6}));

    std::mutex m;
    std::condition_variable cv;
    std::shared_ptr<const StreamData> frame;
    t.dataSignal.connect(&t, [&](const std::shared_ptr<const StreamData>& d) {
        std::lock_guard<std::mutex> lock(m);
        // Keeps only the first frame, since the worker goes on emitting until stop.
        if (!frame) frame = d;
        cv.notify_all();
    });
    ASSERT_TRUE(t.openAsync().get());
    ASSERT_TRUE(t.startAsync().get());
    {
        std::unique_lock<std::mutex> lock(m);
        ASSERT_TRUE(cv.wait_for(lock, 60s, [&] { return frame != nullptr; }));
    }
    EXPECT_TRUE(t.stopAsync().get());
    // The frame built by createTrackingStreamData is a TrackingStreamData carrying the stream's
    // name, a non-zero timestamp and, with nothing registered, no instruments.
    auto tracking = std::dynamic_pointer_cast<const TrackingStreamData>(frame);
    ASSERT_TRUE(tracking);
    EXPECT_EQ(tracking->name(), "tracker");
    EXPECT_GT(tracking->timestamp, 0u);
    EXPECT_TRUE(tracking->instruments.empty());
}
