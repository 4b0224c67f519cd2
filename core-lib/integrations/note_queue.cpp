/*
 * Keeps the notes waiting for their turn in one process-wide list, mirrored to a JSON file, and
 * tells callers which may be tried now. The file is read on first use; after that the list in
 * memory leads and is written out whole on a save. Notes with the same round key form a line in
 * queueing order, and due_notes offers only the head of each line. A failed try reported through
 * record_failed_attempt keeps the note at its place with a later next_try, while remove_note lets
 * the one behind it move up.
 */
#include "integrations/note_queue.hpp"

#include <chrono>
#include <ctime>
#include <mutex>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/log.hpp"
#include "base/unicode.hpp"
#include "codec/codec.hpp"
#include "integrations/agent_screen.hpp"
#include "integrations/record_list_file.hpp"
#include "integrations/session_naming.hpp"
#include "utils/atomic_write.hpp"
#include "utils/file_text.hpp"
#include "utils/vault_paths.hpp"

namespace qm::note_queue {
namespace {

namespace fs = std::filesystem;

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("note_queue");
  return l;
}

// The mutex guards the other three fields. file_of, load and save take no lock themselves and rely
// on the caller holding it; since the mutex is not recursive, code that holds it must not call the
// public queue functions.
struct Queue {
  std::mutex mutex;
  std::optional<fs::path> file;
  bool loaded = false;
  std::vector<QueuedNote> notes;
};

Queue& queue() {
  static Queue q;
  return q;
}

fs::path file_of(Queue& q) {
  // The default path is worked out only when no file was set, so a file given by
  // use_file_for_tests is not replaced.
  if (!q.file) q.file = vault_paths::vault_cache_dir() / "queued-notes.json";
  return *q.file;
}

void load(Queue& q) {
  if (q.loaded) return;
  q.loaded = true;
  q.notes = record_list_file::load<QueuedNote>(file_of(q));
}

void save(Queue& q) {
  (void)atomic_write::write_file_atomic(file_of(q), codec::to_json(q.notes, codec::JsonStyle::Pretty));
}

std::string optional_form(const std::optional<std::string>& v) {
  return v ? "Some(\"" + *v + "\")" : "None";
}

}  // namespace

// Notes with equal keys wait for each other. Case and underscores are evened out before the
// cadence is made canonical, so "A_B" and "a-b" give the same key; a missing period or map counts
// as empty text, and books plays no part.
std::string round_key(const QueuedNote& note) {
  std::string folded;
  for (char c : note.cadence) folded.push_back(c == '_' ? '-' : ascii::to_lower(c));
  return fmt::format("{}|{}|{}", session_naming::canonical_cadence(folded), note.period.value_or(""),
                     note.map.value_or(""));
}

std::pair<std::string, std::size_t> enqueue_note(const NoteRequest& request, std::int64_t now) {
  auto& q = queue();
  std::lock_guard lock(q.mutex);
  load(q);
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  std::string id;
  // Two notes can be queued in the same microsecond, and the system clock can be set back, so the
  // counter rises until the id is free: with "5-0" taken the next is "5-1".
  for (std::uint64_t n = 0;; ++n) {
    id = fmt::format("{}-{}", micros, n);
    const bool taken = std::any_of(q.notes.begin(), q.notes.end(), [&](const QueuedNote& x) { return x.id == id; });
    if (!taken) break;
  }
  // The values follow the field order of QueuedNote. Blank optional texts become none, and the
  // first try is due 20 seconds after `now`.
  QueuedNote note{id,
                  request.cadence,
                  unicode::unless_blank(request.period),
                  unicode::unless_blank(request.map),
                  unicode::unless_blank(request.books),
                  request.note,
                  request.after,
                  request.from,
                  agent_screen::local_moment_text(now),
                  0,
                  request.last_error,
                  now + 20};
  const std::string key = round_key(note);
  // Counted before the note is added, so it does not count itself: 0 means it heads its line.
  const auto ahead = static_cast<std::size_t>(
      std::count_if(q.notes.begin(), q.notes.end(), [&](const QueuedNote& x) { return round_key(x) == key; }));
  q.notes.push_back(note);
  save(q);
  logger()->info("queued a note for {} {} {} ({} ahead)", note.cadence, optional_form(note.period),
                 optional_form(note.map), ahead);
  return {id, ahead};
}

