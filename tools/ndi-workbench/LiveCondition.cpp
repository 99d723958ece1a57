/*
 * Decides what a tool's table row shows and whether a frame's markers count as current; the plot
 * uses these same two functions so both views agree. Any link but Tracking sets the text by itself
 * and leaves the row not current. Only while tracking is the instrument judged again against the
 * clock and maxAge.
 */
#include "LiveCondition.h"

#include <InstrumentState.h>

namespace workbench {

RowState rowState(const Velantor::TrackingInstrument& instrument, const LiveCondition& condition)
{
    using Velantor::InstrumentState;
    using Link = LiveCondition::Link;
    RowState row;
    const InstrumentState asDelivered = Velantor::instrumentState(instrument);
    // Taken from the state as delivered, before any age check, so a row that is stale or
    // reconnecting still knows the frame had a pose.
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
        const auto age = Velantor::ageOf(instrument.timestamp, condition.now);
        row.text +=
            QStringLiteral(" %1 s").arg(static_cast<double>(age.count()) / 1000.0, 0, 'f', 1);
        return row;
    }
    // Every state but Stale gets here and counts as current.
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
