#include "zpl/internal/pngenc/pngenc.h"

#include <libdeflate.h>

#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "zpl/internal/base/format.h"

namespace zpl::pngenc {

namespace {

using base::fail;

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// libdeflate's zlib streams at 1, 6 and 12 take the place of zlib's fastest, default and best.
int deflateLevel(int zlibLevel) {
    if (zlibLevel == -1) return 6;
    if (zlibLevel == 9) return 12;
    return zlibLevel;
}

// A pool of compressors per libdeflate level, each made the first time it is needed.
class CompressorPool {
public:
    libdeflate_compressor* take(int level) {
        {
            std::lock_guard lock(mu_);
            auto& free = pools_[static_cast<size_t>(level)];
            if (!free.empty()) {
                auto* c = free.back();
                free.pop_back();
                return c;
            }
        }
        return libdeflate_alloc_compressor(level);
    }
    void give(int level, libdeflate_compressor* c) {
        std::lock_guard lock(mu_);
        pools_[static_cast<size_t>(level)].push_back(c);
    }

private:
    std::mutex mu_;
    std::array<std::vector<libdeflate_compressor*>, 13> pools_;
};

CompressorPool& compressors() {
    // Never destroyed: an encoder may still run while the process exits.
    static auto* p = new CompressorPool;
    return *p;
}

// The raw rows and the compressed stream of one call; pooled so labels reuse them.
struct Buffers {
    std::unique_ptr<uint8_t[]> raw, out;
    size_t rawCap = 0, outCap = 0;
};

class BufferPool {
public:
    std::unique_ptr<Buffers> take() {
        std::lock_guard lock(mu_);
        if (free_.empty()) return std::make_unique<Buffers>();
        auto b = std::move(free_.back());
        free_.pop_back();
        return b;
    }
    void give(std::unique_ptr<Buffers> b) {
        std::lock_guard lock(mu_);
        free_.push_back(std::move(b));
    }

private:
    std::mutex mu_;
    std::vector<std::unique_ptr<Buffers>> free_;
};

BufferPool& buffers() {
    static auto* p = new BufferPool;
    return *p;
}

void ensure(std::unique_ptr<uint8_t[]>& p, size_t& cap, size_t need) {
    if (cap >= need && p) return;
    p.reset(new uint8_t[need == 0 ? 1 : need]);
    cap = need;
}

void put32(uint8_t* p, uint32_t v) {
    v = std::byteswap(v);
    std::memcpy(p, &v, 4);
}

// Builds the unfiltered rows with fill(raw, n), compresses them and hands the zlib stream to
// emit while the buffers are still held. Nothing is emitted on a compression error.
template <class Fill, class Emit>
Status compressRows(int64_t width, int64_t height, int level, Fill&& fill, Emit&& emit) {
    if (level < -1 || level > 9) return fail(base::format("zlib: invalid compression level: %d", level));
    if (width < 0 || height < 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF)
        return fail(base::format("pngenc: image size %dx%d out of range", width, height));
    const int dl = deflateLevel(level);
    const size_t n = static_cast<size_t>((width + 7) / 8);
    const size_t rawSize = static_cast<size_t>(height) * (n + 1);
    auto& pool = compressors();
    libdeflate_compressor* c = pool.take(dl);
    if (!c) return fail("pngenc: out of memory");
    std::unique_ptr<Buffers> buf = buffers().take();
    struct Release {
        std::unique_ptr<Buffers>& b;
        ~Release() { buffers().give(std::move(b)); }
    } release{buf};
    size_t outSize = 0;
    try {
        ensure(buf->raw, buf->rawCap, rawSize);
        fill(buf->raw.get(), n);
        const size_t bound = libdeflate_zlib_compress_bound(c, rawSize);
        ensure(buf->out, buf->outCap, bound);
        outSize = libdeflate_zlib_compress(c, buf->raw.get(), rawSize, buf->out.get(), bound);
    } catch (const std::bad_alloc&) {
        pool.give(dl, c);
        return fail("pngenc: out of memory");
    }
    if (outSize == 0) {
        // A compressor that failed is not reused.
        libdeflate_free_compressor(c);
        return fail("pngenc: compression failed");
    }
    pool.give(dl, c);
    return emit(std::span<const uint8_t>(buf->out.get(), outSize));
}

struct Header {
    uint8_t ihdr[13];
};

Header header(int64_t width, int64_t height) {
    Header h{};
    put32(h.ihdr, static_cast<uint32_t>(width));
    put32(h.ihdr + 4, static_cast<uint32_t>(height));
    h.ihdr[8] = 1;  // bit depth; colour type 0 (grey), compression, filter, interlace 0
    return h;
}

uint32_t chunkCRC(const char* type, std::span<const uint8_t> data) {
    const uint32_t crc = libdeflate_crc32(0, type, 4);
    // A null buffer restarts the CRC, so an empty chunk must not pass one.
    return data.empty() ? crc : libdeflate_crc32(crc, data.data(), data.size());
}

Status chunk(const Writer& w, const char* type, std::span<const uint8_t> data) {
    uint8_t head[8];
    put32(head, static_cast<uint32_t>(data.size()));
    std::memcpy(head + 4, type, 4);
    if (auto s = w(head); !s) return s;
    if (auto s = w(data); !s) return s;
    uint8_t crc[4];
    put32(crc, chunkCRC(type, data));
    return w(crc);
}

Status writeFile(const Writer& w, int64_t width, int64_t height, std::span<const uint8_t> idat) {
    const Header h = header(width, height);
    if (auto s = w(kSignature); !s) return s;
    if (auto s = chunk(w, "IHDR", h.ihdr); !s) return s;
    if (auto s = chunk(w, "IDAT", idat); !s) return s;
    return chunk(w, "IEND", {});
}

// Rows from the words: inverted (black is 0 in grey) and byte-swapped a word at a time.
auto bitmapFill(const bitmap::Bitmap& b) {
    return [&b](uint8_t* raw, size_t n) {
        for (int64_t y = 0; y < b.H; ++y) {
            uint8_t* p = raw + static_cast<size_t>(y) * (n + 1);
            *p++ = 0;
            const uint64_t* row = b.Row(y);
            size_t off = 0;
            for (; off + 8 <= n; off += 8, ++row) {
                const uint64_t v = std::byteswap(~*row);
                std::memcpy(p + off, &v, 8);
            }
            if (off < n) {
                const uint64_t v = std::byteswap(~*row);
                std::memcpy(p + off, &v, n - off);
            }
        }
    };
}

}  // namespace

Status Encode(const Writer& w, int64_t width, int64_t height, const RowFunc& row, int level) {
    auto fill = [&](uint8_t* raw, size_t n) {
        for (int64_t y = 0; y < height; ++y) {
            uint8_t* p = raw + static_cast<size_t>(y) * (n + 1);
            *p++ = 0;
            row(y, std::span<uint8_t>(p, n));
            for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(~p[i]);
        }
    };
    return compressRows(width, height, level, fill,
                        [&](std::span<const uint8_t> idat) { return writeFile(w, width, height, idat); });
}

Status Encode(const Writer& w, const bitmap::Bitmap& b, int level) {
    return compressRows(b.W, b.H, level, bitmapFill(b),
                        [&](std::span<const uint8_t> idat) { return writeFile(w, b.W, b.H, idat); });
}

Status Encode(std::string& out, const bitmap::Bitmap& b, int level) {
    return compressRows(b.W, b.H, level, bitmapFill(b), [&](std::span<const uint8_t> idat) -> Status {
        // Signature, three chunk frames of 12 bytes, the 13 header bytes and the stream.
        const size_t base = out.size();
        try {
            out.reserve(base + 8 + 3 * 12 + 13 + idat.size());
        } catch (const std::bad_alloc&) {
            return fail("pngenc: out of memory");
        }
        const Writer append = [&](std::span<const uint8_t> d) -> Status {
            out.append(reinterpret_cast<const char*>(d.data()), d.size());
            return {};
        };
        return writeFile(append, b.W, b.H, idat);
    });
}

}  // namespace zpl::pngenc
