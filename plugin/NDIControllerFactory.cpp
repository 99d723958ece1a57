/*
 * Builds the panel controller for one of the plugin's algorithms: its dynamic type picks the panel
 * kind, and the panel module, loaded on the first request, creates the panel. Unknown algorithms
 * and an unavailable module give null.
 */
#include "NDIControllerFactory.h"

#include "NDIAlgorithms.h"
#include "PanelModule.h"

#include <Velantor/Log.h>

namespace Velantor {

NDIControllerFactory::NDIControllerFactory() : AlgorithmControllerFactory("NDITracking") {}

std::unique_ptr<AlgorithmController> NDIControllerFactory::create(Algorithm* algorithm) const
{
    if (algorithm == nullptr) return nullptr;
    ndipanels::PanelKind kind;
    // The optical stream gets the host's optical panel; both serial streams share one kind.
    if (dynamic_cast<NDIPolarisAlgorithm*>(algorithm) != nullptr)
        kind = ndipanels::PanelKind::OpticalStream;
    else if (dynamic_cast<NDIPolarisSerialAlgorithm*>(algorithm) != nullptr ||
             dynamic_cast<NDIAuroraAlgorithm*>(algorithm) != nullptr)
        kind = ndipanels::PanelKind::SerialStream;
    else
        return nullptr;
    // The first call here loads the module.
    const PanelModule& module = panelModule();
    if (module.create == nullptr) {
        Log::logIf(Log::Error, "NDI", [&] {
            return "No panel for " + algorithm->id() + ": the panel module is not available (" +
                   module.error + ")";
        });
        return nullptr;
    }
    // The kind crosses the module boundary as a plain int.
    return std::unique_ptr<AlgorithmController>(module.create(static_cast<int>(kind), algorithm));
}

}  // namespace Velantor
