// The settings document as the store keeps it and the records the front end sends (settings,
// printer, relay group): decoded, repaired and written again. A repaired record must stay as it
// is when repaired again, a repair names what it replaced, and settings must read back as they
// were written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/models.h"

using namespace ostrelle;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto s = DecodeSettingsText(text)) {
        std::vector<std::string> replaced;
        Settings n = Normalize(*s, &replaced);
        if (!(Normalize(n) == n)) abort();
        // A value is named exactly when one was replaced.
        if (replaced.empty() != (n == *s)) abort();
        auto back = DecodeSettingsText(EncodeSettings(n));
        if (!back || !(*back == n)) abort();
    }
    auto j = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (j.is_discarded()) return 0;
    Settings base;
    base.mode = std::string(ModeRelay);
    base.saveDir = "/tmp/labels";
    (void)DecodeSettings(j, base);
    if (auto p = DecodePrinter(j)) {
        auto [fixed, err] = Normalize(*p);
        if (err) {
            auto [again, err2] = Normalize(fixed);
            if (!err2 || !(again == fixed)) abort();
            (void)Address(fixed);
        }
    }
    if (auto g = DecodeRelayGroup(j)) {
        nlohmann::json out = *g;
        auto back = DecodeRelayGroup(out);
        if (!back || !(*back == *g)) abort();
    }
    return 0;
}
