// The YAML writer: block style, one scalar style chosen per text, no line
// wrapping, UTF-8 raw.

#include <cassert>
#include <string>
#include <vector>

#include "base/unicode.hpp"
#include "codec/yaml.hpp"

namespace qm::codec::yaml {

namespace {

using unicode::decode_utf8;
using unicode::utf8_sequence_length;

constexpr std::string_view kCoreTag = "tag:yaml.org,2002:";
constexpr std::size_t kMaxImplicitKey = 1000;

// Characters that only a double-quoted scalar can carry: everything libyaml
// refuses or reads as a line break, other than the line feed and the tab.
bool needs_escape(char32_t cp) {
  if (cp == '\n' || cp == '\t') return false;
  if (cp < 0x20 || cp == 0x7F) return true;
  if (cp >= 0x80 && cp <= 0x9F) return true;
  return cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF || cp == 0xFFFE || cp == 0xFFFF;
}

struct TextScan {
  bool escape = false;  // double quotes needed
  bool line_feed = false;
  bool only_line_feeds = true;
};

TextScan scan(std::string_view s) {
  TextScan r;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b >= 0x20 && b < 0x7F) {  // printable ASCII: the common case
      r.only_line_feeds = false;
      ++i;
      continue;
    }
    const std::size_t n = utf8_sequence_length(s, i);
    if (n == 0) {
      r.escape = true;  // invalid UTF-8 is written as U+FFFD
      r.only_line_feeds = false;
      ++i;
      continue;
    }
    const char32_t cp = decode_utf8(s, i, n);
    if (cp == '\n') {
      r.line_feed = true;
    } else {
      r.only_line_feeds = false;
      if (needs_escape(cp)) r.escape = true;
    }
    i += n;
  }
  return r;
}

bool is_yaml11_bool(std::string_view s) {
  static constexpr std::string_view kWords[] = {"y",  "Y",   "yes", "Yes", "YES", "n",
                                                "N",  "no",  "No",  "NO",  "on",  "On",
                                                "ON", "off", "Off", "OFF"};
  for (std::string_view w : kWords) {
    if (s == w) return true;
  }
  return false;
}

// Whether the text can stand as a plain scalar in block context and read
// back as the same characters (its resolution is not checked here).
bool plain_syntax_ok(std::string_view s) {
  if (s.empty()) return false;
  const char first = s.front();
  if (first == ' ' || s.back() == ' ' || s.back() == ':') return false;
  if (s.starts_with("---") || s.starts_with("...")) return false;
  if (std::string_view("[]{},#&*!|>'\"%@`").find(first) != std::string_view::npos) return false;
  if ((first == '-' || first == '?' || first == ':') && (s.size() == 1 || s[1] == ' '))
    return false;
  for (char c : s) {
    if (c == '\t' || c == '\n' || c == '\r') return false;
  }
  if (s.find(": ") != std::string_view::npos || s.find(" #") != std::string_view::npos)
    return false;
  return true;
}

bool reads_as_string(std::string_view s) {
  if (is_null_text(s) || parse_bool(s) || parse_int(s) || parse_float(s)) return false;
  return !is_yaml11_bool(s);
}

void append_single_quoted(std::string& out, std::string_view s) {
  out += '\'';
  for (char c : s) {
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
}

void append_double_quoted(std::string& out, std::string_view s) {
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = utf8_sequence_length(s, i);
    if (n == 0) {
      out += "\\uFFFD";
      ++i;
      continue;
    }
    const char32_t cp = decode_utf8(s, i, n);
    switch (cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case 0:
        out += "\\0";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\v':
        out += "\\v";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      case 0x1B:
        out += "\\e";
        break;
      case 0x85:
        out += "\\N";
        break;
      case 0x2028:
        out += "\\L";
        break;
      case 0x2029:
        out += "\\P";
        break;
      default:
        if (needs_escape(cp)) {
          out += cp <= 0xFF ? fmt::format("\\x{:02X}", static_cast<unsigned>(cp))
                            : fmt::format("\\u{:04X}", static_cast<unsigned>(cp));
        } else {
          out.append(s, i, n);
        }
    }
    i += n;
  }
  out += '"';
}

