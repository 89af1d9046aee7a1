// The package's tables, built once before first use and read-only afterwards.
#pragma once
#include <array>
#include <map>
#include <memory>

struct UConverter;

namespace zpl::encoding {

// How a UTF-16 set treats a leading byte-order mark.
enum class Mark { None, Keep, DefaultBE, DefaultLE };

// One ICU-served set: a converter opened at start (cloned for each call, since an ICU converter
// holds state) and the byte-order rule of the UTF-16 sets.
struct CloseConverter {
    void operator()(UConverter* c) const;
};
struct Decoder {
    // null when ICU lacks the converter: those sets then read through the national set 0 fallback
    std::unique_ptr<UConverter, CloseConverter> templ;
    Mark mark = Mark::None;
};

struct Tables {
    std::array<char32_t, 256> cp850{};
    std::array<std::array<char32_t, 256>, 13> national{};
    std::map<int64_t, Decoder> decoders;  // sets not listed read as code page 850
};

const Tables& tables();

// Built in charset.cpp: the converters and, from ICU's code page 850, the single-byte tables.
Tables buildTables();
Tables buildNationalTables(const std::array<char32_t, 128>& cp850High);

}  // namespace zpl::encoding
