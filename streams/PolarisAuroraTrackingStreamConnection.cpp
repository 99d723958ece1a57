// Opening and closing the connection, through the stream's device link:
// finding the system, opening the serial line or TCP connection, the line
// speed, INIT, the volume, and the tool set-up.
#include "PolarisAuroraTrackingStream.h"

#include "HardwareDeviceSetting.h"
#include "PolarisAuroraTrackingStreamImpl.h"

#include <optional>

namespace Velantor {

template <NDISystemType Type>
bool PolarisAuroraTrackingStream<Type>::probeHardwareDevices()
{
    const std::optional<std::string> device = HardwareDeviceSetting::firstAnsweringSerialDevice();
    if (!device) return false;
    setHardwareDevice(*device);
    return true;
}

template <NDISystemType Type>
bool PolarisAuroraTrackingStream<Type>::openImpl()
{
    return m_impl->link->open();
}

template <NDISystemType Type>
bool PolarisAuroraTrackingStream<Type>::closeImpl()
{
    return m_impl->link->close();
}

template <NDISystemType Type>
void PolarisAuroraTrackingStream<Type>::cancelPendingReplies()
{
    m_impl->link->cancelPendingReplies();
}

#define NDI_INSTANTIATE_CONNECTION(Type)                                     \
    template bool PolarisAuroraTrackingStream<Type>::probeHardwareDevices(); \
    template bool PolarisAuroraTrackingStream<Type>::openImpl();             \
    template bool PolarisAuroraTrackingStream<Type>::closeImpl();            \
    template void PolarisAuroraTrackingStream<Type>::cancelPendingReplies();
NDI_INSTANTIATE_FOR_EVERY_FAMILY(NDI_INSTANTIATE_CONNECTION)

}  // namespace Velantor
