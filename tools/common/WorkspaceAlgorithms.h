#pragma once
// The algorithms a workspace file makes, each with the block of settings it
// was saved with.
#include <Velantor/Algorithm.h>
#include <Velantor/PluginSet.h>
#include <Velantor/Properties.h>

#include <memory>
#include <string>
#include <vector>

namespace tools_common {

struct WorkspaceAlgorithm {
    std::unique_ptr<Velantor::Algorithm> algorithm;
    Velantor::Properties settings;
};

// Reads the workspace (converted when an older version saved it) and makes
// its algorithms through the loaded plugins, in the file's order. False, with
// the host's reason (naming the file) in *error, when it cannot be read. Every
// algorithm must be gone before the plugins are.
bool loadWorkspaceAlgorithms(const std::string& path, const Velantor::PluginSet& plugins,
                             std::vector<WorkspaceAlgorithm>& made, std::string* error);

}  // namespace tools_common
