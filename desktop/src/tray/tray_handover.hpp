#pragma once
// What the watchdog hands the tray after each pass: the status line, one
// row per vault (the default vault, then each other open vault window, with
// its open questions or that its daemon is not running) and the badge count
// (the open questions of the default vault and of the other windows' vaults
// that are not the made-up household). Only what changed since the last
// hand-over is posted.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "decisions/i18n.hpp"
#include "tray/tray_menu.hpp"
#include "daemon_link/watchdog.hpp"
#include "instance/window_records.hpp"

namespace qm::tray_handover {

/// What the hand-over reads of the world, so that tests can drive it.
struct World {
  std::filesystem::path default_vault;
  /// The other open vault windows, listed afresh on each call.
  std::function<std::vector<window_records::WindowRecord>()> vault_windows;
  /// Whether the daemon of a vault window's vault answers GET /status.
  std::function<bool(const std::filesystem::path& vault)> daemon_answers;
  i18n::Locale locale;
};

/// The world of this process: the windows folder's records of other
/// copies, and each vault's daemon asked on its port with a 2-second limit.
World live_world(const std::filesystem::path& vault_in_use);

/// The rows: "vault-primary" for the default vault, whose daemon counts as
/// answering unless `kind` is Stopped, then "vault:<folder>" for each window.
std::vector<tray_menu::TrayRow> vault_rows(watchdog::TrayStatusKind kind,
                                           const std::vector<window_records::WindowRecord>& windows,
                                           const World& world);

/// What to post to the main thread; none: unchanged.
struct Posts {
  std::optional<std::uint32_t> badge;
  std::optional<tray_menu::TrayRefresh> refresh;
};
/// Compares the pass's values with those `shown` holds, stores what changed
/// and answers what to post.
Posts hand_over(const watchdog::PassOutcome& outcome, tray_menu::Shown& shown, const World& world);

}  // namespace qm::tray_handover
