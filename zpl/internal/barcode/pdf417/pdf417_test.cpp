// Whole symbols: codeword vectors, size choice, levels and control blocks, the Macro PDF417 split,
// and symbols read back by zxing-cpp, among them a set that holds every codeword of every cluster.
#include "zpl/internal/barcode/pdf417/pdf417.h"

#include <gtest/gtest.h>

#include <limits>
#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "zpl/internal/barcode/raster/raster.h"
#include "zpl/internal/barcode/testutil/testutil.h"

namespace zpl::barcode::pdf417 {
namespace {

using V = std::vector<int>;
namespace tu = testutil;

std::string errText(const Error& e) { return e.message(); }

// Reads codewords back out of rows with the reference table, independently of the encoder's copy.
struct Reader {
    std::map<uint16_t, std::pair<int, int>> byPattern;  // pattern -> cluster index, value
    Reader() {
        for (const auto& r : tu::readTable("pdf417_codeword_patterns.txt"))
            byPattern[static_cast<uint16_t>(std::stoul(r[3], nullptr, 16))] = {std::stoi(r[0]), std::stoi(r[2])};
    }
    // count codewords from module `from`, all in `cluster`; -1 for an unreadable one.
    V read(const Row& row, size_t from, int count, int cluster) const {
        V out;
        for (int i = 0; i < count; ++i, from += 17) {
            if (from + 17 > row.size() || row[from + 16]) return out;
            uint16_t p = 0;
            for (size_t j = 0; j < 16; ++j) p = static_cast<uint16_t>(p << 1 | (row[from + j] ? 1 : 0));
            auto it = byPattern.find(p);
            out.push_back(it != byPattern.end() && it->second.first == cluster ? it->second.second : -1);
        }
        return out;
    }
    // The data codewords of a normal PDF417 symbol, row by row, without the indicators.
    V codewords(const Matrix& m, int columns) const {
        V out;
        for (int r = 0; r < m.Height(); ++r) {
            V row = read(m.Rows[static_cast<size_t>(r)], 17, columns + 2, r % 3);
            if (row.size() != static_cast<size_t>(columns) + 2) return {};
            out.insert(out.end(), row.begin() + 1, row.end() - 1);
        }
        return out;
    }
};

const Reader& reader() {
    static const Reader r;
    return r;
}

ZXing::Result decode(const Matrix& m, int64_t module = 2, int64_t rowHeight = 6) {
    const auto g = tu::greyOf(raster::Matrix(m, module, rowHeight), 40);
    ZXing::DecodeHints h;
    h.setFormats(ZXing::BarcodeFormat::PDF417);
    h.setTryHarder(true);
    return tu::read(g, h);
}

using tu::bytesOf;

// Options in tables: a plain record (an optional member in an array of aggregates trips a false
// maybe-uninitialized warning of g++ 12).
struct Opt {
    int level = -1, columns = 0, rows = 0;
    bool macro = false;
    Options get() const {
        Options o;
        o.Level = level;
        o.Columns = columns;
        o.Rows = rows;
        if (macro) o.Macro = Macro{};
        return o;
    }
};

TEST(Symbols, CodewordVectors) {
    struct Case {
        std::string data;
        Opt o;
        int columns, rows, level;
        V want;  // the leading codewords (all of them when checks are included)
        size_t total;
    };
    const Case cases[] = {
        {"ABC", {0}, 1, 5, 0, {3, 1, 89, 220, 127}, 5},
        {"", {0}, 1, 3, 0, {1}, 3},
        {"ABC", {8}, 12, 43, 8, {4, 1, 89, 900}, 516},
        {"ABC", {}, 1, 11, 2, {3, 1, 89}, 11},  // automatic level 2 for 3 codewords
        {"ABC", {0, 2}, 2, 3, 0, {4, 1, 89, 900}, 6},
        {"ABC", {0, 0, 4}, 2, 4, 0, {6, 1, 89, 900, 900, 900}, 8},
        {"ABC", {0, 0, 0, true}, 1, 9, 0, {7, 1, 89, 928, 111, 100, 0}, 9},
        // The control block closes the data region, after the pads.
        {"ABC", {0, 0, 10, true}, 1, 10, 0, {8, 1, 89, 900, 928, 111, 100, 0}, 10},
        {"ABC", {1, 3, 3}, 3, 3, 1, {5, 1, 89, 900, 900}, 9},
    };
    for (const auto& c : cases) {
        auto s = EncodeSymbol(c.data, c.o.get());
        ASSERT_TRUE(s) << c.data << ": " << errText(s.error());
        EXPECT_EQ(s->Columns, c.columns) << c.data;
        EXPECT_EQ(s->RowCount, c.rows) << c.data;
        EXPECT_EQ(s->Level, c.level) << c.data;
        ASSERT_EQ(s->Codewords.size(), c.total) << c.data;
        EXPECT_EQ(V(s->Codewords.begin(), s->Codewords.begin() + static_cast<ptrdiff_t>(c.want.size())), c.want)
            << c.data;
        EXPECT_EQ(s->Matrix.Height(), c.rows);
        EXPECT_EQ(s->Matrix.Width(), 17 * c.columns + 69);
        EXPECT_EQ(reader().codewords(s->Matrix, c.columns), s->Codewords) << c.data;
        auto checks = ECCodewords(V(s->Codewords.begin(), s->Codewords.end() - (2 << c.level)), 2 << c.level);
        EXPECT_EQ(V(s->Codewords.end() - (2 << c.level), s->Codewords.end()), *checks);
    }
}

TEST(Symbols, SizeChoiceAndItsFailures) {
    struct Case {
        int64_t total;
        int columns, rows;
        Grid want;
        std::string err;
    };
    const std::string pre = "barcode: invalid data: pdf417: ";
    const std::vector<Case> cases = {
        {5, 0, 0, {1, 5}, ""},
        {30, 0, 0, {2, 15}, ""},
        {100, 0, 0, {4, 25}, ""},
        {300, 0, 0, {9, 34}, ""},
        {928, 0, 0, {16, 58}, ""},
        {3, 0, 0, {1, 3}, ""},
        {5, 2, 0, {2, 3}, ""},
        {100, 0, 3, {30, 3}, "100 codewords do not fit (columns 0, rows 3)"},
        {90, 0, 3, {30, 3}, ""},
        {10, 2, 3, {}, "10 codewords do not fit (columns 2, rows 3)"},
        {100, 1, 0, {}, "100 codewords do not fit (columns 1, rows 0)"},
        {5, 30, 90, {}, "5 codewords do not fit (columns 30, rows 90)"},
        {929, 0, 0, {}, "929 codewords do not fit (columns 0, rows 0)"},
        {5, 31, 0, {}, "columns 31 / rows 0 out of range"},
        {5, -1, 0, {}, "columns -1 / rows 0 out of range"},
        {5, 0, 1, {}, "columns 0 / rows 1 out of range"},
        {5, 0, 2, {}, "columns 0 / rows 2 out of range"},
        {5, 0, 91, {}, "columns 0 / rows 91 out of range"},
        {5, 0, -1, {}, "columns 0 / rows -1 out of range"},
    };
    for (const auto& c : cases) {
        auto g = size(c.total, c.columns, c.rows);
        if (c.err.empty()) {
            ASSERT_TRUE(g) << c.total << ": " << errText(g.error());
            EXPECT_EQ(*g, c.want) << c.total;
        } else {
            ASSERT_FALSE(g) << c.total;
            EXPECT_EQ(g.error().message(), pre + c.err);
            EXPECT_TRUE(g.error().is(ErrKind::InvalidData));
        }
    }
}

TEST(Symbols, LevelsAndTheirLimits) {
    const std::pair<int64_t, int> levels[] = {{0, 2},   {40, 2},  {41, 3},  {160, 3},
                                              {161, 4}, {320, 4}, {321, 5}, {928, 5}};
    for (auto [n, want] : levels) EXPECT_EQ(ECLevelFor(n), want) << n;

    for (int level : {9, -2, 100}) {
        auto s = EncodeSymbol("ABC", {.Level = level});
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().message(), "barcode: invalid data: pdf417: security level " + std::to_string(level) +
                                           " out of range");
    }
    // Level 8 has 512 check codewords: 415 data codewords fit, 416 do not.
    EXPECT_TRUE(EncodeCodewords(V(415, 1), {.Level = 8}));
    auto over = EncodeCodewords(V(416, 1), {.Level = 8});
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message(), "barcode: invalid data: pdf417: 929 codewords do not fit (columns 0, rows 0)");
}

