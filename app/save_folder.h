// The check of a save folder the user names: one that does not suit would fail every save later,
// where the user does not see why.
#pragma once
#include <string>

#include "app/models.h"

namespace ostrelle {

// CheckSaveFolder accepts an absolute path of an existing folder of this user's that can be
// written; otherwise the error is the phrase that says why ("does not exist").
Status CheckSaveFolder(const std::string& dir);

}  // namespace ostrelle
