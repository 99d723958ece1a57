#pragma once
// The names under which the NDI streams keep their settings in the host's
// configuration blocks, and the line speeds "measurementRate" indexes.
// Stored workspaces carry these texts: a name may be added, never changed.
// Header only, so that programs which configure the streams through the
// plugin they load (ndi-track, ndi-workbench) share the names without
// linking the streams.
#include <cstddef>

namespace Velantor::StreamKeys {

// ---- the connection; each takes effect at the next open
// Serial device or camera address; empty detects one.
inline constexpr char HardwareDevice[] = "hardwareDevice";
inline constexpr char HardwarePort[] = "hardwarePort";
inline constexpr char BinaryQueryMode[] = "binaryQueryMode";
inline constexpr char AutoReconnect[] = "autoReconnect";
// Serial systems: a position in LineSpeeds.
inline constexpr char MeasurementRate[] = "measurementRate";
// A position in the tracking volumes the system reports.
inline constexpr char MaxRange[] = "maxRange";

// ---- the tools
// The main instrument's id.
inline constexpr char SelectedInstrument[] = "selectedInstrument";
// One sub-block per stored tool, named after the tool, holding either its
// tool-definition file (and a wired tool's port) or a marker stored whole.
inline constexpr char TrackingTargets[] = "TrackingTargets";
inline constexpr char TargetPath[] = "Path";
inline constexpr char TargetPort[] = "Port";
inline constexpr char TargetMarker[] = "Marker";

// ---- keys old workspaces still carry; read only to say they are ignored
inline constexpr char RemovedStartAfterInit[] = "startAfterInit";
inline constexpr char RemovedBlockingInit[] = "blockingInit";

// ---- attributes the streams give their parameters for the host's panels
namespace Attribute {
inline constexpr char Label[] = "label";
inline constexpr char Tooltip[] = "tooltip";
inline constexpr char Hidden[] = "hidden";
// An EnumIndex parameter's choices, joined with ", ".
inline constexpr char Values[] = "values";
}  // namespace Attribute

// ---- line speeds
// In baud, at the position the system's COMM command takes for each, which
// "measurementRate" stores. The first OfferedLineSpeeds are offered as
// choices; the faster ones are accepted from a stored setting.
inline constexpr int LineSpeeds[] = {9600, 14400, 19200, 38400, 57600, 115200, 921600, 1228739};
inline constexpr std::size_t LineSpeedCount = sizeof(LineSpeeds) / sizeof(LineSpeeds[0]);
inline constexpr std::size_t OfferedLineSpeeds = 6;
static_assert(OfferedLineSpeeds <= LineSpeedCount);

}  // namespace Velantor::StreamKeys
