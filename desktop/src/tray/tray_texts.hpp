#pragma once
// What the tray says about the daemon: the menu's status line and the icon's
// tooltip for a watchdog verdict.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "decisions/i18n.hpp"
#include "daemon_link/watchdog.hpp"

namespace qm::tray_texts {

/// "1 item", "{} items".
std::string count_text(std::uint32_t n);
/// The status line; none for Idle (the menu then has no status line).
std::optional<std::string> status_line(watchdog::TrayStatusKind kind, std::uint32_t pending);
std::string tooltip_text(watchdog::TrayStatusKind kind, std::uint32_t pending);

/// A vault's row in the menu: "{name} — not running" when its daemon does
/// not answer, else "{name} — {count} open questions" (in the count's plural
/// form) when it has open question cards, else the folder's name alone; the
/// texts of the "shell" catalog in the locale.
std::string vault_row_label(std::string_view folder_name, std::size_t open_questions, bool answering,
                            const i18n::Locale& locale);
/// The last name of a vault folder's text ("/home/ann/Books/" gives "Books").
std::string folder_name(std::string_view vault_text);

}  // namespace qm::tray_texts
