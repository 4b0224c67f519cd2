#pragma once
// The lock a worker writes into an asset note's "lock" key while it holds the
// note: "host:pid:seconds" (holder host name, holder process id, Unix seconds
// when taken). The lock is advisory; these functions only judge it and never
// write a note.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "models/asset_frontmatter.hpp"

namespace qm::note_lock {

/// Locks of another host, or whose holder cannot be checked, bind this long.
inline constexpr std::int64_t kForeignLockMaxAgeSecs = 3600;

/// The lock text for the running process, taken now.
std::string new_lock_text();

/// True when the note carries a lock that may be ignored; false when it has
/// none or the lock binds. Callers treat a note as free when it has no lock or
/// this answers true. Ignoring a lock is logged at warning level.
bool is_lock_stale(const AssetFrontmatter& fm);

/// True when a process with this id exists and has not exited, or exists but
/// may not be queried.
bool is_process_running(std::uint32_t pid);

/// This machine's host name as UTF-8 (invalid sequences replaced), or none
/// when it cannot be read.
std::optional<std::string> host_name();

/// What the lock rule needs to know about the running process and machine.
struct LockObserver {
  std::uint32_t own_pid = 0;
  std::optional<std::string> host;  // none: the host name could not be read
  std::int64_t now_secs = 0;
  bool (*process_running)(std::uint32_t) = &is_process_running;
};

/// The lock rule over one lock text, as seen by `observer` (is_lock_stale
/// with the running process's view).
bool is_lock_text_stale(std::string_view lock, const LockObserver& observer);

}  // namespace qm::note_lock
