// Notice: the program has no log file; the few lines it writes go to standard error, each stamped
// with the local date and time.
#pragma once
#include <string_view>

namespace ostrelle {

// Notice writes one stamped line on standard error and flushes it.
void Notice(std::string_view message);

}  // namespace ostrelle
