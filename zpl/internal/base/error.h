// Errors as values: a message and an optional kind that callers test instead of the text.
#pragma once
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace zpl::base {

// The fixed sentinel errors that callers of some package test for.
enum class ErrKind {
    None,
    InvalidData,       // barcode: invalid data
    ImageTooLarge,     // image too large
    NotFound,          // not found (store lookups)
    Unavailable,       // symbology not available
    RotationInvalid,   // zpl: Options.Rotation must be 0, 90, 180 or 270
    MaxPixels,         // zpl: rendered output exceeds Options.MaxPixels
    Truncated,         // a compressed payload ended early or is corrupt; output so far is kept
    Canceled,          // the work was cancelled
    Internal,          // an internal fault caught at a boundary
    AddressInUse,      // a listening address is held by another socket
    Unreachable,       // a peer refused the connection, could not be reached or did not answer
    UnknownCommand,    // engine: unknown command (strict mode)
    LabelTooLarge,     // engine: label larger than the supported maximum of 64 megapixels
    ECC000140,         // datamatrix: ECC 000-140 symbols are not supported
};

class Error {
public:
    Error() = default;
    explicit Error(std::string message, ErrKind kind = ErrKind::None) : msg_(std::move(message)), kind_(kind) {}
    // An error that is two kinds at once, such as invalid data that is also of one precise sort.
    Error(std::string message, ErrKind kind, ErrKind also) : msg_(std::move(message)), kind_(kind), also_(also) {}

    const std::string& message() const { return msg_; }
    ErrKind kind() const { return kind_; }
    // also is the second kind, None for most errors.
    ErrKind also() const { return also_; }
    bool is(ErrKind k) const { return k != ErrKind::None && (kind_ == k || also_ == k); }

    bool operator==(const Error&) const = default;

private:
    std::string msg_;
    ErrKind kind_ = ErrKind::None;
    ErrKind also_ = ErrKind::None;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message, ErrKind kind = ErrKind::None) {
    return std::unexpected(Error(std::move(message), kind));
}
inline std::unexpected<Error> fail(Error e) { return std::unexpected(std::move(e)); }

}  // namespace zpl::base
