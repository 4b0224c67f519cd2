/*
 * Words the menu's status line and the icon's tooltip for a watchdog kind. Both functions switch
 * on the kind, and while it is Working they use count_text for the pending items. Neither keeps
 * any state, so equal arguments give equal status lines.
 */
#include "tray_texts.hpp"

#include <fmt/format.h>

#include "utils/user_dirs.hpp"

namespace qm::tray_texts {

using watchdog::TrayStatusKind;

std::string count_text(std::uint32_t n) { return n == 1 ? "1 item" : fmt::format("{} items", n); }

std::optional<std::string> status_line(TrayStatusKind kind, std::uint32_t pending) {
  switch (kind) {
    case TrayStatusKind::Working:
      return pending > 0 ? fmt::format("Working through {}", count_text(pending)) : "Working";
    case TrayStatusKind::Idle:
      // No value, rather than an empty string, tells the caller to leave the line out.
      return std::nullopt;
    case TrayStatusKind::Stalled:
      return "Stalled — restarting it";
    case TrayStatusKind::Stopped:
      return "The engine has stopped";
    case TrayStatusKind::Checking:
      return "Checking…";
  }
  return std::nullopt;
}

std::string tooltip_text(TrayStatusKind kind, std::uint32_t pending) {
  const std::string& app = user_dirs::app_name();
  switch (kind) {
    case TrayStatusKind::Working:
      // With 2 pending the tooltip ends in "processing 2 items"; with 0 it ends in "working".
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
  // Only a kind outside the enumerators gets here; the app's name keeps the tooltip from being
  // empty.
  return app;
}

}  // namespace qm::tray_texts
