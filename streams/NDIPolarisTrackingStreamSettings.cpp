// The marker stream's settings: the connection settings taken at the next
// open and the tracking-volume choice.
#include "NDIPolarisTrackingStream.h"

#include "HardwareDeviceSetting.h"
#include "NDIPolarisTrackingStreamImpl.h"
#include "NDIStreamLog.h"

#include <utility>

namespace Velantor {

// A text that is neither the auto-detect value nor an IPv4 address that isValidIp accepts (for
// example "10.1") is logged and stored as an empty text instead. The check and the log run before
// the lock is taken, so settingsMutex guards only the assignment.
void NDIPolarisTrackingStream::setHardwareDevice(const std::string& device)
{
    std::string stored = device;
    if (!HardwareDeviceSetting::isAutoDetect(device) && !NDIUtils::isValidIp(device)) {
        NDIStreamLog::markerStreamLog(Log::Warning, [&] {
            return "Invalid IP address '" + device +
                   "' provided to setHardwareDevice; falling back to auto-detection.";
        });
        stored.clear();
    }
    std::lock_guard<std::mutex> lock(m_impl->settingsMutex);
    m_impl->hardwareDevice = std::move(stored);
}

std::string NDIPolarisTrackingStream::hardwareDevice() const
{
    std::lock_guard<std::mutex> lock(m_impl->settingsMutex);
    return m_impl->hardwareDevice;
}

std::vector<std::string> NDIPolarisTrackingStream::maxRangeOptions() const
{
    return m_impl->link->volumes().names();
}

// The option list and the selected index both come from the link's volume list, so the index is a
// position in maxRangeOptions().
int NDIPolarisTrackingStream::maxRange() const { return m_impl->link->volumes().index(); }

void NDIPolarisTrackingStream::setMaxRange(int index)
{
    // The check and the storing of the index are left to the volume list, which is also given this
    // stream.
    m_impl->link->volumes().setIndex(*this, index);
}

}  // namespace Velantor
