#pragma once
// Keeping the shared libraries of the process mapped until it ends.
#include <cstddef>

namespace workbench {

// Makes every shared library loaded at the time of the call resident: a later
// dlclose of it, by whoever opened it, leaves it mapped. Returns how many.
std::size_t keepLoadedLibrariesResident();

// True when a leak checker (AddressSanitizer's or LeakSanitizer's) is linked
// in: it judges the heap after main has returned.
bool leakCheckerLinked();

// At its end, under a leak checker, makes the libraries loaded by then
// resident. The leak checker runs after the libraries' own teardown: one
// unloaded by then (Mesa's GL driver goes when the X display closes) takes
// the roots in its globals with it, so what it still held (which depends on
// the processor and graphics of the machine) is reported as leaked from
// "<unknown module>", which no suppression by library name matches. Kept
// mapped, its globals are scanned and a real leak of its own is named.
// Without a checker the libraries are left to whoever loaded them.
class ResidentLibrariesAtExit {
public:
    ResidentLibrariesAtExit() = default;
    ~ResidentLibrariesAtExit();
    ResidentLibrariesAtExit(const ResidentLibrariesAtExit&) = delete;
    ResidentLibrariesAtExit& operator=(const ResidentLibrariesAtExit&) = delete;
};

}  // namespace workbench
