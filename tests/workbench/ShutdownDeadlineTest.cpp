// Ending the workbench with several streams: each is asked to close at once,
// and every one that has not closed after the grace period has its pending
// replies made to fail at the same moment, so that a stream that hangs for
// good takes no time from the others.
#include "ShutdownDeadline.h"
#include "StreamSession.h"

#include <Velantor/Algorithm.h>
#include <Velantor/TrackingStream.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace workbench;

namespace {

enum class Closes { Promptly, WhenCancelled, AfterTheNextIsCancelled, Never };

// What the streams of a case wait on: their own cancellation, the next
// stream's, or the test letting them go.
struct Board {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<bool> cancelled;
    bool letGo = false;
};

// Its close waits as a device's would: for nothing, for its replies to be
// made to fail (its own or, as when two systems share a line, the next
// stream's), or until the test lets it go.
class ClosingStream : public Velantor::TrackingStream {
public:
    ClosingStream(Board& board, std::size_t index, Closes closes)
        : TrackingStream("closing"), m_board(board), m_index(index), m_closes(closes)
    {
    }
    ~ClosingStream() override { closeAsync().wait(); }
    void cancelPendingReplies() override
    {
        std::lock_guard<std::mutex> lock(m_board.mutex);
        m_board.cancelled[m_index] = true;
        m_board.changed.notify_all();
    }

    bool openImpl() override { return true; }
    bool closeImpl() override
    {
        std::unique_lock<std::mutex> lock(m_board.mutex);
        m_board.changed.wait(lock, [&] {
            switch (m_closes) {
            case Closes::Promptly: return true;
            case Closes::WhenCancelled: return m_board.letGo || m_board.cancelled[m_index];
            case Closes::AfterTheNextIsCancelled:
                return m_board.letGo || m_board.cancelled[m_index + 1];
            case Closes::Never: break;
            }
            return m_board.letGo;
        });
        return true;
    }
    bool startImpl() override { return true; }
    bool stopImpl() override { return true; }
    WorkResult doWork() override { return WorkResult(0, false); }

private:
    Board& m_board;
    const std::size_t m_index;
    const Closes m_closes;
};

class ClosingAlgorithm : public Velantor::StreamIoAlgorithm {
public:
    ClosingAlgorithm(Board& board, std::size_t index, Closes closes)
        : m_board(board), m_index(index), m_closes(closes)
    {
    }
    ~ClosingAlgorithm() override
    {
        if (!outputTaken()) delete m_stream;
    }
    void compute() override
    {
        if (m_stream == nullptr) m_stream = new ClosingStream(m_board, m_index, m_closes);
    }
    Velantor::Stream* stream() const override { return m_stream; }
    void resetStream() override { resetOutputTaken(); }

private:
    Board& m_board;
    const std::size_t m_index;
    const Closes m_closes;
    ClosingStream* m_stream = nullptr;
};

std::unique_ptr<StreamSession> openSession(Board& board, std::size_t index, Closes closes)
{
    std::string error;
    auto session =
        StreamSession::make(std::make_unique<ClosingAlgorithm>(board, index, closes),
                            Velantor::Properties(), Velantor::Properties(), true, false, &error);
    if (!session) {
        ADD_FAILURE() << error;
        return nullptr;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (session->openResult() == StreamSession::Request::Pending &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(session->openResult(), StreamSession::Request::Succeeded);
    return session;
}

}  // namespace

TEST(ShutdownDeadline, EveryStreamGetsTheSameGraceAndLimitWhateverTheOthersDo)
{
    struct Case {
        const char* name;
        std::vector<Closes> streams;
        bool allClosed;
    };
    const Case cases[] = {
        {"all close", {Closes::Promptly, Closes::Promptly}, true},
        {"all close once their replies fail", {Closes::WhenCancelled, Closes::WhenCancelled}, true},
        // The first is still waited for when the second is cancelled: the
        // grace period ends for both at once, not one after the other.
        {"one held up until the next is cancelled",
         {Closes::AfterTheNextIsCancelled, Closes::WhenCancelled},
         true},
        {"one hangs for good", {Closes::Never, Closes::WhenCancelled, Closes::Promptly}, false},
    };
    // A limit far beyond what a cancelled close takes on a loaded machine; a
    // stream that hangs for good holds the test that long.
    const ShutdownTimes times{std::chrono::milliseconds(20), std::chrono::seconds(3)};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Board board;
        board.cancelled.assign(c.streams.size() + 1, false);
        std::vector<std::unique_ptr<StreamSession>> sessions;
        std::vector<StreamSession*> raw;
        for (std::size_t i = 0; i < c.streams.size(); ++i) {
            sessions.push_back(openSession(board, i, c.streams[i]));
            ASSERT_TRUE(sessions.back());
            raw.push_back(sessions.back().get());
        }
        EXPECT_EQ(closeWithinDeadline(raw, times), c.allClosed);
        {
            std::lock_guard<std::mutex> lock(board.mutex);
            board.letGo = true;
            board.changed.notify_all();
        }
    }
}
