#pragma once
// The front matter of cards, maps and the other small notes of the vault,
// read and changed line by line: one value read, a text quoted as a safe
// one-line value, keys replaced or appended, and everything else of the note
// (other keys' formatting, the body) left as it was. No YAML is parsed.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm::card_frontmatter {

struct SplitNote {
  std::string front_matter;
  std::string body;
};

/// How the value of a key line runs on into the following lines.
enum class Continuation { Single, OpenQuote, Block };

struct KeyValue {
  std::string key;
  std::string value;  // written as given; quote it first with quote_value
};

/// The front matter between the opening "---" and the closing "---" line,
/// and the body after it; none when the note has no closed block.
std::optional<SplitNote> split(std::string_view note);
/// The lines of a text, split at line feeds (a carriage return before a line
/// feed dropped).
std::vector<std::string_view> lines(std::string_view text);
/// The top-level key of a front-matter line, or none for an indented line, a
/// list item or a line whose text before the colon is not a key.
std::optional<std::string_view> line_key(std::string_view line);
/// Whether the value of a key line stays on it, opens a quote or a block.
Continuation continuation_kind(std::string_view line);
/// The value of the first top-level occurrence of the key; none when it is
/// missing, empty or the note has no front matter.
std::optional<std::string> field(std::string_view note, std::string_view key);
/// Every top-level key with the value of its first occurrence, as `field`
/// reads it (an empty value kept empty), in the order of the note.
std::vector<KeyValue> first_fields(std::string_view note);
/// The text as a double-quoted value that stays on one line.
std::string quote_value(std::string_view text);
/// The note with each key replaced in place or appended; none when the note
/// has no front matter.
std::optional<std::string> set_fields(std::string_view note, const std::vector<KeyValue>& pairs);

}  // namespace qm::card_frontmatter
