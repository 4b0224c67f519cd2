/*
 * Walks the registry's voice and photo folders and the vault's four rollup folders, frees notes
 * whose lock went stale and queues finished asset notes again when their source changed. Control
 * runs from the periodic tick in run through sweep, then reconcile_folder and reset_stuck_statuses
 * for asset notes or repair_rollup_lock for rollups. Both repairs work in two steps: a first
 * reading gathers findings, then the note is read again for the write, and a finding is applied
 * only while the value it rests on is still there. Between sweeps only the tick count and the
 * modification-time cache survive, both owned by run; ordinary sweeps use the cache to skip
 * unchanged notes, full sweeps ignore it.
 */
#include "workers/reconciler.hpp"

#include <cctype>

#include "base/log.hpp"
#include "base/unicode.hpp"
#include "base/utc_time.hpp"
#include "codec/yaml.hpp"
#include "integrations/photo_library.hpp"
#include "integrations/story_photo_swap.hpp"
#include "models/app_config.hpp"
#include "registry/slot.hpp"
#include "services/life/rollup_frontmatter.hpp"
#include "utils/atomic_write.hpp"
#include "utils/config_service.hpp"
#include "utils/file_text.hpp"
#include "utils/frontmatter.hpp"
#include "utils/note_edit.hpp"
#include "utils/note_lock.hpp"
#include "utils/periodic.hpp"
#include "utils/user_dirs.hpp"
#include "utils/vault_edition.hpp"
#include "utils/vault_walk.hpp"
#include "utils/xxhash.hpp"

namespace qm::reconciler {
namespace fs = std::filesystem;

namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("reconciler");
  return l;
}

// Age in seconds above which repair_rollup_lock treats a rollup's lock as abandoned.
constexpr std::int64_t kRollupLockMaxAge = 600;
// Counted in ticks: at the usual 300 s per tick, 12 ticks make a full sweep once every 3600 s.
constexpr std::uint64_t kFullSweepEvery = 12;

// The three status enums share their first values in one order, each
// adding its own at the end: the capitalised names the event carries.
template <class E>
std::string_view status_name(E value) {
  // Indexed directly by the enum's number, so the order here is part of the contract: Done must be
  // 2 in each enum and Failed 3, and a new enum value needs its name at the same position.
  static constexpr std::string_view kNames[] = {"Pending", "Processing", "Done", "Failed", "NotApplicable", "Cancelled"};
  return kNames[static_cast<std::size_t>(value)];
}
// Stops the build if one of these values moves, which would otherwise make the event carry the
// name of a different status.
static_assert(static_cast<int>(VisualStatus::NotApplicable) == 4 && static_cast<int>(AudioStatus::NotApplicable) == 4 &&
              static_cast<int>(AudioStatus::Cancelled) == 5 && static_cast<int>(AssetStatus::Failed) == 3);

// An absent status goes into the event as JSON null, so a listener can tell it from Pending.
template <class E>
nlohmann::json name_or_null(const std::optional<E>& value) {
  return value ? nlohmann::json(status_name(*value)) : nlohmann::json(nullptr);
}

