// A direct reader of the plain block layout (see yaml_fast.hpp). Every rule
// here mirrors what libyaml does with the same text; anything this reader is
// not sure of makes it give up.

#include "codec/yaml_fast.hpp"
#include "codec/yaml_tape.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/unicode.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qm::codec::yaml::fast {

namespace {

struct Line {
  std::string_view text;
  std::size_t indent = 0;   // leading spaces
  bool blank = false;       // spaces only
  bool terminated = false;  // followed by a line feed
};

constexpr std::size_t kNotTaken = static_cast<std::size_t>(-1);

// Bytes the reader takes: printable ASCII, the line feed, and UTF-8 other
// than the characters libyaml refuses or reads as line breaks. Checks from
// `i` to `to` (a UTF-8 sequence may run past it); answers where it stopped,
// or kNotTaken.
std::size_t check_bytes(std::string_view s, std::size_t i, std::size_t to) {
  while (i < to) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b >= 0x20 && b < 0x7F) || b == '\n') {
      ++i;
      continue;
    }
    if (b < 0x80) return kNotTaken;
    const std::size_t n = unicode::utf8_sequence_length(s, i);
    if (n == 0) return kNotTaken;
    const char32_t cp = unicode::decode_utf8(s, i, n);
    if (cp <= 0x9F || cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF || cp == 0xFFFE ||
        cp == 0xFFFF) {
      return kNotTaken;
    }
    i += n;
  }
  return i;
}

// For 16 bytes at p: a bit per line feed, and a bit per byte that needs a
// closer look (below 0x20 but a line feed, 0x7F, 0x80 and above). Nearly all
// bytes of a note are printable ASCII.
struct BlockMasks {
  unsigned newlines;
  unsigned look;
};

BlockMasks block_masks(const char* p) {
#if defined(__SSE2__)
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i nl = _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'));
  // Signed: 0x80 and above count as below 0x20.
  const __m128i odd =
      _mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)), _mm_cmpeq_epi8(v, _mm_set1_epi8(0x7F)));
  const auto n = static_cast<unsigned>(_mm_movemask_epi8(nl));
  return {n, static_cast<unsigned>(_mm_movemask_epi8(odd)) & ~n};
#else
  BlockMasks m{0, 0};
  for (unsigned k = 0; k < 16; ++k) {
    const auto b = static_cast<unsigned char>(p[k]);
    if (b == '\n') {
      m.newlines |= 1u << k;
    } else if (b < 0x20 || b >= 0x7F) {
      m.look |= 1u << k;
    }
  }
  return m;
#endif
}

// Which bytes start (and continue) a key: [A-Za-z0-9_] first, then also - and .
struct KeyChars {
  bool start[256] = {};
  bool inner[256] = {};
  constexpr KeyChars() {
    for (int c = 0; c < 256; ++c) {
      start[c] =
          (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
      inner[c] = start[c] || c == '-' || c == '.';
    }
  }
};
constexpr KeyChars kKeyChars;

bool is_key_start(char c) {
  return kKeyChars.start[static_cast<unsigned char>(c)];
}
bool is_key_char(char c) {
  return kKeyChars.inner[static_cast<unsigned char>(c)];
}

// Splits the text into lines, checking its bytes on the way; false when it
// holds a byte the reader does not take.
bool split_lines(std::string_view text, std::vector<Line>& lines, std::size_t& top_keys) {
  std::size_t line_start = 0;
  auto add_line = [&](std::size_t end, bool terminated) {
    Line& l = lines.emplace_back();
    l.text = text.substr(line_start, end - line_start);
    l.terminated = terminated;
    while (l.indent < l.text.size() && l.text[l.indent] == ' ')
      ++l.indent;
    l.blank = l.indent == l.text.size();
    top_keys += !l.blank && l.indent == 0 ? 1 : 0;
    line_start = end + 1;
  };
  std::size_t checked = 0;  // bytes before this one are known to be taken
  std::size_t i = 0;
  for (; i + 16 <= text.size(); i += 16) {
    BlockMasks m = block_masks(text.data() + i);
    if (m.look != 0 && i + 16 > checked) {
      checked = check_bytes(text, std::max(i, checked), i + 16);
      if (checked == kNotTaken) return false;
    }
    while (m.newlines != 0) {
      add_line(i + static_cast<std::size_t>(__builtin_ctz(m.newlines)), true);
      m.newlines &= m.newlines - 1;
    }
  }
  if (check_bytes(text, std::max(i, checked), text.size()) == kNotTaken) return false;
  for (; i < text.size(); ++i) {
    if (text[i] == '\n') add_line(i, true);
  }
  if (line_start < text.size()) add_line(text.size(), false);
  return true;
}

class Reader {
 public:
  Reader(std::string_view text, std::size_t max_depth, Tape& tape)
      : text_(text), max_depth_(max_depth), tape_(tape), nodes_(tape.nodes()) {
    lines_.reserve(64);
    taken_ = split_lines(text, lines_, top_keys_);
  }

