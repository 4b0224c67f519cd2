/*
 * Turns an uploaded recording into an audio file with a pending note and queues it for
 * transcription. An upload is first spooled into the Media folder; file_recording then finds a
 * free name, moves the audio there, creates the note and calls queue_note. The order matters: the
 * note needs the audio's final path, and only a note that exists can be queued.
 */
#include "daemon/recording_intake.hpp"

#include <system_error>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/unicode.hpp"
#include "daemon/daemon_state.hpp"
#include "daemon/transcription_tasks.hpp"
#include "registry/slot.hpp"
#include "services/media/transcription_workflow.hpp"
#include "utils/config_service.hpp"
#include "utils/media_claims.hpp"

namespace qm::recording_intake {
namespace fs = std::filesystem;

namespace {

const std::shared_ptr<spdlog::logger>& logger() {
  static const auto instance = log::get("recording_intake");
  return instance;
}

std::string text_of(const fs::path& path) {
  return unicode::path_to_utf8_lossy(path);
}

/// Recordings of one second are told apart by a count after the stamp.
constexpr int kNamesPerSecond = 100;

}  // namespace

Result<fs::path> media_folder() {
  auto config = QM_TRY_CTX(config_service::load_config(), "Failed to load config");
  if (config.quillmere_path.empty()) return fail("No vault folder is configured");
  fs::path media = fs::path(config.quillmere_path) / "Media";
  std::error_code ec;
  fs::create_directories(media, ec);
  if (ec) return fail(Error(fmt::format("Failed to create Media folder {}", text_of(media)), ec));
  return media;
}

Result<std::shared_ptr<http::SpooledBody>> spool_in_media() {
  auto media = QM_TRY(media_folder());
  // Spooled in the same folder as the final file, because a rename cannot cross file systems.
  auto spool = http::SpooledBody::create(media);
  if (!spool)
    return fail(std::move(spool.error())
                    .context(fmt::format("Failed to save audio file {}", text_of(media / "memo-*"))));
  return std::move(*spool);
}

Result<Filed> file_recording(DaemonState& state, const Recording& recording) {
  auto config = QM_TRY_CTX(config_service::load_config(), "Failed to load config");
  const fs::path media = QM_TRY(media_folder());
  const utc_time::Instant now = utc_time::now();
  const utc_time::Instant captured_at = recording.captured_at.value_or(now);
  const std::string captured_text = utc_time::rfc3339(captured_at, utc_time::Suffix::PlusZero);
  // The name is stamped with the time of filing, while the note's path is worked out from the time
  // of capture; the two differ when the recording brings its own captured_at.
  const std::string stamp = utc_time::compact_stamp(now);

  Filed filed;
  std::string name;
  std::optional<media_claims::Claim> claim;
  // Tries the plain stamp, then "-2" up to "-100". The audio path stays empty until a move
  // succeeds, which is how the code below tells that no name was free.
  for (int n = 1; n <= kNamesPerSecond && filed.audio.empty(); ++n) {
    name = n == 1 ? fmt::format("memo-{}", stamp) : fmt::format("memo-{}-{}", stamp, n);
    fs::path audio = media / (name + "." + recording.extension);
    fs::path note = transcription_workflow::pending_voice_note_path(config, captured_text, name);
    // A note already at this path uses up the name too, since audio and note must share it.
    if (transcription_workflow::something_at(note)) continue;
    // The rename never replaces a file: a name taken meanwhile moves on.
    // Claimed first, so that the media watcher never sees it unclaimed.
    claim.emplace(audio);
    auto moved = recording.audio->move_to(audio);
    if (moved) {
      filed.audio = std::move(audio);
      filed.note = std::move(note);
      break;
    }
    // Only a taken name is worth another try. Other failures, such as a full disk, would meet the
    // next name as well and are returned at once.
    auto cause = moved.error().cause();
    if (cause && *cause == std::errc::file_exists) continue;
    return fail(std::move(moved.error())
                    .context(fmt::format("Failed to save audio file {}", text_of(audio))));
  }
  if (filed.audio.empty())
    return fail("Failed to save audio file {}: every name of this second is taken",
                text_of(media / fmt::format("memo-{}.{}", stamp, recording.extension)));
  logger()->info("Saved app-recorded audio: {} ({} bytes)", text_of(filed.audio),
                 recording.audio->size());

  transcription_workflow::PendingVoiceAsset asset;
  asset.audio_path = filed.audio;
  asset.note_name = name;
  asset.language = recording.language;
  asset.source_clip = recording.clip;
  asset.captured_at = captured_at;
  asset.created_at = now;
  asset.ephemeral = recording.ephemeral;
  asset.voice_source = VoiceSource::AppRecorded;
  // The index pointer is used only inside this callback. If creating the note fails, the function
  // returns here, before the claim is kept and before anything is queued.
  filed.note = QM_TRY(state.registry->with_index([&](const RegistryIndex* index) {
    asset.index = index;
    return transcription_workflow::create_pending_voice_asset(asset);
  }));
  claim->keep();
  logger()->info("Saved app-recorded voice memo markdown: {}", text_of(filed.note));
  queue_note(state, filed.note);
  return filed;
}

void queue_note(DaemonState& state, const fs::path& note) {
  state.scheduler_flag->exchange(true);
  auto config = config_service::load_config();
  // An unreadable config does not stop the queueing, because the recording is already filed; the
  // default speech model stands in.
  std::string model = config ? config->whisper_model : app_config::default_speech_model();
  if (transcription_tasks::enqueue_now(state, note, model, std::nullopt)) return;
  state.scan_signal->notify_one();
}

}  // namespace qm::recording_intake
