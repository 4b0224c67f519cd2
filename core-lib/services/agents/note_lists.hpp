#pragma once
// The two process-wide lists the agent-session code works on: notes waiting
// for delivery into an agent round and rounds held back. Each is read once
// per process, at first use, from its file in the per-vault cache folder;
// afterwards the list in memory is the truth and the file its copy, which the
// agent-session code writes back after every change.

#include <filesystem>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "records/note_queue.hpp"

namespace qm::note_lists {

/// A list shared by the whole process. Take `mutex` for every read or change
/// of `items`, and keep holding it while the change is saved to disk.
template <class T>
struct SharedList {
  explicit SharedList(std::vector<T> initial) : items(std::move(initial)) {}
  SharedList(const SharedList&) = delete;
  SharedList& operator=(const SharedList&) = delete;

  std::mutex mutex;
  std::vector<T> items;
};

inline constexpr std::string_view kQueuedNotesFile = "queued-notes.json";

using QueuedNoteList = SharedList<QueuedNote>;

/// The process-wide note queue, in queue order. The first call reads it from
/// the per-vault cache folder current at that moment (load_queue); a later
/// change of vault does not reload it.
QueuedNoteList& queued_note_list();

/// Reads "queued-notes.json" in `folder` as a JSON array of notes. A missing
/// file gives an empty queue; a file that cannot be read or does not parse
/// gives an empty queue with a warning naming the file, and the file itself is
/// left untouched.
std::vector<QueuedNote> load_queue(const std::filesystem::path& folder);

inline constexpr std::string_view kHeldRoundsFile = "held-rounds.json";

using HeldRoundList = SharedList<HeldRound>;

/// The process-wide list of held rounds, loaded like the note queue.
HeldRoundList& held_round_list();

/// Reads "held-rounds.json" in `folder`, with the same rules as load_queue.
std::vector<HeldRound> load_held_rounds(const std::filesystem::path& folder);

}  // namespace qm::note_lists
