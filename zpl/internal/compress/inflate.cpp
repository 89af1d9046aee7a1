// zlib and raw deflate decompression that stops at the output limit and keeps partial output.
#include <zlib.h>

#include <algorithm>

#include "zpl/internal/base/format.h"
#include "zpl/internal/compress/compress.h"

namespace zpl::compress {
namespace {

struct Stream {
    std::string out;
    int64_t produced = 0;
    bool tooLarge = false;
    std::optional<std::string> fault;  // the decoder's reason when it stopped before the end
};

constexpr size_t kFirstChunk = 64 * 1024;
// Deflate gives at most 1032 bytes for each byte it reads (a 258-byte match in two bits).
constexpr size_t kMaxRatio = 1032;

// run inflates data with the given window bits (15 zlib, -15 raw deflate). It holds at most
// kMaxBytes + 1 bytes of output: one byte past the limit is enough to know the data is too large.
Stream run(std::string_view data, int windowBits, int64_t sizeHint) {
    Stream s;
    z_stream z{};
    if (inflateInit2(&z, windowBits) != Z_OK) {
        s.fault = "cannot start the decompressor";
        return s;
    }
    constexpr size_t cap = static_cast<size_t>(kMaxBytes) + 1;
    size_t want = sizeHint > 0 ? static_cast<size_t>(sizeHint) + 1 : std::max(kFirstChunk, data.size() * 4);
    // A declared size the data cannot reach must not take memory: a few bytes claiming 64 MiB.
    want = std::min(want, kFirstChunk + data.size() * kMaxRatio);
    s.out.resize(std::min(want, cap));

    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    size_t inLeft = data.size();
    for (;;) {
        if (z.avail_in == 0 && inLeft > 0) {
            const auto n = static_cast<uInt>(std::min<size_t>(inLeft, 1u << 30));
            z.avail_in = n;
            inLeft -= n;
        }
        if (static_cast<size_t>(s.produced) == s.out.size()) {
            if (s.out.size() == cap) {
                s.tooLarge = true;
                break;
            }
            s.out.resize(std::min(s.out.size() * 2, cap));
        }
        const size_t room = s.out.size() - static_cast<size_t>(s.produced);
        z.next_out = reinterpret_cast<Bytef*>(s.out.data() + s.produced);
        z.avail_out = static_cast<uInt>(std::min<size_t>(room, 1u << 30));
        const uInt before = z.avail_out;
        const int rc = inflate(&z, Z_NO_FLUSH);
        s.produced += before - z.avail_out;
        if (rc == Z_STREAM_END) break;
        if (rc == Z_OK) continue;
        if (rc == Z_BUF_ERROR && z.avail_out == 0) continue;  // output full: grow or stop above
        if (rc == Z_BUF_ERROR) {
            s.fault = "unexpected end of stream";
        } else if (rc == Z_NEED_DICT) {
            s.fault = "stream needs a preset dictionary";
        } else if (rc == Z_MEM_ERROR) {
            s.fault = "out of memory";
        } else {
            s.fault = z.msg ? z.msg : "corrupt stream";
        }
        break;
    }
    inflateEnd(&z);
    if (s.produced > kMaxBytes) s.tooLarge = true;
    if (s.tooLarge) {
        s.out = std::string();
    } else {
        s.out.resize(static_cast<size_t>(s.produced));
    }
    return s;
}

Decoded finish(Stream s) {
    if (s.tooLarge) return {{}, base::Error(std::string(kErrTooLarge))};
    Decoded d{std::move(s.out), std::nullopt};
    if (s.fault) {
        d.err = base::Error(base::format("compress: inflate: %s after %d bytes of output", *s.fault, s.produced),
                            base::ErrKind::Truncated);
    }
    return d;
}

}  // namespace

Decoded inflate(std::string_view data, int64_t sizeHint) {
    Stream z = run(data, 15, sizeHint);
    if (z.tooLarge || !z.fault || z.produced > 0) return finish(std::move(z));
    // A bad zlib header, or a zlib stream that fails at once: many senders write bare deflate.
    Stream raw = run(data, -15, sizeHint);
    if (raw.tooLarge || !raw.fault || raw.produced > 0) return finish(std::move(raw));
    return {{}, base::Error("compress: inflate: " + *raw.fault)};
}

}  // namespace zpl::compress
