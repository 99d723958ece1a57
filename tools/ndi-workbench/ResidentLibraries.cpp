#include "ResidentLibraries.h"

#include <dlfcn.h>
#include <link.h>

#include <string>
#include <vector>

// Defined by the sanitizer runtimes that check for leaks; absent otherwise.
extern "C" int __lsan_do_recoverable_leak_check() __attribute__((weak));

namespace workbench {

std::size_t keepLoadedLibrariesResident()
{
    // Names first, dlopen after: the loader's list is locked while it is walked.
    std::vector<std::string> names;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            if (info->dlpi_name && info->dlpi_name[0] != '\0')
                static_cast<std::vector<std::string>*>(data)->emplace_back(info->dlpi_name);
            return 0;
        },
        &names);
    std::size_t kept = 0;
    for (const std::string& name : names) {
        // RTLD_NOLOAD: only what is mapped already; the pseudo-objects (the
        // vDSO) have no file and are skipped.
        if (void* handle = dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE)) {
            dlclose(handle);
            ++kept;
        }
    }
    return kept;
}

bool leakCheckerLinked() { return __lsan_do_recoverable_leak_check != nullptr; }

ResidentLibrariesAtExit::~ResidentLibrariesAtExit()
{
    if (leakCheckerLinked()) keepLoadedLibrariesResident();
}

}  // namespace workbench
