// Hex payloads: plain pairs and ZPL's run-length compressed rows.
#include <algorithm>
#include <array>
#include <cstring>

#include "zpl/internal/compress/compress.h"

namespace zpl::compress {
namespace {

// Character classes of the run-length hex form, as data.
enum Class : uint8_t { kSkip, kHex, kCount, kFill0, kFillF, kRepeat };

struct CharInfo {
    Class cls = kSkip;
    uint16_t value = 0;  // nibble for kHex, count for kCount
};

constexpr std::array<CharInfo, 256> makeTable() {
    std::array<CharInfo, 256> t{};
    for (int c = '0'; c <= '9'; ++c) t[c] = {kHex, static_cast<uint16_t>(c - '0')};
    for (int c = 'A'; c <= 'F'; ++c) t[c] = {kHex, static_cast<uint16_t>(c - 'A' + 10)};
    for (int c = 'a'; c <= 'f'; ++c) t[c] = {kHex, static_cast<uint16_t>(c - 'a' + 10)};
    for (int c = 'G'; c <= 'Y'; ++c) t[c] = {kCount, static_cast<uint16_t>(c - 'G' + 1)};
    for (int c = 'g'; c <= 'z'; ++c) t[c] = {kCount, static_cast<uint16_t>((c - 'g' + 1) * 20)};
    t[','] = {kFill0, 0};
    t['!'] = {kFillF, 0};
    t[':'] = {kRepeat, 0};
    return t;
}
constexpr auto kTable = makeTable();

// grow enlarges s to at least need bytes (doubling), keeping its bytes.
[[gnu::noinline]] char* grow(std::string& s, size_t need) {
    s.resize(std::max(need, 2 * s.size()));
    return s.data();
}

// Nibbles packed two to a byte, high half first; n counts nibbles, so out holds (n+1)/2 bytes.
// Rows are whole bytes (two nibbles per byte of a row), so row starts are always even. The bytes
// are written straight into a buffer kept larger than they are: a payload is thousands of runs,
// and a library call for each would cost more than the run. The string lives outside the writer
// and is reached only when it grows: the writer's own fields then never escape, so the compiler
// need not reload them after every byte written (a char store may alias anything else).
class NibbleWriter {
public:
    NibbleWriter(std::string& out, size_t reserveBytes) : out_(&out) {
        out.resize(std::max<size_t>(reserveBytes, 64));
        p_ = out.data();
        cap_ = out.size();
    }

    int64_t size() const { return n_; }

    [[gnu::always_inline]] void emit(uint8_t v, int64_t k) {
        if (k <= 0) return;
        // Sixteen bytes of slack: a short run is written as two whole words, whatever its length.
        room(static_cast<size_t>(k / 2 + 17));
        char* p = p_;
        int64_t n = n_;
        if (n & 1) {
            p[n / 2] = static_cast<char>((static_cast<uint8_t>(p[n / 2]) & 0xF0) | v);
            ++n;
            --k;
        }
        const int64_t bytes = k / 2;
        char* q = p + n / 2;
        if (bytes <= 16) {
            const uint64_t pattern = 0x1111111111111111ULL * v;
            std::memcpy(q, &pattern, 8);
            std::memcpy(q + 8, &pattern, 8);
        } else {
            std::memset(q, v * 0x11, static_cast<size_t>(bytes));
        }
        n += bytes * 2;
        if (k & 1) {
            p[n / 2] = static_cast<char>(v << 4);
            ++n;
        }
        n_ = n;
    }

    // bytes makes room for k whole bytes at the (even) position and returns where they go;
    // commit then counts the ones written.
    char* bytes(size_t k) {
        room(k);
        return p_ + n_ / 2;
    }
    void commit(size_t k) { n_ += 2 * static_cast<int64_t>(k); }

    // truncate drops nibbles back to an even position.
    void truncate(int64_t n) { n_ = n; }

    // copyRow appends the len nibbles (even) that start at the even position from.
    void copyRow(int64_t from, int64_t len) {
        room(static_cast<size_t>(len / 2));
        std::memcpy(p_ + n_ / 2, p_ + from / 2, static_cast<size_t>(len / 2));
        n_ += len;
    }

    std::string take() {
        out_->resize(static_cast<size_t>((n_ + 1) / 2));
        return std::move(*out_);
    }

private:
    // room makes sure extra more bytes fit after the ones written.
    [[gnu::always_inline]] void room(size_t extra) {
        const size_t need = static_cast<size_t>((n_ + 1) / 2) + extra;
        if (need > cap_) {
            p_ = grow(*out_, need);
            cap_ = out_->size();
        }
    }

