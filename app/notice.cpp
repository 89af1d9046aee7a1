/*
 * Writes a message to standard error behind a local time stamp, passing its length because a
 * string_view need not end in a zero byte.
 */
#include "app/notice.h"

#include <cstdio>
#include <ctime>

namespace ostrelle {

void Notice(std::string_view message) {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &tm);
    std::fprintf(stderr, "%s %.*s\n", stamp, static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
}

}  // namespace ostrelle
