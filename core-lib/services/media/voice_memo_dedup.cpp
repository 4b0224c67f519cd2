/*
 * Deletes surplus voice memo notes that share one audio hash, keeping the best note of each group.
 * Index rows are gathered into groups by hash, each group is ranked, and the files on disk are
 * then checked again before anything is removed, because the index may be out of date. Both public
 * runs differ only in the reader they hand to the shared run, which asks for the groups first and
 * changes files after the read has finished. A process-wide mutex covers the whole run, and
 * progress events report its stages.
 */
#include "services/media/voice_memo_dedup.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <unordered_map>

#include "base/log.hpp"
#include "registry/read_only.hpp"
#include "registry/slot.hpp"
#include "services/media/migration_progress.hpp"
#include "utils/app_events.hpp"
#include "utils/file_text.hpp"
#include "utils/frontmatter.hpp"
#include "utils/note_edit.hpp"

namespace qm::voice_memo_dedup {
namespace fs = std::filesystem;

namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("voice_memo_dedup");
  return l;
}

constexpr std::uint64_t kProgressEvery = 500;
/// A run waits this long for a writer's lock before it fails.
constexpr std::chrono::milliseconds kBusyTimeout{10000};

// The names pair by position with the values listed in emit_progress, so both lists have to change
// together.
constexpr migration_progress::ProgressEvent kProgress{
    "voice-memo-dedup-progress", {"groups_processed", "groups_total", "files_deleted"}};

void emit_progress(EventEmitter& events, std::uint64_t processed, std::uint64_t total,
                   std::uint64_t deleted, const std::string& message, bool done) {
  migration_progress::emit(events, kProgress, {processed, total, deleted}, message, done);
}

/// The hash the note carries on disk now; none when it cannot be read.
std::optional<std::string> hash_on_disk(const std::string& path) {
  // Reads the file afresh at each call. An answer of none compares unequal to every hash, so an
  // unreadable note can be neither kept as the best nor deleted.
  auto text = file_text::read_all(path);
  if (!text) return std::nullopt;
  auto fm = frontmatter::parse_asset_frontmatter(*text);
  if (!fm) return std::nullopt;
  return fm->source_file_xxhash;
}

bool exists(const std::string& path) {
  std::error_code ec;
  // Looks at the entry itself and not at a link's target, so a dangling symbolic link still counts
  // as present. A status error counts as absent.
  return fs::exists(fs::symlink_status(path, ec));
}

/// Best first: score, then filed under its capture date, then the newer file.
void rank(std::vector<DedupCandidate>& candidates) {
  // Each test decides only when the ones before it tie, and the stable sort leaves full ties in
  // index order. A note without a modification time goes after one that has it, whatever the
  // value, so the final value_or(0) only matters when both lack one.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const DedupCandidate& a, const DedupCandidate& b) {
                     if (a.score() != b.score()) return a.score() > b.score();
                     bool da = in_capture_date_folder(a), db = in_capture_date_folder(b);
                     if (da != db) return da;
                     if (a.file_mtime.has_value() != b.file_mtime.has_value())
                       return a.file_mtime.has_value();
                     return a.file_mtime.value_or(0) > b.file_mtime.value_or(0);
                   });
}

