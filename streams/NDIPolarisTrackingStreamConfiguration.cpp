// The marker stream's configuration keys: read with configure, written with
// configuration. The markers themselves are stored whole, each under its
// name in "TrackingTargets".
#include "NDIPolarisTrackingStream.h"

#include "HardwareDeviceSetting.h"
#include "NDIPolarisTrackingStreamImpl.h"
#include "NDIStreamLog.h"
#include "StreamKeys.h"
#include "StreamSettingKeys.h"

#include <Velantor/Properties.h>

#include <utility>

namespace Velantor {

void NDIPolarisTrackingStream::configure(const Properties* p)
{
    Configurable::configure(p);
    if (p == nullptr) return;

    StreamSettingKeys::readVolumeKeys(*p, *this);
    StreamSettingKeys::readConnectionKeys(*p, *this);

    const Properties* targets = p->subProperties(StreamKeys::TrackingTargets);
    if (targets != nullptr && StreamSettingKeys::storedTargetsApply(*this))
        applyStoredMarkers(*targets);

    // Read only after the stored markers are applied: applyStoredMarkers clears the registry and
    // registers anew, so the selected marker has to exist by now, or setting it would find
    // nothing.
    std::string selected;
    // An empty id selects nothing; asking the registry for it only logs.
    if (p->param(StreamKeys::SelectedInstrument, selected) && !selected.empty())
        emitSignals(m_instruments->setMainById(selected));
}

// Each child of the stored targets becomes one marker. A child holding a whole marker under
// TargetMarker is rebuilt from it and named after the child if its own name is empty. Otherwise a
// child with a TargetPath is loaded from that file. A child with neither is skipped.
void NDIPolarisTrackingStream::applyStoredMarkers(const Properties& targets)
{
    // The markers are registered while the stream closes as well: the
    // connection no longer uses them.
    m_applyingStoredMarkers = true;
    // Resets the flag on every way out, including an exception from a marker's configure, so that
    // addTrackingMarker stops accepting markers while the stream is Closing.
    struct Done {
        std::atomic<bool>& flag;
        ~Done() { flag = false; }
    } done{m_applyingStoredMarkers};
    // Cleared first, so the stored set replaces the registry rather than merging with it.
    emitSignals(m_instruments->clear());
    for (const Properties* child : targets.subProperties()) {
        const std::string name = child->name();
        if (const Properties* stored = child->subProperties(StreamKeys::TargetMarker)) {
            auto marker = std::make_unique<OpticalTrackingMarker>(name);
            marker->configure(stored);
            if (marker->name().empty()) marker->setName(name);
            addTrackingMarker(std::move(marker));
            continue;
        }
        std::string path;
        if (child->param(StreamKeys::TargetPath, path))
            OpticalTrackingInterface::addTrackingMarker(path, name);
    }
}

void NDIPolarisTrackingStream::configuration(Properties* p) const
{
    using Attribute = Properties::Attribute;
    Configurable::configuration(p);
    if (p == nullptr) return;

    StreamSettingKeys::writeMaxRange(*p, maxRange(), maxRangeOptions());

    const std::string device = hardwareDevice();
    p->setParam(StreamKeys::HardwareDevice, device);
    p->setParam(StreamKeys::HardwarePort, hardwareIPPort());
    // Only an auto-detect setting gets the tooltip; an explicit address keeps just the label.
    if (HardwareDeviceSetting::isAutoDetect(device))
        p->setParamAttributes(
            StreamKeys::HardwareDevice,
            {Attribute(StreamKeys::Attribute::Label, "IP address"),
             Attribute(StreamKeys::Attribute::Tooltip, "Auto-detect IP address upon open")});
    else
        p->setParamAttributes(StreamKeys::HardwareDevice,
                              {Attribute(StreamKeys::Attribute::Label, "IP address")});
    p->setParam(StreamKeys::BinaryQueryMode, binaryQueryMode());
    p->setParam(StreamKeys::AutoReconnect, autoReconnect());

    // The old list is dropped before writing, so markers removed since the last save do not linger
    // in it.
    p->removeSubProperties(StreamKeys::TrackingTargets);
    Properties& targets = p->addSubProperties(StreamKeys::TrackingTargets);
    targets.setAttributes({Attribute(StreamKeys::Attribute::Hidden, "true")});
    // Entries without a marker object are left out. Each marker is written whole, under its own
    // name, as applyStoredMarkers reads it back.
    m_instruments->modifyAll(Registry::SpecialFunction([&](const std::string&, ToolData& data) {
        if (!data.marker) return;
        Properties& child = targets.addSubProperties(data.marker->name());
        data.marker->configuration(&child.addSubProperties(StreamKeys::TargetMarker));
    }));

    // Written hidden and read back by configure.
    p->setParam(StreamKeys::SelectedInstrument, m_instruments->mainId());
    p->setParamAttributes(StreamKeys::SelectedInstrument,
                          {Attribute(StreamKeys::Attribute::Hidden, "true")});
}

}  // namespace Velantor
