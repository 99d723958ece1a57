#pragma once
// Private to the source files of PolarisAuroraTrackingStream: the record that
// owns the connection and the settings, and the instantiation of each file's
// members for the three families.
#include "DeviceLink.h"
#include "PolarisAuroraTrackingStream.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace Velantor {

template <NDISystemType Type>
struct PolarisAuroraTrackingStream<Type>::Impl {
    // Settings: set from any thread, read when the stream opens. The string
    // and the lists of the stream object are guarded by settingsMutex.
    mutable std::mutex settingsMutex;
    std::string hardwareDevice = "auto";
    std::atomic<int> measurementRate{5};
    const int connectionType = Type == NDIPolarisNetwork ? Network : Serial;

    // The connection, the tracking pass and the recovery of a lost line; made
    // by the stream once its registry exists.
    std::unique_ptr<DeviceLink<NDITrackingInstrumentInfo>> link;
};

}  // namespace Velantor

// The class itself is instantiated once, with its lifecycle; every other
// source file instantiates the members it defines, each for the three
// families, since no member may be instantiated in two places.
#define NDI_INSTANTIATE_FOR_EVERY_FAMILY(instantiateMembers)                   \
    instantiateMembers(NDIPolarisSerial) instantiateMembers(NDIPolarisNetwork) \
        instantiateMembers(NDIAurora)
