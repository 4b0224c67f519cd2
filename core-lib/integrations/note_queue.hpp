#pragma once
// Notes waiting for a dreamer round: a person's message for a round that is
// not running, or a trigger's instructions. One process-wide queue, loaded
// once from queued-notes.json in the vault cache folder and written back
// whole (temporary file, then rename) after every change.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <string>
#include <utility>
#include <vector>

#include "records/note_queue.hpp"

namespace qm::note_queue {

struct NoteRequest {
  std::string cadence;
  std::string note;
  std::string from;  // "message" or "trigger"
  std::optional<std::string> period, map, books, after, last_error;
};

/// Appends a note (first try 20 s from now); answers its id and how many
/// notes of the same round were queued before it.
std::pair<std::string, std::size_t> enqueue_note(const NoteRequest& request, std::int64_t now);
/// A person's message for a round; `reason` says why it was queued.
std::pair<std::string, std::size_t> queue_message(std::string text, std::string cadence,
                                                  std::optional<std::string> period, std::optional<std::string> map,
                                                  std::string reason);
/// "cadence|period|map", the cadence folded and made canonical.
std::string round_key(const QueuedNote& note);
/// One line for the rounds status.
std::string describe_note(const QueuedNote& note);
/// A copy of the queue.
std::vector<QueuedNote> queued_notes();

/// The notes whose turn has come, in queue order: the first note of each
/// round, when its next try is not after `now`.
std::vector<QueuedNote> due_notes(std::int64_t now);
/// Counts a failed delivery of the note: attempts + 1, the error (first 200
/// characters), the next try 20, 60, 60, then 300 s later.
void record_failed_attempt(std::string_view id, std::string_view error, std::int64_t now);
/// The note no longer waits for a session to end.
void clear_after(std::string_view id);
/// Takes the note (every note with that id) off the queue.
void remove_note(std::string_view id);

/// Where the queue lives; tests point it elsewhere. Reloads the queue.
void use_file_for_tests(const std::filesystem::path& file);

}  // namespace qm::note_queue