void append_spaces(std::string& out, std::size_t n) {
  out.append(n, ' ');
}

// "|", "|-" or "|+" with an indentation indicator where the first line starts
// with a blank or a tab or is empty, then the lines at `indent`.
void append_literal(std::string& out, std::string_view s, std::size_t indent) {
  out += '|';
  // Readers find the indentation from the first line unless told; a blank,
  // a tab or an empty line there would mislead them.
  if (s.front() == ' ' || s.front() == '\t' || s.front() == '\n') out += '2';
  std::string_view body = s;
  if (!s.ends_with('\n')) {
    out += '-';
  } else {
    body.remove_suffix(1);
    if (body.ends_with('\n')) out += '+';
  }
  out += '\n';
  for (;;) {
    const std::size_t nl = body.find('\n');
    const std::string_view line = body.substr(0, nl);
    if (!line.empty()) {
      append_spaces(out, indent);
      out += line;
    }
    out += '\n';
    if (nl == std::string_view::npos) break;
    body.remove_prefix(nl + 1);
  }
}

// Tag characters that stand as they are; every other byte is written as %XX,
// which readers decode (a tag may hold blanks, "!" or flow indicators).
void append_tag_chars(std::string& out, std::string_view s) {
  static constexpr std::string_view kSafe = "-;/?:@&=+$._~*'()";
  for (char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        kSafe.find(c) != std::string_view::npos) {
      out += c;
    } else {
      out += fmt::format("%{:02X}", static_cast<unsigned>(b));
    }
  }
}

// "!!str" for core tags, "!local" for local ones, "!<uri>" for the rest
// (a bare "!!" is no tag a reader takes).
std::string tag_prefix(std::string_view tag) {
  std::string out;
  if (tag.starts_with(kCoreTag) && tag.size() > kCoreTag.size()) {
    out = "!!";
    append_tag_chars(out, tag.substr(kCoreTag.size()));
  } else if (tag.starts_with('!')) {
    out = "!";
    append_tag_chars(out, tag.substr(1));
  } else {
    out = "!<";
    append_tag_chars(out, tag);
    out += '>';
  }
  return out;
}

// A plain scalar kept as it was read, where block syntax allows; the empty
// plain scalar (null) is written as null.
bool keep_plain(const Node& n) {
  return n.style == ScalarStyle::Plain && plain_syntax_ok(n.text) && !scan(n.text).escape;
}

void append_flow(std::string& out, const Node& n) {
  if (!n.tag.empty()) out += tag_prefix(n.tag) + " ";
  switch (n.kind) {
    case NodeKind::Scalar:
      if (n.style == ScalarStyle::Plain && n.text.empty() && n.tag.empty()) {
        out += "null";
      } else if (n.style == ScalarStyle::Plain && resolve(n) != ScalarType::String &&
                 keep_plain(n)) {
        out += n.text;
      } else {
        append_double_quoted(out, n.text);
      }
      return;
    case NodeKind::Sequence:
      out += '[';
      for (std::size_t i = 0; i < n.items.size(); ++i) {
        if (i != 0) out += ", ";
        append_flow(out, n.items[i]);
      }
      out += ']';
      return;
    case NodeKind::Mapping:
      out += '{';
      for (std::size_t i = 0; i < n.entries.size(); ++i) {
        if (i != 0) out += ", ";
        std::string key;
        append_flow(key, n.entries[i].key);
        if (key.size() > kMaxImplicitKey) out += "? ";  // as in block mappings
        out += key;
        out += ": ";
        append_flow(out, n.entries[i].value);
      }
      out += '}';
      return;
  }
}

}  // namespace

TextStyle choose_text_style(std::string_view s) {
  if (s.empty()) return TextStyle::SingleQuoted;
  const TextScan t = scan(s);
  if (t.escape || (t.line_feed && t.only_line_feeds)) return TextStyle::DoubleQuoted;
  if (t.line_feed) return TextStyle::Literal;
  if (plain_syntax_ok(s) && reads_as_string(s)) return TextStyle::Plain;
  return TextStyle::SingleQuoted;
}

