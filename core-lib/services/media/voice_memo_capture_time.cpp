/*
 * Finds when a voice memo was recorded by trying sources in a fixed order and returning the first
 * one that answers. For recordings of the Voice Memos library, the database row comes first, and a
 * date read from the file name is a later resort. Other recordings go straight to the container's
 * creation time and then the file's birth time. The database lookup turns its problems into an
 * empty answer, so the chain moves on instead of failing. The two weakest sources log a warning,
 * because their answer can differ between machines.
 */
#include "services/media/voice_memo_capture_time.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include "base/ascii.hpp"
#include "base/log.hpp"
#include "base/unicode.hpp"
#include "base/utc_time.hpp"
#include "registry/voice_memos_db.hpp"
#include "utils/dated_paths.hpp"
#include "utils/frontmatter.hpp"
#include "utils/media_time.hpp"
#include "utils/user_dirs.hpp"
#include "utils/vault_walk.hpp"

namespace qm::voice_memo_capture_time {
namespace fs = std::filesystem;

namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("voice_memo_capture_time");
  return l;
}

// Kept relative on purpose: joining an absolute path onto the home folder would discard the home
// folder.
constexpr std::string_view kVoiceMemosDb =
    "Library/Group Containers/group.com.apple.VoiceMemos.shared/Recordings/CloudRecordings.db";

/// The recorder's default names ("Recording 12") say nothing.
bool default_recording_name(std::string_view title) {
  constexpr std::string_view kPrefix = "Recording ";
  // The bare prefix is not a default name, since a number has to follow it. "Recording 12" leaves
  // "12" and matches, while "Recording 12b" does not and survives as a title.
  if (!title.starts_with(kPrefix) || title.size() == kPrefix.size()) return false;
  for (char c : title.substr(kPrefix.size()))
    if (c < '0' || c > '9') return false;
  return true;
}

/// The file's birth time, when the file system records one.
std::optional<UtcTime> birth_time(const fs::path& file) {
  struct statx stx {};
  // The call can succeed on a file system that keeps no birth time, so the returned mask decides.
  // Without that test, a zeroed field would pass for a recording made in 1970.
  if (::statx(AT_FDCWD, file.c_str(), 0, STATX_BTIME, &stx) != 0 || !(stx.stx_mask & STATX_BTIME))
    return std::nullopt;
  return UtcTime{std::chrono::seconds(stx.stx_btime.tv_sec) +
                 std::chrono::nanoseconds(stx.stx_btime.tv_nsec)};
}

}  // namespace

std::optional<VoiceMemoDbRecord> voice_memo_db_lookup(std::string_view file_name) {
  auto home = user_dirs::home_dir();
  if (!home) return std::nullopt;
  fs::path db_path = fs::path(*home) / kVoiceMemosDb;
  struct stat st {};
  if (::stat(db_path.c_str(), &st) != 0) {
    logger()->debug("Voice Memos database not found at {}", db_path.string());
    return std::nullopt;
  }
  auto found = voice_memos_db::recording(db_path, file_name);
  if (!found) {
    if (found.error().failure == voice_memos_db::LookupFailure::CannotOpen)
      logger()->debug("Voice Memos DB open failed ({}): {}", db_path.string(), found.error().message);
    else
      logger()->debug("Voice Memos DB query failed for {}: {}", file_name, found.error().message);
    return std::nullopt;
  }
  // The answer has two layers: the outer one carries open and query errors, the inner one says
  // whether a row exists.
  if (!*found) {
    logger()->debug("No CloudRecordings row for: {}", file_name);
    return std::nullopt;
  }
  const auto& [label, title] = **found;
  VoiceMemoDbRecord out;
  // The label is only tested by parsing and then kept in its stored form. One that does not parse
  // costs the record its time but not its title.
  if (label && dated_paths::parse_capture_time(*label))
    out.captured_at = *label;
  else if (label && !label->empty())
    logger()->warn("Voice Memos DB returned non-RFC3339 timestamp for {}: {}", file_name, *label);
  if (title) {
    std::string_view trimmed = ascii::trim(*title);
    if (!trimmed.empty() && !default_recording_name(trimmed)) out.title = std::string(trimmed);
  }
  return out;
}

Result<std::string> voice_memo_captured_at(std::string_view file_name, const fs::path& file_path,
                                           VoiceSource source) {
  bool library = source == VoiceSource::AppleVoiceMemos;
  if (library) {
    // A row without a usable time is treated like no row, so the later sources still get their
    // turn.
    if (auto rec = voice_memo_db_lookup(file_name); rec && rec->captured_at) {
      logger()->debug("captured_at from VoiceMemos DB: {} → {}", file_name, *rec->captured_at);
      return *rec->captured_at;
    }
  }
  if (auto probed = media_time::container_creation_time(file_path)) {
    logger()->debug("captured_at from ffmpeg probe ({}): {}", file_path.string(), *probed);
    return *probed;
  }
  if (library) {
    fs::path last = file_path.filename();
    // A name that changes under the lossy UTF-8 conversion was not valid UTF-8. The caller's name
    // then takes its place, as it does when the path ends without a file name.
    std::string name = !last.empty() && unicode::path_to_utf8_lossy(last) == last.native()
                           ? last.native()
                           : std::string(file_name);
    if (auto parsed = dated_paths::captured_at_from_file_name(name)) {
      logger()->warn(
          "captured_at from filename parse ({}): {} (DB + ffmpeg both failed — may drift across machines at year "
          "boundaries)",
          name, parsed->first);
      return parsed->first;
    }
  }
  if (auto born = birth_time(file_path)) {
    std::string text = utc_time::rfc3339(*born, utc_time::Suffix::PlusZero);
    logger()->warn(
        "captured_at from file birth time (machine-dependent): {} → {} (sync may have stamped this with "
        "import date)",
        file_path.string(), text);
    return text;
  }
  return fail("Could not determine captured_at for voice memo: {} (every fallback failed)",
              file_name);
}

}  // namespace qm::voice_memo_capture_time
