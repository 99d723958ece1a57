#pragma once
// Configuration keys every NDI stream reads and writes the same way, whatever
// its base class: the tracking-volume choice and the keys old workspaces
// still carry.
#include "StreamKeys.h"

#include <Velantor/Properties.h>

#include <string>
#include <vector>

namespace Velantor {

class Stream;

namespace StreamSettingKeys {

// Choices are shown as one text: the options joined with ", ".
std::string joinOptions(const std::vector<std::string>& options);

// Warns, once per key present, that "startAfterInit" and "blockingInit" are
// no longer used.
void warnAboutRemovedKeys(const Properties& p);

// Reads "maxRange" (only when it changes the choice) and warns about the
// keys no longer used.
template <class TrackingVolumeOwner>
void readVolumeKeys(const Properties& p, TrackingVolumeOwner& stream)
{
    int range = 0;
    if (p.param(StreamKeys::MaxRange, range) && range != stream.maxRange())
        stream.setMaxRange(range);
    warnAboutRemovedKeys(p);
}

// Reads the connection's keys, each only when present; they take effect at
// the next open.
template <class ConnectionOwner>
void readConnectionKeys(const Properties& p, ConnectionOwner& stream)
{
    std::string device;
    if (p.param(StreamKeys::HardwareDevice, device)) stream.setHardwareDevice(device);
    int port = 0;
    if (p.param(StreamKeys::HardwarePort, port)) stream.setHardwareIPPort(port);
    bool binary = true;
    if (p.param(StreamKeys::BinaryQueryMode, binary)) stream.setBinaryQueryMode(binary);
    bool reconnect = true;
    if (p.param(StreamKeys::AutoReconnect, reconnect)) stream.setAutoReconnect(reconnect);
}

// Whether stored tracking targets may replace the stream's tools now: while
// the stream is closed or closing, when no connection uses them. Otherwise
// they are ignored, which the user is told.
bool storedTargetsApply(const Stream& stream);

// Writes "maxRange" as a choice among options; nothing while there are none
// (before the system reported its volumes).
void writeMaxRange(Properties& p, int maxRange, const std::vector<std::string>& options);

// Whether the volume chosen by index is one of those the system reported;
// when it is not, says so with the choices, since tracking on in another
// volume than the one asked for would mislead. A system that reported none
// leaves the choice unchecked.
bool volumeIsOffered(int maxRange, const std::vector<std::string>& options);

}  // namespace StreamSettingKeys
}  // namespace Velantor
