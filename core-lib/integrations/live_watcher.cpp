/*
 * Follows a Voice Memos recording through its capture folder and cuts new stretches of it into WAV
 * files. A round goes from find_active_recording through snapshot_active_recording,
 * snapshot_duration and has_new_chunk_available to extract_new_chunk, with the caller passing each
 * result on. The LiveWatcher carries the state between rounds: last_offset marks how far the audio
 * has been taken, and work_dir holds the snapshots and chunks. That folder is made on first use
 * and removed by reset or remove_work_dir, after which paths handed out earlier no longer lead to
 * a file.
 */
#include "integrations/live_watcher.hpp"

#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>

#include "base/ascii.hpp"
#include "base/log.hpp"
#include "base/unicode.hpp"
#include "utils/ffmpeg.hpp"
#include "utils/process.hpp"

namespace qm::live_watcher {
namespace fs = std::filesystem;

namespace {

const std::shared_ptr<spdlog::logger>& logger() {
  static const auto instance = log::get("live_watcher");
  return instance;
}

constexpr std::string_view kGroupRecordings =
    "/Library/Group Containers/group.com.apple.VoiceMemos.shared/Recordings";

std::string home() {
  const char* value = std::getenv("HOME");
  return value ? value : "";
}

std::int64_t unix_millis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

/// A fresh name in the watch's private folder, made on first use.
Result<fs::path> work_file(LiveWatcher& watcher, std::string_view kind, std::string_view ext) {
  if (watcher.work_dir.empty()) {
    std::error_code ec;
    // mkdtemp replaces the six X in place and makes the folder accessible to this user only.
    std::string pattern = (fs::temp_directory_path(ec) / "qm-live-watch-XXXXXX").string();
    if (ec || ::mkdtemp(pattern.data()) == nullptr)
      return fail(Error::from_errno("Failed to create a private folder for the live watch", errno));
    watcher.work_dir = pattern;
  }
  // The counter is shared by the whole process, so two files asked for in the same millisecond
  // still get different names.
  static std::atomic<std::uint64_t> serial{0};
  return watcher.work_dir / fmt::format("vm_{}_{}_{}_{}.{}", kind, ::getpid(), unix_millis(),
                                        serial.fetch_add(1), ext);
}

}  // namespace

fs::path default_capture_dir() {
  return fs::path(home() + std::string(kGroupRecordings) + "/Capture");
}

LiveWatcher make_watcher() {
  LiveWatcher watcher;
  watcher.capture_dir = default_capture_dir();
  return watcher;
}

void remove_work_dir(LiveWatcher& watcher) {
  if (watcher.work_dir.empty()) return;
  std::error_code ec;
  fs::remove_all(watcher.work_dir, ec);
  // Cleared so that the next work_file call makes a new folder instead of using the removed one.
  watcher.work_dir.clear();
}

// Starts a new session: progress, text and files go, while the capture folder, ffmpeg path and
// chunk lengths stay. It also withdraws a stop request not yet acted on.
void reset(LiveWatcher& watcher) {
  watcher.last_offset = 0.0;
  watcher.accumulated_text.clear();
  watcher.current_recording.reset();
  watcher.stop_requested->store(false);
  remove_work_dir(watcher);
}

void append_text(LiveWatcher& watcher, std::string_view text) {
  if (text.empty()) return;
  if (!watcher.accumulated_text.empty()) watcher.accumulated_text += ' ';
  watcher.accumulated_text += unicode::trim_white_space(text);
}

bool capture_accessible(const fs::path& capture_dir) {
  std::error_code ec;
  (void)fs::status(capture_dir, ec);
  if (ec) return false;
  // status can succeed on a folder whose contents may not be read, so opening it is the real test.
  fs::directory_iterator it(capture_dir, ec);
  return !ec;
}

bool is_audio_extension(std::string_view extension) {
  while (extension.starts_with('.'))
    extension.remove_prefix(1);
  const std::string ext = ascii::to_lower(extension);
  for (std::string_view known : {"m4a", "qta", "wav", "mp3", "ogg", "webm"})
    if (ext == known) return true;
  return false;
}

bool is_audio_file(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec) || fs::file_size(path, ec) == 0 || ec) return false;
  // MP4-family files, M4A among them, carry "ftyp" in bytes 4 to 7 after a four-byte length, so
  // they are recognised under any name. Other files, and those shorter than 12 bytes, are judged
  // by extension.
  std::array<char, 12> head{};
  std::ifstream in(path, std::ios::binary);
  if (in.read(head.data(), head.size()) && std::string_view(head.data() + 4, 4) == "ftyp")
    return true;
  return is_audio_extension(path.extension().string());
}

