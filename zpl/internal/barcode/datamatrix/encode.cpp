// Encodation: the cheapest mix of ASCII, C40, Text, X12, EDIFACT and Base256 for the items, found
// as a shortest path over (position, mode), and the finishing of a stream to a symbol's capacity.
#include <algorithm>
#include <deque>

#include "zpl/internal/barcode/datamatrix/datamatrix.h"

namespace zpl::barcode::datamatrix {

namespace {

enum Mode : int { ASCII = 0, C40 = 1, TEXT = 2, X12 = 3, EDF = 4 };
enum Step : int {
    kAscii = 0,
    kDigitPair = 1,
    kLatch = 2,
    kUnlatch = 3,
    kC40Unit = 4,
    kC40End = 5,
    kX12Triple = 6,
    kEdfQuad = 7,
    kEdfEnd = 8,
    kBase256 = 9,
};

constexpr int kInf = 1 << 30;
constexpr int kUnlatchCW = 254;
constexpr int kEdfUnlatch = 31;

bool isData(const item& it) { return it.kind == itemKind::Data; }
bool isDigit(const item& it) { return isData(it) && it.v >= '0' && it.v <= '9'; }

// The ECI number's 1 to 3 codewords after 241.
int eciBytes(int v, int out[3]) {
    if (v <= 126) {
        out[0] = v + 1;
        return 1;
    }
    if (v <= 16382) {
        out[0] = (v - 127) / 254 + 128;
        out[1] = (v - 127) % 254 + 1;
        return 2;
    }
    out[0] = (v - 16383) / (254 * 254) + 192;
    out[1] = ((v - 16383) / 254) % 254 + 1;
    out[2] = (v - 16383) % 254 + 1;
    return 3;
}

int asciiCost(const item& it) {
    switch (it.kind) {
        case itemKind::Data: return it.v <= 127 ? 1 : 2;
        case itemKind::ECI: {
            int b[3];
            return 1 + eciBytes(it.v, b);
        }
        default: return 1;
    }
}

void asciiCodewords(const item& it, std::vector<int>& out) {
    switch (it.kind) {
        case itemKind::FNC1: out.push_back(232); return;
        case itemKind::ReaderProgramming: out.push_back(234); return;
        case itemKind::ECI: {
            int b[3];
            const int k = eciBytes(it.v, b);
            out.push_back(241);
            out.insert(out.end(), b, b + k);
            return;
        }
        case itemKind::Data:
            if (it.v <= 127) {
                out.push_back(it.v + 1);
            } else {
                out.push_back(235);
                out.push_back(it.v - 127);
            }
            return;
    }
}

// The C40 (or Text) values of one byte below 128, at most two.
int lowC40Values(int b, bool text, int* out) {
    if (b < 32) {
        out[0] = 0;
        out[1] = b;
        return 2;
    }
    if (b == ' ') {
        out[0] = 3;
        return 1;
    }
    if (b >= '0' && b <= '9') {
        out[0] = b - '0' + 4;
        return 1;
    }
    const int basicLo = text ? 'a' : 'A';
    if (b >= basicLo && b < basicLo + 26) {
        out[0] = b - basicLo + 14;
        return 1;
    }
    if (b <= 47) {
        out[0] = 1;
        out[1] = b - 33;
        return 2;
    }
    if (b <= 64) {
        out[0] = 1;
        out[1] = b - 43;
        return 2;
    }
    if (b >= 91 && b <= 95) {
        out[0] = 1;
        out[1] = b - 69;
        return 2;
    }
    out[0] = 2;
    out[1] = (text && b >= 'A' && b <= 'Z') ? b - 64 : b - 96;
    return 2;
}

// c40Values writes the values of an item (at most four) and returns their count, or -1 for an
// item C40 and Text cannot carry.
int c40Values(const item& it, bool text, int* out) {
    switch (it.kind) {
        case itemKind::FNC1:
            out[0] = 1;
            out[1] = 27;
            return 2;
        case itemKind::Data:
            if (it.v >= 128) {
                out[0] = 1;
                out[1] = 30;
                return 2 + lowC40Values(it.v - 128, text, out + 2);
            }
            return lowC40Values(it.v, text, out);
        default: return -1;
    }
}

int c40Count(const item& it, bool text) {
    int v[4];
    return c40Values(it, text, v);
}

int x12Value(const item& it) {
    if (!isData(it)) return -1;
    const int b = it.v;
    if (b == '\r') return 0;
    if (b == '*') return 1;
    if (b == '>') return 2;
    if (b == ' ') return 3;
    if (b >= '0' && b <= '9') return b - '0' + 4;
    if (b >= 'A' && b <= 'Z') return b - 'A' + 14;
    return -1;
}

int edfValue(const item& it) {
    if (!isData(it) || it.v < 32 || it.v > 94) return -1;
    return it.v & 63;
}

struct unit {
    int items = 0, values = 0;
    bool partial = false;
};

// c40Unit: the items from start up to the first whole triple of values, or a partial unit of the
// rest of the data whose values leave two over.
unit c40Unit(std::span<const item> items, int start, bool text) {
    int total = 0;
    const int n = static_cast<int>(items.size());
    for (int k = start; k < n; ++k) {
        const int v = c40Count(items[k], text);
        if (v < 0) return {};
        total += v;
        if (total % 3 == 0) return {k - start + 1, total, false};
    }
    if (total % 3 == 2) return {n - start, total, true};
    return {};
}

void packTriplets(const std::vector<int>& values, std::vector<int>& out) {
    for (size_t i = 0; i + 2 < values.size(); i += 3) {
        const int v = 1600 * values[i] + 40 * values[i + 1] + values[i + 2] + 1;
        out.push_back(v / 256);
        out.push_back(v % 256);
    }
}

void packEDF(const std::vector<int>& values, std::vector<int>& out) {
    int acc = 0, bits = 0;
    for (int v : values) {
        acc = (acc << 6) | v;
        bits += 6;
        while (bits >= 8) {
            bits -= 8;
            out.push_back((acc >> bits) & 0xFF);
        }
        acc &= (1 << bits) - 1;
    }
    if (bits > 0) out.push_back((acc << (8 - bits)) & 0xFF);
}

}  // namespace

std::vector<edge> plan(std::span<const item> items) {
    const int n = static_cast<int>(items.size());
    struct cell {
        int cost = kInf;
        edge e;
    };
    std::vector<std::array<cell, 5>> t(static_cast<size_t>(n) + 1);
    t[0][ASCII].cost = 0;
    auto relax = [&](int to, int mode, int cost, edge e) {
        cell& c = t[static_cast<size_t>(to)][mode];
        if (cost < c.cost) {
            c.cost = cost;
            c.e = e;
        }
    };

    // Base256 runs ending at a position are found from the runs' start costs without trying
    // every length: a run of j bytes costs j + 2 up to 249 bytes and j + 3 beyond, so the best
    // start is the cheapest (cost - start) among the last 249 starts, or among the earlier
    // ones at one more. Starts lie in the current stretch of data items; ties go to the earliest
    // start, which is the one the relaxations in position order would keep.
    std::deque<int> recent;  // starts within 249, by position, their (cost - start) never falling
    int stretch = 0;         // the first start of the current stretch of data items
    int farStart = -1;       // the cheapest start at least 250 back, or -1
    auto startValue = [&](int i) { return t[static_cast<size_t>(i)][ASCII].cost - i; };
    auto mergeBase256 = [&](int k) {
        const int far = k - 250;
        if (far >= stretch && t[static_cast<size_t>(far)][ASCII].cost < kInf &&
            (farStart < 0 || startValue(far) < startValue(farStart)))
            farStart = far;
        while (!recent.empty() && recent.front() < k - 249) recent.pop_front();
        int from = -1, cost = kInf;
        if (farStart >= 0) {
            from = farStart;
            cost = startValue(farStart) + k + 3;
        }
        if (!recent.empty() && startValue(recent.front()) + k + 2 < cost) {
            from = recent.front();
            cost = startValue(from) + k + 2;
        }
        if (from < 0) return;
        cell& c = t[static_cast<size_t>(k)][ASCII];
        // Of the steps that reach an ASCII cell before its own position's, a Base256 run comes
        // after the EDIFACT ends, digit pairs and single characters of its start, and before
        // its C40 and Text ends.
        const bool later = c.e.pos > from || (c.e.pos == from && c.e.typ == kC40End);
        if (cost < c.cost || (cost == c.cost && later)) {
            c.cost = cost;
            c.e = edge{from, ASCII, kBase256, k - from, 0};
        }
    };

    for (int i = 0; i <= n; ++i) {
        auto& here = t[static_cast<size_t>(i)];
        if (i > 0) mergeBase256(i);
        for (int m : {C40, TEXT, X12})
            if (here[m].cost < kInf) relax(i, ASCII, here[m].cost + 1, edge{i, m, kUnlatch, 0, 0});
        if (here[EDF].cost < kInf) {
            for (int j = 0; j <= 3; ++j) {
                if (i + j > n || (j > 0 && edfValue(items[i + j - 1]) < 0)) break;
                relax(i + j, ASCII, here[EDF].cost + (6 * j + 13) / 8, edge{i, EDF, kEdfEnd, j, 0});
            }
        }
        if (i == n) break;

        if (const int base = here[ASCII].cost; base < kInf) {
            for (int m : {C40, TEXT, X12, EDF}) relax(i, m, base + 1, edge{i, ASCII, kLatch, 0, 0});
            if (i + 1 < n && isDigit(items[i]) && isDigit(items[i + 1]))
                relax(i + 2, ASCII, base + 1, edge{i, ASCII, kDigitPair, 2, 0});
            relax(i + 1, ASCII, base + asciiCost(items[i]), edge{i, ASCII, kAscii, 1, 0});
        }
        if (!isData(items[i])) {
            recent.clear();
            stretch = i + 1;
            farStart = -1;
        } else if (here[ASCII].cost < kInf) {
            while (!recent.empty() && startValue(recent.back()) > startValue(i)) recent.pop_back();
            recent.push_back(i);
        }
        for (int m : {C40, TEXT}) {
            if (here[m].cost >= kInf) continue;
            const unit u = c40Unit(items, i, m == TEXT);
            if (u.items == 0) continue;
            if (!u.partial) relax(i + u.items, m, here[m].cost + 2 * u.values / 3, edge{i, m, kC40Unit, u.items, 0});
            else relax(n, ASCII, here[m].cost + (2 * u.values + 2) / 3 + 1, edge{i, m, kC40End, u.items, 0});
        }
        if (here[X12].cost < kInf && i + 2 < n && x12Value(items[i]) >= 0 && x12Value(items[i + 1]) >= 0 &&
            x12Value(items[i + 2]) >= 0)
            relax(i + 3, X12, here[X12].cost + 2, edge{i, X12, kX12Triple, 3, 0});
        if (here[EDF].cost < kInf && i + 3 < n && edfValue(items[i]) >= 0 && edfValue(items[i + 1]) >= 0 &&
            edfValue(items[i + 2]) >= 0 && edfValue(items[i + 3]) >= 0)
            relax(i + 4, EDF, here[EDF].cost + 3, edge{i, EDF, kEdfQuad, 4, 0});
    }

    // Every step costs at least one codeword, so walking back cannot loop.
    std::vector<edge> path;
    int pos = n, mode = ASCII;
    while (pos != 0 || mode != ASCII) {
        edge e = t[static_cast<size_t>(pos)][mode].e;
        e.dst = mode;
        path.push_back(e);
        pos = e.pos;
        mode = e.mode;
    }
    std::reverse(path.begin(), path.end());
    return path;
}

void encodeItems(stream& s, std::span<const item> items) {
    s.lastUnlatch = -1;
    std::vector<int>& out = s.codewords;
    std::vector<int> values;
    size_t at = 0;
    for (const edge& e : plan(items)) {
        const size_t before = out.size();
        const auto run = items.subspan(at, static_cast<size_t>(e.n));
        switch (e.typ) {
            case kAscii: asciiCodewords(run[0], out); break;
            case kDigitPair: out.push_back(130 + 10 * (run[0].v - '0') + (run[1].v - '0')); break;
            case kLatch: out.push_back(e.dst == C40 ? 230 : e.dst == TEXT ? 239 : e.dst == X12 ? 238 : 240); break;
            case kUnlatch:
                s.lastUnlatch = static_cast<int>(out.size());
                out.push_back(kUnlatchCW);
                break;
            case kC40Unit:
            case kC40End: {
                values.clear();
                int v[4];
                for (const item& it : run) {
                    const int k = c40Values(it, e.mode == TEXT, v);
                    values.insert(values.end(), v, v + k);
                }
                if (e.typ == kC40End) values.push_back(0);
                packTriplets(values, out);
                if (e.typ == kC40End) {
                    s.lastUnlatch = static_cast<int>(out.size());
                    out.push_back(kUnlatchCW);
                }
                break;
            }
            case kX12Triple:
                values.assign({x12Value(run[0]), x12Value(run[1]), x12Value(run[2])});
                packTriplets(values, out);
                break;
            case kEdfQuad:
            case kEdfEnd:
                values.clear();
                for (const item& it : run) values.push_back(edfValue(it));
                if (e.typ == kEdfEnd) values.push_back(kEdfUnlatch);
                packEDF(values, out);
                break;
            case kBase256: {
                out.push_back(231);
                const int len = e.n;
                if (len <= 249) {
                    out.push_back(len);
                } else {
                    out.push_back(len / 250 + 249);
                    out.push_back(len % 250);
                }
                for (const item& it : run) out.push_back(it.v);
                s.randomise.resize(out.size(), true);
                s.randomise[before] = false;  // the latch itself is never randomised
                break;
            }
            default: break;
        }
        s.randomise.resize(out.size(), false);
        at += static_cast<size_t>(e.n);
    }
}

void stream::add(std::initializer_list<int> cws) {
    codewords.insert(codewords.end(), cws);
    randomise.resize(codewords.size(), false);
}

void stream::drop() {
    if (lastUnlatch < 0 || lastUnlatch >= static_cast<int>(codewords.size())) return;
    codewords.erase(codewords.begin() + lastUnlatch);
    randomise.erase(randomise.begin() + lastUnlatch);
    lastUnlatch = -1;
}

bool stream::canDrop(int capacity) const {
    const int k = static_cast<int>(codewords.size());
    if (k != capacity + 1 || lastUnlatch < 0) return false;
    if (lastUnlatch == k - 1) return true;
    return lastUnlatch == k - 2 && codewords[k - 1] >= 1 && codewords[k - 1] <= 128 && !randomise[k - 1];
}

bool stream::fits(int capacity) const {
    return static_cast<int>(codewords.size()) <= capacity || canDrop(capacity);
}

std::vector<uint8_t> stream::finish(int capacity) const {
    std::vector<uint8_t> out(static_cast<size_t>(std::max(capacity, 0)));
    const size_t k = std::min(codewords.size(), out.size());
    // A size holds at most 1559 codewords, and a Base256 length field leaves a byte only past
    // 1750 bytes, so every codeword that reaches here is a byte.
    for (size_t i = 0; i < k; ++i) {
        int v = codewords[i];
        if (randomise[i]) v = (v + (149 * static_cast<int>(i + 1)) % 255 + 1) % 256;
        out[i] = static_cast<uint8_t>(v);
    }
    if (k < out.size()) out[k] = 129;
    for (size_t i = k + 1; i < out.size(); ++i) {
        int v = 129 + (149 * static_cast<int>(i + 1)) % 253 + 1;
        if (v > 254) v -= 254;
        out[i] = static_cast<uint8_t>(v);
    }
    return out;
}

}  // namespace zpl::barcode::datamatrix