    std::string* out_;
    char* p_ = nullptr;
    size_t cap_ = 0;
    int64_t n_ = 0;
};

int hexValue(unsigned char c) {
    const auto& info = kTable[c];
    return info.cls == kHex ? info.value : -1;
}

}  // namespace

std::string DecodeACS(std::string_view data, int64_t bytesPerRow, int64_t limit) {
    const int64_t rowLen = 2 * std::clamp<int64_t>(bytesPerRow, 0, kMaxBytes);
    // Completed rows never change again (a repeat rewrites only the row under way), so once they
    // cover the limit the rest of the data cannot alter the bytes the caller keeps.
    const int64_t enough = 2 * std::clamp<int64_t>(limit, 0, kMaxBytes);
    // Most payloads are about two characters a byte; the writer grows past this when runs expand.
    std::string out;
    NibbleWriter w(out, std::min<size_t>(data.size() / 2 + 1, static_cast<size_t>(kMaxBytes)));
    int64_t rowStart = 0;
    int64_t prevRow = -1;  // start of a completed row holding the previous row's content
    int64_t pending = 0;
    const size_t n = data.size();
    for (size_t i = 0; i < n; ++i) {
        if (w.size() >= kMaxNibbles || (rowLen > 0 ? rowStart : w.size()) >= enough) break;
        CharInfo info = kTable[static_cast<unsigned char>(data[i])];
        if (info.cls == kCount) {
            // Counts and the digit after them alternate through compressed rows: the counts are
            // summed here and the digit handled at once, without a dispatch for each character.
            // Counts only accumulate; saturate long before overflow since output is capped anyway.
            do {
                pending = std::min(pending + info.value, kMaxNibbles);
                if (++i == n) break;
                info = kTable[static_cast<unsigned char>(data[i])];
            } while (info.cls == kCount);
            if (i == n) break;
        } else if (pending == 0 && (w.size() & 1) == 0) {
            // Plain pairs of hex digits, the bulk of most payloads, go a byte at a time up to the
            // end of the row (or of the output).
            const int64_t room = rowLen > 0 ? rowStart + rowLen - w.size() : enough - w.size();
            const size_t most = static_cast<size_t>(std::max<int64_t>(std::min(room, kMaxNibbles - w.size()) / 2, 0));
            const size_t pairs = std::min(most, (n - i) / 2);
            char* out = w.bytes(pairs);
            size_t j = i, made = 0;
            for (; made < pairs; ++made, j += 2) {
                const CharInfo hi = kTable[static_cast<unsigned char>(data[j])];
                const CharInfo lo = kTable[static_cast<unsigned char>(data[j + 1])];
                if (hi.cls != kHex || lo.cls != kHex) break;
                out[made] = static_cast<char>(hi.value << 4 | lo.value);
            }
            w.commit(made);
            if (j > i) {
                if (rowLen > 0 && w.size() - rowStart >= rowLen) {
                    prevRow = rowStart;
                    rowStart += rowLen;
                }
                i = j - 1;
                continue;
            }
        }
        switch (info.cls) {
        case kSkip:
            continue;
        case kCount:  // summed above
            continue;
        case kHex: {
            w.emit(static_cast<uint8_t>(info.value), std::min(std::max<int64_t>(pending, 1), kMaxNibbles - w.size()));
            pending = 0;
            if (rowLen > 0 && w.size() - rowStart >= rowLen) {
                const int64_t rows = (w.size() - rowStart) / rowLen;
                prevRow = rowStart + (rows - 1) * rowLen;
                rowStart += rows * rowLen;
            }
            continue;
        }
        case kFill0:
        case kFillF:
            if (rowLen > 0 && rowStart + rowLen <= kMaxNibbles) {
                w.emit(info.cls == kFill0 ? 0 : 0xF, rowStart + rowLen - w.size());
                prevRow = rowStart;
                rowStart += rowLen;
            }
            pending = 0;
            continue;
        case kRepeat:
            if (rowLen > 0 && rowStart + rowLen <= kMaxNibbles) {
                w.truncate(rowStart);
                if (prevRow < 0) {
                    w.emit(0, rowLen);
                } else {
                    w.copyRow(prevRow, rowLen);
                }
                rowStart += rowLen;
            }
            pending = 0;
            continue;
        }
    }
    return w.take();
}

std::string DecodeHex(std::string_view data) {
    std::string out;
    out.reserve(data.size() / 2);
    int high = -1;
    for (const char ch : data) {
        const int v = hexValue(static_cast<unsigned char>(ch));
        if (v < 0) continue;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<char>(high << 4 | v));
            high = -1;
        }
    }
    return out;
}

}  // namespace zpl::compress
