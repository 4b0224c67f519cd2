/*
 * Reads and edits a note's front matter as lines of text. The note is split into front matter and
 * body, the front matter into lines, and one shared walk finds the top-level keys while stepping
 * over lines that only continue a value. Reading and writing both rely on that walk, so they agree
 * on which lines are keys. Lines are views into the split front matter, which therefore has to
 * outlive them. Writing puts the note together again from the kept lines, the new lines and the
 * body.
 */
#include "decisions/card_frontmatter.hpp"

#include "base/ascii.hpp"
#include "base/unicode.hpp"
#include "decisions/unicode_letters.hpp"

namespace qm::card_frontmatter {
namespace {

// A key character: a Unicode letter or digit, "-" or "_".
bool key_chars_only(std::string_view text) {
  // Ill-formed UTF-8 makes the text no key. An empty text passes, so the caller has to rule that
  // out itself.
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t length = unicode::utf8_sequence_length(text, pos);
    if (length == 0) return false;
    const char32_t c = unicode::decode_utf8(text, pos, length);
    if (c != '-' && c != '_' && !unicode_letters::is_alphanumeric(c)) return false;
    pos += length;
  }
  return true;
}

// Whether a double quote that a backslash does not make ordinary stands in
// the text.
bool has_closing_quote(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\') {
      // The character after a backslash is skipped unread, so \" does not close the value, while
      // the quote in \\" does.
      ++i;
    } else if (text[i] == '"') {
      return true;
    }
  }
  return false;
}

std::string_view raw_value(std::string_view line) {
  const auto colon = line.find(':');
  return colon == std::string_view::npos ? std::string_view{} : line.substr(colon + 1);
}

// The index of the first line after the key line at `index` that its value
// does not continue into: after an open quote, the line up to and including
// the one that closes it; after a block, blank and indented lines.
std::size_t after_value(const std::vector<std::string_view>& all, std::size_t index) {
  std::size_t i = index + 1;
  // The kind is judged from the key line alone. A quote that is never closed takes in all the
  // remaining lines.
  switch (continuation_kind(all[index])) {
    case Continuation::OpenQuote:
      while (i < all.size()) {
        const bool closes = has_closing_quote(all[i]);
        ++i;
        if (closes) break;
      }
      break;
    case Continuation::Block:
      // A line counts as indented when trimming its start makes it shorter. The first unindented
      // line with text on it ends the block.
      while (i < all.size() && (unicode::trim_white_space(all[i]).empty() ||
                                unicode::trim_white_space_start(all[i]).size() != all[i].size()))
        ++i;
      break;
    case Continuation::Single:
      break;
  }
  return i;
}

// Calls visit(index, key) for each top-level key line, in order, passing over
// the lines that continue a value.
template <class Visit>
void walk_key_lines(const std::vector<std::string_view>& all, Visit visit) {
  std::size_t i = 0;
  while (i < all.size()) {
    const auto key = line_key(all[i]);
    if (!key) {
      ++i;
      continue;
    }
    visit(i, *key);
    i = after_value(all, i);
  }
}

// Works in two passes: \" becomes a quote first, then each doubled backslash becomes a single one.
// Other escapes, \n among them, stay as written.
std::string decode_double_quoted(std::string_view inner) {
  std::string once;
  for (std::size_t i = 0; i < inner.size(); ++i) {
    if (inner[i] == '\\' && i + 1 < inner.size() && inner[i + 1] == '"') {
      once += '"';
      ++i;
    } else {
      once += inner[i];
    }
  }
  std::string out;
  for (std::size_t i = 0; i < once.size(); ++i) {
    out += once[i];
    if (once[i] == '\\' && i + 1 < once.size() && once[i + 1] == '\\') ++i;
  }
  return out;
}

}  // namespace

std::optional<SplitNote> split(std::string_view note) {
  if (!note.starts_with("---")) return std::nullopt;
  std::string_view rest = note.substr(3);
  if (rest.starts_with('\n')) rest.remove_prefix(1);
  std::size_t pos = 0;
  while (pos < rest.size()) {
    const auto lf = rest.find('\n', pos);
    const std::size_t end = lf == std::string_view::npos ? rest.size() : lf + 1;
    // White space after the closing dashes is allowed. For "---\nstatus: open\n---\nText" the
    // front matter is "status: open\n", with its line feed, and the body is "Text".
    if (ascii::trim_end(rest.substr(pos, end - pos)) == "---")
      return SplitNote{std::string(rest.substr(0, pos)), std::string(rest.substr(end))};
    pos = end;
  }
  return std::nullopt;
}

