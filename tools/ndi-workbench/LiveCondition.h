#pragma once
// Whether what the live view shows of a frame is still current: the frame's
// age against the device's rate, and what became of the stream since (a gap,
// a stop, a close). One rule for the table and the plot, so that neither
// draws a pose as current that the other shows as gone.
#include <Velantor/TrackingInstrument.h>

#include <QString>

#include <chrono>
#include <cstdint>

namespace workbench {

struct LiveCondition {
    enum class Link {
        Tracking,      // frames are expected: each is judged by its age
        Reconnecting,  // the device was lost and is being looked for
        NotTracking,   // open, but stopped (or not yet started)
        Closed,        // closed, or on its way to open
    };
    Link link = Link::Tracking;
    std::chrono::system_clock::time_point now{};
    std::chrono::milliseconds maxAge{250};  // see staleAfter
    double reconnectingSeconds = 0;
};

struct RowState {
    bool current = false;  // a pose, or a missing tool, as of now
    bool hadPose = false;  // the frame shown had a pose for it (greyed unless current)
    bool missing = false;  // current, and the device reports it without a pose
    bool disabled = false;
    QString text;  // "ok", "missing", "stale 1.4 s", "reconnecting… 3.0 s", ...
};

RowState rowState(const Velantor::TrackingInstrument& instrument, const LiveCondition& condition);

// Whether a frame's markers are current: the frame (made at frameTimestampMs,
// system clock) comes from a tracking stream and is no older than its
// instruments may be.
bool marksCurrent(std::uint64_t frameTimestampMs, const LiveCondition& condition);

}  // namespace workbench
