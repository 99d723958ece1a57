// A library that keeps a heap block in its own globals and never frees it, as
// system libraries keep their caches: reachable while the library is mapped,
// unreachable once it is unloaded.
#include <cstdlib>

namespace {
void* g_block = nullptr;
}

extern "C" __attribute__((visibility("default"))) void holdHeapBlock()
{
    if (!g_block) g_block = std::malloc(128);
}
