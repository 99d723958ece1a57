// Opening and closing the camera's connection, through the stream's device
// link: finding the camera, the TCP connection, INIT, the operating volume,
// and the marker set-up; and the markers let go at close.
#include "NDIPolarisTrackingStream.h"

#include "NDIPolarisTrackingStreamImpl.h"

#include <Eigen/Core>

namespace Velantor {

bool NDIPolarisTrackingStream::openImpl() { return m_impl->link->open(); }

bool NDIPolarisTrackingStream::closeImpl() { return m_impl->link->close(); }

void NDIPolarisTrackingStream::cancelPendingReplies() { m_impl->link->cancelPendingReplies(); }

Flags<InstrumentModification> NDIPolarisTrackingStream::releaseMarkers()
{
    // The markers stay registered for the next open, without a handle or a
    // pose from this one.
    return m_instruments->modifyAll(Registry::InstrumentSpecialFunction(
        [](const std::string&, TrackingInstrument& instrument, ToolData& data) {
            data.portHandle = -1;
            instrument.matrix = Eigen::Matrix4d::Identity();
            instrument.quality = 0.0;
            instrument.timestamp = 0;
            instrument.active = true;
        }));
}

}  // namespace Velantor
