// Charset.Decode: substitution, then our own decoders or an ICU converter per ^CI number.
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include <array>
#include <memory>

#include "zpl/internal/base/utf8.h"
#include "zpl/internal/encoding/encoding.h"
#include "zpl/internal/encoding/tables.h"

namespace zpl::encoding {
namespace {

struct Served {
    int64_t id;
    const char* name;
    Mark mark;
};

// Sets served by ICU. 13 and every number without an entry read as code page 850, which the
// package decodes from its own table.
constexpr Served kServed[] = {
    {14, "UTF-16BE", Mark::Keep},       {15, "Shift_JIS", Mark::None},    {16, "EUC-JP", Mark::None},
    {17, "UTF-16BE", Mark::Keep},       {24, "ISO-8859-1", Mark::None},   {26, "GB18030", Mark::None},
    {27, "windows-1252", Mark::None},   {29, "UTF-16BE", Mark::DefaultBE}, {30, "UTF-16LE", Mark::DefaultLE},
    {31, "windows-1250", Mark::None},   {33, "windows-1251", Mark::None}, {34, "windows-1253", Mark::None},
    {35, "windows-1254", Mark::None},   {36, "windows-1255", Mark::None},
};

UConverter* openConverter(const char* name) {
    UErrorCode err = U_ZERO_ERROR;
    UConverter* c = ucnv_open(name, &err);
    if (U_FAILURE(err)) return nullptr;
    return c;
}

// ICU's code page 850 swaps three control codes (0x1A, 0x1C, 0x7F) after the old IBM PC custom;
// field data means ASCII there, so only the upper half is taken from ICU.
std::array<char32_t, 128> cp850High() {
    std::array<char32_t, 128> high{};
    for (int i = 0; i < 128; ++i) high[i] = 0xFFFD;
    UConverter* c = openConverter("ibm-850");
    if (!c) return high;
    char in[128];
    for (int i = 0; i < 128; ++i) in[i] = static_cast<char>(0x80 + i);
    UChar out[256];
    UErrorCode err = U_ZERO_ERROR;
    const int32_t n = ucnv_toUChars(c, out, 256, in, 128, &err);
    if (U_SUCCESS(err) && n == 128) {
        for (int i = 0; i < 128; ++i) high[i] = out[i];
    }
    ucnv_close(c);
    return high;
}

// Malformed and unmapped input becomes U+FFFD whatever the converter's own substitute.
void toReplacement(const void*, UConverterToUnicodeArgs* args, const char*, int32_t, UConverterCallbackReason reason,
                   UErrorCode* err) {
    if (reason > UCNV_IRREGULAR) return;
    *err = U_ZERO_ERROR;
    const UChar r = 0xFFFD;
    ucnv_cbToUWriteUChars(args, &r, 1, 0, err);
}

// appendUTF16 turns ICU's UTF-16 into code points; a lone surrogate becomes U+FFFD.
void appendUTF16(std::u32string& out, const UChar* s, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const char32_t u = s[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            out.push_back(0x10000 + ((u - 0xD800) << 10) + (s[i + 1] - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            out.push_back(0xFFFD);
        } else {
            out.push_back(u);
        }
    }
}

// convert runs data through a fresh clone of the set's converter; false when ICU reports a failure.
bool convert(const Decoder& d, std::string_view data, std::u32string& out) {
    if (!d.templ) return false;
    UErrorCode err = U_ZERO_ERROR;
    std::unique_ptr<UConverter, CloseConverter> c(ucnv_clone(d.templ.get(), &err));
    if (U_FAILURE(err) || !c) return false;
    ucnv_setToUCallBack(c.get(), toReplacement, nullptr, nullptr, nullptr, &err);
    if (U_FAILURE(err)) return false;

    const char* src = data.data();
    const char* const end = data.data() + data.size();
    UChar buf[1024];
    out.reserve(data.size());
    for (;;) {
        UChar* dst = buf;
        err = U_ZERO_ERROR;
        ucnv_toUnicode(c.get(), &dst, buf + std::size(buf), &src, end, nullptr, true, &err);
        appendUTF16(out, buf, static_cast<size_t>(dst - buf));
        if (err == U_BUFFER_OVERFLOW_ERROR) continue;
        return U_SUCCESS(err);
    }
}

std::u32string decodeWith(const Decoder& d, std::string_view data) {
    std::u32string out;
    std::string_view body = data;
    const Decoder* use = &d;
    if (d.mark == Mark::DefaultBE || d.mark == Mark::DefaultLE) {
        const Tables& t = tables();
        const bool be = body.starts_with("\xFE\xFF");
        const bool le = body.starts_with("\xFF\xFE");
        if (be || le) body.remove_prefix(2);
        const bool bigEndian = be || (!le && d.mark == Mark::DefaultBE);
        use = &t.decoders.at(bigEndian ? 29 : 30);
    }
    if (!convert(*use, body, out)) return decodeNational(0, data);
    return out;
}

}  // namespace

void CloseConverter::operator()(UConverter* c) const { ucnv_close(c); }

Tables buildTables() {
    Tables t = buildNationalTables(cp850High());
    for (const auto& s : kServed) t.decoders[s.id] = Decoder{std::unique_ptr<UConverter, CloseConverter>(openConverter(s.name)), s.mark};
    return t;
}

// Build the tables when the program starts, so no job pays for it.
[[maybe_unused]] const Tables& kBuiltAtStart = tables();

bool IsMultiByte(int64_t id) {
    switch (id) {
    case 14: case 15: case 16: case 17: case 26: case 29: case 30:
        return true;
    default:
        return false;
    }
}

std::u32string Charset::Decode(std::string_view data) const {
    std::string remapped;
    if (!Remap.empty()) {
        std::array<unsigned char, 256> sub;
        for (int b = 0; b < 256; ++b) sub[b] = static_cast<unsigned char>(b);
        for (const auto& [from, to] : Remap) sub[from] = to;
        remapped.resize(data.size());
        for (size_t i = 0; i < data.size(); ++i) remapped[i] = static_cast<char>(sub[static_cast<unsigned char>(data[i])]);
        data = remapped;
    }
    if (ID == 28) return decodeUTF8(data);
    if (static_cast<uint64_t>(ID) <= 12) return decodeNational(ID, data);
    if (ID == 26) {
        std::string_view rest = data;
        while (!rest.empty()) {
            const size_t n = base::decodeUTF8(rest).second;
            if (n == 0) break;
            rest.remove_prefix(n);
        }
        if (rest.empty()) return base::toUTF32(data);
    }
    const auto& decoders = tables().decoders;
    if (const auto it = decoders.find(ID); it != decoders.end()) return decodeWith(it->second, data);
    return decodeNational(0, data);  // code page 850: set 0 changes no byte below 0x80
}

}  // namespace zpl::encoding
