// Graphic and download payloads: ASCII hex with ZPL's run-length codes, ":B64:" base64 and
// ":Z64:" zlib-compressed base64 (each with an optional CRC), decoded into bytes. Every size
// limit holds before memory is taken, so a hostile payload cannot make a decoder hold more than
// kMaxBytes of output.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zpl/internal/base/error.h"

namespace zpl::compress {

// Bytes per row, total bytes and inflated output are each bounded by this.
inline constexpr int64_t kMaxBytes = 67'108'864;
// The run-length decoder stops after this many nibbles (kMaxBytes bytes).
inline constexpr int64_t kMaxNibbles = 2 * kMaxBytes;

inline constexpr std::string_view kErrTooLarge = "compress: decoded data too large";
inline constexpr std::string_view kErrCRCMismatch = "compress: CRC mismatch";

// What a payload decoder gives back. `err` is soft: the bytes are whatever could be decoded (none
// for a size or base64 failure) and callers turn the error into a warning and use them all the
// same. A compressed stream that breaks off or turns corrupt after giving output keeps that
// output and sets an error of kind ErrKind::Truncated.
struct Decoded {
    std::string bytes;
    std::optional<base::Error> err;
};

// DecodeGraphic decodes ^GF/~DG/~DY data: a ":B64:" or ":Z64:" payload, else run-length hex rows
// of bytesPerRow bytes. With total > 0 the bytes are cut or zero-padded to total.
Decoded DecodeGraphic(std::string_view data, int64_t bytesPerRow, int64_t total);

// DecodeACS decodes hex with the run-length codes (G-Y, g-z, ",", "!", ":") into rows of
// bytesPerRow bytes; it never fails and stops silently at kMaxNibbles. Given a limit, it stops
// once its first `limit` bytes are final: a caller that keeps only those gets them unchanged.
std::string DecodeACS(std::string_view data, int64_t bytesPerRow, int64_t limit = kMaxBytes);

// DecodeHex takes hex digits in pairs, skipping every other character; an odd last digit is
// dropped.
std::string DecodeHex(std::string_view data);

// The building blocks of DecodeGraphic, open to the download code and the tests.

// A ":B64:" or ":Z64:" payload split into its base64 text and CRC text (possibly empty).
struct b64payload {
    bool compressed = false;  // ":Z64:"
    std::string_view text;
    std::string_view crc;

    // decode gives the payload's bytes; sizeHint (the expected output, 0 if unknown) only sizes
    // the first buffer.
    Decoded decode(int64_t sizeHint = 0) const;
};

// base64Payload splits data that starts with ":B64:" or ":Z64:" (exact capitals).
std::optional<b64payload> base64Payload(std::string_view data);

// inflate reads a zlib stream, or a raw deflate stream when the zlib reading fails before giving
// any byte. More than kMaxBytes of output is kErrTooLarge with no bytes.
Decoded inflate(std::string_view data, int64_t sizeHint = 0);

// CRC16 is CRC-16/XMODEM (polynomial 0x1021, initial 0, unreflected) over the bytes of text.
uint16_t CRC16(std::string_view text);

}  // namespace zpl::compress
