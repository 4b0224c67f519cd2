/*
 * Lays out the tray menu through a MenuSink, turns a clicked id back into an action, and remembers
 * what was last shown. The ids join the two halves: those given out by build_menu and
 * vault_window_id are the ones choice_for reads, so both sides must change together. Shown guards
 * its slots with mutexes, and an offer compares and stores under one lock so that two callers
 * cannot both report the same change.
 */
#include "tray/tray_menu.hpp"

#include <fmt/format.h>

#include "utils/user_dirs.hpp"

namespace qm::tray_menu {

std::string vault_window_id(std::string_view vault_text) {
  return std::string(kVaultWindowIdPrefix) + std::string(vault_text);
}

Status build_menu(MenuSink& sink, const std::optional<std::string>& status_line, const updates::UpdateItem& update,
                  std::span<const TrayRow> rows) {
  // A single vault needs no list.
  if (rows.size() >= 2) {
    for (const TrayRow& row : rows) QM_TRY_CTX(sink.add_item(row.menu_id, row.label, true), "tray vault row");
    QM_TRY_CTX(sink.add_separator(), "tray separator");
  }
  if (status_line) {
    QM_TRY_CTX(sink.add_item("status", *status_line, false), "tray status item");
    QM_TRY_CTX(sink.add_separator(), "tray separator");
  }
  const std::string& app = user_dirs::app_name();
  QM_TRY_CTX(sink.add_item("open", fmt::format("Open {}", app), true), "tray open item");
  QM_TRY_CTX(sink.add_item("update", update.label, update.enabled), "tray update item");
  QM_TRY_CTX(sink.add_item("quit", fmt::format("Quit {}", app), true), "tray quit item");
  QM_TRY_CTX(sink.finish(), "tray menu");
  return {};
}

MenuChoice choice_for(std::string_view id) {
  if (id == "open" || id == kPrimaryVaultId) return {MenuAction::OpenMainWindow, {}};
  if (id == "quit") return {MenuAction::Quit, {}};
  if (id == "update") return {MenuAction::CheckForUpdates, {}};
  // The text after the prefix is returned untouched, so "vault:/data/Books" gives "/data/Books".
  // "vault-primary" has no colon and cannot match here.
  if (id.starts_with(kVaultWindowIdPrefix))
    return {MenuAction::RaiseVaultWindow, std::string(id.substr(kVaultWindowIdPrefix.size()))};
  return {};
}

bool Shown::offer_badge(std::uint32_t count) {
  std::lock_guard lock(badge_mu_);
  if (badge_ == count) return false;
  badge_ = count;
  return true;
}

bool Shown::offer_menu(const std::optional<std::string>& status_line, const std::vector<TrayRow>& rows) {
  // Both locks are taken together, without a deadlock risk between them, so the line and rows are
  // compared and replaced as one pair.
  std::scoped_lock lock(status_mu_, rows_mu_);
  // An Idle pass has no status line, which equals the initial empty status_; status_stored_ tells
  // that apart from nothing stored yet.
  if (status_stored_ && status_ == status_line && rows_ == rows) return false;
  status_stored_ = true;
  status_ = status_line;
  rows_ = rows;
  return true;
}

void Shown::set_update_item(updates::UpdateItem item) {
  std::lock_guard lock(update_mu_);
  update_ = std::move(item);
}

updates::UpdateItem Shown::update_item() const {
  std::lock_guard lock(update_mu_);
  return update_.value_or(updates::off_item());
}

}  // namespace qm::tray_menu
