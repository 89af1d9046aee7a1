// Font and character-set commands.
#include "zpl/internal/engine/engine.h"

namespace zpl::engine {

void registerFontCommands(commandTable&) {}

}  // namespace zpl::engine
