#include "LiveCondition.h"

#include <InstrumentState.h>

namespace workbench {

namespace {

double ageSeconds(std::uint64_t timestampMs, std::chrono::system_clock::time_point now)
{
    const long long nowMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    if (nowMs <= 0 || timestampMs >= static_cast<std::uint64_t>(nowMs)) return 0;
    return static_cast<double>(static_cast<std::uint64_t>(nowMs) - timestampMs) / 1000.0;
}

}  // namespace

RowState rowState(const Velantor::TrackingInstrument& instrument, const LiveCondition& condition)
{
    using Velantor::InstrumentState;
    using Link = LiveCondition::Link;
    RowState row;
    const InstrumentState asDelivered = Velantor::instrumentState(instrument);
    row.hadPose = asDelivered == InstrumentState::Ok;
    switch (condition.link) {
    case Link::Reconnecting:
        row.text =
            QStringLiteral("reconnecting\u2026 %1 s").arg(condition.reconnectingSeconds, 0, 'f', 1);
        return row;
    case Link::NotTracking: row.text = QStringLiteral("not tracking"); return row;
    case Link::Closed: row.text = QStringLiteral("closed"); return row;
    case Link::Tracking: break;
    }
    const InstrumentState state =
        Velantor::instrumentState(instrument, condition.now, condition.maxAge);
    row.text = QString::fromLatin1(Velantor::instrumentStateText(state));
    if (state == InstrumentState::Stale) {
        row.text +=
            QStringLiteral(" %1 s").arg(ageSeconds(instrument.timestamp, condition.now), 0, 'f', 1);
        return row;
    }
    row.current = true;
    row.missing = state == InstrumentState::Missing;
    row.disabled = state == InstrumentState::Disabled;
    return row;
}

bool marksCurrent(std::uint64_t frameTimestampMs, const LiveCondition& condition)
{
    return condition.link == LiveCondition::Link::Tracking &&
           !Velantor::isStale(frameTimestampMs, condition.now, condition.maxAge);
}

}  // namespace workbench