  bool document() {
    if (!taken_) return false;
    const std::size_t first = next_nonblank(0);
    if (first == lines_.size() || lines_[first].indent != 0) return false;
    i_ = first;
    // A key and a value for each top-level line, a little more for lists.
    nodes_.reserve(2 * top_keys_ + 2 + lines_.size() / 4);
    if (!mapping(0, 1, false)) return false;
    return next_nonblank(i_) == lines_.size();
  }

 private:
  std::size_t next_nonblank(std::size_t from) const {
    while (from < lines_.size() && lines_[from].blank)
      ++from;
    return from;
  }

  static Mark mark(std::size_t line, std::size_t col) { return Mark{line + 1, col + 1}; }

  // Starts a node at the current line and column; answers its index.
  std::size_t push(NodeKind kind, std::size_t col) {
    TapeNode& n = nodes_.emplace_back();
    n.kind = kind;
    n.mark = mark(i_, col);
    return nodes_.size() - 1;
  }
  void close(std::size_t at, std::uint32_t count) {
    nodes_[at].size = static_cast<std::uint32_t>(nodes_.size() - at);
    nodes_[at].count = count;
  }

  // Room for a text the reader assembles; texts never grow past the
  // document's length in all, so the room is taken once.
  char* room() {
    if (texts_ == nullptr) {
      texts_ = tape_.reserve_texts(text_.size());
      texts_end_ = texts_;
    }
    return texts_end_;
  }

  // A key at `pos` of line `i`: its length up to the ":" that is followed by
  // a blank or the end of the line, or 0.
  std::size_t key_length(std::size_t i, std::size_t pos) const {
    const std::string_view t = lines_[i].text;
    if (pos >= t.size() || !is_key_start(t[pos])) return 0;
    std::size_t e = pos;
    while (e < t.size() && is_key_char(t[e]))
      ++e;
    if (e >= t.size() || t[e] != ':' || e - pos > 1000) return 0;  // readers cap implicit keys
    if (e + 1 < t.size() && t[e + 1] != ' ') return 0;
    return e - pos;
  }

  // Entries at `indent`; with `inline_first`, the first key stands on the
  // current line at column `indent` after a "- ".
  bool mapping(std::size_t indent, std::size_t depth, bool inline_first) {
    if (depth > max_depth_) return false;
    const std::size_t at = push(NodeKind::Mapping, indent);
    std::uint32_t count = 0;
    bool first = true;
    for (;;) {
      if (!(first && inline_first)) {
        const std::size_t j = next_nonblank(i_);
        if (j == lines_.size() || lines_[j].indent < indent) break;
        if (lines_[j].indent > indent) return false;
        i_ = j;
      }
      const std::size_t klen = key_length(i_, indent);
      if (klen == 0) {
        if (first) return false;
        break;  // a "- " of the parent's sequence, or something the parent refuses
      }
      first = false;
      ++count;
      const std::size_t key = push(NodeKind::Scalar, indent);
      nodes_[key].text = lines_[i_].text.substr(indent, klen);
      if (!value_after_key(indent, indent + klen + 1, depth)) return false;
    }
    close(at, count);
    return true;
  }

