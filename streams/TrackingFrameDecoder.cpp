/*
 * Decodes the tracking reply already captured in an NDI connection into instrument updates and
 * marker lists, reading it with the BX accessors or the TX ones depending on the mode fixed at
 * construction. requestFrame is the only step that sends anything: it must succeed before a
 * decoder's reads describe a new frame. Per tool, updateTool rewrites one instrument and, in
 * binary mode, appends that tool's markers to the list that strayMarkers started, so strayMarkers
 * comes first.
 */
#include "TrackingFrameDecoder.h"

#include "NDIAccessorResults.h"
#include "NDIReplyOptions.h"

#include <ndi/protocol.h>

#include <Eigen/Core>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

namespace Velantor {

namespace {

// Checks all eight transform values, including the last one that feeds quality; any NaN or
// infinity fails.
bool isFinite(const float values[8])
{
    for (int i = 0; i < 8; ++i)
        if (!std::isfinite(values[i])) return false;
    return true;
}

}  // namespace

TrackingFrameDecoder::TrackingFrameDecoder(NdiConnection* connection, bool binary)
    : m_connection(connection), m_binary(binary)
{
}

bool TrackingFrameDecoder::requestFrame(NdiConnection* connection, bool binary, int binaryOptions)
{
    // Text mode ignores binaryOptions and always asks for the fixed text reply options.
    if (binary)
        ndiCommand(connection, "BX:%04X", binaryOptions);
    else
        ndiCommand(connection, "TX:%04X", NDIReplyOptions::kTextTracking);
    return ndiGetError(connection) == NDI_OKAY;
}

std::optional<std::uint64_t> TrackingFrameDecoder::frameNumber(int portHandle) const
{
    // A tool's entry carries a frame number when the tool is seen or missing;
    // a disabled one carries none, and one left out has no entry.
    float transform[8];
    // The transform is read only for its status; a valid or missing status means the reply holds
    // an entry with a frame.
    const int result = m_binary ? ndiGetBXTransform(m_connection, portHandle, transform)
                                : ndiGetTXTransformf(m_connection, portHandle, transform);
    if (result != NDIAccessorResult::kValid && result != NDIAccessorResult::kMissing)
        return std::nullopt;
    return m_binary ? ndiGetBXFrame(m_connection, portHandle)
                    : ndiGetTXFrame(m_connection, portHandle);
}

std::unique_ptr<TrackingInstrumentFiducialsData> TrackingFrameDecoder::strayMarkers(
    std::size_t expected) const
{
    auto fiducials = std::make_unique<TrackingInstrumentFiducialsData>();
    const std::uint64_t strayKey = std::hash<std::string>{}(std::string());
    // A negative count from the accessor is clamped to zero, so no markers are produced.
    const int strays = std::max(0, m_binary ? ndiGetBXNumberOfPassiveStrays(m_connection)
                                            : ndiGetTXNumberOfPassiveStrays(m_connection));
    // Capacity covers whichever is larger. For example, with expected 10 and 3 strays, room is 10,
    // size is 3, and seven tool markers can be appended without reallocating.
    const std::size_t room = std::max(expected, static_cast<std::size_t>(strays));
    fiducials->positions.reserve(room);
    fiducials->keys.reserve(room);
    fiducials->positions.resize(static_cast<std::size_t>(strays));
    // Keys are filled to the same length as positions; every later append adds one of each, so the
    // two lists stay index-aligned.
    fiducials->keys.assign(static_cast<std::size_t>(strays), strayKey);
    for (int i = 0; i < strays; ++i) {
        Eigen::Vector3d& position = fiducials->positions[static_cast<std::size_t>(i)];
        if (m_binary) {
            float coord[3] = {0.0f, 0.0f, 0.0f};
            ndiGetBXPassiveStray(m_connection, i, coord);
            position = Eigen::Vector3d(coord[0], coord[1], coord[2]);
        } else {
            double coord[3] = {0.0, 0.0, 0.0};
            ndiGetTXPassiveStray(m_connection, i, coord);
            position = Eigen::Vector3d(coord[0], coord[1], coord[2]);
        }
    }
    return fiducials;
}

int TrackingFrameDecoder::updateTool(TrackingInstrument& instrument, int portHandle,
                                     std::uint64_t timestamp,
                                     TrackingInstrumentFiducialsData& fiducials) const
{
    const int result = updateInstrument(instrument, portHandle, timestamp);
    if (m_binary) appendToolMarkers(instrument, portHandle, fiducials);
    return result;
}

int TrackingFrameDecoder::updateInstrument(TrackingInstrument& instrument, int portHandle,
                                           std::uint64_t timestamp) const
{
    float transform[8] = {};
    int result = m_binary ? ndiGetBXTransform(m_connection, portHandle, transform)
                          : ndiGetTXTransformf(m_connection, portHandle, transform);
    // A pose that is not a number is no pose: report the tool missing.
    if (result == NDIAccessorResult::kValid && !isFinite(transform))
        result = NDIAccessorResult::kMissing;
    if (result == NDIAccessorResult::kValid) {
        double matrix[16];
        ndiTransformToMatrixfd(transform, matrix);
        instrument.matrix = Eigen::Map<const Eigen::Matrix4d>(matrix);
        instrument.active = true;
        // Maps the reply's error value to quality: error 0 gives 1.0, and error 2.5 gives 0.75.
        instrument.quality = 1.0 - static_cast<double>(transform[7]) / 10.0;
    } else {
        instrument.matrix = Eigen::Matrix4d::Identity();
        instrument.quality = 0.0;
        // A missing tool stays active with an identity pose and zero quality; any other non-valid
        // status marks it inactive.
        instrument.active = result == NDIAccessorResult::kMissing;
    }
    instrument.timestamp = timestamp;
    return result;
}

void TrackingFrameDecoder::appendToolMarkers(const TrackingInstrument& instrument, int portHandle,
                                             TrackingInstrumentFiducialsData& fiducials) const
{
    const std::uint64_t key = std::hash<std::string>{}(instrument.id.ID());
    const int markers = ndiGetBXMarkerStrayCount(m_connection, portHandle);
    for (int j = 0; j < markers; ++j) {
        float coord[3] = {0.0f, 0.0f, 0.0f};
        // A marker whose read fails is skipped entirely, so no key is pushed without a position.
        if (ndiGetBXMarkerStray(m_connection, portHandle, j, coord) != NDIAccessorResult::kValid)
            continue;
        fiducials.positions.emplace_back(coord[0], coord[1], coord[2]);
        fiducials.keys.push_back(key);
    }
}

}  // namespace Velantor
