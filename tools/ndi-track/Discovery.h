#pragma once
// ndi-track discover: the serial devices on which an NDI system answers the
// probe, and the network cameras heard through their PTP messages.
#include <string>
#include <vector>

namespace ndi_track {

struct DiscoveryOptions {
    bool serial = true;
    bool network = true;
    int windowMs = 2000;  // how long to listen for PTP messages
};

struct DiscoveryResult {
    std::vector<std::string> serialDevices;  // answered the probe
    std::vector<std::string> cameras;        // dotted addresses, in the order heard
    std::vector<std::string> problems;       // what the user may fix (permissions, ...)
};

DiscoveryResult discover(const DiscoveryOptions& options);

// Why no camera can be heard on this computer as it is now, whatever the
// cameras do: no network interface is up, or none can listen for PTP
// messages; "" when listening works. discover and the advice after a failed
// camera search both say this.
std::string cameraSearchProblem();

}  // namespace ndi_track