  // The value of a key whose ":" ends at column `pos` on the current line.
  bool value_after_key(std::size_t indent, std::size_t pos, std::size_t depth) {
    const std::string_view t = lines_[i_].text;
    if (pos == t.size()) {
      const std::size_t j = next_nonblank(i_ + 1);
      if (j < lines_.size()) {
        const Line& n = lines_[j];
        const bool dash = n.text.substr(n.indent, 2) == "- ";
        if (n.indent == indent && dash) {
          i_ = j;
          return sequence(indent, depth + 1);
        }
        if (n.indent > indent) {
          i_ = j;
          return dash ? sequence(n.indent, depth + 1) : mapping(n.indent, depth + 1, false);
        }
      }
      push(NodeKind::Scalar, pos);  // an empty plain scalar
      ++i_;
      return true;
    }
    std::size_t q = pos;
    while (q < t.size() && t[q] == ' ')
      ++q;
    if (q == t.size()) return false;  // trailing blanks
    return scalar(q, indent);
  }

  // "- " items at `indent`.
  bool sequence(std::size_t indent, std::size_t depth) {
    if (depth > max_depth_) return false;
    const std::size_t at = push(NodeKind::Sequence, indent);
    std::uint32_t count = 0;
    for (bool first = true;; first = false) {
      if (!first) {
        const std::size_t j = next_nonblank(i_);
        if (j == lines_.size() || lines_[j].indent < indent) break;
        if (lines_[j].indent > indent) return false;
        i_ = j;
      }
      const std::string_view t = lines_[i_].text;
      if (t.substr(indent, 2) != "- ") {
        if (first) return false;
        break;  // a key of the parent mapping
      }
      const std::size_t q = indent + 2;
      if (q >= t.size() || t[q] == ' ' || t[q] == '-') return false;
      ++count;
      if (key_length(i_, q) != 0) {
        if (!mapping(q, depth + 1, true)) return false;
      } else if (!scalar(q, indent)) {
        return false;
      }
    }
    close(at, count);
    return true;
  }

  // A scalar starting at column q of the current line, whose parent block
  // stands at `parent`; moves past it.
  bool scalar(std::size_t q, std::size_t parent) {
    const std::string_view t = lines_[i_].text;
    const std::string_view rest = t.substr(q);
    const std::size_t at = push(NodeKind::Scalar, q);
    if (rest.front() == '|') return literal(rest.substr(1), parent, at);
    TapeNode& out = nodes_[at];
    if (rest == "[]" || rest == "{}") {
      out.kind = rest == "[]" ? NodeKind::Sequence : NodeKind::Mapping;
    } else if (rest.front() == '\'') {
      if (!single_quoted(rest, out.text)) return false;
      out.style = ScalarStyle::SingleQuoted;
    } else if (rest.front() == '"') {
      if (rest.size() < 2 || rest.back() != '"') return false;
      const std::string_view inner = rest.substr(1, rest.size() - 2);
      if (inner.find_first_of("\"\\") != std::string_view::npos) return false;
      out.text = inner;
      out.style = ScalarStyle::DoubleQuoted;
    } else {
      if (!plain_ok(rest)) return false;
      out.text = rest;
    }
    ++i_;
    // A more indented line would continue the scalar or be an error.
    const std::size_t j = next_nonblank(i_);
    return j == lines_.size() || lines_[j].indent <= parent;
  }

  static bool plain_ok(std::string_view s) {
    switch (s.front()) {
      case '[':
      case ']':
      case '{':
      case '}':
      case ',':
      case '#':
      case '&':
      case '*':
      case '!':
      case '|':
      case '>':
      case '\'':
      case '"':
      case '%':
      case '@':
      case '`':
      case '?':
      case ':':
        return false;
      case '-':
        // "-1" and "-x" are plain; "- x" and "-" are not.
        if (s.size() == 1 || s[1] == ' ') return false;
        break;
      default:
        break;
    }
    if (s.back() == ' ' || s.back() == ':') return false;
    // No ": " and no " #" inside. The last byte is neither ':' nor ' ', and
    // a '#' first was refused above.
    const char* const begin = s.data();
    const char* const last = begin + s.size() - 1;
    for (const char* p = begin; (p = static_cast<const char*>(std::memchr(p, ':', last - p)));
         ++p) {
      if (p[1] == ' ') return false;
    }
    for (const char* p = begin + 1; p <= last; ++p) {
      p = static_cast<const char*>(std::memchr(p, '#', last + 1 - p));
      if (p == nullptr) break;
      if (p[-1] == ' ') return false;
    }
    return true;
  }

