/*
 * Wraps a PluginSet: it loads the plugin libraries, lists the algorithm ids and names they offer,
 * and makes algorithms, controllers and workspace algorithms from them. Ids are full ids with a
 * prefix before the first dot. resolve lets a caller name an algorithm by the part after that dot,
 * and create goes through resolve before asking the set to make it. Every method except
 * loadPlugins reads the set that loadPlugins filled.
 */
#include "AlgorithmHost.h"

#include <Velantor/AlgorithmFactory.h>
#include <Velantor/Plugin.h>
#include <Velantor/String.h>

#include <PluginLibraries.h>

namespace workbench {

bool AlgorithmHost::loadPlugins(const std::vector<std::string>& paths, std::string* error)
{
    return tools_common::loadPlugins(m_plugins, paths, "ndi-workbench", error);
}

std::vector<std::string> AlgorithmHost::algorithmIds() const { return m_plugins.algorithmIds(); }

std::string AlgorithmHost::algorithmName(const std::string& fullId) const
{
    // Asks each plugin's algorithm factory in turn and returns the first descriptor's name; ""
    // when no factory knows the id or a plugin has no factory.
    for (const auto& p : m_plugins.plugins())
        if (const Velantor::AlgorithmFactory* factory = p->plugin()->algorithmFactory())
            if (const auto* d = factory->descriptor(fullId)) return d->name;
    return {};
}

std::string AlgorithmHost::resolve(const std::string& id) const
{
    std::string found;
    // With "a.Aurora" and "b.Aurora" loaded, "a.Aurora" is returned at once as an exact match,
    // while "Aurora" matches both after the dot and gives "".
    for (const std::string& full : algorithmIds()) {
        if (full == id) return full;
        const auto dot = full.find('.');
        if (dot != std::string::npos && full.compare(dot + 1, std::string::npos, id) == 0) {
            // Two factories offering the same short id: only the full id says which.
            if (!found.empty() && found != full) return {};
            found = full;
        }
    }
    return found;
}

std::unique_ptr<Velantor::Algorithm> AlgorithmHost::create(const std::string& id,
                                                           std::string* error) const
{
    const std::string full = resolve(id);
    // The error names the ids offered, or "none" when no plugin offers any.
    if (full.empty()) {
        const auto offered = algorithmIds();
        *error = "no loaded plugin offers the algorithm " + id + " (offered: " +
                 (offered.empty() ? std::string("none") : Velantor::String::join(offered, ", ")) +
                 ")";
        return nullptr;
    }
    return m_plugins.createAlgorithm(full, error);
}

bool AlgorithmHost::loadWorkspace(const std::string& path, std::vector<MadeAlgorithm>& made,
                                  std::string* error) const
{
    if (!tools_common::loadWorkspaceAlgorithms(path, m_plugins, made, error)) return false;
    // A workspace that loads but yields no algorithm is still a failure.
    if (made.empty()) {
        *error = "the workspace " + path + " holds no algorithm";
        return false;
    }
    return true;
}

std::unique_ptr<Velantor::AlgorithmController> AlgorithmHost::createController(
    Velantor::Algorithm* algorithm) const
{
    return m_plugins.createController(algorithm);
}

}  // namespace workbench
