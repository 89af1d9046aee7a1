// The encoder from field data to modules: codewords of each encodation with the symbol they get,
// escape sequences, structured append, macros and every error, each symbol read back by zxing-cpp.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "zpl/internal/barcode/datamatrix/datamatrix.h"
#include "zpl/internal/barcode/testutil/testutil.h"

namespace zpl::barcode::datamatrix {
namespace {

namespace tu = testutil;

// Errors are compared as whole strings, so a change to the wrapping text shows up in the tests
// below.
const std::string P = "barcode: invalid data: datamatrix: ";

// The matrix read by zxing-cpp as a pure Data Matrix image at `module` dots a module; drawn from
// the rows so the decode does not lean on the raster code.
ZXing::Result decode(const Matrix& m, int module = 4) {
    return tu::decodeMatrix(m, ZXing::BarcodeFormat::DataMatrix, module, true);
}

using tu::bytesOf;

// Compares the exact data codewords first and then decodes the rendered matrix, so a failure shows
// whether the encodation or the later steps went wrong.
TEST(DataMatrix, CodewordsSizesAndReadBack) {
    struct Case {
        std::string name, data;
        std::vector<uint8_t> want;  // the finished data codewords
        int rows, cols;
        std::string decoded;  // the bytes the reader returns
        bool rect = false;
    };
    // The wanted codewords can be worked out by hand. "123456" is three digit pairs, 130 + 12, 130
    // + 34 and 130 + 56. For "A", 66 is followed by the first pad 129, and the pad at position 3
    // is 129 + (149 * 3) % 253 + 1 = 324, less 254, which is 70.
    const Case cases[] = {
        {"digit pairs", "123456", {142, 164, 186}, 10, 10, "123456"},
        {"ASCII", "ABC", {66, 67, 68}, 10, 10, "ABC"},
        {"pads", "A", {66, 129, 70}, 10, 10, "A"},
        {"empty", "", {129, 175, 70}, 10, 10, ""},
        {"odd digits", "1234567", {50, 153, 175, 197, 129}, 12, 12, "1234567"},
        {"C40, unlatch dropped", "ABCDEFGHIJ", {230, 89, 233, 109, 36, 128, 95, 75}, 14, 14, "ABCDEFGHIJ"},
        {"C40, unlatch last", "ABCDEFGHI", {230, 89, 233, 109, 36, 128, 95, 254}, 14, 14, "ABCDEFGHI"},
        {"Text partial unit", "abcdefgh", {239, 89, 233, 109, 36, 128, 73, 254}, 14, 14, "abcdefgh"},
        {"EDIFACT filling the symbol", "ABCDEFGH", {66, 240, 8, 49, 5, 24, 114, 31}, 14, 14, "ABCDEFGH"},
        {"EDIFACT", "ABCDEFGHIJK", {240, 4, 32, 196, 20, 97, 200, 36, 162, 223, 129, 147}, 16, 16, "ABCDEFGHIJK"},
        {"EDIFACT with space", "HELLO WORLD", {240, 32, 83, 12, 62, 5, 207, 72, 193, 31, 129, 147}, 16, 16,
         "HELLO WORLD"},
        {"Text", "abcdefghi", {239, 89, 233, 109, 36, 128, 95, 254}, 14, 14, "abcdefghi"},
        {"X12", "*>*>*>*>*", {238, 6, 146, 12, 171, 6, 146, 254}, 14, 14, "*>*>*>*>*"},
        {"upper shift", "\xC8", {235, 73, 129}, 10, 10, "\xC8"},
        {"Base256", "\xC8\xC8", {231, 46, 137, 31, 129}, 12, 12, "\xC8\xC8"},
        {"ECI", "_5026ABC", {241, 27, 66, 67, 68}, 12, 12, "ABC"},
        {"rectangle", "ABCDEFGHI", {230, 89, 233, 109, 36, 128, 95, 254, 129, 101}, 8, 32, "ABCDEFGHI", true},
        {"rectangle, smallest", "ABC", {66, 67, 68, 129, 115}, 8, 18, "ABC", true},
        // Escapes.
        {"end of data", "A_0BC", {66, 129, 70}, 10, 10, "A"},
        {"doubled escape", "A__B", {66, 96, 67}, 10, 10, "A_B"},
        {"control character", "_G", {8, 129, 70}, 10, 10, "\x07"},
        {"decimal byte", "_d065", {66, 129, 70}, 10, 10, "A"},
        {"escape before anything else", "_x", {96, 121, 129}, 10, 10, "_x"},
        {"escape last", "A_", {66, 96, 129}, 10, 10, "A_"},
        {"macro 05", "[)>\x1e" "05\x1d" "DATA\x1e\x04", {236, 69, 66, 85, 66}, 12, 12,
         "[)>\x1e" "05\x1d" "DATA\x1e\x04"},
        {"macro 06", "[)>\x1e" "06\x1d" "DATA\x1e\x04", {237, 69, 66, 85, 66}, 12, 12,
         "[)>\x1e" "06\x1d" "DATA\x1e\x04"},
    };
    // The fatal ASSERT checks leave the whole test, so cases after a failing one do not run; the
    // EXPECT checks let the loop go on.
    for (const auto& c : cases) {
        Options o;
        o.Rectangular = c.rect;
        auto enc = encode200(c.data, o);
        ASSERT_TRUE(enc) << c.name << ": " << enc.error().message();
        // In the dropped-unlatch case the stream is nine codewords, with 254 just before the ASCII
        // 75 for J. The 14x14 symbol holds eight, so the 254 goes. Without the J the same run ends
        // in 254 and fits as it is.
        EXPECT_EQ(enc->codewords, c.want) << c.name;
        EXPECT_EQ(enc->size.rows, c.rows) << c.name;
        EXPECT_EQ(enc->size.cols, c.cols) << c.name;

        auto m = Encode(c.data, o);
        ASSERT_TRUE(m) << c.name;
        EXPECT_EQ(m->Height(), c.rows) << c.name;
        EXPECT_EQ(m->Width(), c.cols) << c.name;
        EXPECT_TRUE(m->RowHeights.empty());
        auto r = decode(*m);
        ASSERT_TRUE(r.isValid()) << c.name;
        // Compared with c.decoded, not c.data, because escapes and the ECI prefix do not come back
        // as text.
        EXPECT_EQ(bytesOf(r), c.decoded) << c.name;
    }
}

TEST(DataMatrix, MixedDataReadsBack) {
    // Random strings over alphabets that pull the plan into each mode and across mode ends,
    // including symbols whose last data codeword ends a C40, X12 or EDIFACT run.
    const std::string alphabets[] = {
        "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ",
        "ABC!@#$%^&*()-=;:'<>,./?",
        "abcdefgh 0123",
        "*>\r 0123ABC",
        std::string("\x80\xc8\xff\x01 aA0\0", 9),
        "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 abcdefghijklmnop*>\r!@#$%^&*()[]{}\x7f\x1d\xc8",
    };
    // The fixed seed and plain remainders make the strings repeatable: the standard fixes the
    // output of mt19937, while the library distributions may differ between implementations.
    std::mt19937 rng(20240517);
    for (int i = 0; i < 300; ++i) {
        const std::string& alphabet = alphabets[i % 6];
        // Lengths run from 0 to 49, or to 399 when i is a multiple of 25, so empty data can occur.
        // Those 12 longer runs go through the six alphabets twice.
        const size_t len = rng() % (i % 25 == 0 ? 400 : 50);
        std::string data;
        for (size_t k = 0; k < len; ++k) data += alphabet[rng() % alphabet.size()];
        Options o;
        // With escapes off each byte is plain data. No alphabet contains byte 30 either, so the
        // macro envelope cannot form and the data goes through the plan whole.
        o.Escape = 0;
        o.Rectangular = i % 4 == 0;
        auto m = Encode(data, o);
        ASSERT_TRUE(m) << i;
        auto r = decode(*m, 3);
        ASSERT_TRUE(r.isValid()) << i;
        EXPECT_EQ(bytesOf(r), data) << i;
    }
}

// "AB" needs two codewords, so beyond them the symbols carry padding. That makes this a check of
// padding, interleaving and module placement at each size rather than of the encodation.
TEST(DataMatrix, EveryForcedSizeReadsBack) {
    for (const auto& z : sizes) {
        Options o;
        // Both dimensions are forced while Rectangular stays false, so the rectangular entries of
        // the table must be reachable without that flag.
        o.Columns = z.cols;
        o.Rows = z.rows;
        auto m = Encode("AB", o);
        ASSERT_TRUE(m) << z.rows << "x" << z.cols;
        EXPECT_EQ(m->Height(), z.rows);
        EXPECT_EQ(m->Width(), z.cols);
        auto r = decode(*m, 2);
        ASSERT_TRUE(r.isValid()) << z.rows << "x" << z.cols;
        EXPECT_EQ(r.text(), "AB");
    }
}

TEST(DataMatrix, FlagsTheReaderSees) {
    // FNC1 first: a GS1 symbol.
    auto gs1 = encode200("_10100012345678905", Options{});
    // After 232 come eight digit pairs, 01 as 131 through 05 as 135. That is nine codewords, and
    // three pads bring them to the twelve of the symbol.
    ASSERT_TRUE(gs1);
    EXPECT_EQ(gs1->codewords,
              (std::vector<uint8_t>{232, 131, 130, 131, 153, 175, 197, 219, 135, 129, 251, 147}));
    auto r = decode(*Encode("_10100012345678905", Options{}));
    ASSERT_TRUE(r.isValid());
    EXPECT_EQ(r.contentType(), ZXing::ContentType::GS1);
    EXPECT_EQ(r.symbologyIdentifier(), "]d2");
    EXPECT_EQ(r.text(), "0100012345678905");

    // FNC1 elsewhere is a separator in place.
    auto inPlace = encode200("AB_1CD", Options{});
    ASSERT_TRUE(inPlace);
    // This FNC1 is not the first item, so it passes through encodeItems as an ordinary item and
    // still becomes 232.
    EXPECT_EQ(std::vector<uint8_t>(inPlace->codewords.begin(), inPlace->codewords.begin() + 5),
              (std::vector<uint8_t>{66, 67, 232, 68, 69}));

    // Reader programming first.
    auto rp = encode200("_3ABC", Options{});
    ASSERT_TRUE(rp);
    // Reader programming, three letters and one pad fill the five codewords of a 12x12 symbol.
    EXPECT_EQ(rp->codewords, (std::vector<uint8_t>{234, 66, 67, 68, 129}));
    auto rr = decode(*Encode("_3ABC", Options{}));
    ASSERT_TRUE(rr.isValid());
    EXPECT_TRUE(rr.readerInit());
    EXPECT_EQ(rr.text(), "ABC");

    // Structured append from the escape: its three values pass unchanged.
    auto sa = encode200("_2001002003ABC", Options{});
    ASSERT_TRUE(sa);
    EXPECT_EQ(sa->codewords, (std::vector<uint8_t>{233, 1, 2, 3, 66, 67, 68, 129}));
    // The indicator 033 is 2 * 16 + 1: index 2 counted from zero, and a size of 17 - 1 = 16.
    auto sr = decode(*Encode("_2033002003ABC", Options{}));  // symbol 3 of 16
    ASSERT_TRUE(sr.isValid());
    EXPECT_EQ(sr.text(), "ABC");
    EXPECT_EQ(sr.sequenceIndex(), 2);
    EXPECT_EQ(sr.sequenceSize(), 16);

    // Structured append from the options: the indicator is computed.
    Options o;
    o.StructuredAppend = StructuredAppend{2, 3, 17, 99};
    auto so = encode200("AB", o);
    ASSERT_TRUE(so);
    // Six codewords are more than the five of a 12x12 symbol, so the result has eight; the two
    // pads at the end are left out of the comparison.
    EXPECT_EQ(std::vector<uint8_t>(so->codewords.begin(), so->codewords.begin() + 6),
              (std::vector<uint8_t>{233, 1 * 16 + 14, 17, 99, 66, 67}));
    auto sor = decode(*Encode("AB", o));
    ASSERT_TRUE(sor.isValid());
    // Options count symbols from 1 and the reader from 0, so symbol 2 reads back as index 1.
    EXPECT_EQ(sor.sequenceIndex(), 1);
    EXPECT_EQ(sor.sequenceSize(), 3);

    // A structured append header comes before FNC1, FNC1 before the macro.
    auto all = encode200("_2001002003_1[)>\x1e" "05\x1d" "A\x1e\x04", Options{});
    // The escape sequence leaves no item behind and the FNC1 is taken off the front, so the
    // envelope starts the remaining list and is recognised as macro 05.
    ASSERT_TRUE(all);
    EXPECT_EQ(std::vector<uint8_t>(all->codewords.begin(), all->codewords.begin() + 7),
              (std::vector<uint8_t>{233, 1, 2, 3, 232, 236, 66}));
}

TEST(DataMatrix, EscapeCharacterAndOff) {
    Options tilde;
    tilde.Escape = '~';
    // The tilde now ends the data after A, which gives the same codewords as "A" alone.
    auto t = encode200("A~0B_0", tilde);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->codewords, (std::vector<uint8_t>{66, 129, 70}));
    auto u = encode200("~d066_0", tilde);
    ASSERT_TRUE(u);
    // With the tilde as escape, the underscore and the 0 after it are plain characters, 95 + 1 and
    // 48 + 1.
    EXPECT_EQ(u->codewords, (std::vector<uint8_t>{67, 96, 49}));

