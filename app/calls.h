// The front end's calls: each method by its name, its positional arguments read from JSON, its
// result written back as JSON.
#pragma once
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "app/models.h"

namespace ostrelle {

class EmulatorService;

// CallMethod runs the named method of the service with its arguments (a JSON array); an unknown
// name, a missing argument or one of the wrong type fails with a sentence that says which.
Result<nlohmann::json> CallMethod(EmulatorService& s, std::string_view method, const nlohmann::json& args);

}  // namespace ostrelle
