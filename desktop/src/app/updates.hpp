#pragma once
// Self-update. This build has no updater on Linux: the check says so once, in
// the log, and the tray's update item stays disabled, naming where new
// versions come from. No install id is made and nothing is sent.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace qm::updates {

inline constexpr std::string_view kUpdatesOff = "updates are OFF: this build has no updater on Linux";

struct UpdateItem {
  std::string label;
  bool enabled = false;
};

/// The tray's update item while updates are off: disabled, naming where new
/// versions come from.
UpdateItem off_item();

/// The file "first_seen" in the local data folder's "first-run-sent": when
/// the application was first started, in whole seconds since 1970.
std::filesystem::path first_seen_path();
/// Writes the first-seen stamp when there is none yet (never rewrites one;
/// of two starts racing, one writes). Failures are silent.
void stamp_first_seen(std::int64_t unix_seconds_now);

/// Configures updates: always off here. Logs why (topic "updates").
UpdateItem configure_updater();

}  // namespace qm::updates
