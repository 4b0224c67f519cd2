/*
 * Follows a recording while it is still being made and turns it into live text, then into a note.
 * start_watch claims the slot, resets the shared watcher, readies the engine and spawns the loop;
 * each pass of the loop snapshots the growing file, cuts off the new audio, transcribes it and
 * emits events. The slot carries the state between them: the watcher under one mutex, is_watching
 * as the claim, and loop_running under a second mutex until the ending is over. A start waits for
 * loop_running to clear before it resets the watcher.
 */
#include "daemon/voice_memos_watch.hpp"

#include <condition_variable>

#include "base/log.hpp"
#include "base/unicode.hpp"
#include "daemon/transcription_tasks.hpp"
#include "integrations/speech_engine_transcribe.hpp"
#include "services/media/live_voice_note.hpp"
#include "utils/config_service.hpp"
#include "utils/ffmpeg.hpp"
#include "utils/task_pool.hpp"

namespace qm::voice_memos_watch {
namespace fs = std::filesystem;
using live_watcher::LiveWatcher;

namespace {

const std::shared_ptr<spdlog::logger>& logger() {
  static const auto instance = log::get("voice_memos_watch");
  return instance;
}

/// How long a start waits for a stopped loop to finish its ending.
constexpr std::chrono::seconds kEndingWait{30};

/// Runs `step` on the watcher under the watch's lock.
template <class F>
decltype(auto) with_watcher(LiveWatchSlot& slot, F&& step) {
  // The lock is held for the whole step, the cutting of a chunk included. The steps in this file
  // return values rather than references, so what they read can be used after the lock is gone.
  std::lock_guard held(slot.mutex);
  return std::forward<F>(step)(slot.watcher);
}

/// Sleeps for `length` unless the daemon shuts down first; false then.
bool pause(std::stop_token stop, std::chrono::milliseconds length) {
  std::mutex mutex;
  std::condition_variable_any never;
  std::unique_lock held(mutex);
  // Nobody notifies this condition variable and its predicate stays false, so wait_for answers
  // false after a timeout and after a stop alike. The check of the token tells the two apart.
  return !never.wait_for(held, stop, length, [] { return false; }) && !stop.stop_requested();
}

bool capture_enabled() {
  auto config = config_service::load_config();
  return config && app_config::effective_features(*config).capture_voice_memos;
}

/// Marks the slot's loop as ended and wakes a start that waits for it.
void end_loop(LiveWatchSlot& slot) {
  {
    // The flag changes under the mutex that a waiting start holds while it tests it; otherwise the
    // notification could fall between that test and the sleep and be lost.
    std::lock_guard held(slot.loop_mutex);
    slot.loop_running = false;
  }
  slot.loop_ended.notify_all();
}

nlohmann::json path_or_null(const std::optional<fs::path>& path) {
  if (!path) return nullptr;
  return unicode::path_to_utf8_lossy(*path);
}

/// The ending: the note from the finished recording when some text was heard.
std::optional<fs::path> file_recording(DaemonState& state, const std::string& text,
                                       std::stop_token stop) {
  LiveWatchSlot& slot = *state.live_watch;
  if (unicode::trim_white_space(text).empty()) return std::nullopt;
  logger()->info("Voice Memos live transcription has text ({} chars), creating pipeline asset...",
                 text.size());
  std::optional<std::pair<std::string, fs::path>> found;
  for (unsigned attempt = 1; attempt <= kFileWaitAttempts && !found; ++attempt) {
    // The pause comes before the look, so the ten attempts fall about 1 to 10 seconds after the
    // ending begins. A shutdown during a pause gives up without a note.
    if (!pause(stop, std::chrono::seconds(1))) return std::nullopt;
    found = with_watcher(slot, [](LiveWatcher& w) { return live_watcher::find_recent_recording(w, kRecentSecs); });
    if (found) logger()->info("Found recording on attempt {}: {}", attempt, found->second.string());
  }
  if (!found) {
    logger()->warn("Recording file did not appear in Recordings folder after 10s wait");
    return std::nullopt;
  }
  auto note = live_voice_note::file_live_recording(found->first, found->second, text,
                                                   *state.registry, *state.events);
  if (!note) {
    logger()->error("Failed to create pipeline asset from live: {}", note.error().display());
    return std::nullopt;
  }
  logger()->info("Created pipeline asset: {}", note->string());
  return *note;
}

/// One chunk through the speech engine; the chunk file is removed after.
void transcribe_chunk(DaemonState& state, speech_engine::Engine& engine,
                      const live_watcher::LiveChunk& chunk) {
  LiveWatchSlot& slot = *state.live_watch;
  logger()->info("Transcribing live chunk: {}", chunk.path.string());
  auto transcript = speech_engine_transcribe::transcribe_file(engine, chunk.path, {});
  std::error_code ec;
  // The chunk file is removed before the result is examined, so it goes after a failed
  // transcription too. The error code overload keeps a failed removal from throwing.
  fs::remove(chunk.path, ec);
  if (!transcript) {
    logger()->error("Live chunk transcription failed: {}",
                    speech_engine_transcribe::describe_outcome(transcript.error()));
    return;
  }
  // Appending and reading back happen under one lock, so the text and the offset in the event
  // belong to the same moment. The transcription itself ran without the lock.
  auto [text, offset] = with_watcher(slot, [&](LiveWatcher& w) {
    live_watcher::append_text(w, transcript->text);
    return std::pair{w.accumulated_text, w.last_offset};
  });
  state.events->emit("voice-memos-transcription",
                     {{"partial_text", std::string(unicode::trim_white_space(transcript->text))},
                      {"accumulated_text", text},
                      {"transcribed_seconds", offset},
                      {"current_duration", chunk.end_offset}});
}

/// One pass over the recording in progress.
void follow_recording(DaemonState& state, speech_engine::Engine& engine, const fs::path& active) {
  LiveWatchSlot& slot = *state.live_watch;
  auto snapshot = with_watcher(slot, [&](LiveWatcher& w) {
    auto made = live_watcher::snapshot_active_recording(w, active);
    if (!made) logger()->warn("Failed to snapshot active file: {}", made.error().display());
    return made ? std::optional(*made) : std::nullopt;
  });
  // Without a snapshot or a measured length the duration stays 0, and the event below still goes
  // out with the text so far.
  double duration = 0, transcribed = 0;
  std::optional<live_watcher::LiveChunk> chunk;
  with_watcher(slot, [&](LiveWatcher& w) {
    transcribed = w.last_offset;
    if (!snapshot) return;
    std::optional<double> measured;
    if (auto probed = live_watcher::snapshot_duration(w, *snapshot)) {
      measured = *probed;
    } else {
      logger()->warn("ffmpeg duration failed: {}; trying size estimate", probed.error().display());
      measured = live_watcher::estimate_duration_from_size(active);
    }
    if (!measured) return;
    duration = *measured;
    if (!live_watcher::has_new_chunk_available(w, duration)) return;
    if (auto cut = live_watcher::extract_new_chunk(w, *snapshot, duration))
      chunk = std::move(*cut);
    else
      logger()->warn("Failed to extract chunk from snapshot: {}", cut.error().display());
  });
  const std::string text = with_watcher(slot, [](LiveWatcher& w) { return w.accumulated_text; });
  // This event reports progress at once with an empty partial text; the text of a new chunk
  // follows in a second event when the engine is done.
  state.events->emit("voice-memos-transcription", {{"partial_text", ""},
                                                   {"accumulated_text", text},
                                                   {"transcribed_seconds", transcribed},
                                                   {"current_duration", duration}});
  if (chunk) transcribe_chunk(state, engine, *chunk);
  std::error_code ec;
  if (snapshot) fs::remove(*snapshot, ec);
}

}  // namespace

Status start_watch(const std::shared_ptr<DaemonState>& state) {
  LiveWatchSlot& slot = *state->live_watch;
  if (!capture_enabled()) return fail(std::string(kCaptureOff));
  // The exchange tests and claims in one step, so of two starts at the same moment just one goes
  // on. The failure paths below give the claim back, as later starts would otherwise be refused.
  if (slot.is_watching.exchange(true)) return fail(std::string(kAlreadyWatching));
  {
    // A stopped loop may still be in its ending (waiting for the finished
    // file, filing the note): the new watch begins once it is over.
    std::unique_lock held(slot.loop_mutex);
    if (!slot.loop_ended.wait_for(held, kEndingWait, [&] { return !slot.loop_running; })) {
      slot.is_watching.exchange(false);
      return fail(std::string(kAlreadyWatching));
    }
    slot.loop_running = true;
  }
  with_watcher(slot, [](LiveWatcher& w) {
    live_watcher::reset(w);
    if (auto ffmpeg = ffmpeg::find_ffmpeg()) {
      logger()->info("Voice Memos watcher: using ffmpeg at {}", *ffmpeg);
      w.ffmpeg_path = fs::path(*ffmpeg);
    } else {
      logger()->warn("Voice Memos watcher: bundled ffmpeg unavailable, will fall back to system");
    }
  });
  auto config = config_service::load_config();
  const AppConfig settings = config ? *config : app_config::default_app_config();
  auto engine = transcription_tasks::configured_engine(*state)->for_model(settings.whisper_model);
  auto ready = [&] {
    task_pool::BlockingSection blocked;
    return speech_engine::ensure_ready(*engine);
  }();
  if (!ready) {
    // No loop exists yet that could undo the claims, so both are undone here: is_watching first,
    // then loop_running, whose end is announced to a waiting start.
    slot.is_watching.exchange(false);
    end_loop(slot);
    return fail("Failed to initialize transcription service: {}", ready.error().display());
  }
  task_pool::spawn([state, engine](std::stop_token stop) {
    task_pool::BlockingSection blocked;
    live_transcription_loop(state, engine, stop);
  });
  return {};
}

void live_transcription_loop(const std::shared_ptr<DaemonState>& state,
                             const std::shared_ptr<speech_engine::Engine>& engine,
                             std::stop_token stop) {
  LiveWatchSlot& slot = *state->live_watch;
  unsigned misses = 0;
  while (true) {
    if (with_watcher(slot, [](LiveWatcher& w) { return w.stop_requested->load(); })) {
      logger()->info("Voice Memos watching stopped by request");
      break;
    }
    if (!slot.is_watching.load()) {
      logger()->info("Voice Memos watching cancelled via flag");
      break;
    }
    if (stop.stop_requested()) break;
    auto active = with_watcher(slot, [](LiveWatcher& w) { return live_watcher::find_active_recording(w); });
    state->events->emit("voice-memos-status",
                        {{"is_recording", active.has_value()}, {"file_path", path_or_null(active)}});
    if (!active) {
      // Five misses are tolerated and the sixth in a row ends the watch, logged as 2 * 6 = 12
      // seconds. A pass that finds a recording sets the count back to zero.
      if (++misses > kMissLimit) {
        logger()->info("No active Voice Memos recording detected for {}s, stopping watcher",
                       kPollInterval.count() * misses);
        break;
      }
    } else {
      misses = 0;
      // This runs to its end, transcription included, before the pause starts, so passes are
      // further apart than two seconds while a chunk is worked on.
      follow_recording(*state, *engine, *active);
    }
    if (!pause(stop, kPollInterval)) break;
  }

  slot.is_watching.exchange(false);
  const std::string text = with_watcher(slot, [](LiveWatcher& w) { return w.accumulated_text; });
  // After a shutdown `stop` has already fired, so the first pause in file_recording fails and no
  // note is filed; the clean-up and the closing event below still follow.
  auto note = file_recording(*state, text, stop);
  // The work directory goes before end_loop, because a waiting start resets this same watcher once
  // it is woken.
  with_watcher(slot, [](LiveWatcher& w) { live_watcher::remove_work_dir(w); });
  end_loop(slot);
  state->events->emit("voice-memos-watching-stopped", {{"text", text}, {"asset_path", path_or_null(note)}});
  logger()->info("Voice Memos watching task ended");
}

}  // namespace qm::voice_memos_watch
