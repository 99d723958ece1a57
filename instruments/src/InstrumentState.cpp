#include "InstrumentState.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace Velantor {

InstrumentState instrumentState(const TrackingInstrument& instrument)
{
    if (!instrument.active) return InstrumentState::Disabled;
    // Written so that a NaN quality fails it too.
    if (instrument.quality > 0.0 && instrument.matrix.allFinite()) return InstrumentState::Ok;
    return InstrumentState::Missing;
}

std::chrono::milliseconds ageOf(std::uint64_t timestampMs,
                                std::chrono::system_clock::time_point now)
{
    const long long nowMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    // Taken only where the subtraction cannot wrap round and call a stamp
    // from after now ancient.
    if (nowMs < 0 || timestampMs >= static_cast<std::uint64_t>(nowMs))
        return std::chrono::milliseconds(0);
    const std::uint64_t ageMs = static_cast<std::uint64_t>(nowMs) - timestampMs;
    const auto longest = static_cast<std::uint64_t>(std::numeric_limits<long long>::max());
    return std::chrono::milliseconds(static_cast<long long>(std::min(ageMs, longest)));
}

bool isStale(std::uint64_t timestampMs, std::chrono::system_clock::time_point now,
             std::chrono::milliseconds maxAge)
{
    return ageOf(timestampMs, now) > std::max(maxAge, std::chrono::milliseconds(0));
}

InstrumentState instrumentState(const TrackingInstrument& instrument,
                                std::chrono::system_clock::time_point now,
                                std::chrono::milliseconds maxAge)
{
    const InstrumentState state = instrumentState(instrument);
    if (state == InstrumentState::Disabled) return state;
    return isStale(instrument.timestamp, now, maxAge) ? InstrumentState::Stale : state;
}

std::chrono::milliseconds staleAfter(double frameRateHz)
{
    constexpr std::chrono::milliseconds kShortest(250);
    // Written so that a NaN rate counts as unknown too.
    if (!(frameRateHz > 0.0)) return kShortest;
    const double periodsMs = 5.0 * 1000.0 / frameRateHz;
    if (periodsMs <= static_cast<double>(kShortest.count())) return kShortest;
    // A rate of a frame an hour is no rate a tracker delivers; capped so that
    // the conversion cannot overflow.
    return std::chrono::milliseconds(static_cast<long long>(std::min(periodsMs, 3.6e6)));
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