  // 'text' filling the rest of the line; a view into the line unless it
  // holds a doubled quote.
  bool single_quoted(std::string_view s, std::string_view& out) {
    const std::size_t close = s.find('\'', 1);
    if (close == std::string_view::npos) return false;
    if (close + 1 == s.size()) {
      out = s.substr(1, close - 1);
      return true;
    }
    char* const begin = room();
    char* w = begin;
    for (std::size_t k = 1; k < s.size(); ++k) {
      if (s[k] != '\'') {
        *w++ = s[k];
        continue;
      }
      if (k + 1 < s.size() && s[k + 1] == '\'') {
        *w++ = '\'';
        ++k;
        continue;
      }
      if (k + 1 != s.size()) return false;  // the closing quote ends the line
      out = std::string_view(begin, static_cast<std::size_t>(w - begin));
      texts_end_ = w;
      return true;
    }
    return false;
  }

  // A literal block; `header` follows the "|" on the current line.
  bool literal(std::string_view header, std::size_t parent, std::size_t at) {
    nodes_[at].style = ScalarStyle::Literal;
    std::size_t given = 0;
    char chomp = ' ';
    for (char c : header) {
      if (c >= '1' && c <= '9' && given == 0) {
        given = static_cast<std::size_t>(c - '0');
      } else if ((c == '-' || c == '+') && chomp == ' ') {
        chomp = c;
      } else {
        return false;
      }
    }
    std::size_t j = i_ + 1;
    std::size_t indent = 0;
    if (given != 0) {
      indent = parent + given;
    } else {
      std::size_t most_blank = 0;
      std::size_t k = j;
      while (k < lines_.size() && lines_[k].blank)
        most_blank = std::max(most_blank, lines_[k++].indent);
      if (k == lines_.size()) return false;
      indent = lines_[k].indent;
      if (indent <= parent || most_blank > indent) return false;
    }
    // Content lines and empty lines until a less indented line.
    std::size_t last_content = 0;
    bool any = false;
    std::size_t end = j;
    for (; end < lines_.size(); ++end) {
      const Line& l = lines_[end];
      if (l.blank && l.indent <= indent) continue;
      if (l.indent < indent) break;
      last_content = end;
      any = true;
    }
    if (!any) return false;
    char* const begin = room();
    char* w = begin;
    for (std::size_t k = j; k <= last_content; ++k) {
      if (k != j) *w++ = '\n';
      const Line& l = lines_[k];
      if (!(l.blank && l.indent <= indent)) {
        const std::string_view part = l.text.substr(indent);
        std::memcpy(w, part.data(), part.size());
        w += part.size();
      }
    }
    if (chomp != '-' && lines_[last_content].terminated) *w++ = '\n';
    if (chomp == '+') {
      for (std::size_t k = last_content + 1; k < end; ++k) {
        if (lines_[k].terminated) *w++ = '\n';
      }
    }
    nodes_[at].text = std::string_view(begin, static_cast<std::size_t>(w - begin));
    texts_end_ = w;
    i_ = end;
    return true;
  }

  std::string_view text_;
  std::vector<Line> lines_;
  std::size_t top_keys_ = 0;
  bool taken_ = false;
  std::size_t i_ = 0;
  std::size_t max_depth_;
  Tape& tape_;
  std::vector<TapeNode>& nodes_;
  char* texts_ = nullptr;
  char* texts_end_ = nullptr;
};

}  // namespace

std::optional<Node> parse_simple_block(std::string_view text, std::size_t max_depth) {
  auto tape = Tape::read_simple_block(text, max_depth);
  if (!tape) return std::nullopt;
  return tape->to_node();
}

}  // namespace qm::codec::yaml::fast

namespace qm::codec::yaml {

std::optional<Tape> Tape::read_simple_block(std::string_view text, std::size_t max_depth) {
  Tape tape;
  if (!fast::Reader(text, max_depth, tape).document()) return std::nullopt;
  return tape;
}

}  // namespace qm::codec::yaml
