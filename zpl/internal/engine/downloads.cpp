// Download commands.
#include "zpl/internal/engine/engine.h"

namespace zpl::engine {

void registerDownloadCommands(commandTable&) {}

}  // namespace zpl::engine