// ---- Emitter ------------------------------------------------------------------

namespace {

// How the first child of a collection is placed.
enum class Opener : std::uint8_t {
  None,     // at the start of the document
  Space,    // on the line of the "-" that holds it
  Newline,  // on the next line
};

struct Frame {
  NodeKind kind;
  std::size_t indent;  // column of the children
  Opener opener;
  std::string_view empty_prefix;  // before [] or {}
  std::size_t count = 0;
  bool key_pending = false;
};

// Where the next value goes.
struct Slot {
  std::string_view prefix;   // before a scalar
  std::size_t block_indent;  // lines of a literal block
  Opener map_opener;
  std::size_t map_indent;
  Opener seq_opener;
  std::size_t seq_indent;
};

}  // namespace

struct Emitter::Impl {
  std::string out;
  std::vector<Frame> stack;
  bool root_done = false;
  // The last literal block written keeps a final line break: where it
  // starts, and its text, so that finish() can double-quote it.
  std::size_t literal_start = 0;
  std::size_t literal_end = std::string::npos;
  std::string literal_text;

  void write_opener(const Frame& f) {
    if (f.count != 0) {
      append_spaces(out, f.indent);
      return;
    }
    if (f.opener == Opener::Space) out += ' ';
    if (f.opener == Opener::Newline) {
      out += '\n';
      append_spaces(out, f.indent);
    }
  }

  Slot begin_value() {
    if (stack.empty()) {
      assert(!root_done && "a YAML document holds one value");
      root_done = true;
      return Slot{"", 2, Opener::None, 0, Opener::None, 0};
    }
    Frame& f = stack.back();
    if (f.kind == NodeKind::Mapping) {
      assert(f.key_pending && "a mapping value needs its key first");
      f.key_pending = false;
      return Slot{" ", f.indent + 2, Opener::Newline, f.indent + 2, Opener::Newline, f.indent};
    }
    write_opener(f);
    ++f.count;
    out += '-';
    return Slot{" ", f.indent + 2, Opener::Space, f.indent + 2, Opener::Space, f.indent + 2};
  }

  void scalar(std::string_view prefix_text, std::string_view text) {
    const Slot s = begin_value();
    out += s.prefix;
    out += prefix_text;
    out += text;
    out += '\n';
  }

  void styled_text(std::string_view tag, std::string_view text) {
    const Slot s = begin_value();
    out += s.prefix;
    if (!tag.empty()) out += tag_prefix(tag) + " ";
    switch (choose_text_style(text)) {
      case TextStyle::Plain:
        out += text;
        break;
      case TextStyle::SingleQuoted:
        append_single_quoted(out, text);
        break;
      case TextStyle::DoubleQuoted:
        append_double_quoted(out, text);
        break;
      case TextStyle::Literal: {
        const std::size_t start = out.size();
        append_literal(out, text, s.block_indent);
        if (text.ends_with('\n')) {
          literal_start = start;
          literal_end = out.size();
          literal_text = text;
        }
        return;
      }
    }
    out += '\n';
  }

  void begin(NodeKind kind, std::string_view tag) {
    const Slot s = begin_value();
    const bool map = kind == NodeKind::Mapping;
    Frame f{kind, map ? s.map_indent : s.seq_indent, map ? s.map_opener : s.seq_opener, s.prefix};
    if (!tag.empty()) {
      out += s.prefix;
      out += tag_prefix(tag);
      f.empty_prefix = " ";
      // Children of a tagged collection always start on their own line,
      // indented under the tag.
      f.opener = Opener::Newline;
      f.indent = stack.empty() ? 0 : s.block_indent;
    }
    stack.push_back(f);
  }

  void end(NodeKind kind) {
    assert(!stack.empty() && stack.back().kind == kind && !stack.back().key_pending);
    const Frame f = stack.back();
    stack.pop_back();
    if (f.count == 0) {
      out += f.empty_prefix;
      out += kind == NodeKind::Mapping ? "{}" : "[]";
      out += '\n';
    }
  }

