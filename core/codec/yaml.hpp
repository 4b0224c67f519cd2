#pragma once
// YAML layer of the record codec: a reader from text to an order-keeping
// generic value (`Node`), the YAML 1.2 core-schema resolution of plain
// scalars, timestamps, and a block-style writer that chooses the style of
// every scalar itself.
//
// Record descriptors read a record by walking a `Node` (never the text), and
// write one through an `Emitter`; generic rewrites that must keep keys they do
// not know parse to a `Node`, change entries and write it back with
// `write_node`.
//
// Reading:
//   - One document only; a second one is refused. An empty text (or one with
//     only comments) reads as an empty plain scalar, which is YAML's null.
//   - Invalid UTF-8 and control characters are refused with their position.
//   - Anchors and aliases are expanded (an alias is a copy of its anchor's
//     node); the expansion has a limit so that a small text cannot grow
//     into a huge tree ("repetition limit exceeded").
//   - Nesting deeper than `ParseOptions::max_depth` is refused ("recursion
//     limit exceeded"), never a stack overflow.
//   - Mapping entries stay in document order; repeated keys are kept (the
//     record reader reports "duplicate field `x`" itself) unless the caller
//     asks `DuplicateKeys::Refuse`.
//   - Scalars keep their text, style and explicit tag; nothing is resolved
//     while reading. Resolution (null, boolean, integer, float, string) is
//     the caller's choice through `resolve` and the `parse_*` helpers, and it
//     applies to plain untagged scalars only: a quoted '12' is always text.
//   - Texts in the plain block layout this writer produces are read by a
//     direct reader (libyaml alone costs more than a note's whole budget);
//     anything else goes through libyaml. Both give the same Node, marks
//     included. Record readers (from_yaml, the asset front matter) take the
//     document as a flat tape of views instead of a Node (yaml_tape.hpp).
//   - Error texts end with " at line L column C" (1-based), as `position_text`
//     writes it; libyaml's own syntax texts are kept, with their context
//     ("did not find expected key at line 3 column 1, while parsing a block
//     mapping at line 1 column 1").
//
// Writing (`Emitter`, `write_node`):
//   - Block style, two spaces per level, a sequence under a key starts at the
//     key's column ("people:\n- Ann\n- Bo"), every line ends with "\n", no
//     document markers, lines are never wrapped, UTF-8 is written raw.
//   - A text is written plain when it reads back as the same text; in single
//     quotes when its plain form would read as null, a boolean (YAML 1.1's
//     yes/no/on/off included, for other readers' sake) or a number, or cannot
//     be plain (indicator first, ": " or " #" inside, leading or trailing
//     blank, tab, "---" or "..." first); double-quoted with escapes when it
//     holds characters no other style can carry (control characters, a
//     carriage return, U+0085, U+2028, U+2029, U+FEFF); as a literal block
//     ("|-", "|" or "|+" by its final line breaks, with an indentation
//     indicator when it starts with a blank, a tab or a line break) when it
//     holds a line feed and something else (line feeds alone are
//     double-quoted). Empty text is '', an empty sequence [], an empty mapping {},
//     null is null. Bytes that are not UTF-8 (a file name from disk may hold
//     any) are written as U+FFFD in a double-quoted scalar, so the text
//     always reads back. A key longer than 1000 bytes is written as an
//     explicit "? key" line, since readers refuse longer implicit keys.
//   - The text never ends in a block scalar that keeps a final line break: a
//     reader that gets the document without its last line feed (the note's
//     front-matter block is read that way) would lose it, so such a last
//     value is double-quoted instead.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/utc_time.hpp"