std::pair<std::string, std::size_t> queue_message(std::string text, std::string cadence,
                                                  std::optional<std::string> period, std::optional<std::string> map,
                                                  std::string reason) {
  NoteRequest request{std::move(cadence), std::move(text), "message", std::move(period), std::move(map),
                      std::nullopt, std::nullopt, std::move(reason)};
  // enqueue_note expects seconds, the unit in which next_try is kept; its ids use a microsecond
  // clock of their own.
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  return enqueue_note(request, now);
}

std::string describe_note(const QueuedNote& note) {
  std::string target;
  if (note.map)
    target = fmt::format("map `{}`", *note.map);
  else if (!note.period)
    target = "no map";
  else
    target = fmt::format("period {}", *note.period);
  const std::string after = note.after ? fmt::format(", after {} ends", *note.after) : "";
  std::string tried;
  if (note.attempts > 0)
    tried = note.last_error ? fmt::format(", tried {}× ({})", note.attempts, *note.last_error)
                            : fmt::format(", tried {}×", note.attempts);
  const std::string_view shown = unicode::first_chars(note.note, 80);
  // Both sizes are in bytes, so the comparison tells whether text was cut even when characters
  // take several bytes.
  const bool longer = shown.size() < note.note.size();
  return fmt::format("- {} · {} · queued {}{}{} · \"{}{}\"", note.cadence, target, note.queued_at, after, tried,
                     shown, longer ? "…" : "");
}

std::vector<QueuedNote> queued_notes() {
  auto& q = queue();
  std::lock_guard lock(q.mutex);
  load(q);
  return q.notes;
}

std::vector<QueuedNote> due_notes(std::int64_t now) {
  auto& q = queue();
  std::lock_guard lock(q.mutex);
  load(q);
  std::vector<std::string> met;
  std::vector<QueuedNote> out;
  for (const auto& note : q.notes) {
    std::string key = round_key(note);
    if (std::find(met.begin(), met.end(), key) != met.end()) continue;
    // The key is remembered even when this note is not due yet, so a later one cannot overtake it:
    // with next_try 100 on the first and 50 on the second, neither is returned at 60. `after` is
    // not looked at here, so a returned note may still carry one.
    met.push_back(std::move(key));
    if (now >= note.next_try) out.push_back(note);
  }
  return out;
}

void record_failed_attempt(std::string_view id, std::string_view error, std::int64_t now) {
  auto& q = queue();
  std::lock_guard lock(q.mutex);
  load(q);
  auto it = std::find_if(q.notes.begin(), q.notes.end(), [&](const QueuedNote& n) { return n.id == id; });
  if (it != q.notes.end()) {
    ++it->attempts;
    it->last_error = std::string(unicode::first_chars(error, 200));
    // The wait grows with the failures: 20 seconds after the first, 60 after the second and third,
    // 300 from the fourth on. A fourth failure at 1000 sets the next try to 1300.
    it->next_try = now + (it->attempts == 1 ? 20 : it->attempts <= 3 ? 60 : 300);
  }
  save(q);
}

void clear_after(std::string_view id) {
  auto& q = queue();
  std::lock_guard lock(q.mutex);
  load(q);
  // `id` is that of the waiting note itself, not of what its `after` names.
  auto it = std::find_if(q.notes.begin(), q.notes.end(), [&](const QueuedNote& n) { return n.id == id; });
  if (it == q.notes.end()) return;
  it->after.reset();
  save(q);
}

void remove_note(std::string_view id) {
  auto& q = queue();
  std::lock_guard lock(q.mutex);
  load(q);
  const auto before = q.notes.size();
  std::erase_if(q.notes, [&](const QueuedNote& n) { return n.id == id; });
  if (q.notes.size() != before) save(q);
}

void use_file_for_tests(const fs::path& file) {
  auto& q = queue();
  std::lock_guard lock(q.mutex);
  q.file = file;
  // The next queue call then reads the new file; the list held so far is dropped without being
  // saved.
  q.loaded = false;
  q.notes.clear();
}

}  // namespace qm::note_queue
