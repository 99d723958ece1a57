// The marker stream's configuration keys: read with configure, written with
// configuration. The markers themselves are stored whole, each under its
// name in "TrackingTargets".
#include "NDIPolarisTrackingStream.h"

#include "HardwareDeviceSetting.h"
#include "NDIPolarisTrackingStreamImpl.h"
#include "NDIStreamLog.h"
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

    const Properties* targets = p->subProperties("TrackingTargets");
    if (targets != nullptr && StreamSettingKeys::storedTargetsApply(*this))
        applyStoredMarkers(*targets);

    std::string selected;
    // An empty id selects nothing; asking the registry for it only logs.
    if (p->param("selectedInstrument", selected) && !selected.empty())
        emitSignals(m_instruments->setMainById(selected));
}

void NDIPolarisTrackingStream::applyStoredMarkers(const Properties& targets)
{
    // The markers are registered while the stream closes as well: the
    // connection no longer uses them.
    m_applyingStoredMarkers = true;
    struct Done {
        std::atomic<bool>& flag;
        ~Done() { flag = false; }
    } done{m_applyingStoredMarkers};
    emitSignals(m_instruments->clear());
    for (const Properties* child : targets.subProperties()) {
        const std::string name = child->name();
        if (const Properties* stored = child->subProperties("Marker")) {
            auto marker = std::make_unique<OpticalTrackingMarker>(name);
            marker->configure(stored);
            if (marker->name().empty()) marker->setName(name);
            addTrackingMarker(std::move(marker));
            continue;
        }
        std::string path;
        if (child->param("Path", path)) OpticalTrackingInterface::addTrackingMarker(path, name);
    }
}

void NDIPolarisTrackingStream::configuration(Properties* p) const
{
    using Attribute = Properties::Attribute;
    Configurable::configuration(p);
    if (p == nullptr) return;

    StreamSettingKeys::writeMaxRange(*p, maxRange(), maxRangeOptions());

    const std::string device = hardwareDevice();
    p->setParam("hardwareDevice", device);
    p->setParam("hardwarePort", hardwareIPPort());
    if (HardwareDeviceSetting::isAutoDetect(device))
        p->setParamAttributes("hardwareDevice",
                              {Attribute("label", "IP address"),
                               Attribute("tooltip", "Auto-detect IP address upon open")});
    else
        p->setParamAttributes("hardwareDevice", {Attribute("label", "IP address")});
    p->setParam("binaryQueryMode", binaryQueryMode());
    p->setParam("autoReconnect", autoReconnect());

    p->removeSubProperties("TrackingTargets");
    Properties& targets = p->addSubProperties("TrackingTargets");
    targets.setAttributes({Attribute("hidden", "true")});
    m_instruments->modifyAll(Registry::SpecialFunction([&](const std::string&, ToolData& data) {
        if (!data.marker) return;
        Properties& child = targets.addSubProperties(data.marker->name());
        data.marker->configuration(&child.addSubProperties("Marker"));
    }));

    p->setParam("selectedInstrument", m_instruments->mainId());
    p->setParamAttributes("selectedInstrument", {Attribute("hidden", "true")});
}

}  // namespace Velantor
