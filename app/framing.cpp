#include "app/framing.h"

#include "zpl/internal/base/utf8.h"

namespace ostrelle {

namespace {

bool isX(char c) { return c == 'X' || c == 'x'; }
bool isZ(char c) { return c == 'Z' || c == 'z'; }

}  // namespace

bool BlankJob(std::string_view data) {
    while (!data.empty()) {
        auto c = static_cast<unsigned char>(data.front());
        if (c < 0x80) {
            if (!zpl::base::isSpace(c)) return false;
            data.remove_prefix(1);
            continue;
        }
        auto [r, n] = zpl::base::decodeUTF8(data);
        if (n == 0 || !zpl::base::isSpace(r)) return false;
        data.remove_prefix(n);
    }
    return true;
}

size_t LastFormatEnd(std::string_view p, size_t from) {
    size_t end = p.size();
    while (end >= from + 3) {
        const void* hit = memrchr(p.data() + from, '^', end - 2 - from);
        if (!hit) return 0;
        size_t i = static_cast<const char*>(hit) - p.data();
        if (isX(p[i + 1]) && isZ(p[i + 2])) return i + 3;
        end = i + 2;  // the next candidate starts before i
    }
    return 0;
}

}  // namespace ostrelle
