/*
 * Lists question cards and bookkeeping run files with their modification times, edits the front
 * matter of cards, and turns a person's answer into the text a run receives. The listings fill a
 * map of path to time, which callers can use directly or as card files. All edits go through one
 * helper that holds the card's lock and starts again when the card changed under it. Answers are
 * read back from the cards, so a card must be marked answered on disk before any text comes of it.
 * The retry list is the only state kept in memory, guarded by its own mutex.
 */
#include "workers/question_cards.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <chrono>
#include <mutex>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/unicode.hpp"
#include "base/utc_time.hpp"
#include "decisions/card_frontmatter.hpp"
#include "decisions/question_card.hpp"
#include "utils/atomic_write.hpp"
#include "utils/config_service.hpp"
#include "utils/file_text.hpp"
#include "utils/note_edit.hpp"
#include "utils/system.hpp"
#include "records/record_checks.hpp"
#include "workers/round_permission_answers.hpp"

namespace qm::question_cards {
namespace {

namespace fs = std::filesystem;

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("questions_watcher");
  return l;
}

// Seconds and nanoseconds are joined into one number: 2 s and 5 ns give 2,000,000,005. Times
// before 1970 become 0.
std::int64_t modified_ns(const struct stat& st) {
  if (st.st_mtim.tv_sec < 0) return 0;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

// The entries of a folder, each with what the listing knows of its kind;
// names are relative to the open folder, so that a time is one fstatat.
class Folder {
 public:
  // A folder that cannot be opened leaves `dir_` null; it then lists as empty and has no statuses.
  explicit Folder(const std::string& path) : path_(path), dir_(::opendir(path.c_str())) {}
  ~Folder() {
    if (dir_ != nullptr) ::closedir(dir_);
  }
  // The object owns the open stream, and a copy would close it a second time.
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  // Calls `f(name, type)` for every entry but "." and "..".
  template <class F>
  void each(F f) {
    if (dir_ == nullptr) return;
    while (const dirent* entry = ::readdir(dir_)) {
      // The view points into the stream's own entry and may be overwritten by the next read, so a
      // callback that keeps a name must copy it.
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      f(name, entry->d_type);
    }
  }
  // The entry's status, links followed; none when it cannot be read. The
  // names come from the listing, so each ends in a NUL.
  std::optional<struct stat> status(std::string_view name) const {
    struct stat st {};
    if (dir_ == nullptr || ::fstatat(::dirfd(dir_), name.data(), &st, 0) != 0) return std::nullopt;
    return st;
  }
  // The listing's type settles most entries without a system call. Some file systems report it as
  // unknown, and a link says nothing of its target, so those two need a status; a link to a folder
  // counts as a folder.
  bool is_dir(std::string_view name, unsigned char type) const {
    if (type == DT_DIR) return true;
    if (type != DT_UNKNOWN && type != DT_LNK) return false;
    const auto st = status(name);
    return st && S_ISDIR(st->st_mode);
  }
  std::string child(std::string_view name) const {
    std::string out;
    out.reserve(path_.size() + 1 + name.size());
    out.append(path_).append(1, '/').append(name);
    return out;
  }

 private:
  std::string path_;
  DIR* dir_;
};

// A file named just ".md" has three characters and is not a note; "a.md" is.
bool is_note_name(std::string_view name) { return name.size() > 3 && name.ends_with(".md"); }

// Every note of the folder with its time.
void list_notes(const std::string& folder, FileTimes& out) {
  Folder notes(folder);
  notes.each([&](std::string_view name, unsigned char) {
    if (!is_note_name(name)) return;
    const auto st = notes.status(name);
    // A note whose status cannot be read is still listed, with time 0, so that it does not look
    // deleted.
    out[notes.child(name)] = st ? modified_ns(*st) : 0;
  });
}

void list_run_files(const std::string& folder, FileTimes& out) {
  {
    // The inner block closes this folder before the items folder is opened. A "run.md" that is not
    // a regular file is left out.
    Folder period(folder);
    if (const auto st = period.status("run.md"); st && S_ISREG(st->st_mode))
      out[period.child("run.md")] = modified_ns(*st);
  }
  list_notes(folder + "/items", out);
}

CardFiles as_card_files(const FileTimes& times) {
  CardFiles out;
  for (const auto& [path, time] : times) out.emplace(path, time);
  return out;
}

std::string cut_chars(std::string_view text, std::size_t limit) {
  return std::string(unicode::first_chars(text, limit));
}

// Changes a card under its lock: read, change, and write only when nobody
// changed it between the read and the write (else start again).
template <class Change>
void edit_card(const fs::path& card, Change change, std::string_view what) {
  // The lock holds off writers that take it too; the second read notices those that do not.
  // `change` can run several times, so it must depend on nothing but the text it is given. When
  // every attempt meets a new change, the card is left as it is. Callers learn nothing of a
  // failure, which is at most logged.
  auto lock = note_edit::lock_note(card);
  for (int attempt = 0; attempt < note_edit::kMaxAttempts; ++attempt) {
    auto text = file_text::read_all(card);
    if (!text) return;
    const std::optional<std::string> changed = change(*text);
    // Skipping an identical text keeps the file's modification time, which the listings above
    // report.
    if (!changed || *changed == *text) return;
    auto again = file_text::read_all(card);
    if (!again) return;
    if (*again != *text) continue;
    if (auto written = atomic_write::write_file_atomic(card, *changed); !written)
      logger()->warn("Could not {} {}: {}", what, card.string(), written.error().display());
    return;
  }
}

}  // namespace

void list_question_times(const fs::path& registry, FileTimes& out) {
  Folder identities(registry.string());
  identities.each([&](std::string_view name, unsigned char type) {
    if (name.starts_with('.') || name == "_unmapped" || !identities.is_dir(name, type)) return;
    list_notes(identities.child(name) + "/questions", out);
  });
}

void list_bookkeeping_times(const fs::path& bookkeeping, FileTimes& out) {
  Folder books(bookkeeping.string());
  books.each([&](std::string_view name, unsigned char type) {
    if (name == "books" || !books.is_dir(name, type)) return;
    const std::string folder = books.child(name);
    // Two layouts are accepted: a period folder directly below the bookkeeping folder, or one
    // level down inside another folder.
    if (record_checks::is_period_slug(name)) {
      list_run_files(folder, out);
      return;
    }
    Folder periods(folder);
    periods.each([&](std::string_view period, unsigned char kind) {
      if (record_checks::is_period_slug(period) && periods.is_dir(period, kind))
        list_run_files(periods.child(period), out);
    });
  });
}

CardFiles collect_question_files(const fs::path& registry) {
  FileTimes times;
  list_question_times(registry, times);
  return as_card_files(times);
}

CardFiles collect_bookkeeping_files(const fs::path& bookkeeping) {
  FileTimes times;
  list_bookkeeping_times(bookkeeping, times);
  return as_card_files(times);
}

// The active identity counts even if the list of identities lacks it. None, for an unreadable
// configuration or one without ids, makes the test below let every card through.
std::optional<std::set<std::string>> vault_identity_ids() {
  auto config = config_service::load_config();
  if (!config) return std::nullopt;
  std::set<std::string> ids;
  if (config->active_identity_id && !config->active_identity_id->empty()) ids.insert(*config->active_identity_id);
  for (const auto& identity : config->identities)
    if (!identity.id.empty()) ids.insert(identity.id);
  if (ids.empty()) return std::nullopt;
  return ids;
}

// For ".../abc/questions/q1.md" the id looked up is "abc". A card whose folder is not called
// "questions" belongs to no identity and passes.
bool card_in_identities(const fs::path& card, const std::optional<std::set<std::string>>& ids) {
  const fs::path folder = card.parent_path();
  if (!ids || folder.filename() != "questions" || !folder.has_parent_path()) return true;
  return ids->contains(folder.parent_path().filename().string());
}

std::optional<std::string> card_field(const fs::path& card, std::string_view key) {
  auto text = file_text::read_all(card);
  if (!text) return std::nullopt;
  return card_frontmatter::field(*text, key);
}

// Values are handed on as they come; the callers in this file quote theirs first.
void set_card_fields(const fs::path& card, const std::vector<std::pair<std::string, std::string>>& fields) {
  std::vector<card_frontmatter::KeyValue> pairs;
  for (const auto& [key, value] : fields) pairs.push_back({key, value});
  edit_card(card, [&](const std::string& text) { return card_frontmatter::set_fields(text, pairs); }, "update");
}

void mark_taken(const fs::path& card, std::string_view run) {
  set_card_fields(card, {{"taken_by_run", card_frontmatter::quote_value(run)},
                         {"taken_on", card_frontmatter::quote_value(system::host_name())}});
}

void stamp_picked_up(const fs::path& card, const std::optional<std::string>& session) {
  edit_card(
      card,
      [](const std::string& text) -> std::optional<std::string> {
        // The first pick-up time stands: a card that already has one is left unchanged.
        if (card_frontmatter::field(text, "picked_up_at")) return std::nullopt;
        return card_frontmatter::set_fields(
            text, {{"picked_up_at", card_frontmatter::quote_value(utc_time::now_rfc3339(
                                        utc_time::Suffix::Z, utc_time::Precision::WholeSeconds))}});
      },
      "stamp picked_up_at on");
  // The session goes in with a separate edit, so for a moment the card can carry the time without
  // the session. Unlike the time, these fields are replaced on each call that names a session.
  if (!session) return;
  set_card_fields(card, {{"taken_by_run", card_frontmatter::quote_value(*session)},
                         {"taken_on", card_frontmatter::quote_value(system::host_name())},
                         {"picked_up_by", card_frontmatter::quote_value(*session)}});
}

std::string answer_text(std::string_view question, std::string_view answer) {
  return fmt::format(
      "[Answer received from the user] You asked: \"{}\" — they answered: \"{}\". Continue the workflow using this "
      "answer (update the live UI as you go). Tell them the OUTCOME, not your intention: if something they asked "
      "for could not be done, say so on a new question card. A failure written only to a log file is never seen, "
      "and \"I'm sending it now\" with nothing after it reads as done.",
      cut_chars(question, 140), answer);
}

std::string set_aside_text(std::string_view question, std::string_view reason) {
  // The leading space belongs to the optional sentence, so an empty reason leaves no gap in the
  // text.
  const std::string because = reason.empty() ? "" : fmt::format(" Their reason: \"{}\".", reason);
  return fmt::format(
      "[Question set aside by the user] You asked: \"{}\" — they marked it not relevant to them.{} Do not ask it "
      "again, or anything like it. Continue the workflow without it (update the live UI as you go).",
      cut_chars(question, 140), because);
}

std::optional<std::string> card_answer_text(const fs::path& card) {
  auto text = file_text::read_all(card);
  if (!text) return std::nullopt;
  const auto answer = card_frontmatter::field(*text, "answer");
  // A missing status compares unequal to "answered", so it yields nothing, just like an open card.
  if (card_frontmatter::field(*text, "status") != "answered" || !answer) return std::nullopt;
  // A round-permission card speaks only through the answer the app carried out.
  if (card_frontmatter::field(*text, "round_permission")) {
    if (auto permission = round_permission_answers::card_answer(card)) return std::move(permission->text);
    return std::nullopt;
  }
  // A closure takes precedence over the plain answer wording.
  if (auto closure = question_card::read_closure(*text)) return *closure;
  return answer_text(card_frontmatter::field(*text, "question").value_or(""), *answer);
}

// Cards without a usable answer are passed over and the rest are parted by a blank line. None
// means that no card had anything to say, so there is no brief to start a run with.
std::optional<std::string> started_brief(const std::vector<fs::path>& cards) {
  std::string joined;
  for (const auto& card : cards)
    if (auto text = card_answer_text(card)) joined += (joined.empty() ? "" : "\n\n") + *text;
  if (joined.empty()) return std::nullopt;
  return "You were started because the person answered a question; their answer is below and is their instruction "
         "for this run.\n\n" +
         joined;
}

namespace {
// Function-local statics are created on first use, and the language makes that creation
// thread-safe.
std::mutex& retry_mutex() {
  static std::mutex m;
  return m;
}
std::vector<fs::path>& retry_list() {
  static std::vector<fs::path> list;
  return list;
}
}  // namespace

void add_retry_card(const fs::path& card) {
  std::lock_guard lock(retry_mutex());
  // Duplicates are kept: a card added twice is handed out twice.
  retry_list().push_back(card);
}

std::vector<fs::path> take_retry_cards() {
  std::lock_guard lock(retry_mutex());
  // The list is emptied in the same locked step, so each entry goes to one caller only. A caller
  // that fails again must add the card back, and entries do not outlive the process.
  return std::exchange(retry_list(), {});
}

}  // namespace qm::question_cards