namespace qm::codec::yaml {

/// A position in the text, 1-based, as error texts print it. Columns count
/// characters, not bytes.
struct Mark {
  std::size_t line = 1;
  std::size_t column = 1;
  friend bool operator==(const Mark&, const Mark&) = default;
};

/// " at line L column C".
std::string position_text(Mark mark);

enum class NodeKind : std::uint8_t { Scalar, Sequence, Mapping };

enum class ScalarStyle : std::uint8_t { Plain, SingleQuoted, DoubleQuoted, Literal, Folded };

struct Entry;

/// An order-keeping generic YAML value.
struct Node {
  NodeKind kind = NodeKind::Scalar;
  /// Scalars: the text as read (escapes, folding and chomping applied).
  std::string text;
  /// Scalars: how the text was written. Collections: Plain.
  ScalarStyle style = ScalarStyle::Plain;
  /// The explicit tag, expanded ("!!str" is "tag:yaml.org,2002:str", a lone
  /// "!" stays "!"); empty when the node has none.
  std::string tag;
  /// Sequences: the items in order.
  std::vector<Node> items;
  /// Mappings: the entries in document order, repeated keys included.
  std::vector<Entry> entries;
  /// Where the node starts.
  Mark mark;

  bool is_scalar() const { return kind == NodeKind::Scalar; }
  bool is_sequence() const { return kind == NodeKind::Sequence; }
  bool is_mapping() const { return kind == NodeKind::Mapping; }
  /// A plain scalar without an explicit tag: the only kind that resolves to
  /// something other than a string under the core schema.
  bool is_plain_untagged() const {
    return kind == NodeKind::Scalar && style == ScalarStyle::Plain && tag.empty();
  }

  /// The value of the first entry whose key is a scalar with this text, or
  /// null. Mappings only.
  const Node* find(std::string_view key) const;
  Node* find(std::string_view key);

  static Node scalar(std::string text, ScalarStyle style = ScalarStyle::Plain);
  static Node sequence();
  static Node mapping();

