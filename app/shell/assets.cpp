/*
 * Unpacks the front end compiled into the program and serves it over HTTP. ReadPack copies the
 * archive into a map from path to contents, and Assets takes that map over and answers requests
 * from memory, with ContentType choosing the media type. The files are looked up by exact path, so
 * nothing on disk is touched.
 */
#include "app/shell/assets.h"

#include <utility>

namespace ostrelle::shell {

namespace embedded {
std::span<const unsigned char> frontend_pack();
std::span<const unsigned char> appicon();
std::span<const unsigned char> page_module();
}

using zpl::base::fail;

std::span<const unsigned char> FrontEndPack() { return embedded::frontend_pack(); }

std::span<const unsigned char> PageModule() { return embedded::page_module(); }

std::string_view AppIcon() {
    auto s = embedded::appicon();
    return {reinterpret_cast<const char*>(s.data()), s.size()};
}

// The archive is a run of records: a 4-byte little-endian name length, the name, an 8-byte
// little-endian size, the contents. A name length of 0b 00 00 00 reads as 11, the length of
// "/index.html". An empty pack gives an empty map.
Result<Files> ReadPack(std::span<const unsigned char> pack) {
    Files files;
    size_t pos = 0;
    auto take = [&](size_t n, uint64_t& v) {
        // pos never passes pack.size(), so this subtraction cannot wrap, whereas pos + n could for
        // a huge length read from the archive.
        if (pack.size() - pos < n) return false;
        v = 0;
        for (size_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(pack[pos + i]) << (8 * i);
        pos += n;
        return true;
    };
    while (pos < pack.size()) {
        uint64_t nameLen = 0, size = 0;
        if (!take(4, nameLen) || pack.size() - pos < nameLen) return fail("front-end archive is cut short");
        std::string name(reinterpret_cast<const char*>(pack.data() + pos), nameLen);
        pos += nameLen;
        if (!take(8, size) || pack.size() - pos < size) return fail("front-end archive is cut short");
        // A later record with the same name replaces the earlier one.
        files[name] = std::make_shared<const std::string>(reinterpret_cast<const char*>(pack.data() + pos), size);
        pos += size;
    }
    return files;
}

std::string_view ContentType(std::string_view path) {
    static const std::pair<std::string_view, std::string_view> types[] = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".ttf", "font/ttf"},
        {".eot", "application/vnd.ms-fontobject"},
        {".txt", "text/plain; charset=utf-8"},
        {".map", "application/json"},
    };
    for (const auto& [ext, type] : types)
        if (path.size() >= ext.size() && path.substr(path.size() - ext.size()) == ext) return type;
    return "application/octet-stream";
}

http::Handler Assets(Files files) {
    // Copies of the handler share this one map, which is const from here on.
    auto shared = std::make_shared<const Files>(std::move(files));
    return [shared](const http::Request& req) -> http::Response {
        std::string path = req.path == "/" ? std::string("/index.html") : req.path;
        auto it = shared->find(path);
        if (it == shared->end()) return http::NotFound();
        return http::Response{200,
                              {{"Content-Type", std::string(ContentType(path))},
                               {"Content-Length", std::to_string(it->second->size())},
                               {"Cache-Control", "no-cache"},
                               {"X-Content-Type-Options", "nosniff"}},
                              it->second};
    };
}

}  // namespace ostrelle::shell
