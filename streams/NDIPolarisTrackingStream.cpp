// Construction and destruction of the marker stream, and the host's requests
// for a copy of a marker. Its other members are defined, by section, in the
// NDIPolarisTrackingStream*.cpp files beside this one.
#include "NDIPolarisTrackingStream.h"

#include "DeviceErrorReport.h"
#include "NDIPolarisTrackingStreamImpl.h"
#include "NDIReplyOptions.h"

#include <utility>

namespace Velantor {

NDIPolarisTrackingStream::ToolData::ToolData(std::unique_ptr<OpticalTrackingMarker> m)
    : marker(std::move(m))
{
}

NDIPolarisTrackingStream::NDIPolarisTrackingStream(const std::string& name)
    : TrackingStream(name), m_impl(std::make_unique<Impl>())
{
    auto registry = std::make_unique<Registry>();
    m_instruments = registry.get();
    setInstruments(std::move(registry));

    DeviceLinkTraits traits;
    traits.serial = false;
    traits.passPeriodNs = 2'500'000;
    traits.binaryReplyOptions = NDIReplyOptions::kOpticalBinaryTracking;
    // Vega and Lyra make 60 frames a second at the least.
    traits.slowestFramePeriodNs = 16'666'667;
    traits.wiredTools = false;
    traits.openErrorText = "Error during initialization of the NDI tracking system";
    traits.errorCallback = &reportMarkerStreamDeviceError;

    DeviceLinkHooks hooks;
    hooks.deviceSetting = [this] { return hardwareDevice(); };
    hooks.storeDetectedDevice = [this](const std::string& address) {
        // Later opens and the stored configuration use the camera found.
        std::lock_guard<std::mutex> settings(m_impl->settingsMutex);
        m_impl->hardwareDevice = address;
    };
    hooks.networkPort = [this] { return hardwareIPPort(); };
    hooks.lineSpeedIndex = [] { return 0; };
    hooks.binaryQueryMode = [this] { return binaryQueryMode(); };
    hooks.setUpToolsLocked = [this] { return initializeOpticalTools(); };
    hooks.reattachToolsLocked = [this] { return initializeOpticalTools(); };
    hooks.releaseTools = [this] { return releaseMarkers(); };
    m_impl->link =
        std::make_unique<DeviceLink<ToolData>>(*this, *m_instruments, traits, std::move(hooks));
}

NDIPolarisTrackingStream::~NDIPolarisTrackingStream()
{
    closeAsync().wait();
    // The host could not close it (its runner is gone): no retry may outlive
    // the stream, nor the socket.
    m_impl->link->release();
}

int NDIPolarisTrackingStream::capabilities() const { return MarkerTracking; }

std::unique_ptr<OpticalTrackingMarker> NDIPolarisTrackingStream::trackingMarker(
    const std::string& id) const
{
    std::unique_ptr<OpticalTrackingMarker> copy;
    m_instruments->modify(id, Registry::SpecialFunction([&](const std::string&, ToolData& data) {
                              if (data.marker)
                                  copy = std::make_unique<OpticalTrackingMarker>(*data.marker);
                          }));
    return copy;
}

std::string NDIPolarisTrackingStream::trackingMarkerProblem(const std::string& id) const
{
    std::string problem;
    m_instruments->modify(id, Registry::SpecialFunction([&](const std::string&, ToolData& data) {
                              problem = data.loadProblem;
                          }));
    return problem;
}

}  // namespace Velantor
