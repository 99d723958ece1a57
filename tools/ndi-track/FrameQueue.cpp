/*
 * Frames come in through push on the stream's thread and connection changes through linkChanged;
 * both update the count, the latest frame and the gap record under one mutex, and with keepAll
 * they also append to a deque that the writer thread empties with take. take blocks until
 * something is queued or finish has been called, then hands over the whole deque at once. The
 * writer reports back through written, so unwritten is the frames pushed minus those written.
 * stopKeeping ends queueing once the output is gone, while the count and the latest frame keep
 * going for the summary.
 */
#include "FrameQueue.h"

#include <Velantor/StreamUtils.h>
#include <Velantor/TrackingInstrumentFiducialsData.h>

#include <cstdlib>
#include <string>

namespace ndi_track {

std::size_t queueByteLimit()
{
    const char* text = std::getenv("NDI_TRACK_QUEUE_BYTES");
    // An unset or empty variable gives the default cap.
    if (text == nullptr || *text == '\0') return kQueueBytes;
    char* end = nullptr;
    const unsigned long long bytes = std::strtoull(text, &end, 10);
    // A value with any trailing character, such as "64k", or zero falls back to kQueueBytes;
    // "1048576" gives a cap of 1 MiB.
    return *end == '\0' && bytes > 0 ? static_cast<std::size_t>(bytes) : kQueueBytes;
}

std::size_t frameBytes(const Velantor::TrackingStreamData& data)
{
    // A rough allowance for the allocator's bookkeeping on each heap block; each string counts its
    // capacity plus one block.
    constexpr std::size_t kPerBlock = 32;
    const auto text = [](const std::string& s) { return s.capacity() + kPerBlock; };
    std::size_t bytes = sizeof data + kPerBlock + text(data.mainInstrumentId);
    // Capacity rather than size, since reserved but unused slots take memory too.
    bytes += data.instruments.capacity() * sizeof(Velantor::TrackingInstrument) + kPerBlock;
    for (const auto& i : data.instruments)
        bytes += text(i.id.ID()) + text(i.id.modelNumber()) + text(i.id.name());
    if (const auto* fiducials =
            data.components().get<Velantor::TrackingInstrumentFiducialsData>()) {
        // The fiducials record plus its two vectors, each counted by capacity.
        bytes += sizeof *fiducials + 3 * kPerBlock +
                 fiducials->positions.capacity() * sizeof(Eigen::Vector3d) +
                 fiducials->keys.capacity() * sizeof(std::uint64_t);
    }
    return bytes;
}

void FrameQueue::push(std::shared_ptr<const Velantor::TrackingStreamData> data,
                      std::uint64_t errors)
{
    const auto now = Clock::now();
    // Measured before the lock so that the writer is not held up; in table mode nothing is queued,
    // so nothing is measured.
    const std::size_t bytes = m_keepAll ? frameBytes(*data) : 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The first frame starts the span that span() reports.
        if (m_count == 0) m_first = now;
        m_last = now;
        // The gap record sees every frame, queued or not, together with the errors logged so far.
        m_gaps.frame(now, errors);
        Frame frame{++m_count, std::move(data)};
        // Kept even when the frame is then left out of the queue, so the table and the summary
        // still see it.
        m_latest = frame;
        // Returns without notifying, since the writer has nothing new to take.
        if (!m_keepAll || !m_keeping) return;
        // One frame always fits, so a cap below a frame's size still lets the
        // run write something. A frame left out is counted by unwritten().
        if (!m_frames.empty() && m_bytes + bytes > m_byteLimit) return;
        m_bytes += bytes;
        m_frames.push_back(Queued{std::move(frame), std::nullopt});
    }
    m_changed.notify_all();
}

void FrameQueue::linkChanged(bool reconnecting, std::uint64_t errors)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The event is stamped in system milliseconds and placed after the m_count frames seen so
        // far.
        std::optional<LinkEvent> event = m_gaps.change(
            reconnecting, Clock::now(),
            static_cast<std::int64_t>(Velantor::StreamUtils::systemTimeNs() / 1000000), m_count,
            errors);
        // Events skip the byte cap: an event is appended even when frames are being dropped.
        if (!event || !m_keepAll || !m_keeping) return;
        // An empty Frame carrying an event marks a connection line for the writer.
        m_frames.push_back(Queued{Frame{}, event});
    }
    m_changed.notify_all();
}

LinkGaps FrameQueue::endGaps()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Closes any gap still open at this moment, so its length counts.
    m_gaps.end(Clock::now());
    return m_gaps;
}

LinkGaps FrameQueue::gaps() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_gaps;
}

std::deque<Queued> FrameQueue::take(bool& finished)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate guards against spurious wakeups.
    m_changed.wait(lock, [&] { return !m_frames.empty() || m_finished; });
    // The last batch comes with finished false, so the caller takes once more, gets an empty deque
    // and finished true.
    finished = m_finished && m_frames.empty();
    std::deque<Queued> out;
    out.swap(m_frames);
    // The cap applies only to what waits: once everything is handed over, the count starts again
    // from zero.
    m_bytes = 0;
    return out;
}

bool FrameQueue::waitFinished(Clock::time_point until)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // True as soon as finish is called; false when `until` passes first.
    return m_changed.wait_until(lock, until, [&] { return m_finished; });
}

void FrameQueue::finish()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_finished = true;
    }
    m_changed.notify_all();
}

void FrameQueue::stopKeeping()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_keeping = false;
    // Frames still queued are freed; they stay counted by unwritten().
    m_frames.clear();
    m_bytes = 0;
}

void FrameQueue::written(std::uint64_t frames)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_written += frames;
}

Frame FrameQueue::latest() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_latest;
}

std::uint64_t FrameQueue::count() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_count;
}

std::uint64_t FrameQueue::unwritten() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Table mode writes no lines, so nothing is unwritten there; 1000 pushed and 940 written give
    // 60 dropped or still queued.
    return m_keepAll ? m_count - m_written : 0;
}

double FrameQueue::span() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Zero until a second frame has come.
    return std::chrono::duration<double>(m_last - m_first).count();
}

}  // namespace ndi_track