    Options off;
    off.Escape = 0;
    auto o = encode200("_4", off);
    // The same "_4" is an error under the default escape character, as the Errors test shows.
    ASSERT_TRUE(o);
    EXPECT_EQ(o->codewords, (std::vector<uint8_t>{96, 53, 129}));
}

TEST(DataMatrix, Errors) {
    struct Case {
        std::string data;
        std::string want;  // after the prefix
    };
    // The malformed inputs cover a value out of range, missing digits and a non-digit. In the last
    // case 1600 bytes above 127 form one Base256 run: a latch, two length codewords and the data,
    // 1603 in total.
    const Case cases[] = {
        {"_4", "explicit FNC4 is not allowed"},
        {"AB_4CD", "explicit FNC4 is not allowed"},
        {"_d300", "_d escape needs a three-digit value 000-255"},
        {"_d25", "_d escape needs a three-digit value 000-255"},
        {"_d2x5", "_d escape needs a three-digit value 000-255"},
        {"_50", "ECI escape needs three digits"},
        {"_5A12", "ECI escape needs three digits"},
        {"_200100200", "structured append needs nine digits (three values 001-254)"},
        {"_2000002003", "structured append needs nine digits (three values 001-254)"},
        {"_2001255003", "structured append needs nine digits (three values 001-254)"},
        {"_2001002003_2001002003", "more than one structured append sequence"},
        {std::string(1600, '\xC8'), "data too long (1603 codewords, max 1558)"},
    };
    for (const auto& c : cases) {
        auto m = Encode(c.data, Options{});
        ASSERT_FALSE(m) << c.data;
        EXPECT_EQ(m.error().message(), P + c.want) << c.data;
        // Ordinary failures carry the InvalidData kind but must not match the ECC 000-140
        // sentinel.
        EXPECT_TRUE(m.error().is(ErrKind::InvalidData)) << c.data;
        EXPECT_FALSE(m.error().is(ErrKind::ECC000140)) << c.data;
    }

    Options bad;
    // Count 1 is below the minimum of 2 and FileID1 0 is below 1; the message prints the four
    // values as given.
    bad.StructuredAppend = StructuredAppend{1, 1, 0, 5};
    auto b = Encode("A", bad);
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error().message(), P + "invalid structured append {Index:1 Count:1 FileID1:0 FileID2:5}");
    bad.StructuredAppend = StructuredAppend{4, 3, 1, 1};
    EXPECT_EQ(Encode("A", bad).error().message(), P + "invalid structured append {Index:4 Count:3 FileID1:1 FileID2:1}");
    // The smallest set that is accepted. It also makes the next failure come from the duplicate
    // and not from invalid options.
    bad.StructuredAppend = StructuredAppend{1, 2, 1, 1};
    EXPECT_TRUE(Encode("A", bad));
    EXPECT_EQ(Encode("_2001002003A", bad).error().message(), P + "structured append given twice");
}

