// The replies to the two host queries the print port answers at once: "~HI" (who the printer
// is) and "~HS" (its status), and the texts the port gives a host's job when it ends or refuses it.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/models.h"

namespace ostrelle {

// The program's version as hosts are told it.
inline constexpr std::string_view ProgramVersion = "3.0.1";

// HostIdentification is the ~HI reply: STX "Ostrelle,V<version>,<dpmm>,8192KB" ETX CR LF.
std::string HostIdentification(std::string_view version, int64_t dpmm);

// LabelLengthDots is the label length the ~HS reply reports: the height in dots, at most 9999.
int64_t LabelLengthDots(double labelHeightInches, int64_t dpmm);

// HostStatus is the 82-byte ~HS reply: three STX..ETX CR LF lines, the first with the label
// length, the third with the four-digit printer password.
std::string HostStatus(double labelHeightInches, int64_t dpmm, std::string_view password);

// HostAnswers: the replies to the host queries as the settings in force make them (density,
// label height, printer password). The print port answers from the copy it was last handed, so
// that its task never waits for another's.
struct HostAnswers {
    std::string identification, status;
    // For is the reply to exactly "~HI" or "~HS" (upper case), or none for any other text.
    std::optional<std::string> For(std::string_view query) const;
};
HostAnswers AnswersFor(const Settings& settings);

// Why a connection that opens with an HTTP request, or with a TLS handshake, is closed unread.
inline constexpr std::string_view HTTPRefused = "HTTP request on the print port refused: print ports take raw ZPL";
inline constexpr std::string_view TLSRefused = "TLS handshake on the print port refused: print ports take raw ZPL";

// CutAtLimitFormat is the reason a connection closed at the connection limit with its job
// unfinished carries: what it had sent goes on as a job; %d is how long the job had been open.
inline constexpr std::string_view CutAtLimitFormat =
    "Connection closed at the connection limit: its job was still unfinished after %d s";

}  // namespace ostrelle
