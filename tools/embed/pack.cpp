// ost_pack DIR OUT: packs every file below DIR into one archive for ost_embed. Format: for each
// file, sorted by path: the path ("/" + relative, "/" separated) as a u32 length (little endian)
// and bytes, then the size as u64 and the bytes.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

static void putLE(std::string& out, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: ost_pack DIR OUT\n");
        return 2;
    }
    std::error_code ec;
    fs::path root(argv[1]);
    std::vector<std::string> files;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->is_regular_file()) files.push_back(fs::relative(it->path(), root).generic_string());
    }
    if (ec || files.empty()) {
        std::fprintf(stderr, "ost_pack: no files in %s\n", argv[1]);
        return 1;
    }
    std::sort(files.begin(), files.end());
    std::string out;
    for (const auto& f : files) {
        std::ifstream in(root / f, std::ios::binary);
        std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!in && !in.eof()) {
            std::fprintf(stderr, "ost_pack: cannot read %s\n", f.c_str());
            return 1;
        }
        std::string path = "/" + f;
        putLE(out, path.size(), 4);
        out += path;
        putLE(out, data.size(), 8);
        out += data;
    }
    std::FILE* o = std::fopen(argv[2], "wb");
    if (!o || std::fwrite(out.data(), 1, out.size(), o) != out.size() || std::fclose(o) != 0) {
        std::fprintf(stderr, "ost_pack: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
