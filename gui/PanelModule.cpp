// The panel module's entry point: the panels of the plugin's algorithms, in
// a library of their own that the plugin loads on the first panel request.
#include "NDITrackingController.h"
#include "PanelEntryPoint.h"

#include <Velantor/OpticalTrackingStreamController.h>

extern "C" Velantor::AlgorithmController* velantorNdiCreatePanel1(int kind,
                                                                  Velantor::Algorithm* algorithm)
{
    switch (static_cast<ndipanels::PanelKind>(kind)) {
    case ndipanels::PanelKind::OpticalStream:
        return new Velantor::OpticalTrackingStreamController(algorithm);
    case ndipanels::PanelKind::SerialStream: return new Velantor::NDITrackingController(algorithm);
    }
    return nullptr;
}
