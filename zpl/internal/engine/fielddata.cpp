// Field data: the bytes a field's content is drawn from.
#include "zpl/internal/engine/engine.h"

namespace zpl::engine {

std::string format::fieldData(const field& f, const fieldState&) { return f.data; }

void registerFieldDataCommands(commandTable&) {}

}  // namespace zpl::engine
