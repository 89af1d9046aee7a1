// Tokeniser: turns a ZPL byte stream into commands. It knows nothing of what the commands mean,
// except the few that change how the following bytes are cut up (^CC, ^CT, ^CD and the counted
// payloads of ^GF and ~DY). It never fails.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zpl::lexer {

// One tokenised command. It owns its name and parameter bytes, so stored formats can keep it after
// the job's bytes are gone.
struct Command {
    bool Control = false;      // introduced by the tilde while the tilde differed from the caret
    std::string Name;          // at most 2 bytes, a-z upper-cased; "A" for every ^A command
    std::string Params;        // parameter bytes, CR and LF removed (except in counted payloads)
    char Delim = ',';          // the delimiter current when the command was read
    int64_t Offset = 0;        // position of the prefix character
    int64_t ParamStart = 0;    // position just after the name
    int64_t End = 0;           // position just after the command

    // "^" or "~" and the name, with the standard prefixes whatever the job chose.
    std::string Key() const;
    // Params cut at every Delim; empty Params give an empty list.
    std::vector<std::string> Split() const;

    bool operator==(const Command&) const = default;
};

// The tokeniser state over one input.
class Lexer {
public:
    explicit Lexer(std::string_view data) : data_(data) {}

    // The next command, or nothing at the end of the input.
    std::optional<Command> Next();

private:
    bool isPrefix(unsigned char b) const { return b == caret_ || b == tilde_; }
    void skipToPrefix();
    int nextRaw();
    std::string readText();
    void apply(const std::string& name, unsigned char b);
    void readBinary(Command& c, size_t fields, size_t kindField, size_t countField);
    bool next(Command& c);

    std::string_view data_;
    size_t pos_ = 0;
    unsigned char caret_ = '^';
    unsigned char tilde_ = '~';
    unsigned char delim_ = ',';
};

// New makes a tokeniser over data with the default prefix and delimiter characters.
inline Lexer New(std::string_view data) { return Lexer(data); }

// All tokenises a whole input, in input order.
std::vector<Command> All(std::string_view data);

// upper maps a-z to A-Z and leaves every other byte unchanged.
constexpr unsigned char upper(unsigned char b) { return b >= 'a' && b <= 'z' ? b - 'a' + 'A' : b; }

// trim removes leading and trailing white space: ASCII space, tab, CR, LF, VT, FF and the Unicode
// space characters written as UTF-8 (a lone 0x85 or 0xA0 byte is not white space).
std::string_view trim(std::string_view s);

}  // namespace zpl::lexer
