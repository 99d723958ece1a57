#pragma once
// Private to the source files of NDIPolarisTrackingStream: the record that
// owns the connection, the settings and the marker ROM directory.
#include "DeviceLink.h"
#include "NDIPolarisTrackingStream.h"

#include <QTemporaryDir>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace Velantor {

struct NDIPolarisTrackingStream::Impl {
    // Settings: set from any thread, read when the stream opens. The address
    // is also written by an open that detected the camera, so it is guarded.
    mutable std::mutex settingsMutex;
    std::string hardwareDevice = "auto";

    // Markers are added from the user's thread and given ids at open too.
    std::mutex markerIdMutex;
    std::uint32_t nextMarkerId = 100000;

    // Used at open, with the connection held.
    std::unique_ptr<QTemporaryDir> markerRomDirectory;

    // The connection, the tracking pass and the recovery of a lost camera;
    // made by the stream once its registry exists.
    std::unique_ptr<DeviceLink<ToolData>> link;

    // The ROM file of a marker in the stream's temporary directory (made on
    // first use and removed with the stream), or "" when there is none.
    std::string markerTempRomPath(unsigned markerId);
};

}  // namespace Velantor