  void key_text(std::string_view written) {
    assert(!stack.empty() && stack.back().kind == NodeKind::Mapping && !stack.back().key_pending);
    Frame& f = stack.back();
    write_opener(f);
    ++f.count;
    if (written.size() > kMaxImplicitKey) {
      // Readers take an implicit key of at most 1024 characters; a longer
      // one is written as an explicit "? key" line.
      out += "? ";
      out += written;
      out += '\n';
      append_spaces(out, f.indent);
    } else {
      out += written;
    }
    out += ':';
    f.key_pending = true;
  }

  void key_node(const Node& k) {
    std::string w;
    if (!k.is_scalar()) {
      append_flow(w, k);
    } else {
      if (!k.tag.empty()) w += tag_prefix(k.tag) + " ";
      if (k.style == ScalarStyle::Plain && k.tag.empty() && k.text.empty()) {
        w += "null";
      } else if (keep_plain(k) && k.tag.empty()) {
        w += k.text;
      } else {
        append_key(w, k.text);
      }
    }
    key_text(w);
  }

  static void append_key(std::string& w, std::string_view text) {
    switch (choose_text_style(text)) {
      case TextStyle::Plain:
        w += text;
        break;
      case TextStyle::SingleQuoted:
        append_single_quoted(w, text);
        break;
      default:
        append_double_quoted(w, text);
        break;  // a key is never a block
    }
  }

  void node(const Node& n) {
    switch (n.kind) {
      case NodeKind::Scalar:
        if (n.style == ScalarStyle::Plain && n.text.empty() && n.tag.empty()) {
          scalar("", "null");
        } else if (keep_plain(n)) {
          scalar(n.tag.empty() ? std::string() : tag_prefix(n.tag) + " ", n.text);
        } else {
          styled_text(n.tag, n.text);
        }
        return;
      case NodeKind::Sequence:
        begin(NodeKind::Sequence, n.tag);
        for (const Node& item : n.items)
          node(item);
        end(NodeKind::Sequence);
        return;
      case NodeKind::Mapping:
        begin(NodeKind::Mapping, n.tag);
        for (const Entry& e : n.entries) {
          key_node(e.key);
          node(e.value);
        }
        end(NodeKind::Mapping);
        return;
    }
  }
};

Emitter::Emitter() : impl_(std::make_unique<Impl>()) {}
Emitter::~Emitter() = default;

void Emitter::begin_mapping() {
  impl_->begin(NodeKind::Mapping, {});
}
void Emitter::end_mapping() {
  impl_->end(NodeKind::Mapping);
}
void Emitter::begin_sequence() {
  impl_->begin(NodeKind::Sequence, {});
}
void Emitter::end_sequence() {
  impl_->end(NodeKind::Sequence);
}

void Emitter::key(std::string_view key) {
  std::string w;
  Impl::append_key(w, key);
  impl_->key_text(w);
}

void Emitter::text(std::string_view text) {
  impl_->styled_text({}, text);
}
void Emitter::plain(std::string_view text) {
  impl_->scalar("", text);
}
void Emitter::boolean(bool value) {
  impl_->scalar("", value ? "true" : "false");
}
void Emitter::integer(std::int64_t value) {
  impl_->scalar("", std::to_string(value));
}
void Emitter::unsigned_integer(std::uint64_t value) {
  impl_->scalar("", std::to_string(value));
}
void Emitter::floating(double value) {
  impl_->scalar("", format_float(value));
}
void Emitter::null() {
  impl_->scalar("", "null");
}
void Emitter::timestamp(Timestamp value, UtcSuffix suffix) {
  impl_->scalar("", format_timestamp(value, suffix));
}
void Emitter::node(const Node& value) {
  impl_->node(value);
}

std::string Emitter::finish() && {
  assert(impl_->stack.empty() && "unbalanced begin/end");
  std::string& out = impl_->out;
  if (impl_->literal_end == out.size()) {
    // The document would end in a block that keeps its final line break.
    out.resize(impl_->literal_start);
    append_double_quoted(out, impl_->literal_text);
    out += '\n';
  }
  return std::move(out);
}

std::string write_node(const Node& value) {
  Emitter e;
  e.node(value);
  return std::move(e).finish();
}

}  // namespace qm::codec::yaml
