#pragma once
// Watching folders for changes (inotify). A folder is watched on its own or
// with every folder below it, new ones included. Creations, changes,
// removals and moves are reported with their paths; reads and opens are not.
// When the kernel's event queue overflows, one event without a path reports
// that something changed.

#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace qm::file_watch {

enum class Depth { Folder, Recursive };

struct Event {
  std::vector<std::filesystem::path> paths;  // empty after an overflow
  /// The path is a folder (made, moved or removed), or a watched folder itself.
  bool folder = false;
};
using Handler = std::function<void(const Event&)>;

class Watcher {
 public:
  static Result<Watcher> create(Handler handler);
  Watcher(Watcher&&) noexcept;
  Watcher& operator=(Watcher&&) noexcept;
  ~Watcher();

  /// Starts watching a folder; a folder below a recursive one that cannot
  /// be watched is skipped.
  Status watch(const std::filesystem::path& folder, Depth depth);
  /// Folders below recursive ones that could not be watched so far (the
  /// system's limit of watches reached, a folder gone meanwhile): changes
  /// there go unreported.
  std::size_t unwatched() const;
  /// Reads events and calls the handler until `stop` fires.
  void run(std::stop_token stop);

  struct Impl;

 private:
  explicit Watcher(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

/// The regular files below a folder, at every depth, links to folders not
/// entered (no loop can recurse): what a folder made before its watch began
/// already holds.
std::vector<std::filesystem::path> files_below(const std::filesystem::path& folder);

}  // namespace qm::file_watch