  /// Identical: styles, tags and marks too (see same_value for values).
  friend bool operator==(const Node&, const Node&);
};

struct Entry {
  Node key;
  Node value;
  friend bool operator==(const Entry&, const Entry&) = default;
};

/// The same value: kinds, resolved scalar types, texts and tags equal, all the
/// way down, in order. Styles and marks are ignored (a plain `abc` and a
/// quoted 'abc' are the same string; a plain `12` and a quoted '12' are not).
bool same_value(const Node& a, const Node& b);

// ---- reading ---------------------------------------------------------------

enum class DuplicateKeys : std::uint8_t {
  Keep,    // every entry is kept in order; the caller decides
  Refuse,  // "duplicate key `x` at line L column C" (same_value keys)
};

struct ParseOptions {
  DuplicateKeys duplicates = DuplicateKeys::Keep;
  /// Deepest allowed nesting of collections (the document's top collection is
  /// depth 1).
  std::size_t max_depth = 128;
  /// Most nodes that alias expansion may add to the tree.
  std::size_t max_alias_nodes = 100'000;
};

/// Reads one YAML document into a Node. See the top of this file.
Result<Node> parse(std::string_view text, const ParseOptions& options = {});

// ---- core-schema resolution (plain untagged scalars) ------------------------

enum class ScalarType : std::uint8_t { Null, Bool, Int, Float, String };

/// What a scalar means under the YAML 1.2 core schema. A quoted, literal or
/// folded scalar is a String; a plain one is matched by the rules below; an
/// explicit core tag (!!str, !!null, !!bool, !!int, !!float) decides itself
/// (a tagged text that does not fit its tag resolves to String); any other tag
/// gives String. Collections give String too; check `kind` first.
ScalarType resolve(const Node& scalar);

/// "", "~", "null", "Null", "NULL".
bool is_null_text(std::string_view plain);
/// true, True, TRUE, false, False, FALSE.
std::optional<bool> parse_bool(std::string_view plain);

/// A core-schema integer: [-+]digits, [-+]0o octal digits, [-+]0x hex digits.
/// The magnitude must fit 64 bits (a longer run of digits is a Float).
struct Int {
  bool negative = false;
  std::uint64_t magnitude = 0;
  std::optional<std::int64_t> to_i64() const;
  std::optional<std::uint64_t> to_u64() const;  // none for any negative but -0
  /// Decimal text, "-" first when negative.
  std::string to_string() const;
};
std::optional<Int> parse_int(std::string_view plain);

/// A core-schema float: decimals with optional fraction and exponent (1, 1.5,
/// .5, 1e3, -2.5E-3), [-+].inf/.Inf/.INF, .nan/.NaN/.NAN. Integers (also octal
/// and hex) read as floats too, as a float field takes them.
std::optional<double> parse_float(std::string_view plain);

/// The text of what a node is, for "invalid type: {}, expected
/// {}": "unit value" (null), "boolean `true`", "integer `5`", "floating point
/// `3.0`", "string \"x\"", "sequence", "map".
std::string describe_unexpected(const Node& node);

/// Shortest text that reads back as the same double, in YAML's forms: "12.0",
/// "0.1", "1e16", "1.5e-7", ".inf", "-.inf", ".nan". Integers keep a ".0".
std::string format_float(double value);

// ---- timestamps -------------------------------------------------------------

using Timestamp = std::chrono::sys_time<std::chrono::nanoseconds>;

/// An RFC 3339 date and time with its offset, to UTC:
///   2024-05-01T14:00:00+02:00, 2024-05-01t12:00:00z, 2024-05-01 12:00:00.5Z,
///   2024-05-01 12:00:00 UTC, 2024-05-01T12:00:00+0200.
/// The separator is "T", "t" or one space; blanks may stand before the
/// offset; the offset is "Z", "z", "UTC" or a signed HH:MM or HHMM; fraction
/// digits beyond nine are dropped. A date alone or a time without offset is
/// refused. Errors: "premature end of input", "input contains invalid
/// characters", "input is out of range", "trailing input".
Result<Timestamp> parse_timestamp(std::string_view text);

/// Z for the asset front matter, PlusZero for rollup and config times.
using UtcSuffix = utc_time::Suffix;

/// UTC RFC 3339: seconds always, then a fraction only when it is not zero, in
/// 3, 6 or 9 digits, the fewest that show it exactly.
std::string format_timestamp(Timestamp t, UtcSuffix suffix = UtcSuffix::Z);

// ---- writing ----------------------------------------------------------------

/// How a text scalar would be written.
enum class TextStyle : std::uint8_t {
  Plain,
  SingleQuoted,
  DoubleQuoted,
  Literal,
};
TextStyle choose_text_style(std::string_view text);

/// A streaming block-style writer (rules at the top of this file).
///
///   Emitter e;
///   e.begin_mapping();
///   e.key("status"); e.plain("pending");
///   e.key("people"); e.begin_sequence(); e.text("Ann"); e.end_sequence();
///   e.end_mapping();
///   std::string out = std::move(e).finish();   // "status: pending\npeople:\n- Ann\n"
///
/// Values go after key() inside a mapping, one after another inside a
/// sequence, or once at the top. Misuse (a value where a key is due, an
/// unbalanced end) is a programming error checked by assertions.
class Emitter {
 public:
  Emitter();
  ~Emitter();
  Emitter(const Emitter&) = delete;
  Emitter& operator=(const Emitter&) = delete;

  void begin_mapping();
  void end_mapping();
  void begin_sequence();
  void end_sequence();
  /// A mapping key (style chosen like a text, never a block).
  void key(std::string_view key);

  /// A string value, its style chosen by choose_text_style.
  void text(std::string_view text);
  /// A value written exactly as given, unquoted: enum value texts and other
  /// texts the caller knows to be valid plain scalars of the intended type.
  void plain(std::string_view text);
  void boolean(bool value);
  void integer(std::int64_t value);
  void unsigned_integer(std::uint64_t value);
  /// format_float's text.
  void floating(double value);
  void null();
  /// format_timestamp's text, plain.
  void timestamp(Timestamp value, UtcSuffix suffix = UtcSuffix::Z);
  /// A generic value, as write_node writes it.
  void node(const Node& value);

  /// The text written so far; call once, at the end.
  std::string finish() &&;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// A generic value as block YAML. Plain scalars stay plain with their text (a
/// plain 12 stays the integer 12, a plain yes stays plain); every other scalar
/// is a string and gets its style from choose_text_style; explicit tags are
/// written ("!!str", "!local", "!<tag:x>"); a mapping key that is itself a
/// collection is written in flow style. parse(write_node(n)) is same_value
/// with n.
std::string write_node(const Node& value);

}  // namespace qm::codec::yaml
