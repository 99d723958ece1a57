/*
 * Opens a workspace through the loaded plugins and hands its algorithms to the caller, each paired
 * with the settings block it was saved under.
 */
#include "WorkspaceAlgorithms.h"

#include <Velantor/Workspace.h>

namespace tools_common {

bool loadWorkspaceAlgorithms(const std::string& path, const Velantor::PluginSet& plugins,
                             std::vector<WorkspaceAlgorithm>& made, std::string* error)
{
    Velantor::Workspace workspace;
    if (!workspace.load(Velantor::Filesystem::Path(path), plugins, error)) return false;
    const Velantor::Properties* blocks =
        workspace.properties().subProperties(Velantor::Workspace::kAlgorithmsName);
    const auto settings =
        blocks ? blocks->subProperties() : std::vector<const Velantor::Properties*>{};
    // Algorithms and settings blocks are paired by position. A missing Algorithms node, or fewer
    // blocks than algorithms, leaves the extra algorithms with empty Properties. New entries are
    // appended to `made`, and on a failed load it is left untouched.
    std::vector<std::unique_ptr<Velantor::Algorithm>> algorithms = workspace.takeAlgorithms();
    for (std::size_t i = 0; i < algorithms.size(); ++i) {
        WorkspaceAlgorithm m;
        m.algorithm = std::move(algorithms[i]);
        if (i < settings.size()) m.settings = *settings[i];
        made.push_back(std::move(m));
    }
    return true;
}

}  // namespace tools_common
