// Construction and destruction of the stream. Its other members are defined,
// by section, in the PolarisAuroraTrackingStream*.cpp files beside this one.
#include "PolarisAuroraTrackingStream.h"

#include "DeviceErrorReport.h"
#include "NDIReplyOptions.h"
#include "PolarisAuroraTrackingStreamImpl.h"
#include "StreamKeys.h"

#include <iterator>
#include <memory>
#include <utility>

namespace Velantor {

namespace {

template <NDISystemType Type>
DeviceLinkTraits linkTraits()
{
    DeviceLinkTraits traits;
    traits.serial = Type != NDIPolarisNetwork;
    traits.passPeriodNs = 5'000'000;
    // Electromagnetic systems have no markers to ask for.
    traits.binaryReplyOptions = Type == NDIAurora ? NDIReplyOptions::kElectromagneticBinaryTracking
                                                  : NDIReplyOptions::kOpticalBinaryTracking;
    // Aurora 40 Hz, Polaris Vicra 20 Hz, Vega and Lyra 60 Hz at the least.
    traits.slowestFramePeriodNs = Type == NDIAurora          ? 25'000'000
                                  : Type == NDIPolarisSerial ? 50'000'000
                                                             : 16'666'667;
    traits.wiredTools = Type == NDIAurora;
    traits.openErrorText = "Error during initalization of the NDI tracking system";
    traits.errorCallback = &reportDeviceError;
    return traits;
}

}  // namespace

template <NDISystemType Type>
PolarisAuroraTrackingStream<Type>::PolarisAuroraTrackingStream(const std::string& name)
    : NDITrackingStream(name),
      m_measurementRates(Type == NDIPolarisNetwork
                             ? std::vector<int>{}
                             : std::vector<int>(std::begin(StreamKeys::LineSpeeds),
                                                std::end(StreamKeys::LineSpeeds))),
      m_impl(std::make_unique<Impl>())
{
    auto registry = std::make_unique<Registry>();
    m_instruments = registry.get();
    setInstruments(std::move(registry));

    DeviceLinkHooks hooks;
    hooks.deviceSetting = [this] { return hardwareDevice(); };
    hooks.storeDetectedDevice = [this](const std::string& device) { setHardwareDevice(device); };
    hooks.networkPort = [this] { return hardwareIPPort(); };
    hooks.lineSpeedIndex = [this] { return m_impl->measurementRate.load(); };
    hooks.binaryQueryMode = [this] { return binaryQueryMode(); };
    hooks.setUpToolsLocked = [this] {
        return Type == NDIAurora ? queryTools() : initializeOpticalTools();
    };
    hooks.reattachToolsLocked = [this] { return reattachToolsLocked(); };
    hooks.releaseTools = [this] { return m_instruments->clear(); };
    m_impl->link = std::make_unique<DeviceLink<NDITrackingInstrumentInfo>>(
        *this, *m_instruments, linkTraits<Type>(), std::move(hooks));
}

template <NDISystemType Type>
PolarisAuroraTrackingStream<Type>::~PolarisAuroraTrackingStream()
{
    closeAsync().wait();
    // The host could not close it (its runner is gone): no retry may outlive
    // the stream, nor the line.
    m_impl->link->release();
}

template class PolarisAuroraTrackingStream<NDIPolarisSerial>;
template class PolarisAuroraTrackingStream<NDIPolarisNetwork>;
template class PolarisAuroraTrackingStream<NDIAurora>;

}  // namespace Velantor
