#pragma once
// Breadcrumb importers: the choice of the importer of a source's kind, and
// the writers that every importer hands its entries to. A source keeps one
// data file, Notes / "parsed-time-logs" / "breadcrumb-<id>" / "data.json",
// which the index reads, and one Markdown day note per day under the active
// identity's Registry folder / "breadcrumbs" / kind folder.
//
// Writes of one source are serialised in this process (an initial sync and
// a manual sync may reach the same source at once), and every file is
// replaced through a temporary sibling, so a reader never sees half a file.

#include <cstdint>
#include <filesystem>
#include <map>
#include <utility>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "models/breadcrumb_source.hpp"
#include "records/breadcrumb_records.hpp"

namespace qm::importers {

using breadcrumb_records::BreadcrumbEntry;
/// Extra Markdown appended to a day's note, by day.
using DayTexts = std::map<std::string, std::string>;

/// The source id that stands for the phone's health days.
inline constexpr std::string_view kPhoneHealthSourceId = "apple-health-iphone";
inline constexpr std::string_view kNoIdentity =
    "No active identity configured \u2014 run migration first";

/// The folders an import writes below.
struct Folders {
  std::filesystem::path registry_dir;
  std::filesystem::path notes_dir;
};

/// The kind name of a source's kind ("git", "health", "chat-export", ...),
/// as the sync's events and the dispatch's refusal name it.
std::string_view kind_name(const BreadcrumbSourceType& kind);

/// Runs the importer of the source's kind and answers the number of entries
/// it wrote. A disabled source answers 0 and touches nothing; a kind without
/// an importer is refused. Blocking.
Result<std::uint64_t> run_importer(const BreadcrumbSource& source, const Folders& folders);

/// Where a source's data file lives.
std::filesystem::path data_dir(const std::filesystem::path& notes_dir, std::string_view source_id);
std::filesystem::path data_file(const std::filesystem::path& notes_dir, std::string_view source_id);

/// How a batch meets what the data file already holds.
enum class Merge {
  /// The batch is the whole history (an export read afresh): the file holds
  /// the batch alone.
  Replace,
  /// The batch holds whole days: its days replace those days, others stay.
  ByDay,
  /// The batch holds what is new since the last import: entries not yet in
  /// the file (same time, detail and text) are added, all others stay.
  ByEntry,
};

/// Writes the batch into the source's data file and the day notes of the
/// days it touches (each note rendered from the file's entries of that day,
/// with its day text). An empty batch writes nothing and answers 0. Answers
/// the batch's size. Errors: kNoIdentity, "Failed to create breadcrumbs
/// dir: {}", "Failed to write markdown {}: {}", "Failed to create data.json
/// dir: {}", "Failed to read {}: {}", "Failed to write {}: {}", "Failed to
/// replace {}: {}".
Result<std::uint64_t> write_entries(std::vector<BreadcrumbEntry> entries, const DayTexts& day_texts,
                                    const BreadcrumbSource& source, const Folders& folders,
                                    std::string_view kind_folder, Merge merge);

/// Writes the text to the target's sibling with the extension "tmp-write",
/// then renames it over the target (removing it when the rename fails).
Status write_via_temp(const std::filesystem::path& target, std::string_view text);

/// Seconds east of UTC of "+HHMM" / "-HHMM"; a text shorter than 5 bytes,
/// or a part that does not read, counts 0.
std::int32_t utc_offset_seconds(std::string_view tz);

/// "+HHMM" / "-HHMM" of an offset in seconds.
std::string offset_text(std::int64_t offset_seconds);

/// The local calendar day ("YYYY-MM-DD") of a moment in the machine's zone;
/// "1970-01-01" outside the representable range.
std::string local_day_text(std::int64_t unix_seconds);
/// The calendar day ("YYYY-MM-DD") of a moment in a given offset.
std::string day_text_at(std::int64_t unix_seconds, std::int64_t offset_seconds);
/// The machine's UTC offset in force now, "+HHMM" / "-HHMM".
std::string local_offset_text();
/// The moment of a local date-time (seconds as if UTC) in the machine's
/// zone, and its offset: the earlier moment of a repeated hour, offset 0 in
/// a skipped one.
std::pair<std::int64_t, std::int64_t> local_moment(std::int64_t local_seconds);
/// The machine's UTC offset at a moment, in seconds.
std::int64_t local_offset_at(std::int64_t unix_seconds);

/// The day note of one day: front matter (type, source, label, date,
/// identity, source_id) and one line per entry in time order, then the
/// day's text.
std::string render_day_note(std::vector<BreadcrumbEntry> day_entries,
                            const BreadcrumbSource& source, std::string_view kind_folder,
                            std::string_view day, const std::optional<std::string>& day_text);

/// The source record the phone's health days are stored under.
BreadcrumbSource phone_source_record(std::string identity);

}  // namespace qm::importers

namespace qm::importers {

/// An RFC 3339 moment: Unix seconds (fraction dropped) and the offset it was
/// written in, in seconds.
struct Moment {
  std::int64_t unix_seconds = 0;
  std::int32_t offset_seconds = 0;
};
/// Reads "YYYY-MM-DD" "T"|"t"|" " "HH:MM:SS" [fraction] ("Z"|"z"|"+HH:MM"|"-HH:MM").
std::optional<Moment> parse_rfc3339(std::string_view text);

/// The daemon's own folders, which no file taken from outside may lie in:
/// its configuration, cache, data and log folders and the vault's hidden
/// folder.
std::vector<std::filesystem::path> daemon_own_folders();
/// Whether a resolved path lies in one of daemon_own_folders.
bool in_daemon_own_folders(const std::filesystem::path& resolved);

/// A path named by a source's settings, resolved (links included): it must
/// exist and lie outside the daemon's own folders. Errors name the path as
/// configured.
Result<std::filesystem::path> resolve_outside_path(std::string_view path_text);

}  // namespace qm::importers
