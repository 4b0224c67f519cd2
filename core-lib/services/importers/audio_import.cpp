#include "services/importers/audio_import.hpp"

#include <chrono>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/debug_text.hpp"
#include "base/log.hpp"
#include "base/unicode.hpp"
#include "base/utc_time.hpp"
#include "services/importers/importers.hpp"
#include "services/media/transcription_workflow.hpp"
#include "utils/ffmpeg.hpp"
#include "utils/file_copy.hpp"
#include "utils/config_service.hpp"
#include "utils/file_text.hpp"
#include "utils/frontmatter.hpp"
#include "utils/media_claims.hpp"
#include "utils/path_guard.hpp"
#include "utils/xxhash.hpp"

namespace qm::audio_import {
namespace fs = std::filesystem;

namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("audio_import");
  return l;
}

std::string text_of(const fs::path& path) {
  return unicode::path_to_utf8_lossy(path);
}

/// The source's extension, ASCII letters lower-cased; "m4a" without one.
std::string copy_extension(const fs::path& source) {
  std::string ext = source.extension().string();
  if (ext.size() < 2 || !unicode::is_valid_utf8(ext)) return "m4a";
  return ascii::to_lower(std::string_view(ext).substr(1));
}

/// The source's last modification, or now when it cannot be read.
UtcTime capture_time(const fs::path& source) {
  std::error_code ec;
  auto modified = fs::last_write_time(source, ec);
  if (ec) return std::chrono::system_clock::now();
  return std::chrono::time_point_cast<UtcTime::duration>(std::chrono::file_clock::to_sys(modified));
}

/// The content hash a note records for its source, if it can be read.
std::optional<std::string> note_source_hash(const fs::path& note) {
  auto text = file_text::read_all(note);
  if (!text) return std::nullopt;
  auto fm = frontmatter::parse_asset_frontmatter(*text);
  if (!fm) return std::nullopt;
  return fm->source_file_xxhash;
}

/// Where an import goes: the copy in the Media folder and the note.
struct ImportNames {
  std::string stem;
  fs::path copy;
  fs::path note;
};

/// What lies at a pair of names already.
enum class NamesVerdict { Free, SameImport, Taken };

NamesVerdict verdict(const ImportNames& names, const std::string& hash) {
  if (transcription_workflow::something_at(names.note))
    return note_source_hash(names.note) == hash ? NamesVerdict::SameImport : NamesVerdict::Taken;
  if (transcription_workflow::something_at(names.copy)) {
    auto copy_hash = xxhash::file_hex(names.copy);
    return copy_hash && *copy_hash == hash ? NamesVerdict::Free : NamesVerdict::Taken;
  }
  return NamesVerdict::Free;
}

/// Copies through a hidden temporary file in the Media folder, so that the
/// copy's name never shows a partial file.
Status copy_into_media(const fs::path& source, const fs::path& copy) {
  auto partial = copy.parent_path() / ("." + copy.filename().string() + ".part");
  std::error_code ec;
  auto copied = file_copy::copy_contents(source, partial);
  if (copied)
    fs::rename(partial, copy, ec);
  else
    ec = copied.error().cause().value_or(std::make_error_code(std::errc::io_error));
  if (ec) {
    std::error_code ignored;
    fs::remove(partial, ignored);
    return fail(
        Error(fmt::format("Failed to copy {} into {}", text_of(source), text_of(copy)), ec));
  }
  return {};
}

}  // namespace

Status check_importable(const fs::path& source) {
  if (importers::in_daemon_own_folders(source))
    return fail("{} lies in the daemon's own folders", text_of(source));
  auto audio = ffmpeg::has_audio_stream(source);
  if (!audio) return fail("Could not read {}: ffmpeg is not available", text_of(source));
  if (!*audio) return fail("Not an audio or video file with sound: {}", text_of(source));
  return {};
}

Result<ImportOutcome> import_external_audio(const std::string& path,
                                            const std::optional<std::string>& language,
                                            const RegistryIndex* index) {
  // The system would read the path only up to the NUL, another file than
  // the one named.
  if (path_guard::holds_nul(path))
    return fail("Audio file path holds a NUL character: {}", debug_text::quoted(path));
  std::error_code ec;
  auto source = fs::canonical(fs::path(path), ec);
  if (ec) return fail(Error(fmt::format("Audio file not found: {}", path), ec));
  if (!fs::is_regular_file(source, ec)) return fail("Not a regular file: {}", text_of(source));
  QM_TRY(check_importable(source));
  auto config = QM_TRY_CTX(config_service::load_config(), "Failed to load config");
  if (config.quillmere_path.empty()) return fail("No vault folder is configured");
  const fs::path media = fs::path(config.quillmere_path) / "Media";
  auto hash =
      QM_TRY_CTX(xxhash::file_hex(source), "Failed to hash source file {}", text_of(source));

  if (auto existing = transcription_workflow::find_note_for_source(source, hash, media, index))
    return ImportOutcome{*existing, true};

  const UtcTime captured_at = capture_time(source);
  const UtcTime created_at = std::chrono::system_clock::now();
  fs::create_directories(media, ec);
  if (ec) return fail(Error(fmt::format("Failed to create Media folder {}", text_of(media)), ec));

  // Two sources modified in the same second whose hashes begin alike would
  // share a name: the second one takes the whole hash instead, and the same
  // file imported again (with the index closed) finds its first note.
  const std::string stamp = utc_time::compact_stamp(captured_at);
  const std::string ext = copy_extension(source);
  std::optional<ImportNames> names;
  for (const std::string& hash_part : {hash.substr(0, 8), hash}) {
    ImportNames candidate;
    candidate.stem = fmt::format("import-{}-{}", stamp, hash_part);
    candidate.copy = media / (candidate.stem + "." + ext);
    candidate.note = transcription_workflow::pending_voice_note_path(
        config, utc_time::rfc3339(captured_at, utc_time::Suffix::PlusZero), candidate.stem);
    auto found = verdict(candidate, hash);
    if (found == NamesVerdict::SameImport) return ImportOutcome{candidate.note, true};
    if (found == NamesVerdict::Free) {
      names = std::move(candidate);
      break;
    }
  }
  if (!names)
    return fail("Failed to copy {} into {}: another file holds its name", text_of(source),
                text_of(media));

  // Claimed before the copy takes its name: the media watcher leaves it to
  // this import's note.
  media_claims::Claim claim(names->copy);
  QM_TRY(copy_into_media(source, names->copy));
  logger()->info("Imported external audio: {} -> {}", text_of(source), text_of(names->copy));

  transcription_workflow::PendingVoiceAsset asset;
  asset.audio_path = names->copy;
  asset.note_name = names->stem;
  asset.source_hash = hash;
  asset.language = language;
  if (auto name = source.filename().string(); unicode::is_valid_utf8(name))
    asset.original_filename = name;
  asset.captured_at = captured_at;
  asset.created_at = created_at;
  asset.voice_source = VoiceSource::CliImported;
  asset.index = index;
  auto note = QM_TRY(transcription_workflow::create_pending_voice_asset(asset));
  claim.keep();
  return ImportOutcome{std::move(note), false};
}

}  // namespace qm::audio_import
