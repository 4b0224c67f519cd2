/*
 * Checks the YAML code in both directions with tables of exact texts and with round trips. Text
 * goes through parse into a tree of nodes, which dump renders for comparison; resolve then gives
 * the type of a scalar, and write_node turns the tree back into text that must read as the same
 * value. The faster block reader is held against the libyaml one, and the tape built by each
 * against the other. The Emitter tests write without a tree, call by call, so keys, values and
 * closing calls must come in a valid order before finish takes the text. The random tests use
 * fixed seeds and the same edits on each run.
 */
#include "codec/yaml.hpp"
#include "codec/yaml_fast.hpp"
#include "codec/yaml_tape.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace qm::codec::yaml {
namespace {

// A compact, unambiguous picture of a Node: scalars as style letter and
// quoted text (P plain, S single, D double, L literal, F folded), an explicit
// tag in angle brackets, sequences in [], mappings in {}.
std::string dump(const Node& n) {
  std::string out;
  if (!n.tag.empty()) out += "<" + n.tag + ">";
  switch (n.kind) {
    case NodeKind::Scalar: {
      // The style's numeric value is the index, so these letters must stay in the order of the
      // enumerators.
      static constexpr char kStyle[] = {'P', 'S', 'D', 'L', 'F'};
      out += kStyle[static_cast<int>(n.style)];
      out += '"';
      // Line breaks and double quotes are the two characters escaped here. Other bytes are copied,
      // so a decoded tab stands as a real tab in the expected texts.
      for (char c : n.text) {
        if (c == '\n')
          out += "\\n";
        else if (c == '"')
          out += "\\\"";
        else
          out += c;
      }
      out += '"';
      break;
    }
    case NodeKind::Sequence:
      out += '[';
      for (std::size_t i = 0; i < n.items.size(); ++i)
        out += (i ? ", " : "") + dump(n.items[i]);
      out += ']';
      break;
    case NodeKind::Mapping:
      out += '{';
      // Entries are walked as a list and not looked up by key, which keeps their order and any
      // repeated keys visible.
      for (std::size_t i = 0; i < n.entries.size(); ++i) {
        out += (i ? ", " : "") + dump(n.entries[i].key) + ": " + dump(n.entries[i].value);
      }
      out += '}';
      break;
  }
  return out;
}

// Folds success and failure into one string, so a single table column can hold either. The two
// cannot be confused: a dump starts with a tag, a capital style letter or a bracket, never with
// `error`.
std::string parse_dump(std::string_view text, const ParseOptions& opts = {}) {
  auto r = parse(text, opts);
  return r ? dump(*r) : "error: " + r.error().display();
}

// ---- reading ------------------------------------------------------------------

TEST(YamlParse, BuildsOrderKeepingNodes) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  // An empty text, a lone comment and a bare `---` all give one empty plain scalar. An alias is
  // replaced by the anchored content, so nothing in the tree tells `*x` from a written-out list.
  // Block scalars differ in their last line breaks: `|` keeps one, `|-` none and `|+` all of them.
  // `!!str` is expanded to its full tag while `!local` stays as written. The byte order mark is
  // dropped, and CRLF line ends read like LF.
  const Case cases[] = {
      {"", R"(P"")"},
      {"# only a comment\n", R"(P"")"},
      {"---\n", R"(P"")"},
      {"b: 1\na: 2\n", R"({P"b": P"1", P"a": P"2"})"},
      {"k:\n", R"({P"k": P""})"},
      {"k: ~\nq: ''\nd: \"\"\n", R"({P"k": P"~", P"q": S"", P"d": D""})"},
      {"people:\n- Ann\n- ~\n", R"({P"people": [P"Ann", P"~"]})"},
      {"people: []\nm: {}\n", R"({P"people": [], P"m": {}})"},
      {"t: |\n  a\n  b\n", R"({P"t": L"a\nb\n"})"},
      {"t: |-\n  a\n\n  b\nnext: x\n", R"({P"t": L"a\n\nb", P"next": P"x"})"},
      {"t: |+\n  a\n\n", R"({P"t": L"a\n\n"})"},
      {"t: >\n  a\n  b\n", R"({P"t": F"a b\n"})"},
      {"t: \"a\\tb\\u00e9\"\n", "{P\"t\": D\"a\tb\xC3\xA9\"}"},
      {"t: 'it''s'\n", R"({P"t": S"it's"})"},
      {"t: !!str 12\nu: !local x\nv: ! 7\n",
       R"({P"t": <tag:yaml.org,2002:str>P"12", P"u": <!local>P"x", P"v": <!>P"7"})"},
      {"a: &x [1, 2]\nb: *x\n", R"({P"a": [P"1", P"2"], P"b": [P"1", P"2"]})"},
      {"k: v\nk: w\n", R"({P"k": P"v", P"k": P"w"})"},
      {"- a: 1\n  b: 2\n- - x\n", R"([{P"a": P"1", P"b": P"2"}, [P"x"]])"},
      {"\xEF\xBB\xBFk: v\n", R"({P"k": P"v"})"},
      {"k: v\r\nj: w\r\n", R"({P"k": P"v", P"j": P"w"})"},
      {"k: caf\xC3\xA9 \xE2\x9C\x93\n", "{P\"k\": P\"caf\xC3\xA9 \xE2\x9C\x93\"}"},
      {"[a, b]: c\n", R"({[P"a", P"b"]: P"c"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_dump(c.text), c.expected);
  }
}

TEST(YamlParse, MarksAreOneBased) {
  auto r = parse("a: 1\nbb:\n  - x\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->entries[0].key.mark, (Mark{1, 1}));
  // In `a: 1` the value starts at the fourth character.
  EXPECT_EQ(r->entries[0].value.mark, (Mark{1, 4}));
  // The mark of a list item is that of its content: in `  - x` it points at the x in column 5, not
  // at the dash in column 3.
  EXPECT_EQ(r->entries[1].value.items[0].mark, (Mark{3, 5}));
  // The text begins with a space so that it can be appended to a message directly.
  EXPECT_EQ(position_text(Mark{3, 7}), " at line 3 column 7");
}

TEST(YamlParse, RefusesWithPositions) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  // The table holds views, so this string needs a name and has to outlive the table; a view of a
  // temporary would dangle. It opens 129 lists, and the 129th is the one refused.
  const std::string deep = std::string(129, '[') + std::string(129, ']');
  const Case cases[] = {
      {"a: 1\n---\nb: 2\n",
       "deserializing from YAML containing more than one document is not supported at line 2 "
       "column 1"},
      {"a: b: c\n", "mapping values are not allowed in this context at line 1 column 5"},
      {"a: 1\n b: 2\n", "mapping values are not allowed in this context at line 2 column 3"},
      {"a:\n  - x\n  y: 1\n",
       "did not find expected '-' indicator at line 3 column 3, while parsing a block collection "
       "at line 2 column 3"},
      {"k: \"abc\n",
       "found unexpected end of stream at line 2 column 1, while scanning a quoted "
       "scalar at line 1 column 4"},
      {"k: [a, b\n",
       "did not find expected ',' or ']' at line 2 column 1, while parsing a flow "
       "sequence at line 1 column 4"},
      {"k: *nope\n", "unknown anchor `nope` at line 1 column 4"},
      {"k: v\xFF\n", "invalid leading UTF-8 octet #FF at line 1 column 5"},
      {"k: \xC3(\n", "invalid trailing UTF-8 octet #28 at line 1 column 5"},
      {"k: a\x01 b\n", "control characters are not allowed at line 1 column 5"},
      {"\t- x\n",
       "found character that cannot start any token at line 1 column 1, while scanning "
       "for the next token at line 1 column 1"},
      {deep, "recursion limit exceeded at line 1 column 129"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_dump(c.text), "error: " + std::string(c.error));
  }
}

TEST(YamlParse, DuplicateKeysKeptOrRefused) {
  ParseOptions refuse;
  // The table above shows that the default keeps both entries of a repeated key. With this choice
  // the second one is an error, and the position given is its own.
  refuse.duplicates = DuplicateKeys::Refuse;
  EXPECT_EQ(parse_dump("a: 1\nb: 2\na: 3\n", refuse),
            "error: duplicate key `a` at line 3 column 1");
  // 1 and 0x1 are one integer key; '1' is a string key.
  EXPECT_EQ(parse_dump("1: a\n0x1: b\n", refuse), "error: duplicate key `0x1` at line 2 column 1");
  // The quotes make the second key a string, so it does not clash with the integer 1.
  EXPECT_EQ(parse_dump("1: a\n'1': b\n", refuse), R"({P"1": P"a", S"1": P"b"})");
  // Keys are compared within one mapping; two list items may both have an `a`.
  EXPECT_EQ(parse_dump("- a: 1\n- a: 2\n", refuse), R"([{P"a": P"1"}, {P"a": P"2"}])");
}

TEST(YamlParse, AliasExpansionIsBounded) {
  // Nine levels of ten aliases: a billion nodes if expanded.
  std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  // Each round adds one line with ten aliases to the line before, such as `b: &b [*a, *a, ...]`.
  // Every level holds ten times the scalars of the last: 10 in a, 100 in b, 1,000 in c.
  for (char c = 'b'; c <= 'j'; ++c) {
    // Subtracting from a char gives an int, so the result is cast back to keep it a letter when
    // formatted.
    const char p = static_cast<char>(c - 1);
    bomb += fmt::format("{0}: &{0} [*{1}, *{1}, *{1}, *{1}, *{1}, *{1}, *{1}, *{1}, *{1}, *{1}]\n",
                        c, p);
  }
  auto r = parse(bomb);
  ASSERT_FALSE(r);
  // Just the start of the message is compared, which leaves open the exact alias at which the
  // limit is reached.
  EXPECT_TRUE(r.error().display().starts_with("repetition limit exceeded at line "))
      << r.error().display();

  // An alias may not nest beyond the depth limit either.
  ParseOptions shallow;
  // The first line uses all three levels: the mapping, the outer list and the inner one. In `b:
  // [*a]` the two lists of the anchor sit below two open levels, which makes four, and the error
  // points at the alias.
  shallow.max_depth = 3;
  EXPECT_EQ(parse_dump("a: &a [[x]]\nb: [*a]\n", shallow),
            "error: recursion limit exceeded at line 2 column 5");
  // A node cannot alias itself (its anchor is not complete yet).
  EXPECT_EQ(parse_dump("a: &a [*a]\n"), "error: unknown anchor `a` at line 1 column 8");
}

TEST(YamlParse, MalformedInputNeverCrashes) {
  const std::string sample =
      "status: done\ncaption: 'a picture'\npeople:\n- Ann\n- &p Bo\nt: |-\n  line one\n  line "
      "two\nm: {a: [1, 2, {b: *p}]}\nq: \"esc\\u00e9\\n\"\n";
  // The fixed seed makes a failure repeatable: the same 3,000 texts are tried on each run.
  std::mt19937 rng(12345);
  const std::string alphabet = "-:?[]{},#&*!|>'\"%@`\n \t\\\x00\xC3\xFF~.0aZ";
  for (int round = 0; round < 3000; ++round) {
    std::string s = sample;
    const int edits = 1 + static_cast<int>(rng() % 6);
    for (int e = 0; e < edits; ++e) {
      // The position may be one past the last character. That is valid for an insertion, while the
      // erase and overwrite cases check for it first.
      const std::size_t pos = rng() % (s.size() + 1);
      switch (rng() % 3) {
        case 0:
          s.insert(pos, 1, alphabet[rng() % alphabet.size()]);
          break;
        case 1:
          if (pos < s.size()) s.erase(pos, 1);
          break;
        default:
          if (pos < s.size()) s[pos] = alphabet[rng() % alphabet.size()];
          break;
      }
    }
    // Many of the damaged texts are refused, which is fine. The call has to return, and the checks
    // below apply when it gives a tree.
    auto r = parse(s);
    if (r) {
      // Whatever reads, writes and reads back to the same value.
      auto again = parse(write_node(*r));
      ASSERT_TRUE(again) << s << "\n---\n" << write_node(*r) << "\n" << again.error().display();
      EXPECT_TRUE(same_value(*r, *again)) << s;
    }
  }
}

TEST(YamlParse, FuzzFindingsReadWriteReadBack) {
  // Inputs the fuzzer found; each must write and read back as the same value.
  const std::string_view inputs[] = {
      "\ta: &x [1, {TRUEx}s]\nc: *x",
      "? [k, !,str 3]\n: \n",
      "!024-05-%2024-000Z",
      "!!%00",
      "a: !<tag:x.org,2024:a%21b> v\nb: !!odd%5B1%5D x\n",
  };
  // Copies the literals into strings so that the contents of the seed files can join the same
  // list.
  std::vector<std::string> all(std::begin(inputs), std::end(inputs));
  // Kept crash inputs of the fuzz target.
  for (const auto& f : std::filesystem::directory_iterator(
           std::filesystem::path(QM_FIXTURES_DIR).parent_path() / "fuzz" / "seeds" / "yaml")) {
    // Other files in the seed folder are passed over; the name prefix selects the inputs wanted
    // here.
    if (f.path().filename().string().starts_with("crash_"))
      all.push_back(test::read_file(f.path()));
  }
  for (const std::string& in : all) {
    auto n = parse(in);
    // A refusal is an accepted outcome, so an input that does not parse has nothing to write.
    if (!n) continue;
    const std::string out = write_node(*n);
    auto back = parse(out);
    ASSERT_TRUE(back) << out << "\n" << back.error().display();
    EXPECT_TRUE(same_value(*n, *back)) << out;
    // Writing what was read back must give the same text again, so repeated rewriting cannot make
    // a file drift.
    EXPECT_EQ(write_node(*back), out);
  }
}

TEST(YamlParse, DirectReaderMatchesLibyamlOrGivesUp) {
  const std::string note =
      "status: done\nsource_file: /m/Lake trip.m4a\ncaption: ''\ntitle: 'it''s'\n"
      "q: \"plain inside\"\nduration_secs: 183.25\nlocation_name: S\xC3\xB6"
      "der\n"
      "transcription: |-\n  line one\n\n   indented\n  last\nempty:\nlist: []\nmap: {}\n"
      "people:\n- Ann\n- '12'\nvisible_life_assets:\n- name: bike\n  note: |2\n     lead\n    x\n"
      "  kind: vehicle\n- plain\nnested:\n  a: 1\n  b:\n    - x\n    - y\nkeep: |+\n  a\n\n"
      "ocr_text: |\n  t\n";
  // The layout the writer produces is read directly.
  ASSERT_TRUE(fast::parse_simple_block(note, 128).has_value());

  // Hand-picked edge cases: comments, scalars running over several lines, blank lines inside and
  // at the end of block scalars, an explicit indentation digit and lists at different depths. The
  // last is a key of 1,100 characters, more than the 1,024 that YAML allows for a key without a
  // question mark.
  std::vector<std::string> inputs = {note,
                                     "k: v #c\n",
                                     "k:  two spaces\n",
                                     "k: |\n\n  \n  x\n",
                                     "k: |\n    \n  x\n",
                                     "k: |-\n   \n",
                                     "- a\n",
                                     "k: a\n  b\n",
                                     "k: 'a\n  b'\n",
                                     "a:\n- x\nb: 1\n",
                                     "a:\n  - x\n b: 1\n",
                                     "k: |+\n  a\n\n  ",
                                     "k: |2\n   a\n  b\n",
                                     "k:\n- - x\n",
                                     "k: -1\nj: -\n",
                                     std::string(1100, 'k') + ": v\n"};
  std::mt19937 rng(99);
  const std::string alphabet = "-:|+' \n#2ab[]{}\"";
  for (int round = 0; round < 4000; ++round) {
    std::string s = note;
    // Makes one to four edits per text, each with an even chance of inserting or erasing a
    // character. Few edits leave much of the simple layout intact, so the direct reader still has
    // texts it can take.
    for (int e = 0, n = 1 + static_cast<int>(rng() % 4); e < n; ++e) {
      const std::size_t pos = rng() % (s.size() + 1);
      if (rng() % 2) {
        s.insert(pos, 1, alphabet[rng() % alphabet.size()]);
      } else if (pos < s.size()) {
        s.erase(pos, 1);
      }
    }
    inputs.push_back(std::move(s));
  }
  int direct = 0;
  for (const std::string& in : inputs) {
    SCOPED_TRACE(in);
    auto fast = fast::parse_simple_block(in, 128);
    // Giving up is allowed for any text. What is not allowed is a result that differs from
    // libyaml's.
    if (!fast) continue;
    ++direct;
    // A text taken by the direct reader must also be accepted here; reading something that libyaml
    // refuses would count as a mismatch.
    auto slow = fast::parse_with_libyaml(in, {});
    ASSERT_TRUE(slow) << in << "\n" << slow.error().display();
    ASSERT_TRUE(*fast == *slow) << in << "\n" << dump(*fast) << "\n" << dump(*slow);
    // The record readers walk the tape: the direct one and the one over
    // libyaml's Node hold the same nodes.
    auto tape = Tape::read_simple_block(in, 128);
    // The tape reader has to accept this text, since the direct node reader just did.
    ASSERT_TRUE(tape);
    ASSERT_TRUE(tape->nodes() == Tape::of_node(*slow).nodes());
  }
  // Without this bound the test would pass even if the direct reader gave up on all 4,016 inputs
  // and nothing was compared.
  EXPECT_GT(direct, 100);
}

// ---- resolution ---------------------------------------------------------------

TEST(YamlResolve, CoreSchemaOnPlainScalarsOnly) {
  struct Case {
    std::string_view text;
    ScalarType type;
  };
  // Null and the booleans resolve in three spellings each: lower case, capitalised and all
  // capitals. `nULL` and `yes` are therefore strings. `0x` and `1e` lack the digits they need, and
  // `0b1` and `1_000` are no number forms here. An integer too large for 64 bits, such as the last
  // row, resolves as a float.
  const Case cases[] = {
      {"", ScalarType::Null},
      {"~", ScalarType::Null},
      {"null", ScalarType::Null},
      {"Null", ScalarType::Null},
      {"NULL", ScalarType::Null},
      {"nULL", ScalarType::String},
      {"true", ScalarType::Bool},
      {"False", ScalarType::Bool},
      {"TRUE", ScalarType::Bool},
      {"yes", ScalarType::String},
      {"tRUE", ScalarType::String},
      {"12", ScalarType::Int},
      {"-12", ScalarType::Int},
      {"+12", ScalarType::Int},
      {"0o17", ScalarType::Int},
      {"0x1F", ScalarType::Int},
      {"0x", ScalarType::String},
      {"0b1", ScalarType::String},
      {"1e3", ScalarType::Float},
      {"1.5", ScalarType::Float},
      {".5", ScalarType::Float},
      {"1.", ScalarType::Float},
      {"-2.5E-3", ScalarType::Float},
      {".inf", ScalarType::Float},
      {"-.Inf", ScalarType::Float},
      {".NaN", ScalarType::Float},
      {"-.nan", ScalarType::String},
      {"1_000", ScalarType::String},
      {"1e", ScalarType::String},
      {"2024-05-01", ScalarType::String},
      {"99999999999999999999", ScalarType::Float},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(resolve(Node::scalar(std::string(c.text))), c.type);
    // The same text in quotes is a string in every row, whatever it looks like.
    EXPECT_EQ(resolve(Node::scalar(std::string(c.text), ScalarStyle::SingleQuoted)),
              ScalarType::String);
  }
  // An explicit tag outranks the style, in both directions: the str tag makes a plain 12 a string,
  // and the int tag makes a quoted 12 an integer.
  Node tagged = Node::scalar("12");
  tagged.tag = "tag:yaml.org,2002:str";
  EXPECT_EQ(resolve(tagged), ScalarType::String);
  tagged = Node::scalar("12", ScalarStyle::DoubleQuoted);
  tagged.tag = "tag:yaml.org,2002:int";
  EXPECT_EQ(resolve(tagged), ScalarType::Int);
}

TEST(YamlResolve, NumbersAndTheirLimits) {
  EXPECT_EQ(parse_int("0x1F")->to_i64(), 31);
  // Octal 17 is 8 + 7, and the sign may stand before the prefix.
  EXPECT_EQ(parse_int("-0o17")->to_i64(), -15);
  EXPECT_EQ(parse_int("18446744073709551615")->to_u64(), UINT64_MAX);
  // Parsing and converting are separate steps. This value parses, but it is above the signed
  // range, so only the signed conversion gives nothing; the next one, 2 to the power of 64, does
  // not parse at all.
  EXPECT_FALSE(parse_int("18446744073709551615")->to_i64());
  EXPECT_FALSE(parse_int("18446744073709551616"));
  EXPECT_EQ(parse_int("-9223372036854775808")->to_i64(), INT64_MIN);
  // One below the smallest signed value: the text still parses, and the conversion refuses it.
  EXPECT_FALSE(parse_int("-9223372036854775809")->to_i64());
  EXPECT_FALSE(parse_int("-1")->to_u64());
  // Negative zero is plain zero as an integer, so it passes the unsigned conversion that -1 fails.
  EXPECT_EQ(parse_int("-0")->to_u64(), 0u);
  EXPECT_EQ(parse_float("59"), 59.0);
  // Overflow gives infinity and underflow gives zero; neither counts as a failed read.
  EXPECT_EQ(parse_float("1e400"), HUGE_VAL);
  EXPECT_EQ(parse_float("-1e-400"), 0.0);
  // NaN is not equal to itself, so it cannot be compared with an expected value.
  EXPECT_TRUE(std::isnan(*parse_float(".nan")));
  EXPECT_EQ(parse_float("-.inf"), -HUGE_VAL);
}

TEST(YamlResolve, DescribesWhatWasFound) {
  // Builds a scalar from text and style, plain unless told otherwise, and returns the description
  // of it.
  auto d = [](std::string text, ScalarStyle st = ScalarStyle::Plain) {
    return describe_unexpected(Node::scalar(std::move(text), st));
  };
  EXPECT_EQ(d("~"), "unit value");
  // Values are described in a normal form and not as typed: `True` becomes `true` and `0x10`
  // becomes 16. Quoting the 3 below changes its description from integer to string.
  EXPECT_EQ(d("True"), "boolean `true`");
  EXPECT_EQ(d("0x10"), "integer `16`");
  EXPECT_EQ(d("3"), "integer `3`");
  EXPECT_EQ(d("3.0"), "floating point `3.0`");
  EXPECT_EQ(d("3", ScalarStyle::SingleQuoted), "string \"3\"");
  EXPECT_EQ(d("a\"b\n"), "string \"a\\\"b\\n\"");
  EXPECT_EQ(describe_unexpected(Node::sequence()), "sequence");
  EXPECT_EQ(describe_unexpected(Node::mapping()), "map");
}

TEST(YamlResolve, ShortestFloatText) {
  struct Case {
    double value;
    std::string_view text;
  };
  // Small values switch to an exponent between 0.00001 and 0.000001, large ones at 1e16. Whole
  // values keep `.0`, without which `12` would read back as an integer, and the non-finite values
  // use YAML's own spellings.
  const Case cases[] = {
      {12.0, "12.0"},
      {59.0, "59.0"},
      {0.1, "0.1"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {1e16, "1e16"},
      {1e15, "1000000000000000.0"},
      {1.5e-7, "1.5e-7"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {123.456, "123.456"},
      {-2.5, "-2.5"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {HUGE_VAL, ".inf"},
      {-HUGE_VAL, "-.inf"},
      {std::nan(""), ".nan"},
      {59.3293, "59.3293"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(format_float(c.value), c.text);
    const auto back = parse_float(format_float(c.value));
    ASSERT_TRUE(back);
    // For NaN it is enough that the text reads as a float, since a comparison with itself would
    // fail.
    if (!std::isnan(c.value)) {
      EXPECT_EQ(*back, c.value);
    }
  }
}

// ---- timestamps ---------------------------------------------------------------

TEST(YamlTimestamp, ReadsOffsetsToUtc) {
  struct Case {
    std::string_view text;
    std::string_view utc;  // or "error: ..."
  };
  // The offset is subtracted to reach UTC: 14:00 at +02:00 is 12:00, 12:00 at -01:30 is 13:30, and
  // 00:30 at +01:00 falls on the day before. Digits past the ninth of a fraction are cut off. A
  // date alone or a time without an offset ends too early, and month, day and hour need two
  // digits. A date that does not exist, hour 24 and the year 3000 are all out of range.
  const Case cases[] = {
      {"2024-05-01T14:00:00+02:00", "2024-05-01T12:00:00Z"},
      {"2024-05-01T12:00:00Z", "2024-05-01T12:00:00Z"},
      {"2024-05-01 12:00:00.5Z", "2024-05-01T12:00:00.500Z"},
      {"2024-05-01t12:00:00z", "2024-05-01T12:00:00Z"},
      {"2024-05-01 12:00:00 UTC", "2024-05-01T12:00:00Z"},
      {"2024-05-01T12:00:00.123456-0130", "2024-05-01T13:30:00.123456Z"},
      {"2024-05-01T00:30:00+01:00", "2024-04-30T23:30:00Z"},
      {"2024-05-01T12:00:00.1234567891234Z", "2024-05-01T12:00:00.123456789Z"},
      {"1969-12-31T23:59:59.999Z", "1969-12-31T23:59:59.999Z"},
      {"2024-05-01", "error: premature end of input"},
      {"2024-05-01T12:00:00", "error: premature end of input"},
      {"2024-05-01T12:00", "error: premature end of input"},
      {"2024-05-01X12:00:00Z", "error: input contains invalid characters"},
      {"2024-5-01T12:00:00Z", "error: input contains invalid characters"},
      {"2024-02-30T12:00:00Z", "error: input is out of range"},
      {"2024-05-01T24:00:00Z", "error: input is out of range"},
      {"2024-05-01T12:00:00+24:00", "error: input is out of range"},
      {"2024-05-01T12:00:00Zx", "error: trailing input"},
      {"2024-05-01T12:00:00.Z", "error: input contains invalid characters"},
      {"3000-01-01T00:00:00Z", "error: input is out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = parse_timestamp(c.text);
    // Joins the result and the error into one string, so the second column of the table can hold
    // either.
    EXPECT_EQ(r ? format_timestamp(*r) : "error: " + r.error().display(), c.utc);
  }
}

TEST(YamlTimestamp, WritesFewestExactFractionDigits) {
  using namespace std::chrono;
  // A whole second, so that each check below adds exactly the fraction it is about.
  const Timestamp base = sys_days(2025y / March / 14) + 21h + 5min + 11s;
  EXPECT_EQ(format_timestamp(base), "2025-03-14T21:05:11Z");
  // Fractions are written in groups of three digits: half a second takes three, 482113
  // microseconds take six, and 482113900 nanoseconds need nine because they are no whole number of
  // microseconds.
  EXPECT_EQ(format_timestamp(base + 500ms), "2025-03-14T21:05:11.500Z");
  EXPECT_EQ(format_timestamp(base + 482113us), "2025-03-14T21:05:11.482113Z");
  EXPECT_EQ(format_timestamp(base + 482113900ns, UtcSuffix::PlusZero),
            "2025-03-14T21:05:11.482113900+00:00");
  EXPECT_EQ(format_timestamp(base, UtcSuffix::PlusZero), "2025-03-14T21:05:11+00:00");
}

// ---- writing ------------------------------------------------------------------

std::string emit_value(std::string_view text) {
  // Writes the text as the value of `k`, followed by a second key. The value is therefore never
  // the last one in the document, a place that has its own test below.
  Emitter e;
  e.begin_mapping();
  e.key("k");
  e.text(text);
  e.key("z");
  e.plain("end");
  e.end_mapping();
  // finish is called on a moved emitter, which must not be used afterwards.
  std::string out = std::move(e).finish();
  // Cuts off the known last line, `z: end` and its line break, and leaves just the lines of `k`.
  return out.substr(0, out.size() - std::string_view("z: end\n").size());
}

TEST(YamlEmit, ChoosesScalarStyles) {
  struct Case {
    std::string_view text;
    TextStyle style;
    std::string_view written;  // the "k:" line(s)
  };
  // Plain is chosen when the text would read back as the same string. Words and numbers that could
  // be taken for another type are quoted, among them `yes` and `Off`, which older YAML reads as
  // booleans. Double quotes serve texts that need an escape, such as control characters or U+2028.
  // Other texts with line breaks become literal blocks, and the sign after the bar records how
  // they end. A block whose text starts with a space, tab or line break also gets an indentation
  // digit: ` a` under `|2-` is written with two spaces of indentation and its own third.
  const Case cases[] = {
      {"hello world", TextStyle::Plain, "k: hello world\n"},
      {"", TextStyle::SingleQuoted, "k: ''\n"},
      {"null", TextStyle::SingleQuoted, "k: 'null'\n"},
      {"~", TextStyle::SingleQuoted, "k: '~'\n"},
      {"true", TextStyle::SingleQuoted, "k: 'true'\n"},
      {"yes", TextStyle::SingleQuoted, "k: 'yes'\n"},
      {"Off", TextStyle::SingleQuoted, "k: 'Off'\n"},
      {"123", TextStyle::SingleQuoted, "k: '123'\n"},
      {"1e3", TextStyle::SingleQuoted, "k: '1e3'\n"},
      {"0x1F", TextStyle::SingleQuoted, "k: '0x1F'\n"},
      {".inf", TextStyle::SingleQuoted, "k: '.inf'\n"},
      {": x", TextStyle::SingleQuoted, "k: ': x'\n"},
      {"- x", TextStyle::SingleQuoted, "k: '- x'\n"},
      {"-x", TextStyle::Plain, "k: -x\n"},
      {"#x", TextStyle::SingleQuoted, "k: '#x'\n"},
      {"a #b", TextStyle::SingleQuoted, "k: 'a #b'\n"},
      {"a#b", TextStyle::Plain, "k: a#b\n"},
      {"a: b", TextStyle::SingleQuoted, "k: 'a: b'\n"},
      {"a:b", TextStyle::Plain, "k: a:b\n"},
      {"ends:", TextStyle::SingleQuoted, "k: 'ends:'\n"},
      {" lead", TextStyle::SingleQuoted, "k: ' lead'\n"},
      {"trail ", TextStyle::SingleQuoted, "k: 'trail '\n"},
      {"tab\there", TextStyle::SingleQuoted, "k: 'tab\there'\n"},
      {"it's", TextStyle::Plain, "k: it's\n"},
      {"'q'", TextStyle::SingleQuoted, "k: '''q'''\n"},
      {"*star", TextStyle::SingleQuoted, "k: '*star'\n"},
      {"[x]", TextStyle::SingleQuoted, "k: '[x]'\n"},
      {"---", TextStyle::SingleQuoted, "k: '---'\n"},
      {"2024-05-01 12:00", TextStyle::Plain, "k: 2024-05-01 12:00\n"},
      {"2025-03-14T21:05:11.482113900+00:00", TextStyle::Plain,
       "k: 2025-03-14T21:05:11.482113900+00:00\n"},
      {"caf\xC3\xA9 \xE2\x9C\x93", TextStyle::Plain, "k: caf\xC3\xA9 \xE2\x9C\x93\n"},
      {"bell\x07", TextStyle::DoubleQuoted, "k: \"bell\\a\"\n"},
      {"cr\r\nlf", TextStyle::DoubleQuoted, "k: \"cr\\r\\nlf\"\n"},
      {"ls\xE2\x80\xA8", TextStyle::DoubleQuoted, "k: \"ls\\L\"\n"},
      {"nel\xC2\x85", TextStyle::DoubleQuoted, "k: \"nel\\N\"\n"},
      {"\n\n", TextStyle::DoubleQuoted, "k: \"\\n\\n\"\n"},
      {"a\nb", TextStyle::Literal, "k: |-\n  a\n  b\n"},
      {"a\nb\n", TextStyle::Literal, "k: |\n  a\n  b\n"},
      {"a\nb\n\n", TextStyle::Literal, "k: |+\n  a\n  b\n\n"},
      {" a\nb", TextStyle::Literal, "k: |2-\n   a\n  b\n"},
      {"\na", TextStyle::Literal, "k: |2-\n\n  a\n"},
      {"a\n\nb", TextStyle::Literal, "k: |-\n  a\n\n  b\n"},
      {"x\n---\ny", TextStyle::Literal, "k: |-\n  x\n  ---\n  y\n"},
      {"a\n  \nb  ", TextStyle::Literal, "k: |-\n  a\n    \n  b  \n"},
      {"tab\n\tin", TextStyle::Literal, "k: |-\n  tab\n  \tin\n"},
      {"\tfirst\nx", TextStyle::Literal, "k: |2-\n  \tfirst\n  x\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(choose_text_style(c.text), c.style);
    EXPECT_EQ(emit_value(c.text), c.written);
    // And it reads back as the same text.
    auto r = parse(emit_value(c.text));
    ASSERT_TRUE(r) << c.text << ": " << r.error().display();
    const Node& v = r->entries.at(0).value;
    EXPECT_EQ(v.text, c.text);
    // Equal text is not enough: an unquoted 123 would have the same text but read as an integer.
    EXPECT_EQ(resolve(v), ScalarType::String);
  }
}

TEST(YamlEmit, InvalidUtf8IsReplacedNotWrittenRaw) {
  // A file name from disk may hold any bytes; the note must stay readable.
  EXPECT_EQ(choose_text_style("bad\xFFutf8"), TextStyle::DoubleQuoted);
  // The byte 0xFF can never occur in UTF-8, and U+FFFD is written as an escape in its place.
  EXPECT_EQ(emit_value("bad\xFFutf8"), "k: \"bad\\uFFFDutf8\"\n");
  // 0xC3 would start a two-byte character, but a `u` follows it. Both bytes are replaced on their
  // own, which gives two replacement characters of three bytes each.
  auto r = parse(emit_value("bad\xFF\xC3utf8"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->entries[0].value.text, "bad\xEF\xBF\xBD\xEF\xBF\xBDutf8");
}

TEST(YamlEmit, WritesBlockStructure) {
  // The calls mirror the document: in a mapping each key is followed by exactly one value or one
  // begin and end pair, and in a sequence the values follow directly.
  Emitter e;
  e.begin_mapping();
  e.key("status");
  e.plain("pending");
  e.key("people");
  e.begin_sequence();
  e.text("Ann");
  e.text("12");
  e.end_sequence();
  e.key("albums");
  // A sequence closed without items is written as `[]` on the line of its key, while a filled one
  // starts on the next line.
  e.begin_sequence();
  e.end_sequence();
  e.key("meta");
  e.begin_mapping();
  e.end_mapping();
  e.key("visible_life_assets");
  e.begin_sequence();
  e.begin_mapping();
  e.key("name");
  e.text("bike");
  e.key("note");
  e.text("line 1\nline 2");
  e.key("tags");
  e.begin_sequence();
  e.text("x");
  e.end_sequence();
  e.end_mapping();
  // Nested sequences open on the line of their parent's dash, so -3 comes after two dashes. The
  // inner list is the second item and is indented to match.
  e.begin_sequence();
  e.integer(-3);
  e.begin_sequence();
  e.unsigned_integer(4294967295u);
  e.end_sequence();
  e.end_sequence();
  e.end_sequence();
  e.key("nested");
  e.begin_mapping();
  // Keys follow the same quoting rules as values, so this one is written as `'on'`.
  e.key("on");
  e.boolean(true);
  e.key("lat");
  e.floating(59.0);
  e.key("at");
  // These seconds since 1970 are noon UTC on 1 May 2024.
  e.timestamp(Timestamp(std::chrono::seconds(1714564800)));
  e.key("lock");
  e.null();
  e.key("deep");
  e.begin_mapping();
  e.key("t");
  // The block's lines are indented by six spaces, two more than the key `t`, and the first has its
  // own leading space as the seventh. The digit in `|2-` lets a reader tell the two apart.
  e.text(" indented\ntext");
  e.end_mapping();
  e.end_mapping();
  // A key has to fit on one line, so the line break is written as an escape inside double quotes.
  e.key("multi\nline key");
  e.text("v");
  e.end_mapping();
  const std::string out = std::move(e).finish();
  EXPECT_EQ(out,
            "status: pending\n"
            "people:\n"
            "- Ann\n"
            "- '12'\n"
            "albums: []\n"
            "meta: {}\n"
            "visible_life_assets:\n"
            "- name: bike\n"
            "  note: |-\n"
            "    line 1\n"
            "    line 2\n"
            "  tags:\n"
            "  - x\n"
            "- - -3\n"
            "  - - 4294967295\n"
            "nested:\n"
            "  'on': true\n"
            "  lat: 59.0\n"
            "  at: 2024-05-01T12:00:00Z\n"
            "  lock: null\n"
            "  deep:\n"
            "    t: |2-\n"
            "       indented\n"
            "      text\n"
            "\"multi\\nline key\": v\n");
  auto r = parse(out);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->find("nested")->find("deep")->find("t")->text, " indented\ntext");
  EXPECT_EQ(r->find("visible_life_assets")->items[1].items[1].items[0].text, "4294967295");
  // The tree writer must agree with the direct calls down to the last byte, quoting included.
  EXPECT_EQ(write_node(*r), out);
}

TEST(YamlEmit, LastBlockNeverEndsOnItsOwnLineBreak) {
  // The note's front matter is read without the document's last line feed;
  // a final block that keeps its line break would lose one there.
  for (std::string_view text : {"a\nb\n", "a\n\n", "a\nb"}) {
    SCOPED_TRACE(text);
    Emitter e;
    e.begin_mapping();
    e.key("ocr_text");
    e.text(text);
    e.end_mapping();
    const std::string out = std::move(e).finish();
    ASSERT_TRUE(out.ends_with('\n'));
    // Drops just the document's last line feed. Had the text `a\n\n` been written as a block at
    // the very end, this cut would shorten it.
    auto r = parse(std::string_view(out).substr(0, out.size() - 1));
    ASSERT_TRUE(r) << out;
    EXPECT_EQ(r->find("ocr_text")->text, text) << out;
  }
}

TEST(YamlEmit, RoundTripsTrickyTextsAnywhere) {
  const std::vector<std::string> texts = {
      "null",
      "~",
      "yes",
      "No",
      "123",
      "-1",
      "1e3",
      "0x1F",
      ".nan",
      ": x",
      "- x",
      "#x",
      "a: b",
      "? q",
      "|",
      ">",
      "%x",
      "@x",
      "`x",
      "!x",
      "&x",
      "*x",
      " lead",
      "trail ",
      "\ttab",
      "multi\nline\n",
      "multi\nline",
      "multi\n\n\n",
      " starts\nwith space",
      "x\n---\n...\ny",
      "\n\nlead breaks",
      "quote\"s and 'apostrophes'",
      "back\\slash",
      "\x7F del",
      "\xEF\xBB\xBF bom",
      "",
      " ",
      "\t",
      "\r",
      "a\r\nb",
      "caf\xC3\xA9",
      "{a: b}",
      "a, b",
      "0o7",
      "+.inf",
      "1_000",
      std::string(5000, 'x'),
      "- item\n- item 2\n",
  };
  for (const std::string& t : texts) {
    SCOPED_TRACE(t);
    Node doc = Node::mapping();
    Node seq = Node::sequence();
    Node inner = Node::mapping();
    // The text is used as a key and as a value, with a different style asked for each time. Those
    // styles cannot always be honoured, for example a literal block for a carriage return, so the
    // writer has to pick one that keeps the value.
    inner.entries.push_back(
        {Node::scalar(t, ScalarStyle::DoubleQuoted), Node::scalar(t, ScalarStyle::SingleQuoted)});
    seq.items.push_back(Node::scalar(t, ScalarStyle::DoubleQuoted));
    Node list = Node::sequence();
    list.items.push_back(Node::scalar(t));
    // The added full stop, and the comma below, keep the three keys of this mapping different from
    // one another.
    inner.entries.push_back({Node::scalar(t + "."), list});
    inner.entries.push_back({Node::scalar(t + ","), Node::mapping()});
    // Puts the text into the mapping added on the line before, one level deeper, as both key and
    // value.
    inner.entries.back().value.entries.push_back({Node::scalar(t), Node::scalar(t)});
    // push_back stores a copy, so the inner mapping has to be complete by now; the same holds for
    // the sequence added to the document below.
    seq.items.push_back(inner);
    doc.entries.push_back({Node::scalar("k"), Node::scalar(t, ScalarStyle::Literal)});
    doc.entries.push_back({Node::scalar("s"), seq});
    const std::string out = write_node(doc);
    auto back = parse(out);
    ASSERT_TRUE(back) << out << "\n" << back.error().display();
    EXPECT_TRUE(same_value(doc, *back)) << out << "\n" << dump(*back);
    EXPECT_EQ(write_node(*back), out);
  }
}

TEST(YamlEmit, GenericRewriteKeepsPlainTagsAndOrder) {
  const std::string text =
      "type: daily-rollup\n"
      "entry_title: Spring\n"
      "count: 0x1F\n"
      "ratio: 1e3\n"
      "flag: yes\n"
      "empty:\n"
      "nothing: ~\n"
      "quoted: '12'\n"
      "tagged: !!str 12\n"
      "local: !thing {a: 1}\n"
      "seq: !!seq [a]\n"
      "created_at: 2025-03-14T21:05:11.482113900+00:00\n"
      "[x, 'y']: complex\n"
      "folded: >\n  a\n  b\n";
  auto n = parse(text);
  ASSERT_TRUE(n) << n.error().display();
  const std::string out = write_node(*n);
  // Plain scalars keep the spelling they had: `0x1F`, `1e3` and `~` are not turned into a normal
  // form. Other parts do change. A missing value becomes `null`, a folded block becomes a
  // double-quoted line, and a list used as a key is written in brackets with quoted items. A
  // tagged collection starts on the line after its tag, with its content indented by two spaces.
  EXPECT_EQ(out,
            "type: daily-rollup\n"
            "entry_title: Spring\n"
            "count: 0x1F\n"
            "ratio: 1e3\n"
            "flag: yes\n"
            "empty: null\n"
            "nothing: ~\n"
            "quoted: '12'\n"
            "tagged: !!str 12\n"
            "local: !thing\n"
            "  a: 1\n"
            "seq: !!seq\n"
            "  - a\n"
            "created_at: 2025-03-14T21:05:11.482113900+00:00\n"
            "[\"x\", \"y\"]: complex\n"
            "folded: \"a b\\n\"\n");
  auto back = parse(out);
  ASSERT_TRUE(back) << back.error().display();
  // The texts differ, so this holds only if an empty value equals `null` and the folded text
  // equals its quoted form.
  EXPECT_TRUE(same_value(*n, *back));
  EXPECT_EQ(write_node(*back), out);
}

TEST(YamlEmit, TopLevelScalarsAndEmptyDocuments) {
  // An empty plain scalar stands for null and is written out as that word, so the file is not
  // blank.
  EXPECT_EQ(write_node(Node::scalar("")), "null\n");
  EXPECT_EQ(write_node(Node::scalar("a\nb", ScalarStyle::Literal)), "|-\n  a\n  b\n");
  EXPECT_EQ(write_node(Node::mapping()), "{}\n");
  EXPECT_EQ(write_node(Node::sequence()), "[]\n");
  Node tagged = Node::mapping();
  tagged.tag = "!set";
  tagged.entries.push_back({Node::scalar("a"), Node::scalar("")});
  // With no key in front of it, the tag of a top-level mapping takes a line of its own, and the
  // entries below are not indented.
  EXPECT_EQ(write_node(tagged), "!set\na: null\n");
  auto back = parse(write_node(tagged));
  ASSERT_TRUE(back);
  EXPECT_TRUE(same_value(tagged, *back));
}

}  // namespace
}  // namespace qm::codec::yaml
