#pragma once
// The TCP port and the query mode of a stream's connection, the same for
// every NDI stream: set from any thread, taken at the next open.
#include <atomic>

namespace Velantor {

class DeviceConnectionSettings {
public:
    // The camera's TCP port (network connections only); not checked here.
    void setHardwareIPPort(int port) { m_hardwareIPPort = port; }
    int hardwareIPPort() const { return m_hardwareIPPort; }
    // Track with the binary BX command (the default) instead of the text TX.
    void setBinaryQueryMode(bool binary) { m_binaryQueryMode = binary; }
    bool binaryQueryMode() const { return m_binaryQueryMode; }

protected:
    ~DeviceConnectionSettings() = default;

private:
    std::atomic<int> m_hardwareIPPort{8765};
    std::atomic<bool> m_binaryQueryMode{true};
};

}  // namespace Velantor
