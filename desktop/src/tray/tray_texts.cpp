/*
 * Words the tray's status line, tooltip and vault rows. The status line and tooltip both switch on
 * the watchdog's kind and share count_text, while the row label is rendered from the catalog in
 * the given locale. folder_name supplies the short name that callers pass to vault_row_label.
 */
#include "tray/tray_texts.hpp"

#include <filesystem>

#include <fmt/format.h>

#include "utils/user_dirs.hpp"

namespace qm::tray_texts {

using watchdog::TrayStatusKind;

std::string count_text(std::uint32_t n) { return n == 1 ? "1 item" : fmt::format("{} items", n); }

std::optional<std::string> status_line(TrayStatusKind kind, std::uint32_t pending) {
  switch (kind) {
    case TrayStatusKind::Working:
      // A count of 0 gives plain "Working", so "0 items" does not appear; 1 gives "Working through
      // 1 item".
      return pending > 0 ? fmt::format("Working through {}", count_text(pending)) : "Working";
    case TrayStatusKind::Idle:
      return std::nullopt;
    case TrayStatusKind::Stalled:
      return "Stalled — restarting it";
    case TrayStatusKind::Stopped:
      return "The engine has stopped";
    case TrayStatusKind::Checking:
      return "Checking…";
  }
  // Reached only by a value outside the enumerators, since each case above returns.
  return std::nullopt;
}

// Unlike the menu's line, the tooltip has text for Idle too, and an unexpected kind falls back to
// the app's name alone.
std::string tooltip_text(TrayStatusKind kind, std::uint32_t pending) {
  const std::string& app = user_dirs::app_name();
  switch (kind) {
    case TrayStatusKind::Working:
      return pending > 0 ? fmt::format("{} — processing {}", app, count_text(pending))
                         : fmt::format("{} — working", app);
    case TrayStatusKind::Idle:
      return fmt::format("{} — idle", app);
    case TrayStatusKind::Stalled:
      return fmt::format("{} — the engine stalled, restarting it", app);
    case TrayStatusKind::Stopped:
      return fmt::format("{} — the engine has stopped", app);
    case TrayStatusKind::Checking:
      return fmt::format("{} — checking the engine…", app);
  }
  return app;
}

std::string vault_row_label(std::string_view folder_name, std::size_t open_questions, bool answering,
                            const i18n::Locale& locale) {
  // Not running wins over open questions: a vault with 3 of them whose daemon is silent shows no
  // count.
  if (!answering) return i18n::render_text("shell", "menu_vault_not_running", {{"name", folder_name}}, locale);
  if (open_questions > 0)
    return i18n::render_count("shell", "menu_vault_open_questions", static_cast<std::int64_t>(open_questions),
                              {{"name", folder_name}}, locale);
  return std::string(folder_name);
}

// A trailing slash leaves the path without a filename, so parent_path drops it: "/data/Books/"
// becomes "/data/Books". The has_relative_path test ends the loop at "/", whose parent is itself;
// the name is then empty and the given text is returned.
std::string folder_name(std::string_view vault_text) {
  std::filesystem::path path{std::string(vault_text)};
  while (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
  const std::string name = path.filename().string();
  return name.empty() ? std::string(vault_text) : name;
}

}  // namespace qm::tray_texts
