// The tray's menu as plain data: what each item reads and whether it can be clicked, following the
// print server's status. The tray view only mirrors it.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "app/models.h"

namespace ostrelle::shell {

enum class TrayAction { Show, None, Toggle, Quit };

struct TrayItem {
    bool separator = false;
    std::string label;
    bool enabled = true;
    TrayAction action = TrayAction::None;

    bool operator==(const TrayItem&) const = default;
};

struct TrayModel {
    std::vector<TrayItem> items;  // in menu order
    std::string tooltip;
};

// InitialTray is the tray at start, before any status was published.
TrayModel InitialTray();

// TrayFor is the tray for a published server status.
TrayModel TrayFor(const ServerStatus& status);

// ToggleMethod is the service method the toggle item calls for the status it was just told.
std::string_view ToggleMethod(const ServerStatus& status);

}  // namespace ostrelle::shell
