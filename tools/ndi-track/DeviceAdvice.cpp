/*
 * Turns the NDI library's error messages from a failed open into one sentence that tells the user
 * what to check. Messages are matched whole and in a fixed order, and the first match wins. Serial
 * devices are inspected with stat and access to tell a missing device from a non-serial file or a
 * permission problem. For network systems the camera search is asked why it might hear nothing.
 */
#include "DeviceAdvice.h"

#include "Discovery.h"

#include <ndi/protocol.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace ndi_track {

namespace {

// Only an exact, whole-message match counts; a message with extra text around it does not.
bool contains(const std::vector<std::string>& errors, const std::string& text)
{
    return std::find(errors.begin(), errors.end(), text) != errors.end();
}

const char* kDialout =
    "add your user to the group that owns it (usually dialout: sudo usermod -aG dialout $USER) "
    "and log in again";

// Joins the library's serial device names for indices 0 to 19 with ", ", skipping indices for
// which it gives no name.
std::string knownSerialNames()
{
    std::string names;
    for (int i = 0; i < 20; ++i) {
        const char* name = ndiSerialDeviceName(i);
        if (!name) continue;
        if (!names.empty()) names += ", ";
        names += name;
    }
    return names;
}

}  // namespace

// Returns an empty string when nothing is visibly wrong. Checks run in order: existence, any other
// stat error, character device, then read/write permission.
std::string serialDeviceProblem(const std::string& device)
{
    struct stat st {};
    if (::stat(device.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return device +
                   " does not exist: check the cable and the system's power, or name the right "
                   "device "
                   "with --device (ndi-track discover lists the systems it finds)";
        return "cannot look at " + device + ": " + std::strerror(errno);
    }
    if (!S_ISCHR(st.st_mode))
        return device + " is not a serial device (a character device such as /dev/ttyUSB0)";
    // Only a refusal with EACCES is reported; access failing for any other reason counts as no
    // problem.
    if (::access(device.c_str(), R_OK | W_OK) != 0 && errno == EACCES)
        return "no permission to open " + device + ": " + kDialout;
    return {};
}

std::string adviceAfterFailedOpen(const TrackOptions& o, const std::vector<std::string>& errors)
{
    // Earlier checks take priority, so an error list that also holds a later message is still
    // explained by this one.
    if (contains(errors, "Failed to probe device!"))
        return "no NDI system answered on " + o.device +
               ": check that it is switched on and its cable is connected, that no other program "
               "uses the "
               "line, and that it is the right device (ndi-track discover)";
    if (contains(errors, "No NDI tracking system found!")) {
        // Anything that is not serial is a network search, which can fail because no PTP listener
        // could open; cameraSearchProblem says why, or returns empty.
        if (!o.isSerial()) {
            const std::string problem = cameraSearchProblem();
            if (!problem.empty())
                return "the camera search cannot work here: " + problem +
                       "; or pass --address ADDR";
            return "no camera was heard on the network within 2 s (its PTP messages): check its "
                   "cable and power, or pass --address ADDR";
        }
        // Lists the known device names that exist but cannot be opened for reading and writing, so
        // a permission problem is named next to the general advice.
        std::string locked;
        for (int i = 0; i < 20; ++i) {
            const char* name = ndiSerialDeviceName(i);
            if (name && ::access(name, F_OK) == 0 && ::access(name, R_OK | W_OK) != 0) {
                if (!locked.empty()) locked += ", ";
                locked += name;
            }
        }
        std::string advice = "no NDI system answered on " + knownSerialNames() +
                             ": check the cable and the system's power, or pass --device DEV";
        if (!locked.empty()) advice += "; no permission to open " + locked + ": " + kDialout;
        return advice;
    }
    if (contains(errors,
                 "Invalid IP address provided. TCP/IP connection is only supported for valid IPv4 "
                 "addresses."))
        return "--address must be a dotted IPv4 address such as 192.168.1.20 (four numbers from "
               "0 to 255 without leading zeros; host names are not supported)";
    if (contains(errors, "Connection could not be established!")) {
        if (!o.isSerial())
            return "could not connect to " + o.device + ":" + std::to_string(o.tcpPort) +
                   ": check the address, the port (--port) and that the camera is switched on and "
                   "reachable";
        // When the serial device passes every check, the remaining guess is that another program
        // holds it.
        const std::string problem = serialDeviceProblem(o.device);
        return problem.empty() ? "could not open " + o.device + ": is another program using it?"
                               : problem;
    }
    if (contains(errors, "No tracking instruments available!"))
        return "the Aurora reports no tools: plug a tool into a port of its control unit and try "
               "again";
    // With no known message, the last non-empty one is quoted; for {"a", ""} the result is
    // "opening the NDI system failed: a".
    for (auto it = errors.rbegin(); it != errors.rend(); ++it)
        if (!it->empty()) return "opening the NDI system failed: " + *it;
    return "opening the NDI system failed (see the log above)";
}

}  // namespace ndi_track
