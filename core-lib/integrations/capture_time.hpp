#pragma once
// When a photo, video or recording was taken, as RFC 3339 text: the EXIF
// dates of a photo, the container's creation time, then the file's own
// creation time on disk.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qm::photo_facts {
struct ExifEntries;
}

namespace qm::capture_time {

enum class MediaKind { Image, Video, Audio };

/// The first source that answers; none when every source fails.
std::optional<std::string> for_media(const std::filesystem::path& path, MediaKind kind);

/// for_media of an image whose EXIF entries were read already
/// (photo_facts::read_exif_entries; null when none read): the file is not
/// read again for them.
std::optional<std::string> for_image(const std::filesystem::path& path,
                                     const photo_facts::ExifEntries* entries);

/// From the image's DateTimeOriginal (with OffsetTimeOriginal), else its
/// DateTimeDigitized (with OffsetTimeDigitized).
std::optional<std::string> exif_capture_time(const std::filesystem::path& path);
/// The same from the entries read from the image at `path`.
std::optional<std::string> exif_capture_time(const std::filesystem::path& path,
                                             const photo_facts::ExifEntries& entries);

/// How a date without an offset of its own is placed: the offset of this
/// computer's time zone at that local date and time.
using LocalOffset = std::int64_t (*)(std::int64_t local_seconds);
/// The system time zone's offset at a local date and time (seconds since
/// 1970 as if the local wall clock were UTC), in seconds east of UTC.
std::int64_t system_local_offset(std::int64_t local_seconds);

/// "2023:12:24 18:30:00" (or with hyphens) and an optional offset text
/// ("+01:00", "Z") -> "2023-12-24T18:30:00+01:00". Years before 1971 and
/// texts that do not read answer none; an offset text that does not read
/// falls back to `local_offset`.
std::optional<std::string> parse_exif_datetime(std::string_view date,
                                               std::optional<std::string_view> offset,
                                               LocalOffset local_offset = system_local_offset);

/// The file's birth time in UTC ("...+00:00", fraction as needed); the
/// modification time on a file system that records no birth time.
std::optional<std::string> file_birth_time(const std::filesystem::path& path);

}  // namespace qm::capture_time