/// Deletes the group's other notes; answers how many went.
std::uint64_t reduce(DuplicateGroup& group) {
  rank(group.candidates);
  // The kept note is the best one that is still there with the group's hash.
  auto kept = std::find_if(group.candidates.begin(), group.candidates.end(),
                           [&](auto& c) { return hash_on_disk(c.file_path) == group.hash; });
  // With no confirmed survivor nothing may be deleted, even if some of the files still exist.
  if (kept == group.candidates.end()) return 0;
  logger()->info("Voice memo dedup: keeping {} (score {}, transcript_len {})", kept->file_path,
                 kept->score(), kept->transcript_len);
  std::uint64_t deleted = 0;
  for (auto it = group.candidates.begin(); it != group.candidates.end(); ++it) {
    if (it == kept || !exists(it->file_path)) continue;
    // A note whose hash changed since it was indexed is no duplicate any more.
    if (hash_on_disk(it->file_path) != group.hash) continue;
    auto held = note_edit::lock_note(it->file_path);
    std::error_code ec;
    // The error_code form does not throw, so one note that cannot be removed is logged and the
    // rest of the group is still handled.
    fs::remove(it->file_path, ec);
    if (ec) {
      logger()->warn("Voice memo dedup: failed to delete {}: {}", it->file_path, ec.message());
      continue;
    }
    ++deleted;
    logger()->info("Voice memo dedup: deleted {} (score {}, transcript_len {})", it->file_path,
                   it->score(), it->transcript_len);
  }
  return deleted;
}

// How a run reads the groups: none when there is no index to read;
// `querying` is called once the index is there, before the query.
using GroupReader = std::function<std::optional<Result<std::vector<DuplicateGroup>>>(
    const std::function<void()>& querying)>;

Result<std::string> run_locked(const GroupReader& read_groups, EventEmitter& events) {
  emit_progress(events, 0, 0, 0, "Opening registry index...", false);
  // The callback lets the reader announce the query only once it knows an index is there. A
  // missing index therefore goes straight from the opening message to the final one.
  auto read = read_groups([&] {
    emit_progress(events, 0, 0, 0, "Querying for duplicate voice memo hashes...", false);
  });
  if (!read) {
    std::string message = "Registry index not found — run indexing first";
    emit_progress(events, 0, 0, 0, message, true);
    return fail(message);
  }
  // Here the inner result is opened: a failed query returns its error to the caller before any
  // file is touched.
  auto groups = QM_TRY(std::move(*read));
  if (groups.empty()) {
    std::string message = "No duplicate voice memos found — nothing to deduplicate";
    emit_progress(events, 0, 0, 0, message, true);
    return message;
  }
  const std::uint64_t total = groups.size();
  emit_progress(events, 0, total, 0, fmt::format("Found {} groups of duplicate voice memos", total),
                false);
  std::uint64_t processed = 0, deleted = 0;
  for (auto& group : groups) {
    deleted += reduce(group);
    // Counting before the test means the first interim report comes after a full batch: 1200
    // groups report at 500 and 1000, and the closing event covers the rest.
    if (++processed % kProgressEvery == 0)
      emit_progress(
          events, processed, total, deleted,
          fmt::format("Processed {}/{} groups, deleted {} files...", processed, total, deleted),
          false);
  }
  auto message = fmt::format(
      "Voice memo dedup complete: {} duplicate groups processed, {} stale files deleted. Re-index to refresh the registry.",
      processed, deleted);
  emit_progress(events, processed, total, deleted, message, true);
  return message;
}

}  // namespace

std::uint64_t DedupCandidate::score() const {
  // Clamping first keeps a negative length from wrapping to a huge unsigned value. The cap of
  // 10000 limits length against the flags: audio_done with a full-length transcript reaches 30000,
  // which only ties with a bare transcript_only. Accepted alone equals the other two flags
  // together at 50000, so there length decides: 51200 for 1200 characters loses to 53000 for 3000.
  std::uint64_t s = static_cast<std::uint64_t>(std::clamp<std::int64_t>(transcript_len, 0, 10000));
  if (accepted) s += 50000;
  if (audio_done) s += 20000;
  if (transcript_only) s += 30000;
  return s;
}

