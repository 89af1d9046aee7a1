// Graphic commands and their masks.
#include "zpl/internal/engine/engine.h"

namespace zpl::engine {

void registerGraphicCommands(commandTable&) {}

}  // namespace zpl::engine
