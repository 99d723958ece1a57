// The tracking loop, through the stream's device link: TSTART and TSTOP, and
// the pass the host runs over and over while tracking, one tracking command
// and at most one frame each.
#include "PolarisAuroraTrackingStream.h"

#include "PolarisAuroraTrackingStreamImpl.h"

namespace Velantor {

template <NDISystemType Type>
bool PolarisAuroraTrackingStream<Type>::startImpl()
{
    return m_impl->link->start();
}

template <NDISystemType Type>
bool PolarisAuroraTrackingStream<Type>::stopImpl()
{
    return m_impl->link->stop();
}

template <NDISystemType Type>
Stream::WorkResult PolarisAuroraTrackingStream<Type>::doWork()
{
    return m_impl->link->work();
}

template <NDISystemType Type>
bool PolarisAuroraTrackingStream<Type>::newFrameAvailable(bool binary)
{
    return m_impl->link->newFrameAvailable(binary);
}

#define NDI_INSTANTIATE_TRACKING(Type)                                       \
    template bool PolarisAuroraTrackingStream<Type>::startImpl();            \
    template bool PolarisAuroraTrackingStream<Type>::stopImpl();             \
    template Stream::WorkResult PolarisAuroraTrackingStream<Type>::doWork(); \
    template bool PolarisAuroraTrackingStream<Type>::newFrameAvailable(bool);
NDI_INSTANTIATE_FOR_EVERY_FAMILY(NDI_INSTANTIATE_TRACKING)

}  // namespace Velantor
