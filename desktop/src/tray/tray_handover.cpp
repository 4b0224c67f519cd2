/*
 * Gathers what the tray should show after a watchdog pass and passes on only the parts that
 * changed. hand_over builds the status line and the rows, counts the badge, and offers each result
 * to Shown, which remembers it and says whether it is new. Everything read from the system comes
 * through World, which live_world fills with real lookups.
 */
#include "tray/tray_handover.hpp"

#include <unistd.h>

#include "app/app_folders.hpp"
#include "daemon_link/daemon_link.hpp"
#include "tray/tray_texts.hpp"
#include "app/ui_locale.hpp"
#include "vault_reads/vault_reads.hpp"

namespace qm::tray_handover {
namespace fs = std::filesystem;
using watchdog::TrayStatusKind;

World live_world(const fs::path& vault_in_use) {
  World world;
  world.default_vault = app_folders::default_vault_dir();
  world.vault_windows = [] { return window_records::secondary_windows(window_records::windows_dir(), ::getpid()); };
  // A vault without a known port counts as not answering, and no request is made. Any response
  // that http_get_local returns counts as an answer; its content is not looked at.
  world.daemon_answers = [](const fs::path& vault) {
    const auto port = app_folders::daemon_port(vault);
    return port && daemon_link::http_get_local(*port, "/status", std::chrono::seconds(2)).has_value();
  };
  // vault_in_use serves only to choose the language; the default vault comes from app_folders.
  world.locale = ui_locale::choose(vault_in_use, std::nullopt);
  return world;
}

// The default vault comes first and takes its state from kind, without a request. The windows'
// daemons are asked one after another, so the waits for silent ones add up.
std::vector<tray_menu::TrayRow> vault_rows(TrayStatusKind kind, const std::vector<window_records::WindowRecord>& windows,
                                           const World& world) {
  std::vector<tray_menu::TrayRow> rows;
  rows.push_back({tray_texts::vault_row_label(tray_texts::folder_name(world.default_vault.string()),
                                              vault_reads::count_open_questions(world.default_vault),
                                              kind != TrayStatusKind::Stopped, world.locale),
                  std::string(tray_menu::kPrimaryVaultId)});
  for (const auto& window : windows) {
    const fs::path vault{window.vault};
    rows.push_back({tray_texts::vault_row_label(tray_texts::folder_name(window.vault),
                                                vault_reads::count_open_questions(vault), world.daemon_answers(vault),
                                                world.locale),
                    tray_menu::vault_window_id(window.vault)});
  }
  return rows;
}

Posts hand_over(const watchdog::PassOutcome& outcome, tray_menu::Shown& shown, const World& world) {
  Posts posts;
  const auto line = tray_texts::status_line(outcome.kind, outcome.summary.pending_items);
  const auto rows = vault_rows(outcome.kind, world.vault_windows(), world);
  std::vector<fs::path> vaults;
  for (const auto& window : world.vault_windows()) vaults.emplace_back(window.vault);
  const auto badge = static_cast<std::uint32_t>(vault_reads::badge_count(world.default_vault, vaults));
  // An accepted offer is already stored, so a post that gets dropped is not repeated until the
  // value changes. The first pass posts even a badge of 0.
  if (shown.offer_badge(badge)) posts.badge = badge;
  // The kind is not compared itself, but each kind has its own status line, so a change of kind
  // still brings a refresh.
  if (shown.offer_menu(line, rows))
    posts.refresh = tray_menu::TrayRefresh{outcome.kind, outcome.summary.pending_items, line, rows};
  return posts;
}

}  // namespace qm::tray_handover
