#include "FrameToRecording.h"

#include <InstrumentState.h>

#include <Velantor/TrackingInstrumentFiducialsData.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>

namespace ndi_track {

namespace {

using namespace ndi_recording;

ToolState recordedState(Velantor::InstrumentState state)
{
    switch (state) {
    case Velantor::InstrumentState::Ok: return ToolState::Ok;
    case Velantor::InstrumentState::Disabled: return ToolState::Disabled;
    case Velantor::InstrumentState::Missing: return ToolState::Missing;
    // Frames are recorded as delivered, judged without a clock, so no tool is
    // stale here; were one ever, it has no pose to replay, and the readers
    // know only the three states above.
    case Velantor::InstrumentState::Stale: return ToolState::Missing;
    }
    return ToolState::Missing;
}

}  // namespace

RecordedFrame toRecordedFrame(const Velantor::TrackingStreamData& data, std::uint64_t seq,
                              std::int64_t offsetNs)
{
    RecordedFrame f;
    f.seq = seq;
    f.offsetNs = offsetNs;
    f.stampMs = data.timestamp;
    f.mainId = data.mainInstrumentId;
    // Markers name their tool by the hash of its id; the recording names it
    // by the id itself, which a reader can use.
    std::map<std::uint64_t, std::string> owners;
    for (const auto& i : data.instruments) {
        RecordedInstrument r;
        r.id = i.id.ID();
        r.name = i.id.name();
        r.model = i.id.modelNumber();
        r.state = recordedState(Velantor::instrumentState(i));
        r.active = i.active;
        r.status = i.status;
        r.quality = i.quality;
        r.stampMs = i.timestamp;
        for (int row = 0; row < 4; ++row)
            for (int column = 0; column < 4; ++column)
                r.matrix[static_cast<std::size_t>(4 * row + column)] = i.matrix(row, column);
        f.instruments.push_back(std::move(r));
        owners.emplace(std::hash<std::string>{}(i.id.ID()), i.id.ID());
    }
    const std::uint64_t stray = std::hash<std::string>{}(std::string());
    if (const auto* fiducials =
            data.components().get<Velantor::TrackingInstrumentFiducialsData>()) {
        const std::size_t n = std::min(fiducials->positions.size(), fiducials->keys.size());
        for (std::size_t k = 0; k < n; ++k) {
            RecordedMarker m;
            const std::uint64_t key = fiducials->keys[k];
            if (key != stray) {
                const auto owner = owners.find(key);
                // Not one of this frame's tools: the key is kept as it came.
                m.owner = owner != owners.end() ? owner->second : "#" + std::to_string(key);
            }
            const Eigen::Vector3d& p = fiducials->positions[k];
            m.position = {p.x(), p.y(), p.z()};
            f.markers.push_back(std::move(m));
        }
    }
    return f;
}

}  // namespace ndi_track
