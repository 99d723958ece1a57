// The stream's tools: the list registered to be loaded, and the set-up that
// fills the registry at open, wired tools discovered on an electromagnetic
// system or registered tools loaded into an optical one.
#include "PolarisAuroraTrackingStream.h"

#include "NDIStreamLog.h"
#include "OpticalToolLoader.h"
#include "PolarisAuroraTrackingStreamImpl.h"
#include "WiredToolDiscovery.h"

#include <utility>

namespace Velantor {

template <NDISystemType Type>
void PolarisAuroraTrackingStream<Type>::registerTool(const NDITrackingInstrumentInfo& info)
{
    {
        // The tool is appended under settingsMutex. An open stream is not changed, because tools
        // are only loaded by the set-up hooks during open.
        std::lock_guard<std::mutex> lock(m_impl->settingsMutex);
        m_trackingTargets.push_back(info);
    }
    NDIStreamLog::log(Log::Info, [&] {
        return "Instrument " + info.name +
               " registered to instrument list. Instrument will be loaded when opening stream.";
    });
}

template <NDISystemType Type>
void PolarisAuroraTrackingStream<Type>::storeTargetHandle(std::size_t index, int portHandle)
{
    // Tools may only have been appended meanwhile, so the index still names
    // the same target.
    std::lock_guard<std::mutex> lock(m_impl->settingsMutex);
    // An index beyond the list is ignored.
    if (index < m_trackingTargets.size()) m_trackingTargets[index].portHandle = portHandle;
}

template <NDISystemType Type>
std::optional<std::string> PolarisAuroraTrackingStream<Type>::takeSelectedInstrument()
{
    std::lock_guard<std::mutex> lock(m_impl->settingsMutex);
    // A moved-from optional still holds a (moved-from) string, so reset is needed to leave no
    // selection behind.
    std::optional<std::string> selected = std::move(m_selectedInstrument);
    m_selectedInstrument.reset();
    return selected;
}

template <NDISystemType Type>
Flags<InstrumentModification> PolarisAuroraTrackingStream<Type>::initializeOpticalTools()
{
    // This runs from the device link's set-up hook with the connection held; the connection may be
    // null.
    NdiConnection* connection = m_impl->link->connectionLocked();
    // The registry is emptied first in every case, so a failed open still returns the clearing
    // flags.
    Flags<InstrumentModification> flags = m_instruments->clear();
    if (connection == nullptr) return flags;

    OpticalToolLoader loader(connection, *m_instruments);
    // Stale handles on the system are freed before the registered targets are loaded.
    OpticalToolLoader::freeStaleHandles(connection);
    // Loading works on a copy of the targets, taken without holding the lock. Each loaded tool's
    // handle is written back by its index in that copy, which stays valid because tools are only
    // ever appended.
    flags |= loader.loadTargets(trackingTargets(), [this](std::size_t index, int portHandle) {
        storeTargetHandle(index, portHandle);
    });

    // The pending selection is used up here, even when the registry is empty or the id matches
    // nothing, so it does not survive to a later open.
    const std::optional<std::string> selected = takeSelectedInstrument();
    if (m_instruments->size() > 0 && selected && !selected->empty())
        flags |= m_instruments->setMainById(*selected);
    return flags;
}

template <NDISystemType Type>
Flags<InstrumentModification> PolarisAuroraTrackingStream<Type>::queryTools()
{
    NdiConnection* connection = m_impl->link->connectionLocked();
    Flags<InstrumentModification> flags = discoverWiredTools(
        connection, *m_instruments, trackingTargets(),
        [this](std::size_t index, int portHandle) { storeTargetHandle(index, portHandle); });
    // Discovery is called even without a connection and its flags are returned. In that case the
    // selection is left pending.
    if (connection == nullptr) return flags;

    const std::optional<std::string> selected = takeSelectedInstrument();
    // Unlike the optical path, setMainById is not guarded by the registry's size here.
    if (selected && !selected->empty()) flags |= m_instruments->setMainById(*selected);
    return flags;
}

#define NDI_INSTANTIATE_TOOLS(Type)                                                       \
    template void PolarisAuroraTrackingStream<Type>::registerTool(                        \
        const NDITrackingInstrumentInfo&);                                                \
    template void PolarisAuroraTrackingStream<Type>::storeTargetHandle(std::size_t, int); \
    template std::optional<std::string>                                                   \
    PolarisAuroraTrackingStream<Type>::takeSelectedInstrument();                          \
    template Flags<InstrumentModification>                                                \
    PolarisAuroraTrackingStream<Type>::initializeOpticalTools();                          \
    template Flags<InstrumentModification> PolarisAuroraTrackingStream<Type>::queryTools();
NDI_INSTANTIATE_FOR_EVERY_FAMILY(NDI_INSTANTIATE_TOOLS)

}  // namespace Velantor
