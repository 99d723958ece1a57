/*
 * Loads the plugin libraries for a tool through Velantor::PluginSet, falling back to the NDI
 * plugin file in the executable's own directory, and reports each loader note on stderr after the
 * program's name.
 */
#include "PluginLibraries.h"

#include <QCoreApplication>

#include <cstdio>

namespace tools_common {

std::string defaultPluginPath()
{
    return (QCoreApplication::applicationDirPath() + QLatin1Char('/') +
            QStringLiteral(NDI_PLUGIN_FILE_NAME))
        .toStdString();
}

bool loadPlugins(Velantor::PluginSet& plugins, const std::vector<std::string>& paths,
                 const char* program, std::string* error)
{
    // defaultPluginPath() is worked out on every call, even when paths are given, so a
    // QCoreApplication must already exist.
    return plugins.loadAll(
        paths, defaultPluginPath(),
        [program](const std::string& note) {
            std::fprintf(stderr, "%s: %s\n", program, note.c_str());
        },
        error);
}

}  // namespace tools_common
