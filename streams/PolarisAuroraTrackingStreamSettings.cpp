// The stream's settings: the connection settings taken at the next open, the
// lists of tools to load, and the measurement-rate and tracking-volume
// choices.
#include "PolarisAuroraTrackingStream.h"

#include "NDIStreamLog.h"
#include "PolarisAuroraTrackingStreamImpl.h"
#include "StreamKeys.h"

#include <utility>

namespace Velantor {

// ------------------------------------------------------ connection settings

template <NDISystemType Type>
void PolarisAuroraTrackingStream<Type>::setHardwareDevice(const std::string& device)
{
    // The device string is guarded by settingsMutex because it may be set from any thread. The
    // device link reads it through its deviceSetting hook when it opens.
    std::lock_guard<std::mutex> lock(m_impl->settingsMutex);
    m_impl->hardwareDevice = device;
}

template <NDISystemType Type>
std::string PolarisAuroraTrackingStream<Type>::hardwareDevice() const
{
    std::lock_guard<std::mutex> lock(m_impl->settingsMutex);
    return m_impl->hardwareDevice;
}

template <NDISystemType Type>
int PolarisAuroraTrackingStream<Type>::connectionType() const
{
    return m_impl->connectionType;
}

// A copy is returned, so callers can walk it without holding the lock. The port handles are the
// ones last stored through storeTargetHandle.
template <NDISystemType Type>
std::vector<NDITrackingInstrumentInfo> PolarisAuroraTrackingStream<Type>::trackingTargets() const
{
    std::lock_guard<std::mutex> lock(m_impl->settingsMutex);
    return m_trackingTargets;
}

template <NDISystemType Type>
std::optional<std::string> PolarisAuroraTrackingStream<Type>::selectedInstrument() const
{
    std::lock_guard<std::mutex> lock(m_impl->settingsMutex);
    return m_selectedInstrument;
}

// ------------------------------------------------ measurement rate, volume

template <NDISystemType Type>
std::vector<std::string> PolarisAuroraTrackingStream<Type>::measurementRateOptions() const
{
    std::vector<std::string> options;
    // The list is capped at OfferedLineSpeeds entries. Faster speeds further along
    // m_measurementRates are still accepted by setMeasurementRate, which checks against the whole
    // list. For a network stream the list is empty, so there are no options.
    for (std::size_t i = 0; i < m_measurementRates.size() && i < StreamKeys::OfferedLineSpeeds; ++i)
        options.push_back(std::to_string(m_measurementRates[i]));
    return options;
}

template <NDISystemType Type>
int PolarisAuroraTrackingStream<Type>::measurementRate() const
{
    // This is an atomic load with no lock, so it can be read while the link is opening.
    return m_impl->measurementRate;
}

template <NDISystemType Type>
void PolarisAuroraTrackingStream<Type>::setMeasurementRate(int index)
{
    // An out-of-range index is ignored without a log. For a network stream every index is ignored,
    // because m_measurementRates is empty.
    if (index < 0 || static_cast<std::size_t>(index) >= m_measurementRates.size()) return;
    // The index is stored only in Closed, Opening or Closing. In any other state the old index is
    // kept and an error is logged.
    if (isStateOneOf({Closed, Opening, Closing})) {
        m_impl->measurementRate = index;
        return;
    }
    NDIStreamLog::text(
        Log::Error,
        "Measurement rate cannot be set when connection is established. Close connection first.");
}

template <NDISystemType Type>
std::vector<std::string> PolarisAuroraTrackingStream<Type>::maxRangeOptions() const
{
    // These are the names and index of the operating volumes reported at the last open, held by
    // the device link.
    return m_impl->link->volumes().names();
}

template <NDISystemType Type>
int PolarisAuroraTrackingStream<Type>::maxRange() const
{
    return m_impl->link->volumes().index();
}

template <NDISystemType Type>
void PolarisAuroraTrackingStream<Type>::setMaxRange(int index)
{
    // Range checks and the refusal while connected are left to the link's volume list, which is
    // handed the stream itself.
    m_impl->link->volumes().setIndex(*this, index);
}

#define NDI_INSTANTIATE_SETTINGS(Type)                                                            \
    template void PolarisAuroraTrackingStream<Type>::setHardwareDevice(const std::string&);       \
    template std::string PolarisAuroraTrackingStream<Type>::hardwareDevice() const;               \
    template int PolarisAuroraTrackingStream<Type>::connectionType() const;                       \
    template std::vector<NDITrackingInstrumentInfo>                                               \
    PolarisAuroraTrackingStream<Type>::trackingTargets() const;                                   \
    template std::optional<std::string> PolarisAuroraTrackingStream<Type>::selectedInstrument()   \
        const;                                                                                    \
    template std::vector<std::string> PolarisAuroraTrackingStream<Type>::measurementRateOptions() \
        const;                                                                                    \
    template int PolarisAuroraTrackingStream<Type>::measurementRate() const;                      \
    template void PolarisAuroraTrackingStream<Type>::setMeasurementRate(int);                     \
    template std::vector<std::string> PolarisAuroraTrackingStream<Type>::maxRangeOptions() const; \
    template int PolarisAuroraTrackingStream<Type>::maxRange() const;                             \
    template void PolarisAuroraTrackingStream<Type>::setMaxRange(int);
NDI_INSTANTIATE_FOR_EVERY_FAMILY(NDI_INSTANTIATE_SETTINGS)

}  // namespace Velantor
