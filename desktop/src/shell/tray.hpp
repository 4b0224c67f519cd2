#pragma once
// The tray icon (AppIndicator "tallyhand-tray") and its menu: the daemon's
// status line, Open, the update item (off on Linux) and Quit.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "watchdog.hpp"

namespace qm::tray {

class Tray {
 public:
  /// `update_label` is the update item's text; the item is disabled.
  Tray(std::string update_label, std::function<void()> on_open, std::function<void()> on_quit);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  /// Redraws the status line and tooltip (main thread); an equal verdict
  /// draws nothing.
  void refresh(watchdog::TrayStatusKind kind, std::uint32_t pending);
  /// Draws the open-question count onto the icon (main thread); an equal
  /// count draws nothing.
  void set_badge(std::uint32_t count);

 private:
  struct Widgets;
  std::unique_ptr<Widgets> w_;
  std::function<void()> on_open_;
  std::function<void()> on_quit_;
  std::string shown_;
  std::optional<std::uint32_t> badge_;
};

}  // namespace qm::tray
