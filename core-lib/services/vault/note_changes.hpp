#pragma once
// Whether any note below the Registry folder may have changed: the watch
// loop asks before each update pass, so that a quiet vault is not walked
// and every note looked at once a minute. The folders are watched through
// the system's change notification (file_watch) on a thread of its own.

#include <filesystem>
#include <memory>

#include "base/error.hpp"

namespace qm::note_changes {

class NoteChanges {
 public:
  /// Watches `registry_dir` and every folder below it, new ones included.
  /// Fails when the folder cannot be watched at all.
  static Result<std::unique_ptr<NoteChanges>> watch(const std::filesystem::path& registry_dir);
  ~NoteChanges();
  NoteChanges(const NoteChanges&) = delete;
  NoteChanges& operator=(const NoteChanges&) = delete;

  /// True when a note ("md" file) or a folder was made, changed, moved or
  /// removed since the last call, when the system dropped events, or when a
  /// folder could not be watched (changes there would go unseen); true at
  /// the first call. Clears what it reports.
  bool take_changes();

  struct State;

 private:
  explicit NoteChanges(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace qm::note_changes