TEST(DataMatrix, Qualities) {
    // For these qualities the error must match both kinds at once, so callers can test for either.
    for (int64_t q : {0, 50, 80, 100, 140}) {
        Options o;
        o.Quality = q;
        auto m = Encode("A", o);
        ASSERT_FALSE(m) << q;
        EXPECT_EQ(m.error().message(), P + "ECC 000-140 symbols are not supported (quality " + std::to_string(q) + ")");
        EXPECT_TRUE(m.error().is(ErrKind::InvalidData)) << q;
        EXPECT_TRUE(m.error().is(ErrKind::ECC000140)) << q;
    }
    EXPECT_EQ(ErrECC000140.message(), "datamatrix: ECC 000-140 symbols are not supported");
    // The last value is 2^32 + 200. Narrowed to 32 bits it would become 200 and be accepted, so it
    // checks that the full width is compared.
    for (int64_t q : {int64_t{-1}, int64_t{7}, int64_t{199}, int64_t{201}, int64_t{4294967496}}) {
        Options o;
        o.Quality = q;
        auto m = Encode("A", o);
        ASSERT_FALSE(m) << q;
        EXPECT_EQ(m.error().message(), P + "invalid quality " + std::to_string(q));
        EXPECT_FALSE(m.error().is(ErrKind::ECC000140));
    }
}