/// Seconds since 1970 of an RFC 3339 text and the nanoseconds of its fraction.
std::optional<std::pair<std::int64_t, std::int64_t>> rfc3339_instant(std::string_view text) {
  auto secs = utc_time::parse_rfc3339_seconds(text);
  if (!secs) return std::nullopt;
  std::int64_t fraction = 0;
  const auto t = text.find('T');
  // The search starts at the T so that only a dot in the time part counts; without a capital T it
  // starts at the beginning of the text.
  const auto dot = text.find('.', t == std::string_view::npos ? 0 : t);
  if (dot != std::string_view::npos) {
    int digits = 0;
    // Digits after the ninth are read past but dropped, and the loop below pads shorter fractions
    // to nanoseconds: ".25" gives 25 after two digits, then seven multiplications by ten make it
    // 250000000.
    for (std::size_t i = dot + 1; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
      if (digits < 9) fraction = fraction * 10 + (text[i] - '0'), ++digits;
    while (digits++ < 9) fraction *= 10;
  }
  return std::pair(*secs, fraction);
}

/// What the first reading of an asset note found to repair.
struct Findings {
  // The stored values are kept beside the new ones as proof for the later write: it goes ahead
  // only if the note still holds exactly the stored value.
  std::optional<std::string> stored_hash, new_hash;        // the recording changed
  std::optional<std::string> stored_mod, current_mod;      // the library's date differs
  bool photo_edited = false;                               // ... by a second or more
  std::optional<std::string> stale_lock;
  // photo_edited needs no test of its own, as it is only set together with current_mod.
  bool any() const { return new_hash || current_mod || stale_lock; }
};

/// What one application of the findings to the note as re-read changed.
struct Applied {
  // Filled inside the edit callback and read after it, so that counters and log lines speak of
  // what was really applied and not of what was merely found.
  bool source = false, photo = false, lock = false;
  std::optional<std::string> lock_text;
  bool visual_reset = false, audio_reset = false;
};

// Drops the lock and works out the overall status from the two partial ones. With audio Done and
// visual NotApplicable the note becomes Done; with audio Done and visual Processing, the visual
// part goes back to Pending and so does the note.
void release_lock(AssetFrontmatter& fm, Applied& applied) {
  applied.lock = true;
  applied.lock_text = fm.lock;
  fm.lock.reset();
  // A note that is already Done or Failed only loses its lock; its statuses stay, so finished work
  // is not queued again.
  if (fm.status != AssetStatus::Pending && fm.status != AssetStatus::Processing) return;
  if (fm.visual_status == VisualStatus::Processing) {
    applied.visual_reset = true;
    fm.visual_status = VisualStatus::Pending;
  }
  // Must come after the reset above, so that a visual part just put back to Pending counts as
  // unfinished.
  const bool visual_finished = fm.visual_status == VisualStatus::Done || fm.visual_status == VisualStatus::NotApplicable;
  if (fm.audio_status == AudioStatus::Processing) {
    applied.audio_reset = true;
    fm.audio_status = AudioStatus::Pending;
    fm.status = AssetStatus::Pending;
  } else if (fm.audio_status == AudioStatus::Done || fm.audio_status == AudioStatus::NotApplicable ||
             fm.audio_status == AudioStatus::Cancelled) {
    fm.status = visual_finished ? AssetStatus::Done : AssetStatus::Pending;
  } else {
    // Reached when the audio part is Pending, Failed or absent: the note waits for another try
    // whatever its visual status.
    fm.status = AssetStatus::Pending;
  }
}

// A locked note is kept out of the cache because its lock grows stale by time alone, without the
// file changing. If it were cached, ordinary sweeps would skip it and the lock would stay until
// the next full sweep.
void remember(NoteModifiedCache& cache, const fs::path& note, const std::optional<fs::file_time_type>& mtime,
              bool locked) {
  if (locked) {
    cache.erase(note.string());
  } else if (mtime) {
    cache[note.string()] = *mtime;
  }
}

// Gives no value when the time cannot be read; the caller then reads the note instead of trusting
// the cache.
std::optional<fs::file_time_type> modified_at(const fs::path& note) {
  std::error_code ec;
  auto t = fs::last_write_time(note, ec);
  if (ec) return std::nullopt;
  return t;
}

// ---- rollup lock view -----------------------------------------------------------

struct RollupLockView {
  std::string type_text, status_text;  // the entries as written
  std::optional<std::string> lock;
  std::vector<std::string> others;      // every other entry as written, in order
};

// Splits the frontmatter into the few entries the release replaces and the text of the rest, so
// that keys this code does not know survive a rewrite unchanged. It fails without `type` or
// `rollup_status`, which keeps other kinds of notes from being rewritten.
Result<RollupLockView> read_lock_view(std::string_view yaml) {
  codec::yaml::ParseOptions options;
  // With a key given twice it would be unclear which lock counts, so such a note is refused and
  // left as it is.
  options.duplicates = codec::yaml::DuplicateKeys::Refuse;
  // Blank frontmatter is parsed as an empty mapping, so it ends in the missing-field error below
  // and not in a complaint about its type.
  const std::string text = unicode::trim_white_space(yaml).empty() ? std::string("{}") : std::string(yaml);
  auto map = QM_TRY(codec::yaml::parse(text, options));
  if (!map.is_mapping()) return fail("invalid type: expected a mapping");
  const auto texts = frontmatter::entry_texts(text, map);
  RollupLockView view;
  bool type = false, status = false;
  for (std::size_t i = 0; i < map.entries.size(); ++i) {
    const auto& e = map.entries[i];
    const std::string& key = e.key.text;
    if (key == "type") {
      type = true;
      view.type_text = texts[i];
    } else if (key == "rollup_status") {
      status = true;
    } else if (key == "lock") {
      // A lock written as null, or as something other than a scalar, counts as no lock.
      if (e.value.is_scalar() && codec::yaml::resolve(e.value) != codec::yaml::ScalarType::Null)
        view.lock = e.value.text;
    } else if (key != "lock_acquired_at") {
      // `lock_acquired_at` is left out on purpose of this list: it belongs to the lock, so the
      // rewritten note drops it along with the holder.
      view.others.push_back(texts[i]);
    }
  }
  if (!type) return fail("missing field `type`");
  if (!status) return fail("missing field `rollup_status`");
  return view;
}

// Joins the entries without adding separators, so each entry text has to bring its own line end.
// From "type: x", "lock: y" and "title: z" it makes type, rollup_status pending, lock null and
// title, in that order.
std::string released_yaml(const RollupLockView& view) {
  std::string yaml = view.type_text + "rollup_status: pending\nlock: null\n";
  for (const auto& other : view.others) yaml += other;
  return yaml;
}

}  // namespace