TEST(Symbols, MacroControlBlocks) {
    EXPECT_EQ((Macro{0, {}, 0, false}.codewords()), (V{928, 111, 100, 0}));
    EXPECT_EQ((Macro{1, {}, 0, true}.codewords()), (V{928, 111, 101, 0, 922}));
    EXPECT_EQ((Macro{99998, {5, 7}, 3, true}.codewords()), (V{928, 222, 198, 5, 7, 923, 1, 111, 103, 922}));

    struct Case {
        Macro m;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{-1, {}, 0, false}, "macro segment index -1 out of range"},
        {{99999, {}, 0, false}, "macro segment index 99999 out of range"},
        {{0, {5, 900, -1}, 0, false}, "macro file ID codeword 900 out of range"},
        {{0, {-3}, 0, false}, "macro file ID codeword -3 out of range"},
    };
    for (const auto& c : cases) {
        auto s = EncodeSymbol("ABC", {.Level = 0, .Macro = c.m});
        ASSERT_FALSE(s) << c.err;
        EXPECT_EQ(s.error().message(), "barcode: invalid data: pdf417: " + c.err);
    }
    // A segment count is not checked, and one that no codeword can hold breaks nothing.
    auto huge = EncodeSymbol("ABC", {.Level = 0, .Macro = Macro{0, {}, std::numeric_limits<int64_t>::max(), true}});
    ASSERT_FALSE(huge);
    EXPECT_TRUE(huge.error().is(ErrKind::Internal));
}

