#pragma once
// The tray's menu and what it last showed: the vault rows (one for the
// default vault, one for each other open vault window, listed only when
// there are two or more), the status line, Open, the update item and Quit;
// what each menu id asks for; and the last status line, rows and badge the
// watchdog handed over, so that an unchanged pass draws nothing.

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "app/updates.hpp"
#include "daemon_link/watchdog.hpp"

namespace qm::tray_menu {

/// One vault in the menu: its label and its menu id.
struct TrayRow {
  std::string label;
  std::string menu_id;
  friend bool operator==(const TrayRow&, const TrayRow&) = default;
};

inline constexpr std::string_view kPrimaryVaultId = "vault-primary";
inline constexpr std::string_view kVaultWindowIdPrefix = "vault:";
/// "vault:" and the window's vault folder text.
std::string vault_window_id(std::string_view vault_text);

/// What the watchdog hands the tray when its status line or rows changed.
struct TrayRefresh {
  watchdog::TrayStatusKind kind = watchdog::TrayStatusKind::Checking;
  std::uint32_t pending = 0;
  std::optional<std::string> status_line;
  std::vector<TrayRow> rows;
};

/// Where the shell puts the menu's entries, in order; each call answers the
/// shell's failure text.
class MenuSink {
 public:
  virtual ~MenuSink() = default;
  virtual Status add_item(std::string_view id, std::string_view label, bool enabled) = 0;
  virtual Status add_separator() = 0;
  /// The menu assembled from the entries.
  virtual Status finish() = 0;
};

/// Builds the menu: the vault rows and a separator when there are two or
/// more rows; the status line (disabled, id "status") and a separator when
/// there is one; "Open {app}" ("open"), the update item ("update") and
/// "Quit {app}" ("quit"). The first failure ends the building, its text
/// behind the entry's name ("tray vault row: {}", "tray separator: {}",
/// "tray status item: {}", "tray open item: {}", "tray update item: {}",
/// "tray quit item: {}", "tray menu: {}").
Status build_menu(MenuSink& sink, const std::optional<std::string>& status_line, const updates::UpdateItem& update,
                  std::span<const TrayRow> rows);

enum class MenuAction { OpenMainWindow, Quit, CheckForUpdates, RaiseVaultWindow, Nothing };
struct MenuChoice {
  MenuAction action = MenuAction::Nothing;
  /// For RaiseVaultWindow: the vault folder text after "vault:".
  std::string vault;
  friend bool operator==(const MenuChoice&, const MenuChoice&) = default;
};
/// What a menu id asks for: "open" and "vault-primary" the main window,
/// "quit", "update", "vault:<folder>" that folder's window; every other id
/// ("status" included) nothing.
MenuChoice choice_for(std::string_view menu_id);

/// The tray's last shown values, each slot behind its own lock.
class Shown {
 public:
  /// Stores the count and answers true when it differs from the last one
  /// stored (or none is stored yet): the badge is to be drawn.
  bool offer_badge(std::uint32_t count);
  /// Stores the status line and rows and answers true when either differs
  /// from the stored ones (or nothing is stored yet): the menu is to be
  /// refreshed.
  bool offer_menu(const std::optional<std::string>& status_line, const std::vector<TrayRow>& rows);

  void set_update_item(updates::UpdateItem item);
  /// The stored update item; the disabled cannot-update item when none was.
  updates::UpdateItem update_item() const;

 private:
  std::mutex badge_mu_;
  std::optional<std::uint32_t> badge_;
  std::mutex status_mu_;
  bool status_stored_ = false;
  std::optional<std::string> status_;
  std::mutex rows_mu_;
  std::vector<TrayRow> rows_;
  mutable std::mutex update_mu_;
  std::optional<updates::UpdateItem> update_;
};

}  // namespace qm::tray_menu