// The views point into `text`, which must stay alive as long as they are used. A line feed at the
// very end does not produce an extra empty line.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto lf = text.find('\n', pos);
    if (lf == std::string_view::npos) {
      out.push_back(text.substr(pos));
      break;
    }
    std::string_view line = text.substr(pos, lf - pos);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    pos = lf + 1;
  }
  return out;
}

std::optional<std::string_view> line_key(std::string_view line) {
  if (unicode::trim_white_space_start(line).size() != line.size()) return std::nullopt;
  const auto colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  const std::string_view key = line.substr(0, colon);
  // This is what refuses list items: in "- name: x" the text before the colon contains a space,
  // which is no key character.
  if (!key_chars_only(key)) return std::nullopt;
  return key;
}

Continuation continuation_kind(std::string_view line) {
  const std::string_view value = unicode::trim_white_space(raw_value(line));
  if (value.empty()) return Continuation::Single;
  if (value.front() == '>' || value.front() == '|') return Continuation::Block;
  if (value.front() != '"') return Continuation::Single;
  // The search starts behind the opening quote: `title: "a"` stays on its line, while `title: "a`
  // runs on into the next ones.
  return has_closing_quote(value.substr(1)) ? Continuation::Single : Continuation::OpenQuote;
}

namespace {

// A key line's value: trimmed, and unquoted when it is quoted whole.
std::string decoded_value(std::string_view line) {
  // Only the key line itself is read, so a value that continues below yields just its first line.
  // The size checks keep a lone quote character from counting as both opening and closing quote.
  const std::string_view value = unicode::trim_white_space(raw_value(line));
  if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') return std::string(value.substr(1, value.size() - 2));
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') return decode_double_quoted(value.substr(1, value.size() - 2));
  return std::string(value);
}

}  // namespace

std::optional<std::string> field(std::string_view note, std::string_view key) {
  const auto parts = split(note);
  if (!parts) return std::nullopt;
  const auto all = lines(parts->front_matter);
  std::optional<std::string> found;
  walk_key_lines(all, [&](std::size_t i, std::string_view line_key_text) {
    // The first occurrence decides even when its value is empty: the result is then none, although
    // a later duplicate may hold a value.
    if (!found && line_key_text == key) found = decoded_value(all[i]);
  });
  if (found && found->empty()) return std::nullopt;
  return found;
}

std::vector<KeyValue> first_fields(std::string_view note) {
  std::vector<KeyValue> out;
  const auto parts = split(note);
  if (!parts) return out;
  const auto all = lines(parts->front_matter);
  walk_key_lines(all, [&](std::size_t i, std::string_view key) {
    for (const auto& kept : out)
      if (kept.key == key) return;
    out.push_back({std::string(key), decoded_value(all[i])});
  });
  return out;
}

// Line feeds are escaped and carriage returns dropped, because a real line break would split the
// value over several front-matter lines.
std::string quote_value(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': break;
      default: out += c;
    }
  }
  out += '"';
  return out;
}

std::optional<std::string> set_fields(std::string_view note, const std::vector<KeyValue>& pairs) {
  const auto parts = split(note);
  if (!parts) return std::nullopt;
  const auto original = lines(parts->front_matter);
  // Each entry is the line to write, or none where an old multi-line value
  // that a new one-line value replaced continued.
  std::vector<std::optional<std::string>> out(original.begin(), original.end());
  // Positions are looked up in the untouched original lines. They stay valid for `out` because
  // replaced continuations are blanked rather than erased and new keys are added only at the end.
  for (const auto& pair : pairs) {
    std::optional<std::size_t> index;
    walk_key_lines(original, [&](std::size_t i, std::string_view k) {
      if (!index && k == pair.key) index = i;
    });
    std::string line = pair.key + ": " + pair.value;
    if (index) {
      out[*index] = std::move(line);
      // Without this, the remains of the old value would follow the new line. Replacing a "note:
      // |" that has two indented lines blanks both of them. Only the key's first occurrence is
      // changed; later duplicates stay.
      for (std::size_t i = *index + 1; i < after_value(original, *index); ++i) out[i].reset();
    } else {
      out.emplace_back(std::move(line));
    }
  }
  std::string joined;
  bool first = true;
  for (const auto& line : out) {
    if (!line) continue;
    if (!first) joined += '\n';
    joined += *line;
    first = false;
  }
  while (joined.ends_with('\n')) joined.pop_back();
  std::string_view body = parts->body;
  while (body.starts_with('\n')) body.remove_prefix(1);
  // Blank lines at the end of the front matter and the start of the body are dropped, so repeated
  // edits do not pile them up.
  return "---\n" + joined + "\n---\n" + std::string(body);
}

}  // namespace qm::card_frontmatter