// Looks one level down, at files inside the subfolders of the capture folder, and takes the first
// audio file in directory order, which need not be the newest. A subfolder that cannot be opened
// is passed over.
std::optional<fs::path> find_active_recording(LiveWatcher& watcher) {
  const fs::path& capture_dir = watcher.capture_dir;
  std::error_code ec;
  (void)fs::status(capture_dir, ec);
  if (ec || !fs::exists(capture_dir)) {
    logger()->debug("Voice Memos Capture directory does not exist: {}", capture_dir.string());
    return std::nullopt;
  }
  fs::directory_iterator it(capture_dir, ec), end;
  if (ec) {
    logger()->error("Failed to read Capture directory: {}", ec.message());
    watcher.current_recording.reset();
    return std::nullopt;
  }
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_directory(type_ec)) continue;
    fs::directory_iterator inner(it->path(), type_ec);
    if (type_ec) {
      logger()->warn("Failed to read UUID folder {}: {}", it->path().string(), type_ec.message());
      continue;
    }
    for (; !type_ec && inner != end; inner.increment(type_ec))
      if (is_audio_file(inner->path())) {
        logger()->info("Found active recording: {}", inner->path().string());
        watcher.current_recording = inner->path();
        return inner->path();
      }
  }
  logger()->debug("No active recording found in Capture directory");
  watcher.current_recording.reset();
  return std::nullopt;
}

// The recording may still be growing, so duration and chunks are taken from a copy that stays
// fixed. The copy is named .m4a whatever the source was called.
Result<fs::path> snapshot_active_recording(LiveWatcher& watcher, const fs::path& source) {
  auto snapshot = work_file(watcher, "snapshot", "m4a");
  if (!snapshot) return fail("Failed to copy recording: {}", snapshot.error().display());
  std::error_code ec;
  const auto size = fs::file_size(source, ec);
  logger()->info("Copying active recording to snapshot: {} -> {} ({} bytes)", source.string(),
                 snapshot->string(), ec ? 0 : size);
  fs::copy_file(source, *snapshot, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    logger()->error("Failed to copy recording to snapshot: {}", ec.message());
    return fail("Failed to copy recording: {}", ec.message());
  }
  return *snapshot;
}

Result<double> snapshot_duration(const LiveWatcher& watcher, const fs::path& snapshot) {
  logger()->debug("Getting duration from snapshot: {}", snapshot.string());
  process::RunOptions options;
  options.time_limit = ffmpeg::kProbeLimit;
  // ffmpeg given an input and no output exits with an error after printing the input's details to
  // stderr, so the exit status is not checked and the report alone decides.
  auto run = process::run(ffmpeg_program(watcher), {"-i", snapshot.string()}, options);
  if (!run) {
    logger()->error("Failed to run ffmpeg for duration: {}", run.error().display());
    return fail("Failed to run ffmpeg: {}", run.error().display());
  }
  const std::string& report = run->stderr_text;
  if (auto length = ffmpeg::duration_in_report(report)) {
    logger()->info("Snapshot duration: {:.2f}s", *length);
    return *length;
  }
  logger()->warn("Could not parse duration from ffmpeg output. Full stderr: {}",
                 report.substr(0, 1000));
  return fail("Could not parse duration from ffmpeg output");
}

std::optional<double> estimate_duration_from_size(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec || size < 1000) return std::nullopt;
  // Takes 10,000 bytes as one second, so 250,000 bytes give 25 s.
  const double estimate = static_cast<double>(size) / 10000.0;
  logger()->debug("Size-based duration estimate: {} bytes -> {:.1f}s", size, estimate);
  return estimate;
}

bool has_new_chunk_available(const LiveWatcher& watcher, double duration) {
  const double available = duration - watcher.last_offset;
  logger()->debug(
      "has_new_chunk_available: duration={:.1f}s, last_offset={:.1f}s, available={:.1f}s, needed={:.1f}s",
      duration, watcher.last_offset, available, watcher.chunk_seconds);
  // Exactly chunk_seconds of new audio is enough: with last_offset 60 and chunk_seconds 30, a
  // duration of 90 passes and 89.9 does not.
  return !std::isnan(available) && available >= watcher.chunk_seconds;
}