bool in_capture_date_folder(const DedupCandidate& c) {
  if (!c.captured_at) return false;
  using namespace std::chrono;
  // Rounds down instead of towards zero, so times before 1970 fall on the right day: -1 second is
  // 1969-12-31, not 1970-01-01.
  auto day = floor<days>(sys_seconds(seconds(*c.captured_at)));
  year_month_day ymd(day);
  // Years outside 0 to 9999 would not fit the four-digit folder form.
  if (!ymd.ok() || int(ymd.year()) < 0 || int(ymd.year()) > 9999) return false;
  // The slashes at both ends make whole folder names match. For 1704067200 the text is
  // "/2024/01/01/", which may stand anywhere in the path.
  auto folder = fmt::format("/{:04}/{:02}/{:02}/", int(ymd.year()), unsigned(ymd.month()),
                            unsigned(ymd.day()));
  return c.file_path.find(folder) != std::string::npos;
}

Result<std::vector<DuplicateGroup>> query_duplicate_groups(const fs::path& index_file) {
  auto index = registry::open_read_only(index_file, kBusyTimeout);
  if (!index) return fail("sqlite: {}", index.error().chain().back());
  return query_duplicate_groups(*index);
}

Result<std::vector<DuplicateGroup>> query_duplicate_groups(const registry::ReadOnlyIndex& index) {
  auto memos = registry::hashed_voice_memos(index);
  if (!memos) return fail("sqlite: {}", memos.error().display());
  std::vector<DuplicateGroup> groups;
  std::unordered_map<std::string, std::size_t> by_hash;
  for (auto& memo : *memos) {
    DedupCandidate c;
    c.file_path = std::move(memo.file_path);
    c.captured_at = memo.captured_at;
    c.file_mtime = memo.file_mtime;
    c.transcript_len = memo.transcript_len;
    c.accepted = memo.transcription_accepted;
    c.transcript_only = memo.transcript_only;
    c.audio_done = memo.audio_done;
    // The map holds positions, not pointers, because growing the vector can move the groups. The
    // size passed in is the index a new group is about to take. The key is copied here, which is
    // why the hash can still be moved into the group on the next line.
    auto [it, fresh] = by_hash.try_emplace(memo.source_file_xxhash, groups.size());
    if (fresh) groups.push_back({std::move(memo.source_file_xxhash), {}});
    groups[it->second].candidates.push_back(std::move(c));
  }
  // Single notes can be dropped only after all rows are read, since a partner may come last. The
  // positions in by_hash no longer hold after this.
  std::erase_if(groups, [](const DuplicateGroup& g) { return g.candidates.size() < 2; });
  return groups;
}

namespace {

Result<std::string> run_once(const GroupReader& read_groups, EventEmitter& events) {
  // Being static in the one function both entry points use, this mutex also excludes a slot run
  // and an index-file run from each other.
  static std::mutex one_run;
  // Refuses at once instead of waiting. The lock lasts until the function returns, so it spans the
  // deletions as well as the query.
  std::unique_lock running(one_run, std::try_to_lock);
  if (!running) {
    std::string message = "A voice memo dedup is already running";
    emit_progress(events, 0, 0, 0, message, true);
    return fail(message);
  }
  return migration_progress::log_outcome(*logger(), "voice_memo dedup",
                                         run_locked(read_groups, events));
}

}  // namespace

Result<std::string> run_voice_memo_dedup(const fs::path& index_file, EventEmitter& events) {
  return run_once(
      [&](const std::function<void()>& querying) -> std::optional<Result<std::vector<DuplicateGroup>>> {
        // Tested separately so that a missing index gets the "run indexing first" answer, not a
        // database error.
        if (!exists(index_file.string())) return std::nullopt;
        querying();
        return query_duplicate_groups(index_file);
      },
      events);
}

Result<std::string> run_voice_memo_dedup(RegistrySlot& slot, EventEmitter& events) {
  return run_once(
      [&](const std::function<void()>& querying) {
        // The groups leave the callback by value, so the index is needed only for the query and
        // reduce works on its own copies.
        return slot.with_reader(
            [&](const registry::ReadOnlyIndex* index) -> std::optional<Result<std::vector<DuplicateGroup>>> {
              if (index == nullptr) return std::nullopt;
              querying();
              return query_duplicate_groups(*index);
            });
      },
      events);
}

}  // namespace qm::voice_memo_dedup
