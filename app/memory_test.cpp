// The allocator set-up: the second start puts GLIBC_TUNABLES back as the user had it, so nothing
// the program starts inherits the program's own choice; freeing the allocator's unused memory is
// harmless at any time.
#include "app/memory.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <vector>

namespace ostrelle {
namespace {

std::optional<std::string> env(const char* name) {
    const char* v = getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
}

TEST(Memory, SecondStartPutsTheUsersTunablesBack) {
    struct Case {
        const char* were;                  // what the first start left for the second
        std::optional<std::string> want;   // GLIBC_TUNABLES afterwards
    };
    const Case cases[] = {
        {"-", std::nullopt},
        {"=", ""},
        {"=glibc.malloc.arena_max=2", "glibc.malloc.arena_max=2"},
    };
    const auto before = env("GLIBC_TUNABLES");
    for (const auto& c : cases) {
        setenv("GLIBC_TUNABLES", "glibc.malloc.arena_max=2:glibc.malloc.hugetlb=1", 1);
        setenv("OSTRELLE_TUNABLES_WERE", c.were, 1);
        char name[] = "program";
        char* argv[] = {name, nullptr};
        PreferHugePages(argv);  // returns: this is the second start
        EXPECT_EQ(env("GLIBC_TUNABLES"), c.want) << c.were;
        EXPECT_EQ(env("OSTRELLE_TUNABLES_WERE"), std::nullopt) << c.were;
    }
    if (before) setenv("GLIBC_TUNABLES", before->c_str(), 1);
    else unsetenv("GLIBC_TUNABLES");
}

TEST(Memory, UsersOwnHugePageChoiceStands) {
    // With the tunable already named, the program does not start again (this test would not
    // come back) and leaves the variable alone.
    const auto before = env("GLIBC_TUNABLES");
    setenv("GLIBC_TUNABLES", "glibc.malloc.hugetlb=0", 1);
    char name[] = "program";
    char* argv[] = {name, nullptr};
    PreferHugePages(argv);
    EXPECT_EQ(env("GLIBC_TUNABLES"), "glibc.malloc.hugetlb=0");
    if (before) setenv("GLIBC_TUNABLES", before->c_str(), 1);
    else unsetenv("GLIBC_TUNABLES");
}

TEST(Memory, ReturningFreeMemoryKeepsWhatIsInUse) {
    std::vector<std::string> kept(64, std::string(1 << 16, 'k'));
    { std::vector<std::string> dropped(256, std::string(1 << 16, 'd')); }
    ReturnFreeMemory();
    for (const auto& s : kept) ASSERT_EQ(s, std::string(1 << 16, 'k'));
}

}  // namespace
}  // namespace ostrelle
