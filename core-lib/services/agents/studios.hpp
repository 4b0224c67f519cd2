#pragma once
// Studios: long-running agent sessions with a remit of their own, each a
// folder with CHARTER.md under the edition's studios folder
// ("Notes/quillmere/studios", or "Notes/leadloom/studios" for the two
// revenue-map editions). Also the line scan of a note's "---" front matter
// that studios, workstreams, cards and the week-ahead notes share: single
// "key: value" lines only; YAML lists and block values give nothing.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "decisions/product_editions.hpp"
#include "decisions/studio_summary.hpp"

namespace qm::studios {

using product_editions::Edition;

/// The key's value: trimmed, double quotes at both ends removed; an empty
/// value reads as missing (a later line with the key may still give one).
std::optional<std::string> frontmatter_field(std::string_view note, std::string_view key);
/// The text after the front matter, from the rest of its closing line; the
/// whole text when there is none.
std::string_view note_body(std::string_view note);
/// The key's value split at "|", pieces trimmed, empty ones dropped.
std::vector<std::string> frontmatter_list(std::string_view note, std::string_view key);

/// The edition the vault's studios belong to, from its hidden folders and
/// studios folders; Quillmere when nothing else decides.
Edition studios_edition(const std::filesystem::path& vault);
/// The vault-relative studios folder of an edition.
std::string_view studios_folder(Edition edition);
/// The studio's folder in the vault.
std::filesystem::path studio_dir(const std::filesystem::path& vault, std::string_view name);
bool studio_has_charter(const std::filesystem::path& vault, std::string_view name);

struct StudioResolution {
  std::optional<std::string> studio;   // the studio's name
  std::optional<std::string> refusal;  // why the session is refused
};
/// The studio a session of `kind` with `map` asks for, or why it is refused.
StudioResolution resolve_studio_session(const std::filesystem::path& vault, std::string_view kind,
                                        const std::optional<std::string>& map);

/// A brief for a studio's queue.
struct StudioBrief {
  std::string studio;
  std::string title;
  std::string body;
  std::optional<std::string> map;
  std::string from;
  std::string created;  // local date "%Y-%m-%d"
  std::optional<std::string> sector;
  std::optional<std::string> bet;
  std::optional<std::string> period;
  std::optional<std::string> about;
  friend bool operator==(const StudioBrief&, const StudioBrief&) = default;
};

/// "{date}-{slug of the title}.md": the slug at most 60 characters, "brief"
/// when the title gives none.
std::string brief_file_name(std::string_view created, std::string_view title);
/// Writes the brief into the studio's queue under a file name no entry has
/// yet (" 2", " 3", ... added to the title for the slug) and answers its
/// vault-relative path; the error is the refusal text.
Result<std::string> write_studio_brief(const std::filesystem::path& vault, const StudioBrief& brief);

/// The brief of the person's own message to a studio: the words quoted
/// under a header naming the day and where they were typed, titled by the
/// first eight words of the first line. Error: "An empty message".
Result<StudioBrief> message_brief(std::string_view studio, std::string_view text,
                                  const std::optional<std::string>& map, std::string_view source,
                                  std::string_view today);
/// The text without ",", ".", ";", ":", "!" and "?" at its end.
std::string_view trim_title_punctuation(std::string_view text);

/// A folder entry's file name (lossy UTF-8) and text; none when unreadable.
std::optional<std::pair<std::string, std::string>> read_entry_text(const std::filesystem::path& entry);

/// The studios folder of a vault, relative to it: "Notes/leadloom/studios"
/// for a revenue-map vault, "Notes/quillmere/studios" otherwise.
std::string studios_folder(const std::filesystem::path& vault);

/// Every studio of the vault, by name.
std::vector<studio_summary::StudioSummary> list_studios(const std::filesystem::path& vault);

/// What a new studio is made of.
struct NewStudio {
  std::string name;
  std::string title;    // empty: made from the name
  std::string purpose;
  std::optional<std::string> makes;  // words, software or memories
  std::string today;                 // "%Y-%m-%d"
};

/// Makes the studio (charter, lessons, log, queue and its media folder) and
/// answers its summary; the error is the refusal text.
Result<studio_summary::StudioSummary> make_studio(const std::filesystem::path& vault, const NewStudio& studio);

/// The Strategy studio's reply is the card it raised last: "last-reply.md"
/// in its folder, written only when the studio is "strategy" and has its
/// charter. Failures are logged, never answered.
void record_strategy_reply(const std::filesystem::path& vault, std::string_view studio, std::string_view asked_at,
                           std::string_view slug, std::string_view question);
/// What the Strategy studio worked on since `started` (Unix seconds) when it
/// left the person no reply card: its last log entry of that time, else the
/// newest brief it took ("Worked on “{}”: nothing new for you yet."). None
/// when there is no Strategy studio, a reply card came after the start, or
/// nothing says what it did.
std::optional<std::string> strategy_missing_reply(const std::filesystem::path& vault, std::int64_t started);

/// Makes the revenue-map vault's built-in Strategy studio (charter, lessons,
/// log, queue, decisions and its media folder) once there is a map to talk
/// about; `today` is the local "%Y-%m-%d". True when it made it; false in
/// other vaults, when the charter exists, without a map.md in any map
/// folder, or when a file could not be written (tried again next time).
bool ensure_strategy(const std::filesystem::path& vault, std::string_view today);

}  // namespace qm::studios
