#include "app/memory.h"

#include <dlfcn.h>
#include <malloc.h>

#include <cstddef>

namespace ostrelle {

namespace {

// The program is linked with jemalloc where the system has it (see app/CMakeLists.txt); its
// entry points are looked up rather than declared, so the same code serves a build without it.
using Mallctl = int (*)(const char*, void*, size_t*, void*, size_t);

Mallctl jemallocControl() {
    static const Mallctl fn = reinterpret_cast<Mallctl>(dlsym(RTLD_DEFAULT, "mallctl"));
    return fn;
}

}  // namespace

void TuneAllocator() {
    if (jemallocControl()) return;  // set up by its malloc_conf
    // A fixed threshold: glibc would otherwise raise it after the first large free, and keep
    // every later block up to 32 MiB in its arenas.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    // A heap may keep a few MiB free at its top: at the default of 128 KiB, freeing one label's
    // bitmap gives its pages back and the next label takes them again, a page fault each.
    mallopt(M_TRIM_THRESHOLD, 8 << 20);
    mallopt(M_TOP_PAD, 1 << 20);
}

void ReturnFreeMemory() {
    if (Mallctl ctl = jemallocControl()) {
        // Every arena's unused pages at once, instead of over the decay time.
        ctl("arena.4096.purge", nullptr, nullptr, nullptr, 0);
        return;
    }
    malloc_trim(0);
}

}  // namespace ostrelle
