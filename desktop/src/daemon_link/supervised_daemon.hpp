#pragma once
// The daemon this process answers for: the child it started, or the daemon it
// adopted (known by its process id and start time), with the watchdog's
// restart budget, the start lock that keeps starts from overlapping, and the
// flag that the person stopped the daemon from the processing screen.
// Each field has a lock of its own, held only for the moment of the access.

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "utils/process.hpp"

namespace qm::supervised_daemon {

/// A process known by its id and by the time it started, which tells it apart
/// from a later process that got the same id.
struct ProcessIdentity {
  pid_t pid = 0;
  std::uint64_t start_ticks = 0;
};

/// Restart times older than this (seconds) no longer count.
inline constexpr std::int64_t kRestartWindowSecs = 120;

class HeldDaemon {
 public:
  void record_restart(std::int64_t now);
  /// Drops the restart times with now - t >= 120 and answers how many remain.
  std::size_t recent_restarts(std::int64_t now);
  void pause_restarts(std::int64_t now);
  /// Ends the pause and empties the restart times.
  void clear_restart_pause();
  std::optional<std::int64_t> paused_since();

  bool held_stopped();
  void set_held_stopped(bool stopped);

  /// The start lock when it is free; an empty lock when someone holds it.
  std::unique_lock<std::mutex> try_start_lock();
  /// The start lock, waiting for it.
  std::unique_lock<std::mutex> start_lock();

  /// The started child's pid while it runs.
  std::optional<pid_t> owned_daemon_pid();
  /// Whether a daemon is held: the running child (with its pid), else the
  /// adopted entry's flag (without one).
  struct Holding {
    bool held = false;
    std::optional<pid_t> pid;
  };
  Holding holds_daemon();

  /// Stores a started child; an earlier child is let go without being stopped.
  /// The adopted entry becomes not held.
  void store_child(process::Child child);
  /// Marks an answering daemon as adopted, unless a started child is held.
  void adopt(ProcessIdentity daemon);
  std::optional<ProcessIdentity> adopted();

  /// Takes the child out (the entry becomes none).
  std::optional<process::Child> take_child();
  /// Takes the adopted daemon out (the entry becomes not held).
  std::optional<ProcessIdentity> take_adopted();

 private:
  std::mutex restarts_mu_;
  std::vector<std::int64_t> restarts_;
  std::mutex child_mu_;
  std::optional<process::Child> child_;
  std::mutex paused_mu_;
  std::optional<std::int64_t> paused_since_;
  std::mutex adopted_mu_;
  std::optional<ProcessIdentity> adopted_;
  std::mutex start_mu_;
  std::mutex held_stopped_mu_;
  bool held_stopped_ = false;
};

/// The daemon program's file names, ignoring ASCII case: "quillmere_daemon"
/// and "quillmered", each also with an old-copy suffix (".old-" and digits).
bool is_daemon_file_name(std::string_view name);

/// Whether a file name ends in an old-copy suffix: its last ".old-" is not at
/// its start and is followed by one or more ASCII digits and nothing else.
bool is_old_copy_name(std::string_view name);

/// Stops whatever the record holds: the child (its speech sidecar and ffmpeg
/// children first, then SIGTERM, SIGKILL after 3 s), else the adopted daemon.
void stop_owned_daemon(HeldDaemon& held);

/// Stops a daemon known only by its identity: its children first, then the
/// process itself, but only while it still runs a daemon program and is the
/// process that started at that time; anything else is left alone.
void stop_adopted_pid(ProcessIdentity daemon);

/// Stops the speech sidecar ("vocari") and ffmpeg children of a process.
void stop_daemon_children(pid_t parent);

}  // namespace qm::supervised_daemon
