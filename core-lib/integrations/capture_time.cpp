/*
 * Dates a media file by trying sources in turn until one answers. for_media() and for_image() try
 * the EXIF dates first, then the container's creation time, then the file's own time on disk. An
 * EXIF date passes through parse_exif_datetime(), which handles the wall clock as seconds since
 * 1970 as if it were UTC and only adds the zone as a suffix. The results therefore carry different
 * offsets: EXIF dates a local one, file times UTC.
 */
#include "integrations/capture_time.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <ctime>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/unicode.hpp"
#include "base/utc_time.hpp"
#include "integrations/photo_facts.hpp"
#include "utils/media_time.hpp"

namespace qm::capture_time {
namespace fs = std::filesystem;

namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("capture_time");
  return l;
}

// Gives the wall clock as seconds since 1970 as if it were UTC: "2023:12:24 18:30:00" is day
// 19715, so 19715 * 86400 + 66600 = 1703442600.
std::optional<std::int64_t> local_seconds_of(std::string_view text) {
  int y, mo, d, h, mi, s;
  char tail;
  const std::string owned(text);
  for (const char* pattern : {"%4d:%2d:%2d %2d:%2d:%2d%c", "%4d-%2d-%2d %2d:%2d:%2d%c"}) {
    // `tail` catches trailing text: a seventh conversion makes the count 7, so "2023:12:24
    // 18:30:00Z" is refused, while a text that stops early gives less than 6.
    if (std::sscanf(owned.c_str(), pattern, &y, &mo, &d, &h, &mi, &s, &tail) != 6) continue;
    using namespace std::chrono;
    year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    // sscanf checks no ranges, so 30 February or hour 25 is turned away here. Second 60 passes, as
    // a leap second, and carries into the next minute through the sum below.
    if (!ymd.ok() || h > 23 || mi > 59 || s > 60 || h < 0 || mi < 0 || s < 0) return std::nullopt;
    return sys_days(ymd).time_since_epoch().count() * 86400LL + h * 3600 + mi * 60 + s;
  }
  return std::nullopt;
}

// The offset of an RFC 3339 offset text: "Z", or sign, two-digit hours, ':',
// two-digit minutes.
std::optional<std::int64_t> rfc3339_offset(std::string_view text) {
  text = unicode::trim_white_space(text);
  if (text == "Z" || text == "z") return 0;
  if (text.size() != 6 || (text[0] != '+' && text[0] != '-') || text[3] != ':') return std::nullopt;
  // Gives -1 when either character is not a digit, which the range test below refuses. "-05:30"
  // reads as 5 and 30, so -(5 * 3600 + 30 * 60) = -19800.
  auto two = [&](std::size_t at) -> int {
    if (text[at] < '0' || text[at] > '9' || text[at + 1] < '0' || text[at + 1] > '9') return -1;
    return (text[at] - '0') * 10 + (text[at + 1] - '0');
  };
  int hours = two(1), minutes = two(4);
  if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59) return std::nullopt;
  return (text[0] == '-' ? -1 : 1) * (hours * 3600 + minutes * 60);
}

std::string offset_text(std::int64_t offset) {
  const char sign = offset < 0 ? '-' : '+';
  // The sign is taken off before dividing, so that -19800 prints as "-05:30" and no minus sign
  // lands in the hours or minutes.
  const std::int64_t a = offset < 0 ? -offset : offset;
  return fmt::format("{}{:02}:{:02}", sign, a / 3600, (a % 3600) / 60);
}

}  // namespace

std::int64_t system_local_offset(std::int64_t local_seconds) {
  // Treat the wall clock as UTC fields and let mktime place it in the
  // system zone, with its daylight-saving rule for that date.
  std::time_t as_utc = static_cast<std::time_t>(local_seconds);
  std::tm fields{};
  gmtime_r(&as_utc, &fields);
  // A negative value makes mktime decide itself whether daylight saving holds; the 0 left by
  // gmtime_r would claim standard time in summer too.
  fields.tm_isdst = -1;
  std::time_t instant = std::mktime(&fields);
  if (instant == static_cast<std::time_t>(-1)) return 0;
  // One hour east of UTC, 18:30 on the wall is the instant 17:30 UTC, so the difference is +3600.
  return local_seconds - static_cast<std::int64_t>(instant);
}

std::optional<std::string> parse_exif_datetime(std::string_view date,
                                               std::optional<std::string_view> offset,
                                               LocalOffset local_offset) {
  auto local = local_seconds_of(unicode::trim_white_space(date));
  if (!local) return std::nullopt;
  using namespace std::chrono;
  const year_month_day ymd{floor<days>(sys_seconds{seconds{*local}})};
  // This also keeps `*local` positive, which the remainder by 86400 below relies on to give a time
  // of day from 0 to 86399.
  if (static_cast<int>(ymd.year()) < 1971) return std::nullopt;
  std::optional<std::int64_t> chosen = offset ? rfc3339_offset(*offset) : std::nullopt;
  // The offset changes only the suffix; the printed date and time stay those of the camera's
  // clock.
  const std::int64_t used = chosen ? *chosen : local_offset(*local);
  const auto tod = *local % 86400;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                     tod / 3600, (tod % 3600) / 60, tod % 60, offset_text(used));
}

std::optional<std::string> exif_capture_time(const fs::path& path) {
  auto entries = photo_facts::read_exif_entries(path);
  if (!entries) return std::nullopt;
  return exif_capture_time(path, *entries);
}

std::optional<std::string> exif_capture_time(const fs::path& path,
                                             const photo_facts::ExifEntries& entries) {
  if (entries.tolerated_errors > 0)
    logger()->debug("image_exif: {} tolerated error(s) in {}", entries.tolerated_errors,
                    unicode::path_to_utf8_lossy(path));
  // Each date is paired with its own offset entry. A DateTimeOriginal that is present decides
  // alone, even when it does not parse; the caller then goes on to the container.
  if (entries.date_time_original)
    return parse_exif_datetime(*entries.date_time_original, entries.offset_time_original);
  if (entries.date_time_digitized)
    return parse_exif_datetime(*entries.date_time_digitized, entries.offset_time_digitized);
  return std::nullopt;
}

std::optional<std::string> file_birth_time(const fs::path& path) {
  struct statx info {};
  // The kernel reports in stx_mask which fields it really filled in, so success alone does not
  // mean that a birth time is there.
  if (statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &info) != 0) return std::nullopt;
  // File systems without birth times (and some network mounts) answer the
  // modification time instead, so such a file still gets a date.
  const auto& t = (info.stx_mask & STATX_BTIME) ? info.stx_btime : info.stx_mtime;
  return utc_time::rfc3339(
      utc_time::Instant(std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec)),
      utc_time::Suffix::PlusZero);
}

namespace {

// The sources after the EXIF dates.
std::optional<std::string> container_or_file_time(const fs::path& path) {
  if (auto container = media_time::container_creation_time(path)) return container;
  return file_birth_time(path);
}

}  // namespace

std::optional<std::string> for_media(const fs::path& path, MediaKind kind) {
  if (kind == MediaKind::Image)
    if (auto exif = exif_capture_time(path)) return exif;
  return container_or_file_time(path);
}

std::optional<std::string> for_image(const fs::path& path, const photo_facts::ExifEntries* entries) {
  // With null entries the EXIF step is skipped, not retried from the file.
  if (entries)
    if (auto exif = exif_capture_time(path, *entries)) return exif;
  return container_or_file_time(path);
}

}  // namespace qm::capture_time
