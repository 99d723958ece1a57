#pragma once
// Which plugin libraries a program on the host stand-in loads: those named on
// its command line, or the NDI plugin built next to the program.
#include <Velantor/PluginSet.h>

#include <string>
#include <vector>

namespace tools_common {

// The NDI plugin in the program's own directory (needs a QCoreApplication).
std::string defaultPluginPath();

// Loads and initialises paths (the default plugin when empty), saying on
// stderr, after "program: ", which were loaded.
bool loadPlugins(Velantor::PluginSet& plugins, const std::vector<std::string>& paths,
                 const char* program, std::string* error);

}  // namespace tools_common
