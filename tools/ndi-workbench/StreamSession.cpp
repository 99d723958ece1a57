#include "StreamSession.h"

#include <Velantor/StreamHandOver.h>

#include <exception>
#include <utility>
#include <variant>

namespace workbench {

std::unique_ptr<StreamSession> StreamSession::make(std::unique_ptr<Velantor::Algorithm> algorithm,
                                                   Velantor::Properties settings,
                                                   const Velantor::Properties& overrides,
                                                   bool openNow, bool startNow, std::string* error)
{
    // The session opens and starts the stream itself, on the stream's own
    // threads, so that the window never waits for the device.
    const Velantor::StreamRunRequest asked = Velantor::takeStreamRunRequest(settings);
    const bool start = startNow || asked.start;
    const bool open = openNow || start || asked.open;
    for (const std::string& key : overrides.paramNames())
        std::visit([&](const auto& value) { settings.setParam(key, value); },
                   *overrides.rawParam(key));

    std::unique_ptr<Velantor::TrackingStream> stream =
        Velantor::takeTrackingStream(*algorithm, settings, error);
    if (!stream) return nullptr;
    std::unique_ptr<StreamSession> session(
        new StreamSession(std::move(algorithm), std::move(stream)));
    if (open) session->requestOpen();
    if (start) session->requestStart();
    return session;
}

StreamSession::StreamSession(std::unique_ptr<Velantor::Algorithm> algorithm,
                             std::unique_ptr<Velantor::TrackingStream> stream)
    : m_algorithm(std::move(algorithm)),
      m_stream(std::move(stream)),
      m_history(std::make_unique<StreamHistory>(*m_stream))
{
}

StreamSession::~StreamSession()
{
    // The algorithm handed the stream over and no longer looks at it. The
    // history stops listening first: it must not outlive what it listens to.
    m_history.reset();
    m_stream.reset();
    m_algorithm.reset();
}

// Requests run in order: the one made now is the next to end, unless one made
// before it (by the panel) is still on its way, which then ends first and is
// the latest for as long as it is.
void StreamSession::requestOpen()
{
    m_openAttempt = m_history->latest().opens + 1;
    m_open = m_stream->openAsync();
}

void StreamSession::requestStart()
{
    m_startAttempt = m_history->latest().starts + 1;
    m_start = m_stream->startAsync();
}

StreamSession::Request StreamSession::resultOf(const Velantor::Stream::AsyncResult& result,
                                               std::string* reason)
{
    if (!result.valid()) return Request::None;
    if (result.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        return Request::Pending;
    try {
        if (result.get()) return Request::Succeeded;
        if (reason) *reason = "see the log";
    } catch (const std::exception& e) {
        if (reason) *reason = e.what();
    }
    return Request::Failed;
}

StreamSession::Request StreamSession::openResult(std::string* reason) const
{
    return resultOf(m_open, reason);
}

StreamSession::Request StreamSession::startResult(std::string* reason) const
{
    return resultOf(m_start, reason);
}

std::string StreamSession::latestFailure() const
{
    using Ended = StreamHistory::Ended;
    const StreamHistory::Latest latest = m_history->latest();
    std::string reason = "see the log";
    switch (latest.ended) {
    case Ended::OpenFailed:
        if (latest.opens == m_openAttempt) openResult(&reason);
        return "open failed: " + reason;
    case Ended::StartFailed:
        if (latest.starts == m_startAttempt) startResult(&reason);
        return "start failed: " + reason;
    case Ended::Nothing:
        // A start asked of a closed stream fails without a transition.
        if (startResult(&reason) == Request::Failed) return "start failed: " + reason;
        return {};
    case Ended::Opened:
    case Ended::Started: return {};
    }
    return {};
}

void StreamSession::requestStop() { m_stop = m_stream->stopAsync(); }

StreamSession::Request StreamSession::stopResult() const { return resultOf(m_stop, nullptr); }

void StreamSession::requestClose()
{
    // Close stops a running stream first.
    m_close = m_stream->closeAsync();
}

StreamSession::Request StreamSession::closeResult() const { return resultOf(m_close, nullptr); }

bool StreamSession::closedBy(std::chrono::steady_clock::time_point deadline) const
{
    if (!m_close.valid()) return m_stream->currentState() == Velantor::Stream::Closed;
    return m_close.wait_until(deadline) == std::future_status::ready;
}

bool StreamSession::isOpen() const
{
    using S = Velantor::Stream;
    // A stream still opening was asked to be open.
    return !m_stream->isStateOneOf({S::Closed, S::Closing});
}

bool StreamSession::isRunning() const
{
    using S = Velantor::Stream;
    return m_stream->isStateOneOf({S::Running, S::Paused, S::Starting, S::Resuming, S::Pausing});
}

}  // namespace workbench
