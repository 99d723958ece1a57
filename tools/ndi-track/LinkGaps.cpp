#include "LinkGaps.h"

#include <algorithm>

namespace ndi_track {

namespace {

double seconds(LinkGaps::Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

void LinkGaps::frame(Clock::time_point at, std::uint64_t errors)
{
    // The first frame after the stream said it was back: only now is the
    // system known to be back, and the gap counted as one it came back from.
    if (m_backPending) {
        m_backPending = false;
        ++m_recovered;
        m_recoveredSeconds += m_pendingGapSeconds;
        m_gapErrors += m_errorsAtBack - std::min(m_errorsAtBack, m_errorsAtGap);
    }
    m_anyFrame = true;
    m_lastFrameAt = at;
    m_errorsAtLastFrame = errors;
}

std::optional<LinkEvent> LinkGaps::change(bool reconnecting, Clock::time_point now,
                                          std::int64_t systemMs, std::uint64_t frames,
                                          std::uint64_t errors)
{
    if (m_ended || reconnecting == m_open) return std::nullopt;
    LinkEvent event;
    event.reconnecting = reconnecting;
    event.afterFrame = frames;
    event.timestampMs = systemMs;
    m_open = reconnecting;
    if (reconnecting) {
        // Lost again before a frame came: the system never was back, and the
        // gap goes on from where it began.
        if (m_backPending) {
            m_backPending = false;
            return event;
        }
        // The loss began with the last frame, or at the start when none came.
        m_gapFrom = m_anyFrame ? m_lastFrameAt : now;
        // The failed passes that led here logged their errors after it.
        m_errorsAtGap = m_anyFrame ? m_errorsAtLastFrame : 0;
        return event;
    }
    event.gapSeconds = seconds(now - m_gapFrom);
    m_errorsAtBack = errors;
    m_pendingGapSeconds = event.gapSeconds;
    m_backPending = true;
    return event;
}

void LinkGaps::end(Clock::time_point now)
{
    if (m_ended) return;
    m_ended = true;
    // Said to be back, but no frame came after: as unreachable as a gap
    // still open.
    if (m_backPending) m_open = true;
    if (m_open) m_unreachableSeconds = seconds(now - m_gapFrom);
}

double LinkGaps::openSeconds(Clock::time_point now) const
{
    return m_open ? seconds(now - m_gapFrom) : 0.0;
}

}  // namespace ndi_track
