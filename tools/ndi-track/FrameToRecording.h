#pragma once
// What a delivered frame becomes in a recording (recording/): its tools
// with their state, pose and stamps, and its markers with the id of the tool
// they sit on.
#include <ndirecording/Recording.h>

#include <Velantor/TrackingStreamData.h>

#include <cstdint>

namespace ndi_track {

// seq counts the frames from 1; offsetNs is when the frame arrived, in ns
// after the recording's start on a monotonic clock.
ndi_recording::RecordedFrame toRecordedFrame(const Velantor::TrackingStreamData& data,
                                             std::uint64_t seq, std::int64_t offsetNs);

}  // namespace ndi_track
