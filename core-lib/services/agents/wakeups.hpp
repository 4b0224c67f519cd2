#pragma once
// Wake-ups: "at this local time, start a round of this cadence, for this map,
// studio or workstream, with these words". One JSON file per wake-up in the
// folder "wakeups" of the vault's hidden folder. Agents book their own next
// round, workstreams get their regular runs, and the daemon books a
// keep-alive for a map whose round left nothing for the person. The dreamer
// scheduler fires them and moves them on.
//
// No lock: every write replaces a whole file through a temporary file, and a
// booking claims its id with an exclusive create, so two writers booking in
// the same second never replace each other.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "decisions/product_editions.hpp"
#include "records/wakeup.hpp"

namespace qm::wakeups {

using product_editions::Edition;
using LocalTime = std::chrono::local_seconds;

inline constexpr std::size_t kMaxInstructionCharacters = 2000;

/// The wakeups folder of a vault.
std::filesystem::path wakeups_dir(const std::filesystem::path& vault);
/// "{id}.json" in it.
std::filesystem::path wakeup_path(const std::filesystem::path& vault, std::string_view id);

/// A wake-up file's text ("missing field `at`", "duplicate field `id`", ...).
Result<Wakeup> read_wakeup(std::string_view text);
/// The file's text: two-space JSON, no line break at the end.
std::string wakeup_text(const Wakeup& wakeup);
/// Writes the wake-up over its file (".{id}.json.tmp", then one rename).
/// Errors: "could not make {folder}: {error}", or the write's own text.
Status save_wakeup(const std::filesystem::path& vault, const Wakeup& wakeup);

/// The wake-up files of the folder: "*.json" but "promised-steps.json".
std::vector<std::filesystem::path> wakeup_files(const std::filesystem::path& vault);
/// One file; none (with the warning "Wake-up {} does not read: {}") when it
/// cannot be read.
std::optional<Wakeup> read_wakeup_file(const std::filesystem::path& file);
/// Every wake-up that reads, by `at` then `id`.
std::vector<Wakeup> load_wakeups(const std::filesystem::path& vault);
/// Whether a wake-up of cadence "workstream" is booked for the workstream.
bool has_workstream_wakeup(const std::filesystem::path& vault, std::string_view workstream);

/// The repeat words people and agents write ("", "no", "every week", ...).
std::optional<Repeat> parse_repeat(std::string_view word);

/// What a booking asks of its caller: the cadences it allows and its check of
/// a map (after the rules every map meets: no "/" or "\", no leading ".").
struct BookingRules {
  std::function<bool(std::string_view cadence)> cadence_allowed;
  std::function<bool(std::string_view map)> map_exists;
};

/// A booking as a caller writes it.
struct BookingRequest {
  std::string at;
  std::string repeat;
  std::optional<std::string> cadence;
  std::optional<std::string> map;
  std::string instruction;
  std::optional<std::string> created_by;
};

/// Checks and saves a new wake-up; the refusal text when it is not booked.
Result<Wakeup> book_wakeup(const std::filesystem::path& vault, Edition edition, const BookingRequest& request,
                           LocalTime now, const BookingRules& rules);
/// The keep-alive of a map: 07:00 (today or tomorrow), the edition's own
/// round, booked by "the app", `reason` and `auto` set.
Result<Wakeup> book_keep_alive(const std::filesystem::path& vault, Edition edition, std::string_view map,
                               LocalTime now);
inline constexpr std::size_t kMaxReasonCharacters = 140;
/// Gives the wake-up the line the person reads on Home (line breaks become
/// spaces; blank: none) and saves it. Refused over 140 characters, the
/// wake-up then left as it was.
Result<Wakeup> set_reason(const std::filesystem::path& vault, Wakeup wakeup, const std::optional<std::string>& reason);
/// Removes the wake-up of that id and gives it back. Errors: "no wake-up `{}`
/// on this computer", "could not remove `{}`: {}".
Result<Wakeup> cancel_wakeup(const std::filesystem::path& vault, std::string_view id);

/// After a wake-up fired: a once wake-up goes, any other moves to its first
/// time strictly after now, with `last_fired` now.
Status advance_or_remove(const std::filesystem::path& vault, const Wakeup& fired, LocalTime now);

/// The local wall-clock time now.
LocalTime local_now();

}  // namespace qm::wakeups
