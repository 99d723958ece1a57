// Recovery of a lost line: the device link gives the line up, reopens it with
// back-off and tracks on; here, the stream's part of it, putting the same
// tools on the system again.
#include "PolarisAuroraTrackingStream.h"

#include "OpticalToolLoader.h"
#include "PolarisAuroraTrackingStreamImpl.h"
#include "WiredToolDiscovery.h"

#include <string>
#include <vector>

namespace Velantor {

template <NDISystemType Type>
void PolarisAuroraTrackingStream<Type>::setAutoReconnect(bool on)
{
    m_impl->link->setAutoReconnect(on);
}

template <NDISystemType Type>
bool PolarisAuroraTrackingStream<Type>::autoReconnect() const
{
    return m_impl->link->autoReconnect();
}

template <NDISystemType Type>
bool PolarisAuroraTrackingStream<Type>::reconnecting() const
{
    return m_impl->link->reconnecting();
}

template <NDISystemType Type>
Flags<InstrumentModification> PolarisAuroraTrackingStream<Type>::reattachToolsLocked()
{
    NdiConnection* connection = m_impl->link->connectionLocked();
    const auto storeHandle = [this](std::size_t index, int portHandle) {
        storeTargetHandle(index, portHandle);
    };
    if (Type == NDIAurora)
        return reattachWiredTools(connection, *m_instruments, trackingTargets(), storeHandle);

    // The registered tools are the instruments the registry already has: the
    // same ones go back on the system, each on a fresh handle.
    OpticalToolLoader::freeStaleHandles(connection);
    struct Entry {
        std::string id;
        NDITrackingInstrumentInfo info;
    };
    std::vector<Entry> entries;
    m_instruments->modifyAll(
        Registry::SpecialFunction([&](const std::string& id, NDITrackingInstrumentInfo& info) {
            entries.push_back({id, info});
        }));
    const std::vector<NDITrackingInstrumentInfo> targets = trackingTargets();
    std::vector<int> held;
    for (Entry& e : entries) {
        e.info.portHandle = OpticalToolLoader::reload(connection, e.info, held);
        if (e.info.portHandle >= 0) held.push_back(e.info.portHandle);
        for (std::size_t k = 0; k < targets.size(); ++k)
            if (targets[k].name == e.info.name && targets[k].romPath == e.info.romPath)
                storeHandle(k, e.info.portHandle);
    }
    for (const Entry& e : entries)
        m_instruments->modify(e.id, Registry::SpecialFunction(
                                        [&](const std::string&, NDITrackingInstrumentInfo& info) {
                                            info.portHandle = e.info.portHandle;
                                        }));
    // Handles alone change nothing the host sees.
    return {};
}

#define NDI_INSTANTIATE_RECOVERY(Type)                                       \
    template void PolarisAuroraTrackingStream<Type>::setAutoReconnect(bool); \
    template bool PolarisAuroraTrackingStream<Type>::autoReconnect() const;  \
    template bool PolarisAuroraTrackingStream<Type>::reconnecting() const;   \
    template Flags<InstrumentModification> PolarisAuroraTrackingStream<Type>::reattachToolsLocked();
NDI_INSTANTIATE_FOR_EVERY_FAMILY(NDI_INSTANTIATE_RECOVERY)

}  // namespace Velantor
