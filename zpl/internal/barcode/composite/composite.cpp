// The components CC-A (base-928 packing on MicroPDF417-like rows of its own sizes), CC-B
// (MicroPDF417 with 920 and Byte Compaction) and CC-C (PDF417 with 920 and Byte Compaction, as
// wide as its GS1-128 carrier allows), and where each stands over its linear component.
#include <algorithm>

#include "zpl/internal/barcode/composite/composite.h"
#include "zpl/internal/barcode/micropdf/micropdf.h"
#include "zpl/internal/barcode/pdf417/pdf417.h"

namespace zpl::barcode::composite {
namespace {

// Both capacity steps reserve a codeword for this flag, in the 2 that ccbCapacity subtracts and
// the 3 of cccCapacity. encodeB puts it first, encodeC second, behind the length descriptor.
// Reservation and placement must change together or the final size checks fail.
constexpr int linkFlag = 920;  // the composite linkage codeword that opens CC-B and CC-C data

// For states that input data alone should not cause, such as size tables and codeword counts that
// disagree; bad data is reported through invalidData instead.
Error internal(std::string_view what) {
    return Error(base::format("composite: internal error: %s", what), ErrKind::Internal);
}

// The bits packed into bytes, first bit most significant.
std::string toBytes(const Bits& bits) {
    // The length rounds up and starts zeroed, so a partial last byte ends in 0 bits: 10 bits make
    // 2 bytes, and bit 9 sets 0x40 in the second. CC-B and CC-C capacities are multiples of 8, so
    // their padded streams leave no partial byte.
    std::string out((bits.size() + 7) / 8, '\0');
    for (size_t i = 0; i < bits.size(); ++i)
        if (bits[i]) out[i / 8] = static_cast<char>(out[i / 8] | (0x80 >> (i % 8)));
    return out;
}

std::vector<int64_t> rowHeights(size_t rows, int64_t h) { return std::vector<int64_t>(rows, h); }

// The width is read from the matrix, so the encoders must move the rows into the component before
// they ask for its offset.
int64_t firstRowWidth(const barcode::Matrix& m) { return m.Width(); }

}  // namespace

// The result also selects the size tables searched for CC-A and CC-B. Encode treats 0 as an
// unknown linear component and stops there; CC-C takes its columns from the linear width instead.
int Columns(Linear linear) {
    switch (linear) {
        case LinearDataBar: return 4;
        case LinearDataBarStacked: return 2;
        case LinearDataBarLimited: return 3;
        case LinearDataBarExpanded: return 4;
        case LinearUPCA: return 4;
        case LinearEAN13: return 4;
        case LinearEAN8: return 3;
        case LinearUPCE: return 2;
        case LinearGS1128: return 4;
    }
    return 0;
}

// Within one column count the sizes must stay in rising order of data codewords, with no two
// alike. ccaCapacity takes the first that fits as the smallest, and encodeA finds the size again
// from its codeword count alone.
const std::array<ccaVariant, 17> ccaVariants{{
    {2, 5, 4, 39, 0, 19, 2},
    {2, 6, 4, 1, 0, 33, 0},
    {2, 7, 5, 32, 0, 12, 1},
    {2, 8, 5, 8, 0, 40, 1},
    {2, 9, 6, 14, 0, 46, 1},
    {2, 10, 6, 43, 0, 23, 0},
    {2, 12, 7, 20, 0, 52, 1},
    {3, 4, 4, 11, 43, 23, 1},
    {3, 5, 5, 1, 33, 13, 0},
    {3, 6, 6, 5, 37, 17, 1},
    {3, 7, 7, 15, 47, 27, 2},
    {3, 8, 7, 21, 1, 33, 2},
    {4, 3, 4, 40, 20, 52, 0},
    {4, 4, 5, 43, 23, 3, 0},
    {4, 5, 6, 46, 26, 6, 0},
    {4, 6, 7, 34, 14, 46, 0},
    {4, 7, 8, 29, 9, 41, 1},
}};

// This has to mirror base928: 7 codewords carry 69 bits, and m codewords left over carry 10m - 1.
// The 4 x 3 size has 12 - 4 = 8 data codewords, so 69 + 9 = 78 bits.
int64_t ccaBits(const ccaVariant& v) {
    const int64_t d = v.dataCW();
    return 69 * (d / 7) + (d % 7 > 0 ? 10 * (d % 7) - 1 : 0);
}

// Six bytes pack into 5 codewords and each leftover byte takes one of its own: 13 bytes cost 10 +
// 1 = 11.
int64_t byteCW(int64_t n) { return n / 6 * 5 + n % 6; }

// Inverse of byteCW: a budget of 11 gives 12 + 1 = 13 bytes, which cost 11 again. As
// byteCW(maxBytes(b)) equals b for every budget from 0 up, a stream padded to capacity leaves no
// codeword over. A negative budget holds nothing.
int64_t maxBytes(int64_t budget) { return budget < 0 ? 0 : budget / 5 * 6 + budget % 5; }

std::vector<int> base928(std::span<const uint8_t> bits) {
    std::vector<int> out;
    for (size_t at = 0; at < bits.size(); at += 69) {
        const size_t k = std::min<size_t>(69, bits.size() - at);
        // The digit count is fixed by the number of bits, not by their value, so leading zeros
        // keep their place. A last group of 9 bits takes 9 / 10 + 1 = 1 digit, one of 59 bits
        // takes 6.
        const auto digits = pdf417::BigUint::FromBits(bits.subspan(at, k)).Digits(928, k == 69 ? 7 : k / 10 + 1);
        out.insert(out.end(), digits.begin(), digits.end());
    }
    return out;
}

Capacity ccaCapacity(int columns, int64_t bitCount) {
    for (const ccaVariant& v : ccaVariants)
        if (v.cols == columns && ccaBits(v) >= bitCount) return Capacity{ccaBits(v), 0, v.cols, v.rows};
    return {};
}

// Relies on micropdf::Variants() listing the sizes of a column count from small to large, since
// the first that holds the bits is returned.
Capacity ccbCapacity(int columns, int64_t bitCount) {
    for (const micropdf::Variant& v : micropdf::Variants()) {
        if (v.Columns != columns) continue;
        const int64_t bits = 8 * maxBytes(v.DataCapacity() - 2);  // 2: codeword 920 and the byte latch
        if (bits >= bitCount) return Capacity{bits, 0, v.Columns, v.Rows};
    }
    return {};
}

// The level follows from the unpadded data. The limits 833 and 865 come from a full 30 x 30 grid:
// 833 + 64 check codewords + 3 and 865 + 32 + 3 are both 900, so the last range gives up a level
// to gain room.
Capacity cccCapacity(int64_t linearWidth, int64_t bitCount) {
    const int64_t k = byteCW((bitCount + 7) / 8);
    int level;
    if (k <= 40)
        level = 2;
    else if (k <= 160)
        level = 3;
    else if (k <= 320)
        level = 4;
    else if (k <= 833)
        level = 5;
    else if (k <= 865)
        level = 4;
    else
        return {};
    const int64_t e = int64_t{2} << level;
    // A width of 137 gives 85 / 17 = 5 columns; narrow symbols are raised to 1 and wide ones held
    // at 30.
    int64_t columns = std::clamp<int64_t>((linearWidth - 52) / 17, 1, 30);
    // 3: the length descriptor, codeword 920 and the byte latch.
    const auto rowsFor = [&](int64_t cols) { return (k + e + 3 + cols - 1) / cols; };
    // With k = 40, e = 8 and 5 columns this is 55 / 5 = 11 rows. Columns are added, past the
    // carrier's width if need be, only while the rows exceed 30.
    int64_t rows = rowsFor(columns);
    while (rows > 30 && columns < 30) rows = rowsFor(++columns);
    rows = std::max<int64_t>(rows, 3);
    // Capacity is worked out from the whole grid, so cells gained by rounding up become pad bits:
    // 55 - 8 - 3 = 44 codewords hold 52 bytes, or 416 bits.
    return Capacity{8 * maxBytes(columns * rows - e - 3), level, static_cast<int>(columns), static_cast<int>(rows)};
}

int64_t offset(Linear linear, int kind, int64_t w, int64_t c) {
    switch (linear) {
        case LinearDataBar: return -4;
        case LinearDataBarStacked: return 1;
        case LinearDataBarLimited: return kind == KindA ? 1 : -9;
        case LinearDataBarExpanded: return 2;
        case LinearUPCA:
        case LinearEAN13:
        case LinearUPCE: return -3;
        case LinearEAN8: return kind == KindA ? -4 : -14;
        case LinearGS1128: {
            if (kind == KindC) return -7;
            // p counts symbol characters from the right-hand end, the stop character being 0.
            const int64_t p = ((w - 2) / 11 - 9) / 2;
            // Placed from the right-hand end, then moved left by the component's own width c. With
            // w = 145 and c = 99, p is (13 - 9) / 2 = 2 and the offset is 145 - 22 - 99 - 3 = 21.
            return p > 0 ? w - 11 * p - c - 3 : w - 11 * p - c - 1;
        }
    }
    return 0;
}

Result<Component> encodeA(std::string_view text, int columns, Linear linear, int64_t linearWidth) {
    auto bs = bitString(text, [columns](int64_t n) { return ccaCapacity(columns, n); });
    if (!bs) return std::unexpected(bs.error());
    std::vector<int> cw = base928(bs->bits);
    const ccaVariant* size = nullptr;
    for (const ccaVariant& v : ccaVariants)
        if (v.cols == columns && v.dataCW() == static_cast<int>(cw.size())) size = &v;
    // A stream padded to exactly ccaBits packs into exactly dataCW codewords, so a miss means the
    // capacity step and the packing disagree.
    if (size == nullptr) return std::unexpected(internal("no CC-A size for the packed bits"));
    auto ec = pdf417::ECCodewords(cw, size->ec);
    if (!ec) return std::unexpected(ec.error());
    cw.insert(cw.end(), ec->begin(), ec->end());
    const micropdf::Variant v{size->cols, size->rows, size->ec, size->left, size->centre, size->right, size->cluster};
    auto rows = micropdf::Layout(cw, columns != 3, v);  // the 3-column CC-A has no left pattern
    if (!rows) return std::unexpected(rows.error());
    Component comp;
    comp.Rows = std::move(rows->Rows);
    comp.RowHeights = rowHeights(comp.Rows.size(), 2);
    comp.Kind = KindA;
    comp.Columns = columns;
    comp.Offset = offset(linear, KindA, linearWidth, firstRowWidth(comp));
    comp.Codewords = std::move(cw);
    return comp;
}

Result<Component> encodeB(std::string_view text, int columns, Linear linear, int64_t linearWidth) {
    auto bs = bitString(text, [columns](int64_t n) { return ccbCapacity(columns, n); });
    if (!bs) return std::unexpected(bs.error());
    std::vector<int> cw{linkFlag};
    const auto bytes = pdf417::ByteCompact(toBytes(bs->bits));
    cw.insert(cw.end(), bytes.begin(), bytes.end());
    const auto size = micropdf::Smallest(columns, static_cast<int64_t>(cw.size()));
    // The size is looked up a second time from the codeword count, and must be the one the bits
    // were padded for and be filled completely; otherwise the rows would not match the data.
    if (!size || size->DataCapacity() != static_cast<int>(cw.size()) || size->Rows != bs->size.rows)
        return std::unexpected(internal("CC-B codewords do not fill their size"));
    auto ec = pdf417::ECCodewords(cw, size->ECCodewords);
    if (!ec) return std::unexpected(ec.error());
    cw.insert(cw.end(), ec->begin(), ec->end());
    auto rows = micropdf::Layout(cw, true, *size);
    if (!rows) return std::unexpected(rows.error());
    Component comp;
    comp.Rows = std::move(rows->Rows);
    comp.RowHeights = rowHeights(comp.Rows.size(), 2);
    comp.Kind = KindB;
    comp.Columns = columns;
    comp.Offset = offset(linear, KindB, linearWidth, firstRowWidth(comp));
    comp.Codewords = std::move(cw);
    return comp;
}

Result<Component> encodeC(std::string_view text, Linear linear, int64_t linearWidth) {
    if (linearWidth < 68)
        return std::unexpected(invalidData("composite: CC-C needs the GS1-128 linear width (got %d)", linearWidth));
    auto bs = bitString(text, [linearWidth](int64_t n) { return cccCapacity(linearWidth, n); });
    if (!bs) return std::unexpected(bs.error());
    // Calling cccCapacity again on the padded length could choose another level: 384 bits need 40
    // codewords and get level 2, but padded to 416 they need 44, which would select level 3.
    const Capacity size = bs->size;  // the level and grid the bits were padded for
    const auto bytes = pdf417::ByteCompact(toBytes(bs->bits));
    // The descriptor counts itself, the flag and the compacted bytes with their latch, but no
    // check codewords. For 52 bytes it is 45 + 2 = 47, and 8 check codewords then fill the 5 x 11
    // grid.
    std::vector<int> cw{static_cast<int>(bytes.size()) + 2, linkFlag};
    cw.insert(cw.end(), bytes.begin(), bytes.end());
    auto ec = pdf417::ECCodewords(cw, 2 << size.level);
    if (!ec) return std::unexpected(ec.error());
    cw.insert(cw.end(), ec->begin(), ec->end());
    if (size.columns < 1 || static_cast<int64_t>(cw.size()) != int64_t{size.columns} * size.rows)
        return std::unexpected(internal("CC-C codewords do not fill their grid"));
    auto rows = pdf417::Layout(cw, size.columns, size.rows, size.level, false);
    if (!rows) return std::unexpected(rows.error());
    Component comp;
    comp.Rows = std::move(rows->Rows);
    comp.RowHeights = rowHeights(comp.Rows.size(), 3);
    comp.Kind = KindC;
    comp.Columns = size.columns;
    comp.Offset = offset(linear, KindC, linearWidth, firstRowWidth(comp));
    comp.Codewords = std::move(cw);
    return comp;
}

Result<Component> Encode(std::string_view data, Linear linear, int kind, int64_t linearWidth, bool zpl) {
    const int columns = Columns(linear);
    if (columns == 0) return std::unexpected(internal("unknown linear component"));
    std::string text;
    // Only a leading bracket skips ElementString, so its AI checks do not apply to such text and
    // the brackets are encoded as characters.
    if (zpl && data.starts_with('(')) {
        text = data;
    } else {
        auto es = ElementString(data);
        if (!es) return std::unexpected(es.error());
        text = std::move(*es);
    }
    switch (kind) {
        case KindA: return encodeA(text, columns, linear, linearWidth);
        case KindB: return encodeB(text, columns, linear, linearWidth);
        case KindC:
            if (linear != LinearGS1128)
                return std::unexpected(invalidData("composite: CC-C requires a GS1-128 linear component"));
            return encodeC(text, linear, linearWidth);
        // Any other kind value is handled as automatic. Whatever error CC-A gives is dropped, so
        // when both fail the caller sees the one from CC-B.
        default: {
            auto a = encodeA(text, columns, linear, linearWidth);
            if (a) return a;
            return encodeB(text, columns, linear, linearWidth);
        }
    }
}

}  // namespace zpl::barcode::composite
