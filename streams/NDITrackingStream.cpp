/*
 * Base for the NDI tracking streams. It gives empty defaults for the rate and range options, so a
 * stream without operating volumes offers none and ignores a range choice. It also adds the
 * tracking-volume keys to the configuration reading and writing that Configurable already does.
 */
#include "NDITrackingStream.h"

#include "StreamSettingKeys.h"

#include <Velantor/Properties.h>

namespace Velantor {

std::string NDITrackingStream::joinOptions(const std::vector<std::string>& options)
{
    return StreamSettingKeys::joinOptions(options);
}

NDITrackingStream::NDITrackingStream(const std::string& name) : TrackingStream(name) {}

NDITrackingStream::~NDITrackingStream() = default;

std::vector<std::string> NDITrackingStream::measurementRateOptions() const { return {}; }

std::vector<std::string> NDITrackingStream::maxRangeOptions() const { return {}; }

int NDITrackingStream::maxRange() const { return 0; }

void NDITrackingStream::setMaxRange(int /*index*/) {}

void NDITrackingStream::configure(const Properties* p)
{
    // Configurable's keys are handled first, even for a null p; the volume keys need a Properties
    // object to read, so they come only after the null check.
    Configurable::configure(p);
    if (p == nullptr) return;

    StreamSettingKeys::readVolumeKeys(*p, *this);
}

void NDITrackingStream::configuration(Properties* p) const
{
    Configurable::configuration(p);
    if (p == nullptr) return;

    // maxRange and maxRangeOptions are virtual, so a derived stream's own volumes are written; the
    // base defaults give index 0 and an empty list.
    StreamSettingKeys::writeMaxRange(*p, maxRange(), maxRangeOptions());
}

}  // namespace Velantor
