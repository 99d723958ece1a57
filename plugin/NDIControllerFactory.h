#pragma once
// The panels of the plugin's algorithms: the host's optical panel for the
// marker stream, the plugin's own for the serial streams. Both come from the
// panel module beside the plugin library, loaded on the first request here,
// so that a host that shows no panel loads nothing of the widgets.
#include <Velantor/AlgorithmControllerFactory.h>

namespace Velantor {

class NDIControllerFactory : public AlgorithmControllerFactory {
public:
    NDIControllerFactory();
    // Null for a null algorithm and for algorithms that are not the plugin's,
    // and, with the reason logged (error, "NDI"), when the panel module is
    // missing or is not one this plugin can use.
    std::unique_ptr<AlgorithmController> create(Algorithm* algorithm) const override;
};

}  // namespace Velantor
