// Download commands: graphics, images, fonts, encoding tables and other files into the store.
#include <algorithm>

#include "zpl/internal/compress/compress.h"
#include "zpl/internal/engine/engine.h"
#include "zpl/internal/font/font.h"

namespace zpl::engine {

std::pair<std::vector<std::string>, std::string> splitHead(const lexer::Command& c, size_t n) {
    std::vector<std::string> list;
    const std::string& s = c.Params;
    if (s.empty()) return {list, {}};
    size_t start = 0;
    while (list.size() < n) {
        const size_t at = s.find(c.Delim, start);
        if (at == std::string::npos) {
            list.emplace_back(s, start);
            return {list, {}};
        }
        list.emplace_back(s, start, at - start);
        start = at + 1;
    }
    return {list, s.substr(start)};
}

std::string withExt(std::string_view name, std::string_view ext) {
    const size_t colon = name.find(':');
    const std::string_view rest = colon == std::string_view::npos ? name : name.substr(colon + 1);
    if (rest.find('.') != std::string_view::npos) return std::string(name);
    return std::string(name) + "." + std::string(ext);
}

namespace {

const Error& pcxError() {
    static const Error e("unsupported or invalid PCX data");
    return e;
}

uint16_t le16(std::string_view d, size_t at) {
    return static_cast<uint16_t>(static_cast<unsigned char>(d[at]) | (static_cast<unsigned char>(d[at + 1]) << 8));
}

int64_t grey(int64_t r, int64_t g, int64_t b) { return (299 * r + 587 * g + 114 * b) / 1000; }

}  // namespace

Result<bitmap::GrayImage> decodePCX(std::string_view d) {
    if (d.size() < 128 || static_cast<unsigned char>(d[0]) != 10) return base::fail(pcxError());
    const bool rle = static_cast<unsigned char>(d[2]) == 1;
    const int bpp = static_cast<unsigned char>(d[3]);
    const int64_t w = int64_t{le16(d, 8)} - le16(d, 4) + 1, h = int64_t{le16(d, 10)} - le16(d, 6) + 1;
    const int64_t planes = static_cast<unsigned char>(d[65]);
    const int64_t bpl = le16(d, 66);
    if (w < 1 || h < 1 || bpl == 0 || planes == 0) return base::fail(pcxError());
    const bool oneBit = bpp == 1 && planes == 1, grey8 = bpp == 8 && planes == 1, rgb = bpp == 8 && planes >= 3;
    if (!oneBit && !grey8 && !rgb) return base::fail(pcxError());
    // A row that claims more pixels than its plane holds is malformed.
    if ((oneBit && w > 8 * bpl) || (!oneBit && w > bpl)) return base::fail(pcxError());
    const int64_t rowBytes = planes * bpl;
    const int64_t total = satMul(h, rowBytes);
    if (!bitmap::Fits(w, h) || total > bitmap::PixelBudget) return base::fail(bitmap::errTooLarge());

    std::string data;
    data.reserve(static_cast<size_t>(std::min<int64_t>(total, static_cast<int64_t>(d.size()) * 63)));
    size_t i = 128;
    while (i < d.size() && static_cast<int64_t>(data.size()) < total) {
        const unsigned char b = static_cast<unsigned char>(d[i++]);
        if (rle && b >= 0xC0) {
            if (i >= d.size()) break;
            const int64_t n = std::min<int64_t>(b & 0x3F, total - static_cast<int64_t>(data.size()));
            data.append(static_cast<size_t>(n), d[i++]);
        } else {
            data.push_back(static_cast<char>(b));
        }
    }

    const bool palette = grey8 && d.size() >= 769 && static_cast<unsigned char>(d[d.size() - 769]) == 12;
    const std::string_view pal = palette ? d.substr(d.size() - 768) : std::string_view();
    bitmap::GrayImage img;
    img.W = w;
    img.H = h;
    img.Pix.resize(static_cast<size_t>(w * h));
    // Data short of the declared size reads as zeros without being padded out: a header of a few
    // bytes may declare 64 MiB of rows for a handful of pixels.
    auto at = [&](int64_t k) {
        return k < static_cast<int64_t>(data.size()) ? int64_t{static_cast<unsigned char>(data[static_cast<size_t>(k)])}
                                                     : int64_t{0};
    };
    for (int64_t y = 0; y < h; ++y) {
        const int64_t row = y * rowBytes;
        uint8_t* out = img.Pix.data() + y * w;
        for (int64_t x = 0; x < w; ++x) {
            int64_t v = 0;
            if (oneBit) {
                v = (at(row + x / 8) >> (7 - x % 8)) & 1 ? 255 : 0;
            } else if (grey8) {
                v = at(row + x);
                if (palette) {
                    const size_t p = static_cast<size_t>(v) * 3;
                    v = grey(static_cast<unsigned char>(pal[p]), static_cast<unsigned char>(pal[p + 1]),
                             static_cast<unsigned char>(pal[p + 2]));
                }
            } else {
                v = grey(at(row + x), at(row + x + bpl), at(row + x + 2 * bpl));
            }
            out[x] = static_cast<uint8_t>(v);
        }
    }
    return img;
}

namespace {

std::shared_ptr<const std::string> shareBytes(std::string s) {
    return std::make_shared<const std::string>(std::move(s));
}

// downloadAllowed: the job's download budget is not spent yet, else the warning for the object the
// command would have stored under name. Each command is bounded on its own; the budget keeps a job
// of many small commands from costing one such bound per command.
bool downloadAllowed(format& f, const lexer::Command& c, std::string_view name, std::string_view ext) {
    if (f.pr.st.downloaded < f.pr.st.downloadBudget) return true;
    f.warn(c, "downloads larger than %d bytes in one job: %s not stored", f.pr.st.downloadBudget,
           f.pr.st.normalize(name, ext));
    return false;
}

void chargeDownload(format& f, int64_t bytes) { f.pr.st.downloaded = satAdd(f.pr.st.downloaded, bytes); }

// A stored object is charged what it holds, whether or not the store then keeps it.
bool putDownload(format& f, const lexer::Command& c, std::string_view name, std::string_view ext, object o) {
    chargeDownload(f, charged(o));
    return putObject(f, c, name, ext, std::move(o));
}

// storeGraphic stores packed rows as a graphic, charging the mask to nothing: stored objects are
// bounded by the store's budget, not by a format's drawing budget. Rows are kept in whole 64-bit
// words, which at most doubles a graphic a word wide or wider; a narrower one taller than 2 Mi rows
// (far past any real label) would hold up to eight times its dots and is stored empty, as any
// graphic past the pixel budget is.
void storeGraphic(format& f, const lexer::Command& c, std::string_view name, std::string_view ext,
                  std::string_view bytes, int64_t bytesPerRow) {
    object o;
    const int64_t rows = bytesPerRow > 0 ? static_cast<int64_t>(bytes.size()) / bytesPerRow : 0;
    const int64_t words = satAdd(satMul(8, bytesPerRow), 63) / 64;
    if (rows == 0 || satMul(satMul(words, 64), rows) <= 2 * bitmap::PixelBudget) {
        o.graphic = std::make_shared<const Bitmap>(rowsMask(bytes, bytesPerRow));
    } else {
        o.graphic = std::make_shared<const Bitmap>();
    }
    putDownload(f, c, name, ext, std::move(o));
}

Status cmdDG(format& f, const lexer::Command& c, const params&) {
    const auto [list, data] = splitHead(c, 3);
    const params p(list);
    const int64_t total = p.intAt(1, 0), bytesPerRow = p.intAt(2, 0);
    if (bytesPerRow <= 0) {
        f.warn(c, "missing bytes per row");
        return {};
    }
    if (!downloadAllowed(f, c, p.str(0), "GRF")) return {};
    compress::Decoded d = compress::DecodeGraphic(data, bytesPerRow, total);
    if (d.err) f.warn(c, "%v", d.err->message());
    chargeDownload(f, static_cast<int64_t>(d.bytes.size()));
    storeGraphic(f, c, p.str(0), "GRF", d.bytes, bytesPerRow);
    return {};
}

template <class Decode>
void storeImage(format& f, const lexer::Command& c, std::string_view name, std::string_view ext,
                std::string_view label, std::string bytes, Decode&& decode) {
    Result<Bitmap> b = decode(bytes);
    if (!b) {
        f.warn(c, "%s: %v", label, b.error().message());
        chargeDownload(f, static_cast<int64_t>(bytes.size()));
        return;
    }
    // The decoders go through a grey level a pixel before the bitmap is made.
    chargeDownload(f, satMul(b->W, b->H));
    object o;
    o.graphic = std::make_shared<const Bitmap>(std::move(*b));
    o.raw = shareBytes(std::move(bytes));
    putDownload(f, c, withExt(name, ext), ext, std::move(o));
}

Status cmdDY(format& f, const lexer::Command& c, const params&) {
    const auto [list, data] = splitHead(c, 5);
    const params p(list);
    const std::string_view name = p.str(0);
    const unsigned char kind = p.charAt(1, 'A');
    std::string ext(p.str(2));
    for (auto& ch : ext) ch = static_cast<char>(lexer::upper(static_cast<unsigned char>(ch)));
    const int64_t total = p.intAt(3, 0), bytesPerRow = p.intAt(4, 0);
    const bool graphicExt = ext.empty() || ext == "G" || ext == "GRF";
    const std::string_view keyExt = graphicExt                    ? "GRF"
                                    : ext == "P" || ext == "PNG" ? "PNG"
                                    : ext == "B" || ext == "BMP" ? "BMP"
                                    : ext == "X" || ext == "PCX" ? "PCX"
                                    : ext == "T"                 ? "TTF"
                                    : ext == "E"                 ? "TTE"
                                                                 : std::string_view(ext);
    if (!downloadAllowed(f, c, withExt(name, keyExt), keyExt)) return {};

    std::string bytes;
    if (kind == 'B') {
        bytes = data;
    } else if (kind == 'C') {
        f.warn(c, "AR-compressed (format C) downloads are proprietary; data stored as is");
        bytes = data;
    } else {
        const std::string_view text = lexer::trim(data);
        compress::Decoded d;
        if (text.starts_with(":B64:") || text.starts_with(":Z64:")) {
            d = compress::DecodeGraphic(text, 0, 0);
        } else if (graphicExt) {
            d = compress::DecodeGraphic(text, bytesPerRow, total);
        } else {
            d.bytes = compress::DecodeHex(text);
        }
        if (d.err) f.warn(c, "%v", d.err->message());
        bytes = std::move(d.bytes);
    }

    if (graphicExt) {
        // Decoded (a declared total is zero-filled) even when the rows cannot be made.
        chargeDownload(f, static_cast<int64_t>(bytes.size()));
        if (bytesPerRow < 1) {
            f.warn(c, "missing bytes per row");
            return {};
        }
        storeGraphic(f, c, withExt(name, "GRF"), "GRF", bytes, bytesPerRow);
    } else if (ext == "P" || ext == "PNG") {
        storeImage(f, c, name, "PNG", "PNG", std::move(bytes), [](std::string_view b) { return bitmap::DecodePNG(b); });
    } else if (ext == "B" || ext == "BMP") {
        storeImage(f, c, name, "BMP", "BMP", std::move(bytes), [](std::string_view b) { return bitmap::DecodeBMP(b); });
    } else if (ext == "X" || ext == "PCX") {
        storeImage(f, c, name, "PCX", "PCX", std::move(bytes), [](std::string_view b) -> Result<Bitmap> {
            auto g = decodePCX(b);
            if (!g) return base::fail(g.error());
            return bitmap::FromImage(*g);
        });
    } else if (ext == "T" || ext == "E" || ext == "TTF" || ext == "TTE" || ext == "OTF") {
        const std::string fext = ext == "T" ? "TTF" : ext == "E" ? "TTE" : ext;
        auto font = font::ParseScalable(std::string_view(bytes));
        if (!font) {
            f.warn(c, "%v", font.error().message());
            chargeDownload(f, static_cast<int64_t>(bytes.size()));
            return {};
        }
        object o;
        o.scalable = std::move(*font);
        o.raw = shareBytes(std::move(bytes));
        putDownload(f, c, withExt(name, fext), fext, std::move(o));
    } else {
        object o;
        o.raw = shareBytes(std::move(bytes));
        putDownload(f, c, withExt(name, ext), ext, std::move(o));
    }
    return {};
}

Status downloadTTF(format& f, const lexer::Command& c, const params&) {
    const auto [list, data] = splitHead(c, 2);
    const params p(list);
    if (!downloadAllowed(f, c, p.str(0), "FNT")) return {};
    const std::string_view text = lexer::trim(data);
    std::string bytes;
    if (text.starts_with(":B64:") || text.starts_with(":Z64:")) {
        // Decoding errors of font downloads are not reported; the font parser judges the bytes.
        bytes = compress::DecodeGraphic(text, 0, 0).bytes;
    } else {
        bytes = compress::DecodeHex(text);
    }
    object o;
    auto font = font::ParseScalable(std::string_view(bytes));
    if (font) {
        o.scalable = std::move(*font);
    } else {
        f.warn(c, "%v", font.error().message());
    }
    o.raw = shareBytes(std::move(bytes));
    putDownload(f, c, p.str(0), "FNT", std::move(o));
    return {};
}

Status cmdDS(format& f, const lexer::Command& c, const params&) {
    const auto [list, data] = splitHead(c, 2);
    const params p(list);
    if (!downloadAllowed(f, c, p.str(0), "FNT")) return {};
    object o;
    o.raw = shareBytes(compress::DecodeHex(data));
    putDownload(f, c, p.str(0), "FNT", std::move(o));
    f.warn(c, "Intellifont data cannot be rendered; font 0 will be used");
    return {};
}

Status cmdDE(format& f, const lexer::Command& c, const params&) {
    const auto [list, data] = splitHead(c, 2);
    const params p(list);
    if (!downloadAllowed(f, c, p.str(0), "DAT")) return {};
    object o;
    o.raw = shareBytes(compress::DecodeHex(data));
    putDownload(f, c, p.str(0), "DAT", std::move(o));
    return {};
}

// decimal reads a trimmed field as a decimal number, 0 when it is none.
int64_t decimal(std::string_view s) {
    s = lexer::trim(s);
    if (s.empty()) return 0;
    for (size_t i = (s[0] == '-' || s[0] == '+') ? 1 : 0; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return 0;
    }
    return parseInt(s).value_or(0);
}

std::optional<uint32_t> hex32(std::string_view s) {
    s = lexer::trim(s);
    if (s.empty() || s.size() > 8) return std::nullopt;
    uint32_t v = 0;
    for (char ch : s) {
        int d = -1;
        if (ch >= '0' && ch <= '9') d = ch - '0';
        if (ch >= 'A' && ch <= 'F') d = ch - 'A' + 10;
        if (ch >= 'a' && ch <= 'f') d = ch - 'a' + 10;
        if (d < 0) return std::nullopt;
        v = v * 16 + static_cast<uint32_t>(d);
    }
    return v;
}

// The metrics of a downloaded font are kept within this many dots either way: far beyond any
// label, and small enough that the sums and products a line of text makes of them (magnified at
// most ten times) stay far inside 64 bits.
constexpr int64_t MetricBound = int64_t{1} << 40;
int64_t metric(int64_t v) { return clamp(v, -MetricBound, MetricBound); }

Status cmdDB(format& f, const lexer::Command& c, const params&) {
    const auto [list, data] = splitHead(c, 8);
    const params p(list);
    if (!downloadAllowed(f, c, p.str(0), "FNT")) return {};
    auto ft = std::make_shared<font::Downloaded>();
    ft->H = metric(p.intAt(2, 0));
    if (ft->H <= 0) ft->H = 1;
    ft->W = metric(p.intAt(3, 0));
    if (ft->W <= 0) ft->W = 1;
    ft->Ascent = metric(p.intAt(4, 0));
    ft->Space = metric(p.intAt(5, 0));
    const int64_t md = f.maxDim();
    // Glyphs stop being built once the font could not be stored anyway.
    int64_t cost = 0;
    std::string_view rest = data;
    size_t hash = rest.find('#');
    while (hash != std::string_view::npos) {
        rest.remove_prefix(hash + 1);
        hash = rest.find('#');
        const std::string_view piece = rest.substr(0, hash);
        std::vector<std::string_view> fields;
        std::string_view r = piece;
        while (fields.size() < 6) {
            const size_t dot = r.find('.');
            if (dot == std::string_view::npos) break;
            fields.push_back(r.substr(0, dot));
            r.remove_prefix(dot + 1);
        }
        if (fields.size() < 6) continue;
        fields.push_back(r);
        const auto code = hex32(fields[0]);
        if (!code) continue;
        const int64_t rows = std::max<int64_t>(0, decimal(fields[1])), cols = std::max<int64_t>(0, decimal(fields[2]));
        std::string hex(lexer::trim(fields[6]));
        for (auto& ch : hex) {
            if (ch == 'O' || ch == 'o') ch = '0';
        }
        const std::string bits = compress::DecodeHex(hex);
        // A glyph is never larger than a label could show; its data keeps the declared row width.
        const int64_t bw = std::min(cols, md), bh = std::min(rows, md);
        Bitmap bm = bitmap::Fits(bw, bh) ? bitmap::New(bw, bh) : Bitmap{};
        cost = satAdd(cost, satAdd(static_cast<int64_t>(sizeof(font::DownloadedGlyph)),
                                   static_cast<int64_t>(bm.Pix.size() * sizeof(uint64_t))));
        if (cost > f.pr.st.budget) {
            f.warn(c, "object store full: %s not stored", f.pr.st.normalize(p.str(0), "FNT"));
            chargeDownload(f, cost);
            return {};
        }
        if (satAdd(f.pr.st.downloaded, cost) > f.pr.st.downloadBudget) {
            chargeDownload(f, cost);
            downloadAllowed(f, c, p.str(0), "FNT");
            return {};
        }
        const int64_t stride = satAdd(cols, 7) / 8;
        for (int64_t y = 0; y < bm.H; ++y) {
            for (int64_t x = 0; x < bm.W; ++x) {
                const int64_t at = satAdd(satMul(y, stride), x / 8);
                if (at >= static_cast<int64_t>(bits.size())) break;
                if ((static_cast<unsigned char>(bits[static_cast<size_t>(at)]) >> (7 - x % 8)) & 1) bm.Set(x, y, true);
            }
        }
        font::DownloadedGlyph g;
        g.Bm = std::move(bm);
        g.X = metric(decimal(fields[3]));
        g.Y = metric(satSub(ft->Ascent, decimal(fields[4])));
        g.Adv = metric(decimal(fields[5]));
        ft->Glyphs[static_cast<char32_t>(*code)] = std::move(g);
    }
    object o;
    o.bitmapFt = std::move(ft);
    putDownload(f, c, p.str(0), "FNT", std::move(o));
    return {};
}

}  // namespace

void registerDownloadCommands(commandTable& t) {
    t["~DG"] = cmdDG;
    t["~DY"] = cmdDY;
    t["~DU"] = downloadTTF;
    t["~DT"] = downloadTTF;
    t["~DS"] = cmdDS;
    t["~DE"] = cmdDE;
    t["~DB"] = cmdDB;
}

}  // namespace zpl::engine
