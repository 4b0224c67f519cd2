#pragma once
// Self-update. This build has no updater on Linux: the check says so once, in
// the log, and the tray's update item stays disabled, naming where new
// versions come from. No install id is made and nothing is sent.

#include <string>
#include <string_view>

namespace qm::updates {

inline constexpr std::string_view kUpdatesOff = "updates are OFF: this build has no updater on Linux";

struct UpdateItem {
  std::string label;
  bool enabled = false;
};

/// Configures updates: always off here. Logs why (topic "updates").
UpdateItem configure_updater();

}  // namespace qm::updates
