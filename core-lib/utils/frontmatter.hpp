#pragma once
// Asset note files: finding the YAML front matter between its "---" fences,
// splitting a note into front matter and body, and producing note text from a
// record. Pure functions over text; callers read and store the files.
//
// Fences are whole lines: the opening one is the note's first line (after an
// optional UTF-8 byte-order mark), the closing one is the first later line
// that is "---" alone, trailing spaces or tabs allowed, ended by LF, CR LF or
// the end of the text. A "---" inside a caption or transcript is indented in
// the YAML or sits in the body after the closing fence, so it never splits a
// note.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "models/asset_frontmatter.hpp"

namespace qm::frontmatter {

/// Texts of the failures.
inline constexpr std::string_view kNoFrontmatter = "No frontmatter found in markdown";

/// The text without a leading UTF-8 byte-order mark (EF BB BF).
std::string_view strip_bom(std::string_view text);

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

/// Reads the front matter of an asset note. Fails with "No frontmatter found
/// in markdown", or "Failed to parse YAML frontmatter" with the YAML reader's
/// error below it.
Result<AssetFrontmatter> parse_asset_frontmatter(std::string_view text);

/// The text of a new note: fences, the record's YAML, then the body trimmed
/// of surrounding white space after one empty line (nothing when it is empty).
Result<std::string> render_asset_note(const AssetFrontmatter& fm, std::string_view body);

/// Replaces the front matter of an existing note with the record's YAML and
/// keeps the body byte for byte. The fences and YAML take the note's own line
/// ends (CR LF when its opening fence has one); a byte-order mark is dropped.
/// Fails like split() when the note has no front matter.
Result<std::string> rewrite_asset_note(std::string_view text, const AssetFrontmatter& fm);

}  // namespace qm::frontmatter
