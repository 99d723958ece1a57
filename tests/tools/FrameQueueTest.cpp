// The queue between the stream's thread and ndi-track's output: bounded by
// the memory its frames take, never losing a change of the connection, and
// handing over what is left before it says the run is over.
#include "FrameQueue.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using ndi_track::frameBytes;
using ndi_track::FrameQueue;
using ndi_track::Queued;

namespace {

// The cap cases size their limits in multiples of the frameBytes of a four-tool frame built here.
std::shared_ptr<const Velantor::TrackingStreamData> frameOfTools(int tools)
{
    auto data = std::make_shared<Velantor::TrackingStreamData>();
    for (int i = 0; i < tools; ++i)
        data->instruments.emplace_back(Velantor::TrackerID("tool-" + std::to_string(i)));
    return data;
}

// Frame numbers, 0 for a change of the connection.
std::vector<std::uint64_t> numbers(const std::deque<Queued>& queued)
{
    std::vector<std::uint64_t> out;
    // A connection change carries an event and shows as 0, so {1, 0, 0} reads as frame 1 followed
    // by two changes.
    for (const Queued& q : queued) out.push_back(q.event ? 0 : q.frame.number);
    return out;
}

std::deque<Queued> takeNow(FrameQueue& queue)
{
    bool finished = false;
    return queue.take(finished);
}

}  // namespace

TEST(FrameQueue, HoldsFramesUpToItsByteCapAndCountsTheRestAsUnwritten)
{
    const std::size_t frame = frameBytes(*frameOfTools(4));
    struct Case {
        const char* name;
        std::size_t limit;
        std::vector<std::uint64_t> kept;
    };
    // "Just short of three" is one byte under three frames, so the third does not fit and only
    // frames 1 and 2 are held.
    const Case cases[] = {
        {"room for all", frame * 10, {1, 2, 3, 4, 5, 6}},
        {"room for three", frame * 3, {1, 2, 3}},
        {"just short of three", frame * 3 - 1, {1, 2}},
        // A cap below one frame still lets the run write something.
        {"below one frame", 1, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameQueue queue(true, c.limit);
        // Frames are numbered from 1 in push order whether or not they are held, which is why the
        // next push below is 7.
        for (int i = 0; i < 6; ++i) queue.push(frameOfTools(4), 0);
        const std::deque<Queued> taken = takeNow(queue);
        EXPECT_EQ(numbers(taken), c.kept);
        // count() includes every pushed frame, held or dropped, so it is 6 in each case.
        EXPECT_EQ(queue.count(), 6u);
        queue.written(taken.size());
        // For example, with room for three: 6 pushed minus 3 written leaves 3 unwritten.
        EXPECT_EQ(queue.unwritten(), 6u - c.kept.size());
        // Taken frames free their room: the next ones are held again.
        queue.push(frameOfTools(4), 0);
        EXPECT_EQ(numbers(takeNow(queue)), std::vector<std::uint64_t>{7});
    }
}

TEST(FrameQueue, AChangeOfTheConnectionIsQueuedEvenWhenTheFramesAreNot)
{
    FrameQueue queue(true, 1);
    queue.push(frameOfTools(2), 0);
    queue.push(frameOfTools(2), 0);  // over the cap
    queue.linkChanged(true, 0);
    queue.linkChanged(false, 0);
    const std::deque<Queued> taken = takeNow(queue);
    ASSERT_EQ(numbers(taken), (std::vector<std::uint64_t>{1, 0, 0}));
    EXPECT_TRUE(taken[1].event->reconnecting);
    // afterFrame is 2, the frame pushed last, even though that frame was dropped for the cap.
    EXPECT_EQ(taken[1].event->afterFrame, 2u);
    EXPECT_FALSE(taken[2].event->reconnecting);
}

TEST(FrameQueue, TheTableKeepsOnlyTheLatestFrameAndLosesNone)
{
    // With false as the first argument nothing is handed over; the test expects only the latest
    // frame and the gap state to be kept.
    FrameQueue queue(false, 1);
    for (int tools = 1; tools <= 5; ++tools) queue.push(frameOfTools(tools), 0);
    queue.linkChanged(true, 0);
    queue.finish();
    bool finished = false;
    EXPECT_TRUE(queue.take(finished).empty());
    EXPECT_TRUE(finished);
    EXPECT_EQ(queue.latest().number, 5u);
    ASSERT_TRUE(queue.latest().data);
    EXPECT_EQ(queue.latest().data->instruments.size(), 5u);
    EXPECT_EQ(queue.unwritten(), 0u);
    EXPECT_TRUE(queue.gaps().reconnecting());
}

TEST(FrameQueue, FramesLeftAtTheEndAreHandedOverBeforeTheEndIsSaid)
{
    FrameQueue queue(true, std::size_t{1} << 20);
    queue.push(frameOfTools(1), 0);
    queue.push(frameOfTools(1), 0);
    queue.finish();
    // The writer must write these before it stops.
    bool finished = true;
    EXPECT_EQ(queue.take(finished).size(), 2u);
    // finished stays false while frames are still being handed over after finish(); only the
    // following empty take reports the end.
    EXPECT_FALSE(finished);
    EXPECT_TRUE(queue.take(finished).empty());
    EXPECT_TRUE(finished);
    // A deadline of now is enough, because the end has already been taken.
    EXPECT_TRUE(queue.waitFinished(FrameQueue::Clock::now()));
}

TEST(FrameQueue, AnOutputThatIsGoneGetsNothingMoreAndItsFramesCountAsUnwritten)
{
    FrameQueue queue(true, std::size_t{1} << 20);
    queue.push(frameOfTools(1), 0);
    // After stopKeeping, nothing more is handed over, and the frames pushed before and after it
    // both count as unwritten, giving 2.
    queue.stopKeeping();
    queue.push(frameOfTools(1), 0);
    queue.linkChanged(true, 0);
    queue.finish();
    bool finished = false;
    EXPECT_TRUE(queue.take(finished).empty());
    EXPECT_TRUE(finished);
    EXPECT_EQ(queue.unwritten(), 2u);
}

TEST(FrameQueue, TheByteCapComesFromTheEnvironmentOnlyAsAPositiveNumber)
{
    struct Case {
        const char* value;
        std::size_t limit;
    };
    // An empty value, zero and a value with a unit suffix all fall back to kQueueBytes.
    const Case cases[] = {
        {"4096", 4096},
        {"", ndi_track::kQueueBytes},
        {"0", ndi_track::kQueueBytes},
        {"12k", ndi_track::kQueueBytes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        ::setenv("NDI_TRACK_QUEUE_BYTES", c.value, 1);
        EXPECT_EQ(ndi_track::queueByteLimit(), c.limit);
    }
    ::unsetenv("NDI_TRACK_QUEUE_BYTES");
    EXPECT_EQ(ndi_track::queueByteLimit(), ndi_track::kQueueBytes);
}
