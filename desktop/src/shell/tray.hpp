#pragma once
// The tray icon (AppIndicator "tallyhand-tray") and its menu: the vault rows
// when several vaults are open, the daemon's status line, Open, the update
// item (off on Linux) and Quit. The watchdog decides what it shows
// (tray_handover); the icon only draws it.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "tray/tray_menu.hpp"

namespace qm::tray {

class Tray {
 public:
  /// Creates the icon in the Checking state with no vault rows; `on_menu`
  /// receives the id of each menu item chosen. None, with the reason, when
  /// its first menu cannot be built.
  static Result<std::unique_ptr<Tray>> install(const tray_menu::Shown& shown,
                                                std::function<void(std::string_view id)> on_menu);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  /// Sets the tooltip and a menu built anew (main thread); a menu that
  /// cannot be built leaves the old one.
  void refresh(const tray_menu::TrayRefresh& refresh);
  /// Draws the open-question count onto the icon (main thread).
  void set_badge(std::uint32_t count);

 private:
  struct Widgets;
  Tray(const tray_menu::Shown& shown, std::function<void(std::string_view id)> on_menu);
  Status set_menu(const tray_menu::TrayRefresh& refresh);
  std::unique_ptr<Widgets> w_;
  const tray_menu::Shown& shown_;
  std::function<void(std::string_view id)> on_menu_;
};

}  // namespace qm::tray
