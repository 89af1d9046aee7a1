#include "app/memory.h"

#include <dlfcn.h>
#include <malloc.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <string>

namespace ostrelle {

namespace {

// The program is linked with jemalloc where the system has it (see app/CMakeLists.txt); its
// entry points are looked up rather than declared, so the same code serves a build without it.
using Mallctl = int (*)(const char*, void*, size_t*, void*, size_t);

Mallctl jemallocControl() {
    static const Mallctl fn = reinterpret_cast<Mallctl>(dlsym(RTLD_DEFAULT, "mallctl"));
    return fn;
}

// Where the user's value of GLIBC_TUNABLES waits during the second start: "=" and the value, or
// "-" when there was none.
constexpr const char* kTunablesWere = "OSTRELLE_TUNABLES_WERE";

void restoreTunables(const char* were) {
    if (were[0] == '=') setenv("GLIBC_TUNABLES", were + 1, 1);
    else unsetenv("GLIBC_TUNABLES");
    unsetenv(kTunablesWere);
}

// hugePagesOnRequest: transparent huge pages are given where a program asks ("madvise"); with
// "always" every program has them already, with "never" nobody does.
bool hugePagesOnRequest() {
    std::ifstream in("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string line;
    std::getline(in, line);
    return line.find("[madvise]") != std::string::npos;
}

}  // namespace

void PreferHugePages(char** argv) {
    if (const char* were = std::getenv(kTunablesWere)) {
        restoreTunables(were);
        return;
    }
    if (jemallocControl() || argv == nullptr || !hugePagesOnRequest()) return;
    const char* old = std::getenv("GLIBC_TUNABLES");
    const std::string mine = "glibc.malloc.hugetlb";
    if (old && std::string_view(old).find(mine) != std::string_view::npos) return;  // the user's choice
    const std::string were = old ? "=" + std::string(old) : "-";
    const std::string now = old && *old ? std::string(old) + ":" + mine + "=1" : mine + "=1";
    setenv(kTunablesWere, were.c_str(), 1);
    setenv("GLIBC_TUNABLES", now.c_str(), 1);
    execv("/proc/self/exe", argv);
    restoreTunables(were.c_str());  // could not start again: go on as we are
}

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
