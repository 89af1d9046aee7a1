/*
 * Builds both replies whole from the settings, so that answering a query is only a comparison and
 * a copy.
 */
#include "app/printport/replies.h"

#include <cmath>

#include "zpl/internal/base/format.h"

namespace ostrelle {

using zpl::base::format;

namespace {

constexpr char STX = 0x02, ETX = 0x03;

void appendLine(std::string& out, std::string_view text) {
    out += STX;
    out += text;
    out += ETX;
    out += "\r\n";
}

}  // namespace

std::string HostIdentification(std::string_view version, int64_t dpmm) {
    std::string out;
    appendLine(out, format("Ostrelle,V%s,%d,8192KB", version, dpmm));
    return out;
}

int64_t LabelLengthDots(double labelHeightInches, int64_t dpmm) {
    // Adding a half before truncating rounds to the nearest dot: 4 in at 6 dpmm is 609.6, so 610.
    double v = std::trunc(25.4 * labelHeightInches * static_cast<double>(dpmm) + 0.5);
    // Bounding before the cast keeps it defined for huge values, and the %04d field four digits
    // wide.
    if (!(v < 9999)) return 9999;  // also a value that is not a number
    if (v < 0) return 0;
    return static_cast<int64_t>(v);
}

std::string HostStatus(double labelHeightInches, int64_t dpmm, std::string_view password) {
    std::string out;
    // 36 + 36 + 10 bytes, four of each being the frame; the last holds for a four-character
    // password.
    out.reserve(82);
    appendLine(out, format("030,0,0,%04d,000,0,0,0,000,0,0,0", LabelLengthDots(labelHeightInches, dpmm)));
    appendLine(out, "001,0,0,0,1,2,6,0,00000000,1,000");
    appendLine(out, format("%s,0", password));
    return out;
}

std::optional<std::string> HostAnswers::For(std::string_view query) const {
    const std::string* r = query == "~HI" ? &identification : query == "~HS" ? &status : nullptr;
    // An empty reply, as in a default HostAnswers, counts as none.
    if (!r || r->empty()) return std::nullopt;
    return *r;
}

HostAnswers AnswersFor(const Settings& settings) {
    return {HostIdentification(ProgramVersion, settings.dpmm),
            HostStatus(settings.labelHeight, settings.dpmm, settings.printerPassword)};
}

}  // namespace ostrelle