Result<LiveChunk> extract_new_chunk(LiveWatcher& watcher, const fs::path& snapshot, double duration) {
  const double available = duration - watcher.last_offset;
  if (watcher.chunk_seconds > available || std::isnan(available))
    return fail("Not enough audio: {:.1f}s available, need {:.1f}s", available,
                watcher.chunk_seconds);
  // With last_offset 60, an overlap of 2 and chunks of 30, the cut starts at 58 and runs 32 s, to
  // 90. At the beginning of a recording the start is held at 0, as nothing earlier exists to
  // repeat.
  const double start = std::max(watcher.last_offset - watcher.overlap_seconds, 0.0);
  auto path = QM_TRY(extract_chunk(watcher, snapshot, start,
                                   watcher.chunk_seconds + watcher.overlap_seconds));
  // The chunk must take the old offset before it moves. A failed extraction has already returned,
  // so last_offset stays and the same stretch can be tried again.
  LiveChunk chunk{std::move(path), watcher.last_offset, duration};
  watcher.last_offset = duration;
  return chunk;
}

Result<fs::path> extract_chunk(LiveWatcher& watcher, const fs::path& source, double start,
                               double length) {
  auto output = work_file(watcher, "chunk", "wav");
  if (!output) return fail("Failed to run ffmpeg: {}", output.error().display());
  process::RunOptions options;
  options.time_limit = ffmpeg::kProbeLimit;
  options.output_cap = 64 * 1024;
  // -ss and -t stand before -i, so they apply to the input: ffmpeg seeks to start and reads length
  // seconds. The result is 16 kHz mono, and -y keeps ffmpeg from asking about an existing file.
  auto run = process::run(ffmpeg_program(watcher),
                          {"-y", "-ss", fmt::format("{}", start), "-t", fmt::format("{}", length),
                           "-i", source.string(), "-ar", "16000", "-ac", "1", "-f", "wav",
                           output->string()},
                          options);
  if (!run) return fail("Failed to run ffmpeg: {}", run.error().display());
  if (!run->status.success()) return fail("ffmpeg extraction failed");
  return *output;
}

std::string ffmpeg_program(const LiveWatcher& watcher) {
  std::error_code ec;
  // A configured path that does not exist is passed over for the bare program name.
  if (watcher.ffmpeg_path && (void(fs::status(*watcher.ffmpeg_path, ec)), !ec) &&
      fs::exists(*watcher.ffmpeg_path, ec))
    return watcher.ffmpeg_path->string();
  return "ffmpeg";
}

fs::path recordings_dir(const LiveWatcher& watcher) {
  // The parent of "/" is "/" itself, so the root is tested apart; it and a path without a parent
  // fall back to the folder under home.
  if (watcher.capture_dir.has_parent_path() && watcher.capture_dir != watcher.capture_dir.root_path())
    return watcher.capture_dir.parent_path();
  return fs::path(home() + std::string(kGroupRecordings));
}

std::optional<std::pair<std::string, fs::path>> find_recent_recording(const LiveWatcher& watcher,
                                                                      std::uint64_t max_age_secs) {
  const fs::path dir = recordings_dir(watcher);
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  if (ec) return std::nullopt;
  const auto now = fs::file_time_type::clock::now();
  std::optional<std::pair<fs::file_time_type, fs::path>> kept;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path path = it->path();
    if (!is_audio_file(path)) continue;
    std::error_code time_ec;
    const auto modified = fs::last_write_time(path, time_ec);
    // Times in the future are dropped before the age is cast to unsigned, where a negative age
    // would become a huge one.
    if (time_ec || modified > now) continue;
    // Ages are cut to whole seconds, so 60.9 s still passes a limit of 60. Of files with equal
    // times the first one met is kept.
    const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - modified).count();
    if (static_cast<std::uint64_t>(age) > max_age_secs) continue;
    if (!kept || modified > kept->first) kept.emplace(modified, path);
  }
  if (!kept) return std::nullopt;
  return std::pair{unicode::path_to_utf8_lossy(kept->second.filename()), kept->second};
}

}  // namespace qm::live_watcher
