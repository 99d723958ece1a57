// The trace hook against the simulator over loopback TCP: what it is handed
// (every transfer, in order, as the bytes crossed the line, a late reply
// included) and when (after the command, on a thread that holds none of the
// connection's locks).
#include <ndisim/Simulator.h>

#include <ndi/protocol.h>

#include <gtest/gtest.h>

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace ndisim;
using namespace std::chrono_literals;

struct Transfer {
    int direction = 0;
    long long microseconds = 0;
    std::string bytes;
    std::thread::id thread;
    bool linesFree = true;  // the connection's mutexes were free during the call
};

struct Trace {
    NdiConnection* h = nullptr;
    std::mutex lock;
    std::vector<Transfer> transfers;
    std::atomic<int> calls{0};
    std::atomic<bool> inCall{false};
    std::atomic<bool> overlapped{false};

    // Whether this thread could take the mutex: another thread holds the
    // connection's mutexes only for a moment, while a mutex this thread held
    // would never come free (a normal mutex's timed lock then times out).
    static bool isFree(NdiMutex mutex)
    {
        if (mutex == nullptr) return true;
        timespec deadline{};
        clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_sec += 2;
        if (pthread_mutex_timedlock(mutex, &deadline) != 0) return false;
        pthread_mutex_unlock(mutex);
        return true;
    }

    static void hook(int direction, long long microseconds, const char* bytes, int count,
                     void* data)
    {
        auto* self = static_cast<Trace*>(data);
        if (self->inCall.exchange(true)) self->overlapped = true;
        Transfer t{direction, microseconds, std::string(bytes, static_cast<std::size_t>(count)),
                   std::this_thread::get_id(),
                   isFree(self->h->PollMutex) && isFree(self->h->ResultMutex)};
        {
            std::lock_guard<std::mutex> guard(self->lock);
            self->transfers.push_back(t);
        }
        ++self->calls;
        self->inCall = false;
    }

    std::vector<Transfer> taken()
    {
        std::lock_guard<std::mutex> guard(lock);
        return transfers;
    }
};

struct Camera {
    explicit Camera(Faults faults = {})
    {
        Scenario scenario = defaultScenario(Family::Aurora);
        scenario.frameRate = 250;
        scenario.faults = faults;
        sim = Simulator::tcp(scenario, "127.0.0.1", 0);
        h = ndiOpenNetwork("127.0.0.1", sim->tcpPort());
    }
    ~Camera()
    {
        if (h != nullptr) ndiCloseNetwork(h);
    }
    std::unique_ptr<Simulator> sim;
    NdiConnection* h = nullptr;
};

std::string sentOf(NdiConnection* h) { return h->CommandBuffer; }

TEST(TraceHook, EachTransferArrivesAfterItsCommandInOrderAsTheBytesCrossedTheLine)
{
    CommandFault lateVer;
    lateVer.command = "VER";
    lateVer.lateMs = 700;
    Faults faults;
    faults.commands.push_back(lateVer);
    Camera camera(faults);
    ASSERT_NE(camera.h, nullptr);
    NdiConnection* h = camera.h;
    ndiTimeoutSocket(h, 300);
    Trace trace;
    trace.h = h;
    ASSERT_EQ(ndiSetTraceCallback(h, &Trace::hook, &trace), 1);

    ndiCommand(h, "INIT:");
    ASSERT_EQ(ndiGetError(h), 0);
    const std::string init = sentOf(h);
    const std::string initReply = h->ReplyBuffer;
    EXPECT_EQ(trace.calls.load(), 2) << "delivered before the command returns";

    ndiCommand(h, "VER:4");  // its reply comes after the time-out
    EXPECT_EQ(ndiGetError(h), NDI_ERR_TIMEOUT);
    const std::string ver4 = sentOf(h);
    std::this_thread::sleep_for(800ms);
    ndiCommand(h, "VER:5");  // the late reply is read off first
    EXPECT_EQ(ndiGetError(h), 0);
    const std::string ver5 = sentOf(h);
    const std::string ver5Reply = h->ReplyBuffer;

    const std::vector<Transfer> t = trace.taken();
    ASSERT_EQ(t.size(), 6u);
    const std::vector<std::pair<int, std::string>> expected = {
        {NDI_TRACE_SENT, init}, {NDI_TRACE_RECEIVED, initReply},
        {NDI_TRACE_SENT, ver4}, {NDI_TRACE_RECEIVED, t[3].bytes},
        {NDI_TRACE_SENT, ver5}, {NDI_TRACE_RECEIVED, ver5Reply}};
    for (std::size_t k = 0; k < t.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(t[k].direction, expected[k].first);
        EXPECT_EQ(t[k].bytes, expected[k].second);
        EXPECT_EQ(t[k].thread, std::this_thread::get_id());
        if (k > 0) {
            EXPECT_GE(t[k].microseconds, t[k - 1].microseconds);
        }
    }
    // The late reply: the whole of it, read off the line before VER:5 went out.
    EXPECT_EQ(t[3].bytes.back(), '\r');
    EXPECT_EQ(t[3].bytes.size(), ver5Reply.size()) << t[3].bytes;  // a VER reply as well
    EXPECT_GE(t[3].microseconds - t[2].microseconds, 600000);

    // No hook, nothing more.
    ASSERT_EQ(ndiSetTraceCallback(h, nullptr, nullptr), 1);
    ndiCommand(h, "VER:4");
    EXPECT_EQ(trace.calls.load(), 6);
}

TEST(TraceHook, TheBackgroundThreadsExchangesArriveOnItWithNoLockHeld)
{
    Camera camera;
    ASSERT_NE(camera.h, nullptr);
    NdiConnection* h = camera.h;
    ndiTimeoutSocket(h, 2000);
    ndiCommand(h, "INIT:");
    ndiCommand(h, "PHSR:%02X", 0);
    std::vector<int> handles;
    for (int i = 0; i < ndiGetPHSRNumberOfHandles(h); ++i)
        handles.push_back(ndiGetPHSRHandle(h, i));
    for (int ph : handles) {
        ndiCommand(h, "PINIT:%02X", ph);
        ndiCommand(h, "PENA:%02X%c", ph, 'D');
    }
    Trace trace;
    trace.h = h;
    ASSERT_EQ(ndiSetTraceCallback(h, &Trace::hook, &trace), 1);
    ndiCommand(h, "VER:0");
    ASSERT_EQ(ndiGetError(h), 0);
    ASSERT_EQ(trace.taken().size(), 2u);

    // Thread mode: the background thread's exchanges reach the hook on that
    // thread, between exchanges, with every mutex of the connection free.
    ndiSetThreadMode(h, 1);
    ndiCommand(h, "TSTART:");
    ndiCommand(h, "BX:0801");
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    auto fromThread = [&] {
        int n = 0;
        for (const Transfer& t : trace.taken())
            if (t.thread != std::this_thread::get_id()) ++n;
        return n;
    };
    while (fromThread() < 20 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ndiSetThreadMode(h, 0);
    EXPECT_GE(fromThread(), 20);
    for (const Transfer& t : trace.taken()) {
        EXPECT_TRUE(t.linesFree);
        if (t.thread != std::this_thread::get_id() && t.direction == NDI_TRACE_SENT) {
            EXPECT_EQ(t.bytes.rfind("BX:0801", 0), 0u) << t.bytes;
        }
    }
    EXPECT_FALSE(trace.overlapped.load());
}

}  // namespace