// Compares the moments and not the spelling, so the same instant written with another offset or
// more fraction digits does not count as an edit.
bool modification_dates_differ(std::string_view stored, std::string_view current) {
  if (stored == current) return false;
  auto a = rfc3339_instant(stored), b = rfc3339_instant(current);
  if (!a || !b) return true;
  const std::int64_t whole = a->first - b->first;
  // Two or more whole seconds apart means more than one second whatever the fractions say;
  // returning here also keeps the multiplication below within range.
  if (whole > 1 || whole < -1) return true;
  // Integer division cuts toward zero, so less than a second either way gives 0. For 10.9 s
  // against 11.1 s the sum is -1000000000 + 800000000 = -200000000, which gives 0: no difference.
  // For 10.1 s against 11.1 s it gives -1: they differ.
  return (whole * 1'000'000'000 + (a->second - b->second)) / 1'000'000'000 != 0;
}

fs::path voice_memo_recordings_dir() {
  auto home = user_dirs::home_dir();
  if (!home) return {};
  return fs::path(*home) / "Library/Group Containers/group.com.apple.VoiceMemos.shared/Recordings";
}

Status reset_stuck_statuses(const fs::path& note, ReconcileStats& stats, EventEmitter& events,
                            const std::optional<fs::path>& recordings, const PhotoModificationDate* photos,
                            bool full_sweep, NoteModifiedCache& cache) {
  // Taken before the text is read: if another writer saves in between, the cache holds the older
  // time and the next sweep reads the note again.
  const auto mtime = modified_at(note);
  // A changed recording or photo leaves the note's own modification time alone, so an unlocked
  // note found in order has its source compared again only by a full sweep or after the note
  // itself changes.
  if (!full_sweep && mtime) {
    auto it = cache.find(note.string());
    if (it != cache.end() && it->second == *mtime) {
      ++stats.skipped_unchanged;
      return {};
    }
  }
  auto text = file_text::read_all(note);
  if (!text) return fail(Error(fmt::format("Failed to read {}", note.string()), text.error()));
  const AssetFrontmatter fm = QM_TRY(frontmatter::parse_asset_note(*text));

  Findings found;
  // Only finished notes with a stored hash are compared; one still in work has no settled result
  // to invalidate.
  if (recordings && fm.status == AssetStatus::Done && fm.source_file_xxhash && fm.source_file) {
    // A note without a voice source is taken as an Apple voice memo, whose file name is relative
    // to the recordings folder; for other sources the stored path is used as it stands.
    const bool in_library = !fm.voice_source || *fm.voice_source == VoiceSource::AppleVoiceMemos;
    const fs::path source = in_library ? *recordings / *fm.source_file : fs::path(*fm.source_file);
    std::error_code ec;
    if (fs::exists(source, ec))
      if (auto hash = xxhash::file_hex(source); hash && *hash != *fm.source_file_xxhash) {
        found.stored_hash = fm.source_file_xxhash;
        found.new_hash = *hash;
      }
  }
  // The pointer is null for voice folders and the function behind it may be empty, so both are
  // tested before the call.
  if (photos && *photos && fm.status == AssetStatus::Done && fm.photo_modification_date && fm.photo_uuid) {
    auto current = (*photos)(*fm.photo_uuid);
    if (!current) {
      logger()->debug("Failed to get status for photo {} during reconciliation: {}", *fm.photo_uuid,
                      current.error().message());
    } else if (*current && **current != *fm.photo_modification_date) {
      // Any difference in the text is noted, but only one of a second or more sets photo_edited.
      // The smaller ones lead to a new date in the note and no new caption.
      found.stored_mod = fm.photo_modification_date;
      found.current_mod = **current;
      found.photo_edited = modification_dates_differ(*fm.photo_modification_date, **current);
    }
  }
  // Keeps the lock's text, not just the fact, so the write can tell this lock from one taken
  // since.
  if (fm.lock && note_lock::is_lock_stale(fm)) found.stale_lock = fm.lock;
  if (!found.any()) {
    remember(cache, note, mtime, fm.lock.has_value());
    return {};
  }

  // The changes go onto the note as it is when written: a change another
  // writer made since the first reading stays, and a finding it overtook is
  // dropped.
  Applied applied;
  AssetFrontmatter written;
  const bool rewritten = QM_TRY(note_edit::edit_asset_note(note, [&](AssetFrontmatter& now, std::string_view) -> Result<note_edit::Decision> {
    // Starts from nothing each time the callback runs, so no flag can remain from an earlier
    // reading of the note.
    applied = {};
    // The hash must still equal the one first read: if a worker has transcribed the new recording
    // meanwhile, its result stays.
    if (found.new_hash && now.status == AssetStatus::Done && now.source_file_xxhash == found.stored_hash) {
      applied.source = true;
      now.status = AssetStatus::Pending;
      now.audio_status = AudioStatus::Pending;
      now.transcription.reset();
      now.transcription_error.reset();
      now.transcribed_at.reset();
      // Without a stored hash the note is passed over by the source check until a new one has been
      // written.
      now.source_file_xxhash.reset();
    }
    if (found.current_mod && now.status == AssetStatus::Done && now.photo_modification_date == found.stored_mod) {
      applied.photo = true;
      if (found.photo_edited) {
        now.status = AssetStatus::Pending;
        now.visual_status = VisualStatus::Pending;
        now.caption.reset();
        now.caption_error.reset();
        now.captioned_at.reset();
        now.photo_modification_date.reset();
        now.source_file_xxhash.reset();
      } else {
        // Takes over the library's spelling of the date, so the next comparison finds equal texts
        // and does not rewrite the note again.
        now.photo_modification_date = found.current_mod;
      }
    }
    // Runs after the requeue steps, so the overall status is worked out from the partial statuses
    // they have just set. A lock with another text belongs to a new holder and is left alone.
    if (found.stale_lock && now.lock == found.stale_lock) release_lock(now, applied);
    written = now;
    // Keep means that every finding was overtaken; the note is then not written and no event goes
    // out.
    return applied.source || applied.photo || applied.lock ? note_edit::Decision::Write : note_edit::Decision::Keep;
  }));

  if (applied.source) {
    logger()->info("Source file changed for {}: stored={}, current={} - re-queuing for transcription", note.string(),
                   *found.stored_hash, *found.new_hash);
    ++stats.source_changed;
  }
  // A date that was only respelled is neither logged nor counted, though the rewrite below still
  // sends the event.
  if (applied.photo && found.photo_edited) {
    logger()->info("Photo/video edited for {}: stored_mod={}, current_mod={} - re-queuing for captioning",
                   note.string(), *found.stored_mod, *found.current_mod);
    ++stats.photo_hash_changed;
  }
  if (applied.lock) {
    ++stats.stale_found;
    logger()->warn("Found stale lock on {}: {} (resetting to pending)", note.string(), *applied.lock_text);
    if (applied.visual_reset) logger()->info("Resetting visual_status from Processing to Pending");
    if (applied.audio_reset) logger()->info("Resetting audio_status from Processing to Pending");
    ++stats.reset;
    logger()->info("Reset stale lock on {}", note.string());
  }
  if (rewritten) {
    events.emit("asset-status-updated", nlohmann::json{{"file_path", unicode::path_to_utf8_lossy(note)},
                                                       {"status", status_name(written.status)},
                                                       {"audio_status", name_or_null(written.audio_status)},
                                                       {"visual_status", name_or_null(written.visual_status)}});
    remember(cache, note, modified_at(note), written.lock.has_value());
  } else {
    cache.erase(note.string());  // overtaken by another writer: look again next sweep
  }
  return {};
}

// Checks every note it reaches through reset_stuck_statuses. A failing note costs only itself,
// while an error in listing a folder or reading an entry's type travels up through the recursion
// and ends the sweep.
Status reconcile_folder(const fs::path& folder, ReconcileStats& stats, EventEmitter& events,
                        const std::optional<fs::path>& recordings, const PhotoModificationDate* photos,
                        bool full_sweep, NoteModifiedCache& cache) {
  std::error_code ec;
  if (!fs::exists(folder, ec)) return {};
  // Links are never followed (a link is not a folder here), so no loop can
  // recurse; notes lie one to three folders below the voice or photo folder.
  std::function<Status(const fs::path&, int)> walk = [&](const fs::path& dir, int level) -> Status {
    std::error_code err;
    fs::directory_iterator it(dir, err), end;
    if (err) return fail(Error(fmt::format("Failed to list {}", dir.string()), err));
    for (; it != end; it.increment(err)) {
      if (err) return fail(Error(fmt::format("Failed to list {}", dir.string()), err));
      const fs::path path = it->path();
      const auto type = it->symlink_status(err).type();
      if (err) return fail(Error(fmt::format("Failed to read the type of {}", path.string()), err));
      const std::string name = path.filename().string();
      const bool note = type == fs::file_type::regular && path.extension() == ".md" && unicode::is_valid_utf8(name);
      // The given folder is level 1, so notes lying directly in it are ignored. For
      // voice/a/b/n.md, a is level 2 and b level 3, where the note is examined; folders below
      // level 4 are not entered.
      if (level >= 2 && note) {
        ++stats.checked;
        if (auto done = reset_stuck_statuses(path, stats, events, recordings, photos, full_sweep, cache); !done)
          logger()->warn("Failed to reconcile asset {}: {}", path.string(), done.error().display());
      } else if (type == fs::file_type::directory && level < 4) {
        QM_TRY(walk(path, level + 1));
      }
    }
    return {};
  };
  return walk(folder, 1);
}

bool rollup_lock_is_stale(std::string_view lock, std::int64_t max_age_seconds) {
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  return rollup_frontmatter::is_lock_stale(lock, now, max_age_seconds);
}

// Unreadable or unparsable notes are logged and passed over, but a failed write ends the whole
// sweep through QM_TRY.
Status repair_rollup_lock(const fs::path& folder, ReconcileStats& stats, EventEmitter& events) {
  std::error_code ec;
  if (!fs::exists(folder, ec)) return {};
  std::vector<fs::path> notes;
  std::vector<vault_walk::Skipped> skipped;
  vault_walk::collect_md_files(folder, folder, notes, skipped);
  for (const auto& s : skipped) logger()->warn("Failed to read rollup {}: {}", s.path.string(), s.reason);
  for (const auto& note : notes) {
    ++stats.checked;
    auto text = file_text::read_all(note);
    if (!text) {
      logger()->warn("Failed to read rollup {}: {}", note.string(), text.error().message());
      continue;
    }
    auto block = frontmatter::find_block(*text);
    if (!block) continue;
    auto view = read_lock_view(block->yaml);
    if (!view) {
      logger()->warn("Failed to parse rollup frontmatter {}: {}", note.string(), view.error().display());
      continue;
    }
    // Tested on the first reading, so the note's lock is only taken for the few notes that need a
    // rewrite.
    if (!view->lock || !rollup_lock_is_stale(*view->lock, kRollupLockMaxAge)) continue;
    ++stats.stale_found;
    logger()->warn("Found stale lock on rollup {}: {} (resetting to pending)", note.string(), *view->lock);
    // Read again under the note's lock: the release goes onto the note as it
    // is now, and only while it still carries the lock found stale.
    auto held = note_edit::lock_note(note);
    auto again = file_text::read_all(note);
    if (!again) continue;
    auto now_block = frontmatter::find_block(*again);
    if (!now_block) continue;
    auto now_view = read_lock_view(now_block->yaml);
    // If the holder finished or another one claimed the note since the first reading, the lock
    // text differs and the note is left to them.
    if (!now_view || now_view->lock != view->lock) continue;
    // Built from the second reading, so entries and body saved by others in the meantime are
    // carried over.
    const std::string updated = fmt::format("---\n{}---\n{}", released_yaml(*now_view), now_block->body);
    QM_TRY(atomic_write::write_file_atomic(note, updated));
    ++stats.reset;
    logger()->info("Reset stale lock on rollup {}", note.string());
    events.emit("rollup-updated", unicode::path_to_utf8_lossy(note));
  }
  return {};
}

// The steps run in a fixed order: voice, photos, rollups, story photos. An error in one of them
// skips the rest of this sweep and discards its counters, but repairs already written stay.
Result<ReconcileStats> sweep(const SweepInputs& inputs, bool full_sweep, NoteModifiedCache& cache) {
  ReconcileStats stats;
  EventEmitter& events = *inputs.events;
  // Stays empty when the config cannot be loaded: voice notes then still have stale locks
  // released, but their recordings are not compared.
  std::optional<fs::path> recordings;
  if (auto config = config_service::load_config(); config)
    recordings = voice_memo_recordings_dir();
  else
    logger()->warn("Failed to load config for source hash checking: {}", config.error().message());

  std::error_code ec;
  const bool registry_exists = fs::exists(inputs.registry_dir, ec);
  std::vector<fs::path> voice;
  if (registry_exists) vault_walk::find_named_dirs(inputs.registry_dir, "voice", voice);
  for (const auto& folder : voice) QM_TRY(reconcile_folder(folder, stats, events, recordings, nullptr, full_sweep, cache));

  // Asked anew at each sweep, so a permission granted or withdrawn while the worker runs takes
  // effect at the next one. Without it, stale locks on photo notes wait too.
  if (!inputs.photos_granted || !inputs.photos_granted()) {
    logger()->debug("Skipping photo reconciliation: Photos permission not granted");
  } else {
    std::vector<fs::path> photos;
    if (registry_exists) vault_walk::find_named_dirs(inputs.registry_dir, "photos", photos);
    for (const auto& folder : photos)
      QM_TRY(reconcile_folder(folder, stats, events, std::nullopt, &inputs.photo_modification_date, full_sweep, cache));
  }

  // Without a config the notes folder is unknown, so the sweep ends here as a success with the
  // counts so far.
  auto config = config_service::load_config();
  if (!config) return stats;
  const fs::path notes = app_config::notes_dir(*config);
  for (const char* sub : {"life/days", "life/weeks", "life/months", "life/years"})
    QM_TRY(repair_rollup_lock(notes / sub, stats, events));

  // Needs a full sweep, an index slot and a vault of the Quillmere edition; while the slot holds
  // no index yet, the swap counts as 0.
  if (full_sweep && inputs.registry && !config->quillmere_path.empty() &&
      vault_edition::edition_of(config->quillmere_path) == vault_edition::Edition::Quillmere)
    stats.story_photos_swapped += inputs.registry->with_reader([&](const registry::ReadOnlyIndex* index) {
      return index ? story_photo_swap::sweep_story_notes(config->quillmere_path, notes, *index).size()
                   : std::size_t{0};
    });
  return stats;
}

void run(worker_types::WorkerInputs inputs, std::stop_token stop) {
  logger()->info("Starting reconciler...");
  if (!inputs.events) {
    logger()->error("reconciler: started without the event channel");
    return;
  }
  // Holds a plain pointer to the event channel, which stays valid because `inputs` keeps its
  // shared pointer until run returns.
  SweepInputs sweep_inputs{inputs.registry_dir, inputs.events.get(), inputs.photos_access_granted,
                           photo_library::photo_modification_date, inputs.registry};
  NoteModifiedCache cache;
  std::uint64_t ticks = 0;
  periodic::Worker worker(
      {"reconciler", worker_types::period_or_override(std::chrono::seconds(300)), periodic::MissedTick::Burst},
      stop, [&](std::stop_token) {
        // Ticks 0, 12, 24 and so on are full sweeps, so the first one after a start reads every
        // note it reaches while the cache is still empty.
        const bool full = ticks % kFullSweepEvery == 0;
        // Advanced before the sweep, so a full sweep that fails is not repeated on the next tick
        // but comes round twelve ticks later.
        ++ticks;
        logger()->debug("Reconciler: Starting reconciliation sweep (full_sweep={})...", full);
        auto stats = sweep(sweep_inputs, full, cache);
        if (!stats) {
          logger()->error("Reconciliation failed: {}", stats.error().message());
          return;
        }
        const auto& s = *stats;
        // Stale locks need no test here, since a note is counted as checked before its lock is
        // looked at; a story photo swap can happen without any checked note.
        if (s.checked == 0 && s.source_changed == 0 && s.photo_hash_changed == 0 && s.story_photos_swapped == 0) return;
        logger()->info(
            "Reconciliation complete: checked={} ({} skipped unchanged, {} read), full_sweep={}, stale_found={}, "
            "reset={}, source_changed={}, photo_hash_changed={}, deleted_marked={}, story_photos_swapped={}, "
            "fetch_retried={}",
            s.checked, s.skipped_unchanged, s.checked > s.skipped_unchanged ? s.checked - s.skipped_unchanged : 0, full,
            s.stale_found, s.reset, s.source_changed, s.photo_hash_changed, s.deleted_marked, s.story_photos_swapped,
            s.fetch_retried);
      });
  // Blocks until the stop is requested: the callback refers to the cache, the tick count and the
  // inputs on this stack, so run must not return while sweeps can still start.
  periodic::wait_for_stop(stop);
}

}  // namespace qm::reconciler
