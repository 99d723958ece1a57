/*
 * Keeps, under one mutex, how the stream's latest open or start ended and when reconnecting began.
 * These are written from the stream's signal callbacks and returned by copy to the reader.
 */
#include "StreamHistory.h"

namespace workbench {

StreamHistory::StreamHistory(Velantor::Stream& stream) : m_stream(stream)
{
    using S = Velantor::Stream;
    m_stream.StateChange.connect(this, [this](S::State from, S::State to) {
        // A failed open goes on to close and a failed start back to Open:
        // the transitions say how a request ended, whoever made it.
        Ended ended = Ended::Nothing;
        // Only transitions out of Opening or Starting are recorded; any other change leaves the
        // record as it is.
        if (from == S::Opening) ended = to == S::Open ? Ended::Opened : Ended::OpenFailed;
        if (from == S::Starting) ended = to == S::Running ? Ended::Started : Ended::StartFailed;
        if (ended == Ended::Nothing) return;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_latest.ended = ended;
        ++(from == S::Opening ? m_latest.opens : m_latest.starts);
    });
    m_stream.ReconnectingChange.connect(this, [this](bool reconnecting) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A repeated true keeps the first time, so the time spent reconnecting does not restart.
        if (!reconnecting)
            m_reconnectingSince.reset();
        else if (!m_reconnectingSince)
            m_reconnectingSince = std::chrono::steady_clock::now();
    });
}

StreamHistory::~StreamHistory()
{
    m_stream.ReconnectingChange.disconnect(this);
    m_stream.StateChange.disconnect(this);
}

StreamHistory::Latest StreamHistory::latest() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_latest;
}

std::optional<std::chrono::steady_clock::time_point> StreamHistory::reconnectingSince() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_reconnectingSince;
}

}  // namespace workbench
