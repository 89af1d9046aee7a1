// The editor's live preview: the text rendered on the calling task with a printer memory of its
// own, which is thrown away with the call, so a preview never touches what the print jobs stored.
#pragma once
#include <stop_token>
#include <string_view>
#include <utility>

#include "app/models.h"

namespace ostrelle {

// At most this many labels are shown.
inline constexpr int64_t PreviewImages = 20;

// Preview renders the text with the settings' label size, density, rotation and copies; the
// preview is returned also with an error (it holds what was rendered before it). A stop request
// ends it with an error of kind Canceled.
std::pair<EditorPreview, Status> Preview(std::string_view text, const Settings& s, std::stop_token stop = {});

}  // namespace ostrelle
