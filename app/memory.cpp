#include "app/memory.h"

#include <malloc.h>

namespace ostrelle {

void TuneAllocator() {
    // A fixed threshold: glibc would otherwise raise it after the first large free, and keep
    // every later block up to 32 MiB in its arenas.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
}

}  // namespace ostrelle
