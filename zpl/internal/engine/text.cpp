// Text fields and ^GS symbols.
#include "zpl/internal/engine/engine.h"

namespace zpl::engine {

// Text is not laid out yet: text fields place nothing.
void format::drawText(const field&, std::string_view, const fieldState&) {}
void format::drawSymbol(const field&, std::string_view, const fieldState&) {}

}  // namespace zpl::engine
