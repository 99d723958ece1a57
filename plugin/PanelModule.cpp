#include "PanelModule.h"

#include <dlfcn.h>

namespace Velantor {

namespace {

// The folder of the file this code was loaded from, with its final slash:
// the plugin library wherever the host found it (not the host program's).
bool ownFolder(std::string& folder)
{
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&panelModule), &info) == 0 || info.dli_fname == nullptr)
        return false;
    const std::string file = info.dli_fname;
    const std::size_t slash = file.rfind('/');
    folder = slash == std::string::npos ? std::string("./") : file.substr(0, slash + 1);
    return true;
}

PanelModule load()
{
    PanelModule module;
    std::string folder;
    if (!ownFolder(folder)) {
        module.error = "the plugin library cannot tell where its own file is";
        return module;
    }
    module.path = folder + NDI_PANEL_MODULE_FILE_NAME;
    // Every symbol resolved now: a module that does not fit this host fails
    // here, with the loader's reason, rather than at some later click.
    void* handle = ::dlopen(module.path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = ::dlerror();
        module.error = "cannot load " + module.path + ": " + (reason ? reason : "unknown reason");
        return module;
    }
    void* entry = ::dlsym(handle, ndipanels::kCreateSymbol);
    if (entry == nullptr) {
        module.error = module.path + " has no entry point " + ndipanels::kCreateSymbol +
                       " (not a panel module this plugin can use)";
        ::dlclose(handle);
        return module;
    }
    module.create = reinterpret_cast<ndipanels::CreateFunction>(entry);
    return module;
}

}  // namespace

const PanelModule& panelModule()
{
    // Initialised once, by the first caller; concurrent callers wait for it.
    static const PanelModule module = load();
    return module;
}

}  // namespace Velantor
