#pragma once
// What the tray says about the daemon: the menu's status line and the icon's
// tooltip for a watchdog verdict.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "watchdog.hpp"

namespace qm::tray_texts {

/// "1 item", "{} items".
std::string count_text(std::uint32_t n);
/// The status line; none for Idle (the menu then has no status line).
std::optional<std::string> status_line(watchdog::TrayStatusKind kind, std::uint32_t pending);
std::string tooltip_text(watchdog::TrayStatusKind kind, std::uint32_t pending);

}  // namespace qm::tray_texts
