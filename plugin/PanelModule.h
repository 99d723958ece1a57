#pragma once
// The panel module, found beside the plugin library's own file and loaded on
// the first panel request. Loaded once per process, by whichever thread asks
// first (the others wait for that outcome), and never unloaded: every panel
// it made runs its code for as long as the host keeps it.
#include <PanelEntryPoint.h>

#include <string>

namespace Velantor {

struct PanelModule {
    ndipanels::CreateFunction create = nullptr;  // null when it could not be loaded
    std::string path;                            // where it was looked for
    std::string error;                           // why it could not be loaded
};

// Loads nothing before the first call, and logs nothing:
// the caller says what became of its request.
const PanelModule& panelModule();

}  // namespace Velantor
