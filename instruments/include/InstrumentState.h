#pragma once
// Whether an instrument has a pose worth showing, sending or recording: one
// rule for every output, so that a printed table, a network client, a
// recording and a live view never disagree about the same frame.
//
// A stream writes every reported instrument on every frame: a tool the
// device could not see gets the identity pose and quality 0, and one whose
// fit was poor gets a quality of 0 or below (an RMS error above 10 mm). A
// pose with a NaN or an infinity in it would place a tool nowhere, or at the
// origin once printed. None of these is a pose.
#include <Velantor/TrackingInstrument.h>

#include <chrono>
#include <cstdint>

namespace Velantor {

enum class InstrumentState {
    Ok,        // a pose from the frame that last wrote the instrument
    Missing,   // reported by the device, but without a usable pose
    Disabled,  // no longer reported: the stream stopped updating it
    Stale,     // the device has sent no frame for longer than the age allowed
};

// The state as the frame that last wrote the instrument left it: disabled
// when it is not active, ok when its quality is above 0 and every element of
// its matrix is finite, missing otherwise. Never stale: without a clock a
// frame is judged as it was delivered.
InstrumentState instrumentState(const TrackingInstrument& instrument);

// The same for a view that outlives frames: stale as well when the frame
// that last wrote the instrument (its timestamp, system clock) is more than
// maxAge older than now. A disabled instrument stays disabled; a timestamp
// after now (the clock was set back) counts as fresh.
InstrumentState instrumentState(const TrackingInstrument& instrument,
                                std::chrono::system_clock::time_point now,
                                std::chrono::milliseconds maxAge);

// How long before now something stamped at timestampMs (milliseconds since
// the epoch, system clock) was made; zero for a stamp at or after now (the
// clock was set back), where the difference would wrap round.
std::chrono::milliseconds ageOf(std::uint64_t timestampMs,
                                std::chrono::system_clock::time_point now);

// Whether something stamped at timestampMs (milliseconds since the epoch,
// system clock) is more than maxAge older than now: the age part of the rule
// above, for what a frame carries besides its instruments (markers). A stamp
// after now (the clock was set back) counts as fresh.
bool isStale(std::uint64_t timestampMs, std::chrono::system_clock::time_point now,
             std::chrono::milliseconds maxAge);

// How old the last frame may be before its instruments count as stale, for a
// device delivering frameRateHz frames a second (0 or less: not known): five
// frame periods, so that a late frame or two is no gap, and never under
// 250 ms, so that a view refreshed a few times a second does not flicker.
std::chrono::milliseconds staleAfter(double frameRateHz);

// "ok", "missing", "disabled" or "stale", as the outputs print them.
const char* instrumentStateText(InstrumentState state);

}  // namespace Velantor