TEST(Symbols, StructuredAppendSplitsOverSymbols) {
    const std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGH";
    const Options o{.Level = 0, .Columns = 2, .Rows = 10};
    auto seq = EncodeStructured(letters, o, 3);
    ASSERT_TRUE(seq) << errText(seq.error());
    ASSERT_EQ(seq->size(), 3u);
    const std::string pieces[] = {letters.substr(0, 26), letters.substr(26, 26), letters.substr(52)};
    const V blocks[] = {{928, 111, 100, 0}, {928, 111, 101, 0}, {928, 111, 102, 0, 922}};
    for (size_t i = 0; i < 3; ++i) {
        const Matrix& m = (*seq)[i];
        EXPECT_EQ(m.Height(), 10);
        const V cw = reader().codewords(m, 2);
        ASSERT_EQ(cw.size(), 20u);
        const V region(cw.begin(), cw.end() - 2);
        EXPECT_EQ(V(region.end() - static_cast<ptrdiff_t>(blocks[i].size()), region.end()), blocks[i]) << i;
        auto r = decode(m);
        ASSERT_TRUE(r.isValid()) << i;
        EXPECT_EQ(r.text(), pieces[i]);
        EXPECT_EQ(r.sequenceIndex(), static_cast<int>(i));
    }

    // Data that fits one symbol makes a plain one, whatever the count.
    auto one = EncodeStructured("ABC", o, 3);
    ASSERT_TRUE(one);
    ASSERT_EQ(one->size(), 1u);
    EXPECT_EQ(one->front().Rows, Encode("ABC", o)->Rows);
    // Fewer than two positions: one symbol, which must fit.
    auto single = EncodeStructured(letters, o, 1);
    ASSERT_FALSE(single);
    EXPECT_EQ(single.error().message(), "barcode: invalid data: pdf417: 33 codewords do not fit (columns 2, rows 10)");

    struct Case {
        std::string data;
        Opt o;
        int64_t n;
        std::string err;
    };
    const std::vector<Case> failures = {
        {letters, {0, 2, 10}, 2, "data needs more than 2 structured append symbols"},
        {std::string(5 << 20, 'x'), {0, 2, 10}, 3, "data needs more than 3 structured append symbols"},
        {std::string(5 << 20, '7'), {8}, 4, "data needs more than 4 structured append symbols"},
        {letters, {8, 1, 3}, 3, "symbol too small for structured append"},
        {"", {0, 0, 2}, 3, "columns 0 / rows 2 out of range"},
    };
    for (const auto& c : failures) {
        auto r = EncodeStructured(c.data, c.o.get(), c.n);
        ASSERT_FALSE(r) << c.err;
        EXPECT_EQ(r.error().message(), "barcode: invalid data: pdf417: " + c.err);
    }
}

