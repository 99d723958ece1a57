// Libraries kept mapped for the leak checker: one made resident outlives its
// last dlclose, and what it holds in its globals is then not reported as a
// leak (a false report there fails the whole sanitizer run).
#include "ResidentLibraries.h"

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <thread>

extern "C" int __lsan_do_recoverable_leak_check() __attribute__((weak));

namespace {

// Loads the holder and has it allocate, on a thread of its own so that no
// stale copy of the pointer stays on this thread's stack for the checker.
void* loadHolderHoldingABlock()
{
    void* handle = dlopen(HEAP_HOLDER_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!handle) return nullptr;
    auto hold = reinterpret_cast<void (*)()>(dlsym(handle, "holdHeapBlock"));
    if (!hold) {
        dlclose(handle);
        return nullptr;
    }
    std::thread(hold).join();
    return handle;
}

bool holderMapped()
{
    void* handle = dlopen(HEAP_HOLDER_LIBRARY, RTLD_LAZY | RTLD_NOLOAD);
    if (handle) dlclose(handle);
    return handle != nullptr;
}

}  // namespace

// One test, since a library made resident stays so for the rest of the
// process: a second test would find it resident already.
TEST(ResidentLibraries, AResidentLibraryAndWhatItHoldsOutliveItsLastClose)
{
    void* handle = loadHolderHoldingABlock();
    ASSERT_NE(handle, nullptr) << dlerror();
    EXPECT_GE(workbench::keepLoadedLibrariesResident(), 1u);
    dlclose(handle);
    EXPECT_TRUE(holderMapped()) << "unloaded by its last dlclose";
    if (workbench::leakCheckerLinked()) {
        EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0)
            << "the block the closed library still holds was reported as leaked";
    }
}
