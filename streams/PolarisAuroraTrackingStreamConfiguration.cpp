// The stream's configuration keys: read with configure, written with
// configuration, beside those every NDI stream shares.
#include "PolarisAuroraTrackingStream.h"

#include "HardwareDeviceSetting.h"
#include "PolarisAuroraTrackingStreamImpl.h"
#include "StreamKeys.h"
#include "StreamSettingKeys.h"

#include <Velantor/Properties.h>

#include <utility>

namespace Velantor {

namespace {

// The registered tools of a "TrackingTargets" configuration; an entry
// without a ROM path is no tool.
std::vector<NDITrackingInstrumentInfo> readTrackingTargets(const Properties& targets)
{
    // Each child of the TrackingTargets node becomes one tool, named after the child; the list
    // replaces the registered tools wholesale in configure.
    std::vector<NDITrackingInstrumentInfo> list;
    for (const Properties* child : targets.subProperties()) {
        NDITrackingInstrumentInfo info;
        info.name = child->name();
        // The port is read as a 32-bit value and then copied into info.port.
        std::int32_t targetPort = 0;
        child->param(StreamKeys::TargetPort, targetPort);
        info.port = targetPort;
        // A target starts with no handle; an open stores its real handle through
        // storeTargetHandle.
        info.portHandle = -1;
        // A child without a TargetPath is dropped, even though its name and port were already
        // read.
        if (!child->param(StreamKeys::TargetPath, info.romPath)) continue;
        list.push_back(std::move(info));
    }
    return list;
}

}  // namespace

template <NDISystemType Type>
void PolarisAuroraTrackingStream<Type>::configure(const Properties* p)
{
    // The shared NDI keys are read first, even when p is null.
    NDITrackingStream::configure(p);
    if (p == nullptr) return;

    // The value is an index into m_measurementRates. It is only passed on when it differs, so
    // loading a workspace that carries the current index while the stream is open does not trigger
    // the "cannot be set" error.
    int rate = 0;
    if (p->param(StreamKeys::MeasurementRate, rate) && rate != measurementRate())
        setMeasurementRate(rate);

    StreamSettingKeys::readConnectionKeys(*p, *this);

    // The list is parsed outside settingsMutex and only swapped in under it. storedTargetsApply
    // allows this only while the stream is Closed or Closing; otherwise it warns and the current
    // targets stay.
    const Properties* targets = p->subProperties(StreamKeys::TrackingTargets);
    if (targets != nullptr && StreamSettingKeys::storedTargetsApply(*this)) {
        std::vector<NDITrackingInstrumentInfo> list = readTrackingTargets(*targets);
        std::lock_guard<std::mutex> lock(m_impl->settingsMutex);
        m_trackingTargets = std::move(list);
    }

    std::string selected;
    // A selection is applied only when the key is present; an absent key leaves any pending
    // selection as it was.
    if (p->param(StreamKeys::SelectedInstrument, selected)) configureSelection(selected);
}

template <NDISystemType Type>
void PolarisAuroraTrackingStream<Type>::configureSelection(const std::string& selected)
{
    {
        // The id is stored first, so it stays pending when the registry is empty and is taken up
        // by takeSelectedInstrument at the next tool set-up.
        std::lock_guard<std::mutex> lock(m_impl->settingsMutex);
        m_selectedInstrument = selected;
    }
    // An empty id selects nothing; asking the registry for it only logs.
    if (selected.empty() || m_instruments->size() == 0) return;
    // Only when the registry reports that the main instrument changed is the pending id dropped;
    // otherwise it waits for a later open to find it.
    const Flags<InstrumentModification> flags = m_instruments->setMainById(selected);
    if (flags.testFlag(InstrumentModification::MainInstrument)) {
        std::lock_guard<std::mutex> lock(m_impl->settingsMutex);
        m_selectedInstrument.reset();
    }
    // The registry's changes are announced after settingsMutex has been released.
    emitSignals(flags);
}

template <NDISystemType Type>
void PolarisAuroraTrackingStream<Type>::configuration(Properties* p) const
{
    NDITrackingStream::configuration(p);
    if (p == nullptr) return;

    writeDeviceConfiguration(*p);
    // Serial streams write the line-speed index as an enum, with the offered speeds as its values.
    // Network streams have no rates and write their IP port instead.
    if (m_impl->connectionType == Serial) {
        p->setParam(StreamKeys::MeasurementRate, measurementRate());
        p->setParamType(StreamKeys::MeasurementRate, PropertiesDetail::EnumIndex);
        p->setParamAttributes(StreamKeys::MeasurementRate,
                              {Properties::Attribute(StreamKeys::Attribute::Values,
                                                     joinOptions(measurementRateOptions()))});
    } else {
        p->setParam(StreamKeys::HardwarePort, hardwareIPPort());
    }
    p->setParam(StreamKeys::BinaryQueryMode, binaryQueryMode());
    p->setParam(StreamKeys::AutoReconnect, autoReconnect());
    writeToolConfiguration(*p);
}

template <NDISystemType Type>
void PolarisAuroraTrackingStream<Type>::writeDeviceConfiguration(Properties& p) const
{
    using Attribute = Properties::Attribute;

    // The device is read once under settingsMutex and then used for both the value and the checks.
    const std::string device = hardwareDevice();
    p.setParam(StreamKeys::HardwareDevice, device);
    const bool serial = m_impl->connectionType == Serial;
    const char* label = serial ? "COM port" : "IP address";
    const std::vector<Attribute> autoAttributes = {
        Attribute(StreamKeys::Attribute::Label, label),
        Attribute(StreamKeys::Attribute::Tooltip,
                  serial ? "Auto-detect COM port upon open" : "Auto-detect IP address upon open")};
    // Serial names and IPv4 addresses are checked with different rules, matching the connection
    // type.
    const bool usable =
        serial ? HardwareDeviceSetting::isSerialDeviceName(device) : NDIUtils::isValidIp(device);
    // An auto-detect setting gets the auto-detect label and tooltip, so a panel can show what an
    // open will do.
    if (HardwareDeviceSetting::isAutoDetect(device)) {
        p.setParamAttributes(StreamKeys::HardwareDevice, autoAttributes);
    } else if (usable) {
        p.setParamAttributes(StreamKeys::HardwareDevice,
                             {Attribute(StreamKeys::Attribute::Label, label)});
    } else {
        // What is written (and saved in a workspace) names only devices a
        // later open can find again; a device outside those names is written
        // as auto-detection. The stream itself keeps the device it was given:
        // reading its settings (a panel does so after every change) must not
        // lose what the user named, and the next open uses it.
        p.setParam(StreamKeys::HardwareDevice, std::string());
        p.setParamAttributes(StreamKeys::HardwareDevice, autoAttributes);
    }
}

template <NDISystemType Type>
void PolarisAuroraTrackingStream<Type>::writeToolConfiguration(Properties& p) const
{
    using Attribute = Properties::Attribute;
    // The old TrackingTargets node is removed before a new one is added, so repeated calls do not
    // pile up duplicate nodes.
    p.removeSubProperties(StreamKeys::TrackingTargets);
    Properties& targets = p.addSubProperties(StreamKeys::TrackingTargets);
    targets.setAttributes({Attribute(StreamKeys::Attribute::Hidden, "true")});
    // The registry's main id is read before settingsMutex is taken, so this code never holds both
    // locks at once.
    std::string selected = m_instruments->mainId();
    {
        std::lock_guard<std::mutex> lock(m_impl->settingsMutex);
        for (const NDITrackingInstrumentInfo& target : m_trackingTargets) {
            Properties& child = targets.addSubProperties(target.name);
            child.setParam(StreamKeys::TargetPath, target.romPath);
            child.setParam(StreamKeys::TargetPort, target.port);
        }
        // A selection still waiting for its instrument is kept in the workspace.
        if (selected.empty() && m_selectedInstrument) selected = *m_selectedInstrument;
    }
    // The value written is empty when there is neither a main instrument nor a pending selection.
    p.setParam(StreamKeys::SelectedInstrument, selected);
    p.setParamAttributes(StreamKeys::SelectedInstrument,
                         {Attribute(StreamKeys::Attribute::Hidden, "true")});
}

// Each configuration member is instantiated for the three families, here and nowhere else.
#define NDI_INSTANTIATE_CONFIGURATION(Type)                                                       \
    template void PolarisAuroraTrackingStream<Type>::configure(const Properties*);                \
    template void PolarisAuroraTrackingStream<Type>::configureSelection(const std::string&);      \
    template void PolarisAuroraTrackingStream<Type>::configuration(Properties*) const;            \
    template void PolarisAuroraTrackingStream<Type>::writeDeviceConfiguration(Properties&) const; \
    template void PolarisAuroraTrackingStream<Type>::writeToolConfiguration(Properties&) const;
NDI_INSTANTIATE_FOR_EVERY_FAMILY(NDI_INSTANTIATE_CONFIGURATION)

}  // namespace Velantor