TEST(DataMatrix, DataIsCutAt3072Bytes) {
    const std::string digits3072(3072, '7');
    auto full = encode200(digits3072, Options{});
    // 3072 digits make 1536 pairs, which fit under the maximum of 1558 codewords.
    ASSERT_TRUE(full);
    EXPECT_EQ(full->size.rows, 144);
    auto longer = encode200(digits3072 + "12345678", Options{});
    // The eight extra digits would add four pairs, 1540 codewords, and still fit. Equal codewords
    // therefore show that they were cut off, not that the symbol was full.
    ASSERT_TRUE(longer);
    EXPECT_EQ(longer->codewords, full->codewords);

    // An escape that straddles the cut is read in its shortened form.
    auto straddle = Encode(std::string(3070, '7') + "_d065", Options{});
    // 3070 digits and the two characters "_d" reach the limit exactly, so the three digits of the
    // escape are lost.
    ASSERT_FALSE(straddle);
    EXPECT_EQ(straddle.error().message(), P + "_d escape needs a three-digit value 000-255");
    // A Base256 run of the whole cut keeps its overlong length field as a number, not a byte.
    auto binary = Encode(std::string(4000, '\xC8'), Options{});
    ASSERT_FALSE(binary);
    // The 4000 bytes are cut to 3072, and one latch and two length codewords make 3075. The first
    // length codeword is 3072 / 250 + 249 = 261, too large for a byte.
    EXPECT_EQ(binary.error().message(), P + "data too long (3075 codewords, max 1558)");
}

}  // namespace
}  // namespace zpl::barcode::datamatrix
