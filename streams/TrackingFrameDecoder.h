#pragma once
// Turns the tracking reply (BX or TX) captured in a connection into one
// frame: the pose, quality, timestamp and visibility of every instrument in
// the registry, and the positions of the stray and tool markers. Reads the
// capture only; sends nothing.
#include <Velantor/TrackingInstrument.h>
#include <Velantor/TrackingInstrumentFiducialsData.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <ndi/connection.h>

namespace Velantor {

class TrackingFrameDecoder {
public:
    // Sends the tracking command (BX with binaryOptions, or TX) and tells
    // whether its reply passed its checks. A reply that failed them leaves
    // the previous one captured: nothing of it may go out as a new frame.
    static bool requestFrame(NdiConnection* connection, bool binary, int binaryOptions);

    // binary: the capture is that of a BX reply, else of a TX reply.
    TrackingFrameDecoder(NdiConnection* connection, bool binary);

    // The frame number the reply gives the tool of portHandle; nothing when
    // the reply has none for it (the tool is disabled or not in the reply).
    std::optional<std::uint64_t> frameNumber(int portHandle) const;

    // The frame number of the whole reply: the main instrument's while the
    // reply carries one for it, else the first other instrument's that does,
    // else the placeholder tool's. A main tool that is disabled, not yet seen
    // or failed to load must not freeze the tools that are tracked; the tools
    // of one reply share the system's frame, so the source may change between
    // replies. Nothing when none of them is in the reply: a reply without a
    // number cannot be told apart from the one before.
    template <typename Registry>
    std::optional<std::uint64_t> replyFrameNumber(Registry& registry, int placeholderHandle) const;

    // The stray passive markers, each keyed by the hash of the empty string,
    // in lists with room for `expected` markers in all (the tool markers
    // appended later included).
    std::unique_ptr<TrackingInstrumentFiducialsData> strayMarkers(std::size_t expected = 0) const;

    // Rewrites the instrument whose tool has portHandle from the reply: its
    // pose, quality, timestamp and visibility (active unless the reply says
    // the tool is disabled or leaves it out), stamped with timestamp; in
    // binary mode the markers seen on the tool are appended to fiducials,
    // keyed by the hash of the instrument's ID. Returns what the reply says
    // of the tool (an accessor result; a pose that is not finite counts as
    // missing).
    int updateTool(TrackingInstrument& instrument, int portHandle, std::uint64_t timestamp,
                   TrackingInstrumentFiducialsData& fiducials) const;

private:
    int updateInstrument(TrackingInstrument& instrument, int portHandle,
                         std::uint64_t timestamp) const;
    void appendToolMarkers(const TrackingInstrument& instrument, int portHandle,
                           TrackingInstrumentFiducialsData& fiducials) const;

    NdiConnection* m_connection;
    bool m_binary;
};

template <typename Registry>
std::optional<std::uint64_t> TrackingFrameDecoder::replyFrameNumber(Registry& registry,
                                                                    int placeholderHandle) const
{
    using Special = typename Registry::SpecialFunction;
    std::optional<std::uint64_t> frame;
    registry.modify(registry.mainId(), Special([&](const std::string&, auto& tool) {
                        if (tool.portHandle >= 0) frame = frameNumber(tool.portHandle);
                    }));
    if (!frame)
        registry.modifyAll(Special([&](const std::string&, auto& tool) {
            if (!frame && tool.portHandle >= 0) frame = frameNumber(tool.portHandle);
        }));
    if (!frame && placeholderHandle >= 0) frame = frameNumber(placeholderHandle);
    return frame;
}

}  // namespace Velantor
