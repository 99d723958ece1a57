// The tracking loop of the marker stream, through its device link: TSTART and
// TSTOP, and the pass the host runs every 2.5 ms while tracking, one tracking
// command and at most one frame each; and the recovery of a lost camera.
#include "NDIPolarisTrackingStream.h"

#include "NDIPolarisTrackingStreamImpl.h"

namespace Velantor {

bool NDIPolarisTrackingStream::startImpl() { return m_impl->link->start(); }

bool NDIPolarisTrackingStream::stopImpl() { return m_impl->link->stop(); }

Stream::WorkResult NDIPolarisTrackingStream::doWork() { return m_impl->link->work(); }

bool NDIPolarisTrackingStream::newFrameAvailable(bool binary)
{
    return m_impl->link->newFrameAvailable(binary);
}

void NDIPolarisTrackingStream::setAutoReconnect(bool on) { m_impl->link->setAutoReconnect(on); }

bool NDIPolarisTrackingStream::autoReconnect() const { return m_impl->link->autoReconnect(); }

bool NDIPolarisTrackingStream::reconnecting() const { return m_impl->link->reconnecting(); }

}  // namespace Velantor
