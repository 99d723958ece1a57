#pragma once
// Frames arrive on the stream's worker thread and are written by a thread of
// their own, so a slow terminal or pipe never holds up tracking or stopping.
// The connection's changes come on a stream thread too and take their place
// among the frames.
#include "FramePrinter.h"
#include "LinkGaps.h"

#include <Velantor/TrackingStreamData.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace ndi_track {

// Frames held for an output that does not keep up: a stalled pipe or terminal
// must not take the computer's memory (a frame of 24 tools holds about 8 kB).
constexpr std::size_t kQueueBytes = std::size_t{32} << 20;

// kQueueBytes, or NDI_TRACK_QUEUE_BYTES when it holds a positive number, so
// that a test of the program reaches the cap within a second of stalling the
// output.
std::size_t queueByteLimit();

// What a frame holds in memory, near enough: its records and every block they
// allocate, each with the allocator's bookkeeping.
std::size_t frameBytes(const Velantor::TrackingStreamData& data);

// What the line output writes next: a frame, or a change of the connection.
struct Queued {
    Frame frame;
    std::optional<LinkEvent> event;
};

class FrameQueue {
public:
    using Clock = std::chrono::steady_clock;

    // keepAll: every frame is queued for a line output (up to byteLimit);
    // otherwise only the latest is kept, for the table.
    FrameQueue(bool keepAll, std::size_t byteLimit) : m_keepAll(keepAll), m_byteLimit(byteLimit) {}

    // errors: the errors logged by the time the frame came.
    void push(std::shared_ptr<const Velantor::TrackingStreamData> data, std::uint64_t errors);
    // The stream lost its system (true) or has it back (false). A line for
    // it is never dropped: it is what tells a reader why poses stopped.
    void linkChanged(bool reconnecting, std::uint64_t errors);
    // The run ends: what the stream says of its connection from now on is
    // about the stop, not about the system.
    LinkGaps endGaps();
    LinkGaps gaps() const;

    // Waits until frames are queued or no more will come; hands them over.
    // finished: nothing was left and no more will come.
    std::deque<Queued> take(bool& finished);
    // True when no more frames will come; waits for that until `until`.
    bool waitFinished(Clock::time_point until);
    void finish();
    // The output is gone: nothing more is kept for it.
    void stopKeeping();
    // The output wrote that many of the frames taken.
    void written(std::uint64_t frames);

    Frame latest() const;
    std::uint64_t count() const;
    // Line output: frames that never reached it, dropped or still queued.
    std::uint64_t unwritten() const;
    // Seconds from the first frame to the last.
    double span() const;

private:
    const bool m_keepAll;
    const std::size_t m_byteLimit;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Queued> m_frames;
    std::size_t m_bytes = 0;
    bool m_keeping = true;
    bool m_finished = false;
    Frame m_latest;
    std::uint64_t m_count = 0;
    std::uint64_t m_written = 0;
    Clock::time_point m_first{}, m_last{};
    LinkGaps m_gaps;
};

}  // namespace ndi_track
