#include "zpl/internal/barcode/code93/code93.h"

#include <gtest/gtest.h>

#include "zpl/internal/barcode/testutil/testutil.h"

namespace zpl::barcode::code93 {
namespace {

using testutil::readTable;

TEST(Code93, TablesMatchReference) {
    const auto rows = readTable("code93_patterns.txt");
    ASSERT_EQ(rows.size(), 48u);
    for (const auto& r : rows) {
        if (r[0] == "START_STOP")
            EXPECT_EQ(StartStop, r[2]);
        else
            EXPECT_EQ(Patterns[std::stoi(r[0])], r[2]) << r[0];
    }
    const auto ascii = readTable("code93_full_ascii.txt");
    ASSERT_EQ(ascii.size(), 128u);
    for (const auto& r : ascii) {
        const auto b = static_cast<unsigned char>(std::stoi(r[0]));
        const Pair p = FullASCII(b);
        if (r[2] == "-") {
            EXPECT_EQ(p.shift, 0) << int(b);
        } else {
            EXPECT_EQ(p.shift, std::stoi(r[2])) << int(b);
            EXPECT_EQ(p.value, std::stoi(r[3])) << int(b);
        }
    }
}

// Elements of a symbol with these values (check characters included).
std::vector<uint8_t> elements(std::initializer_list<int> vals) {
    std::vector<uint8_t> e;
    auto put = [&](std::string_view p) {
        for (char c : p) e.push_back(static_cast<uint8_t>(c - '0'));
    };
    put(StartStop);
    for (int v : vals) put(Patterns[v]);
    put(StartStop);
    e.push_back(1);
    return e;
}

TEST(Code93, EncodesChecksAndText) {
    struct Case {
        std::string_view data;
        bool show;
        std::string text;
        std::vector<uint8_t> elems;  // empty: not checked
    };
    const Case cases[] = {
        {"TEST93", true, "TEST93+6", elements({29, 14, 28, 29, 9, 3, 41, 6})},
        {"TEST93", false, "TEST93", elements({29, 14, 28, 29, 9, 3, 41, 6})},
        {"&A", false, "\x01", elements({43, 10, 2, 10})},  // C = 10 + 86 = 96 % 47; K = 2 + 20 + 129 = 151 % 47
        {"a", false, "a", {}},
        {"(D", false, "$", {}},  // a marker pair stands for the first byte that has it
        {"K3", true, "K3&F", {}},  // C has the value 43
    };
    for (const auto& c : cases) {
        auto got = Encode(c.data, c.show);
        ASSERT_TRUE(got) << c.data;
        EXPECT_FALSE(got->Ratio);
        EXPECT_EQ(got->Text, c.text) << c.data;
        if (!c.elems.empty()) { EXPECT_EQ(got->Elements, c.elems) << c.data; }
    }
    // "a" is the pair (+)A, so it encodes exactly like the marker form ")A".
    EXPECT_EQ(Encode("a", false)->Elements, Encode(")A", false)->Elements);
}

TEST(Code93, WeightsRestart) {
    // One "1" among zeros: C is the weight at its position (1-20 cycling), K adds C with weight 1
    // to the "1" at its position one further left (1-15 cycling).
    struct Case {
        std::string data;
        std::string checks;
    };
    const Case cases[] = {
        {std::string(24, '0') + "1", "13"},       // C = 1; K = 1 + 2
        {"1" + std::string(19, '0'), "KQ"},       // C = 20 ("K"); K = 20 + 6 = 26 ("Q")
        {"1" + std::string(20, '0'), "18"},       // C weight restarts at 1; K = 1 + 7
    };
    for (const auto& c : cases) {
        auto got = Encode(c.data, true);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->Text, c.data + c.checks) << c.data.size();
    }
}

TEST(Code93, Errors) {
    struct Case {
        std::string_view data;
        std::string msg;
    };
    const Case cases[] = {
        {"", "barcode: invalid data: code93: no data"},
        {"AB&", "barcode: invalid data: code93: shift '&' must be followed by A-Z or a native character"},
        {"&a", "barcode: invalid data: code93: shift '&' must be followed by A-Z or a native character"},
        {"&1", "barcode: invalid data: code93: '&''1' is not a full-ASCII pair"},
        {"A\xFF", "barcode: invalid data: code93: character '\u00ff' not encodable"},
    };
    for (const auto& c : cases) {
        auto got = Encode(c.data, false);
        ASSERT_FALSE(got) << c.data;
        EXPECT_TRUE(got.error().is(ErrKind::InvalidData));
        EXPECT_EQ(got.error().message(), c.msg);
    }
}

TEST(Code93, DecodesWithZXing) {
    const std::string cases[] = {"CODE 93", "Mixed case, full ASCII!", "$%+/-. 0123456789", std::string("tab\there")};
    for (const auto& data : cases) {
        auto lin = Encode(data, false);
        ASSERT_TRUE(lin);
        for (int module = 1; module <= 4; ++module) {
            auto res = testutil::decodeLinear(*lin, module, 3.0, ZXing::BarcodeFormat::Code93);
            ASSERT_TRUE(res.isValid()) << data << " module " << module;
            EXPECT_EQ(res.text(), data);
        }
    }
    // Shift markers decode to the bytes they stand for.
    auto res = testutil::decodeLinear(*Encode(")H)I&M", false), 2, 3.0, ZXing::BarcodeFormat::Code93);
    ASSERT_TRUE(res.isValid());
    EXPECT_EQ(res.text(), "hi\r");
}

}  // namespace
}  // namespace zpl::barcode::code93
