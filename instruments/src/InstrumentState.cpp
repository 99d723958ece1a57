#include "InstrumentState.h"

#include <algorithm>
#include <cstdint>

namespace Velantor {

InstrumentState instrumentState(const TrackingInstrument& instrument)
{
    if (!instrument.active) return InstrumentState::Disabled;
    // Written so that a NaN quality fails it too.
    if (instrument.quality > 0.0 && instrument.matrix.allFinite()) return InstrumentState::Ok;
    return InstrumentState::Missing;
}

InstrumentState instrumentState(const TrackingInstrument& instrument,
                                std::chrono::system_clock::time_point now,
                                std::chrono::milliseconds maxAge)
{
    const InstrumentState state = instrumentState(instrument);
    if (state == InstrumentState::Disabled) return state;
    const long long nowMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    // A frame stamped at or after now (the clock was set back) is fresh: the
    // age is taken only where the subtraction cannot wrap round and call it
    // ancient.
    if (nowMs < 0 || instrument.timestamp >= static_cast<std::uint64_t>(nowMs)) return state;
    const std::uint64_t ageMs = static_cast<std::uint64_t>(nowMs) - instrument.timestamp;
    const auto maxAgeMs = static_cast<std::uint64_t>(std::max<long long>(maxAge.count(), 0));
    if (ageMs > maxAgeMs) return InstrumentState::Stale;
    return state;
}

const char* instrumentStateText(InstrumentState state)
{
    switch (state) {
    case InstrumentState::Ok: return "ok";
    case InstrumentState::Missing: return "missing";
    case InstrumentState::Disabled: return "disabled";
    case InstrumentState::Stale: return "stale";
    }
    return "missing";
}

}  // namespace Velantor
