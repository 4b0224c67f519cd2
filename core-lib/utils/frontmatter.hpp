#pragma once
// Front matter of vault notes: the YAML block between two "---" fences at the
// top of every note. The one place that recognises the block, separates it
// from the body, reads an asset note's record out of it (with the note-level
// repairs), produces note text from a record, and derives an asset note's
// capture time. Pure functions over text; callers read and store the files
// and add their own context.
//
// Fences are whole lines, for every reader alike: the opening one is the
// note's first line (after an optional UTF-8 byte-order mark), "---" then
// spaces or tabs, ended by LF or CR LF; the closing one is the first later
// line that is "---" alone, trailing spaces or tabs allowed, ended by LF,
// CR LF or the end of the text. A line of four dashes or "---" followed by
// other text never closes the block. Two fence lines directly one below the
// other are no block at all. A "---" inside a caption or transcript is
// indented in the YAML or sits in the body after the closing fence, so it
// never splits a note.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "models/asset_frontmatter.hpp"

namespace qm::codec::yaml {
struct Node;
}

namespace qm::frontmatter {

/// Texts of the failures.
inline constexpr std::string_view kNoFrontmatter = "No frontmatter found in markdown";
inline constexpr std::string_view kParseFailed = "Failed to parse YAML frontmatter";

/// Where a note's front matter lies: views into the text given to find_block.
struct Block {
  std::string_view yaml;  // between the fences, without the line break before the closing one
  std::string_view body;  // everything after the closing fence's line break
  bool crlf = false;      // the opening fence ends with CR LF
};

/// Finds the front matter of a note (after a byte-order mark), in one pass;
/// none when the note does not start with a block. Readers of other kinds of
/// notes build on this.
std::optional<Block> find_block(std::string_view text);

/// A note cut at its fences.
struct NoteParts {
  std::string yaml;  // between the fences, without the line break before the closing one
  std::string body;  // everything after the closing fence's line break, unchanged
};

/// Splits a note into its front matter and body. Fails with "No frontmatter
/// found in markdown" when the note does not start with a block.
Result<NoteParts> split(std::string_view text);

/// The front matter read as one generic YAML document (the readers of entity
/// and bookkeeping notes look keys up in it). Fails with "No frontmatter found
/// in markdown", or "Failed to parse YAML frontmatter" with the YAML reader's
/// error below it; an empty block or one holding only comments has no
/// document and fails the same way.
Result<codec::yaml::Node> parse_frontmatter_node(std::string_view text);

/// The text of a scalar that reads as a YAML string (a tag other than the
/// core ones is looked through); none for any other value.
std::optional<std::string> string_value(const codec::yaml::Node* node);

/// A front matter's value as JSON: mappings with string keys, sequences and
/// scalars as the core schema reads them. None when a key is not a string
/// scalar or a float is not finite (JSON has no form for either).
std::optional<nlohmann::json> json_of(const codec::yaml::Node& node);

/// A string value of `key`, trimmed; none when missing, not a string or blank.
std::optional<std::string> yaml_string_field(const codec::yaml::Node& mapping,
                                             std::string_view key);

/// Reads the front matter of an asset note. Fails with "No frontmatter found
/// in markdown", or "Failed to parse YAML frontmatter" with the YAML reader's
/// error below it.
Result<AssetFrontmatter> parse_asset_frontmatter(std::string_view text);

/// parse_asset_frontmatter, then the two note-level repairs: a location of
/// exactly (0, 0) becomes none with `no_location` set, and a missing
/// `transcription` is taken from the body's transcription section.
Result<AssetFrontmatter> parse_asset_note(std::string_view text);

/// The text of a note: fences around `yaml` (each line ended by a line
/// feed), then the body trimmed of surrounding white space after one empty
/// line (nothing when it is blank).
std::string render_note(std::string_view yaml, std::string_view body);

/// The text of a new note: fences, the record's YAML, then the body trimmed
/// of surrounding white space after one empty line (nothing when it is empty).
Result<std::string> render_asset_note(const AssetFrontmatter& fm, std::string_view body);

/// Replaces the front matter of an existing note with the record's YAML and
/// keeps the body byte for byte, and the keys the record does not own (see
/// keep_unowned_keys). The fences and YAML take the note's own line ends (CR
/// LF when its opening fence has one); a byte-order mark is dropped. Fails
/// like split() when the note has no front matter.
Result<std::string> rewrite_asset_note(std::string_view text, const AssetFrontmatter& fm);

/// The front matter `new_yaml` (a block's YAML, each line ended by a line
/// feed) with the top-level keys of `old_yaml` that the asset record does not
/// own (`date`, `tags`, a person's own keys) put back in place: each right
/// after the owned key it followed (one that `new_yaml` still has), those
/// that followed none first. Their text is kept as written (line ends made
/// line feeds), or written anew where that would not read back the same (an
/// alias of an anchor the record rewrote). `new_yaml` as it is when
/// `old_yaml` has no such key or `new_yaml` has one already.
std::string keep_unowned_keys(std::string_view old_yaml, std::string new_yaml);

/// The text of each top-level entry of `map`, the mapping read from
/// `block` (a block's YAML): its own lines as written, the comments below
/// it included and line ends made line feeds, where they read back as that
/// entry on their own; else the entry written anew (an alias of an anchor
/// elsewhere, keys that do not each start a line of their own). Each text
/// ends with a line feed.
std::vector<std::string> entry_texts(std::string_view block, const codec::yaml::Node& map);

/// keep_unowned_keys between two whole notes: the new note's front matter
/// takes the old one's unowned keys (in the new note's line ends); the rest
/// of the new note stays as it is, and so does a note without front matter.
std::string keep_unowned_keys_of_note(std::string_view old_note, std::string new_note);

/// The transcription held in the body under "## Transcription" or
/// "## Audio Transcription" (placeholders do not count).
std::optional<std::string> transcription_from_body(std::string_view note_text);

struct CaptureTime {
  std::string text;
  std::string date;
  int64_t timestamp_ms = 0;
};

/// From `captured_at`, else `md_created_at`. Never fails.
CaptureTime capture_time(const std::optional<std::string>& captured_at,
                         const std::optional<std::string>& md_created_at);
CaptureTime capture_time(const AssetFrontmatter& fm);

/// Seconds since the epoch of an RFC 3339 date-time (or a naive one taken as
/// UTC, fraction dropped). None when it does not parse.
std::optional<int64_t> parse_utc_seconds(std::string_view text);

/// The local calendar date of a Unix time, "%Y-%m-%d"; none when the moment
/// cannot be represented.
std::optional<std::string> local_date(int64_t unix_seconds);

}  // namespace qm::frontmatter