TEST(Symbols, LongDataSplitsIntoLongestPieces) {
    // Each piece is the longest prefix of the rest that fits; read back, they are the data.
    std::string data;
    for (int i = 0; i < 100; ++i) data += "Line " + std::to_string(i * 7919) + "\r\n";
    auto seq = EncodeStructured(data, {.Level = 2, .Columns = 6, .Rows = 20}, 20);
    ASSERT_TRUE(seq) << errText(seq.error());
    ASSERT_GE(seq->size(), 3u);
    std::string joined;
    for (size_t i = 0; i < seq->size(); ++i) {
        auto r = decode((*seq)[i]);
        ASSERT_TRUE(r.isValid()) << i;
        EXPECT_EQ(r.sequenceIndex(), static_cast<int>(i));
        joined += bytesOf(r);
    }
    EXPECT_EQ(joined, data);
}

TEST(Symbols, FieldEscapes) {
    const std::pair<std::string, std::string> cases[] = {
        {"A\\&B", "A\r\nB"}, {"A\\\\B", "A\\B"}, {"A\\B", "A\\B"}, {"A\\", "A\\"},
        {"\\&\\&", "\r\n\r\n"}, {"\\\\&", "\\&"}, {"plain", "plain"}, {"", ""},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(ExpandFieldEscapes(in), want) << in;
}

int64_t inverse929(int64_t v) {
    int64_t r = 1, b = v % 929;
    for (int e = 927; e > 0; e >>= 1, b = b * b % 929)
        if (e & 1) r = r * b % 929;
    return r;
}

// Solves the square system [A | b] over GF(929) by Gauss-Jordan elimination; none if singular.
std::optional<std::vector<int64_t>> solve929(std::vector<std::vector<int64_t>> sys) {
    const size_t n = sys.size();
    for (size_t c = 0; c < n; ++c) {
        size_t piv = c;
        while (piv < n && sys[piv][c] == 0) ++piv;
        if (piv == n) return std::nullopt;
        std::swap(sys[c], sys[piv]);
        const int64_t inv = inverse929(sys[c][c]);
        for (auto& v : sys[c]) v = v * inv % 929;
        for (size_t r = 0; r < n; ++r) {
            if (r == c || sys[r][c] == 0) continue;
            const int64_t f = sys[r][c];
            for (size_t j = c; j <= n; ++j) sys[r][j] = ((sys[r][j] - f * sys[c][j]) % 929 + 929) % 929;
        }
    }
    std::vector<int64_t> x(n);
    for (size_t i = 0; i < n; ++i) x[i] = sys[i][n];
    return x;
}

// Every codeword value 0..928 of every cluster lies in some symbol that zxing-cpp reads back.
// Data values come from Byte Compaction groups; 900..928 can only be check codewords, so some
// data slots are solved for over GF(929) to make chosen checks take those values.
TEST(Symbols, EveryCodewordOfEveryClusterDecodes) {
    constexpr int cols = 20, rows = 45, level = 6, k = 2 << level, total = cols * rows;
    constexpr int region = total - k, groups = (region - 2) / 5;
    static_assert(2 + 5 * groups == region);
    const auto clusterOf = [](int index) { return index / cols % 3; };
    const auto at = [](auto& v, int i) -> auto& { return v[static_cast<size_t>(i)]; };

    std::set<int> missing[3];
    for (auto& m : missing)
        for (int v = 0; v <= 928; ++v) m.insert(v);

    // A full codeword sequence has roots 3^1..3^k: sum over p of pow[i][p] x c[p] = 0, with
    // pow[i][p] = (3^(i+1))^(total-1-p).
    std::vector<std::vector<int64_t>> pow(k, std::vector<int64_t>(total));
    int64_t root = 1;
    for (int i = 0; i < k; ++i) {
        root = root * 3 % 929;
        int64_t x = 1;
        for (int p = total - 1; p >= 0; --p, x = x * root % 929) at(pow[i], p) = x;
    }
    std::vector<int> freeSlots;  // the four low codewords of every group; the first stays 0
    for (int g = 0; g < groups; ++g)
        for (int j = 1; j <= 4; ++j) freeSlots.push_back(2 + 5 * g + j);

    std::mt19937 rng(2024);
    int symbols = 0;
    for (; symbols < 8 && (!missing[0].empty() || !missing[1].empty() || !missing[2].empty()); ++symbols) {
        // Length, 924, then groups led by 0 so that each stays below 2^48.
        V cw(total, 0);
        cw[0] = region;
        cw[1] = LatchByte6;
        for (int p : freeSlots) {
            auto& m = missing[clusterOf(p)];
            const bool wanted = !m.empty() && *m.begin() < 900;
            at(cw, p) = wanted ? *m.begin() : static_cast<int>(rng() % 900);
            if (wanted) m.erase(m.begin());
        }
        // Targets: missing values from 900 on, at check positions of their cluster.
        std::map<int, int> targets;
        std::set<int> used;
        for (int p = region; p < total && targets.size() < 45; ++p) {
            const auto& m = missing[clusterOf(p)];
            for (auto it = m.lower_bound(900); it != m.end(); ++it) {
                if (used.insert(*it + 1000 * clusterOf(p)).second) {
                    targets[p] = *it;
                    break;
                }
            }
        }
        for (auto [p, v] : targets) at(cw, p) = v;
        // Unknowns: as many data slots as targets, and the other check positions; the k equations
        // fix them. Other slots are tried until the data slots come out below 900.
        bool solved = targets.empty();
        for (int attempt = 0; attempt < 200 && !solved; ++attempt) {
            std::vector<int> slots = freeSlots;
            std::shuffle(slots.begin(), slots.end(), rng);
            std::vector<int> unknown(slots.begin(), slots.begin() + static_cast<ptrdiff_t>(targets.size()));
            for (int p = region; p < total; ++p)
                if (!targets.count(p)) unknown.push_back(p);
            const std::set<int> isUnknown(unknown.begin(), unknown.end());
            std::vector<std::vector<int64_t>> sys(k, std::vector<int64_t>(k + 1, 0));
            for (int i = 0; i < k; ++i) {
                int64_t rhs = 0;
                for (int p = 0; p < total; ++p)
                    if (!isUnknown.count(p)) rhs = (rhs + at(pow[i], p) * at(cw, p)) % 929;
                for (int u = 0; u < k; ++u) at(sys[i], u) = at(pow[i], at(unknown, u));
                sys[i][k] = (929 - rhs) % 929;
            }
            const auto x = solve929(std::move(sys));
            if (!x || std::any_of(x->begin(), x->begin() + static_cast<ptrdiff_t>(targets.size()),
                                  [](int64_t v) { return v >= 900; }))
                continue;
            for (size_t u = 0; u < targets.size(); ++u) at(cw, unknown[u]) = static_cast<int>((*x)[u]);
            solved = true;
        }
        ASSERT_TRUE(solved) << "symbol " << symbols;

        const Options o{.Level = level, .Columns = cols, .Rows = rows};
        auto sym = EncodeCodewords(V(cw.begin() + 1, cw.begin() + region), o);
        ASSERT_TRUE(sym) << errText(sym.error());
        // The encoder's own check codewords are the ones the equations asked for.
        for (auto [p, v] : targets) ASSERT_EQ(at(sym->Codewords, p), v) << "check codeword " << p;
        ASSERT_EQ(V(sym->Codewords.begin(), sym->Codewords.begin() + region), V(cw.begin(), cw.begin() + region));

        std::string want;
        for (int g = 0; g < groups; ++g) {
            uint64_t v = 0;
            for (int j = 0; j < 5; ++j) v = v * 900 + static_cast<uint64_t>(at(cw, 2 + 5 * g + j));
            for (int b = 5; b >= 0; --b) want += static_cast<char>(v >> (8 * b) & 0xFF);
        }
        auto r = decode(sym->Matrix);
        ASSERT_TRUE(r.isValid()) << "symbol " << symbols;
        ASSERT_EQ(bytesOf(r), want) << "symbol " << symbols;
        for (int p = 0; p < total; ++p) missing[clusterOf(p)].erase(at(sym->Codewords, p));
    }
    for (int c = 0; c < 3; ++c) EXPECT_TRUE(missing[c].empty()) << "cluster " << 3 * c << ": " << missing[c].size();
}

}  // namespace
}  // namespace zpl::barcode::pdf417
