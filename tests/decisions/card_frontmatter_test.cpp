/*
 * Checks how the block of keys between two dashed lines at the top of a note is split off, read
 * and rewritten. Tests of the helpers that judge a single line come before two table-driven suites
 * that run whole notes through field and set_fields. The tests work on literal text and share no
 * state, so they can run in any order.
 */
#include "decisions/card_frontmatter.hpp"

#include <gtest/gtest.h>

namespace qm::card_frontmatter {
namespace {

TEST(CardFrontmatter, SplitNeedsAnOpeningAndAClosingLine) {
  EXPECT_FALSE(split("title: x\n---\n"));
  EXPECT_FALSE(split("---\ntitle: x\n"));
  EXPECT_FALSE(split("---"));
  const auto empty = split("---\n---\nBody");
  ASSERT_TRUE(empty);
  // An empty block is still a block, so split succeeds; set_fields can then add a first key to
  // one.
  EXPECT_EQ(empty->front_matter, "");
  EXPECT_EQ(empty->body, "Body");
  // Spaces after the dashes still close the block; spaces before them do not.
  const auto trailing = split("---\na: 1\n---   \nBody\n");
  ASSERT_TRUE(trailing);
  EXPECT_EQ(trailing->front_matter, "a: 1\n");
  EXPECT_EQ(trailing->body, "Body\n");
  EXPECT_FALSE(split("---\na: 1\n ---\nBody\n"));
  const auto crlf = split("---\r\na: 1\r\n---\r\nBody");
  ASSERT_TRUE(crlf);
  EXPECT_EQ(crlf->body, "Body");
}

TEST(CardFrontmatter, KeysAndContinuations) {
  EXPECT_EQ(line_key("status: open"), "status");
  EXPECT_EQ(line_key("ämne_1-x: y"), "ämne_1-x");
  // Indented lines and list items are not top-level keys, even with a colon in them.
  EXPECT_FALSE(line_key("  status: open"));
  EXPECT_FALSE(line_key("- item: x"));
  EXPECT_FALSE(line_key("my key: x"));
  EXPECT_FALSE(line_key(": x"));
  EXPECT_EQ(continuation_kind("a: \"open"), Continuation::OpenQuote);
  EXPECT_EQ(continuation_kind("a: \"closed \\\" here\""), Continuation::Single);
  // An escaped quote does not close the value. In the case before, a plain quote follows the
  // escaped one and does.
  EXPECT_EQ(continuation_kind("a: \"only \\\""), Continuation::OpenQuote);
  EXPECT_EQ(continuation_kind("a: |-"), Continuation::Block);
  EXPECT_EQ(continuation_kind("a: >"), Continuation::Block);
  EXPECT_EQ(continuation_kind("a:"), Continuation::Single);
  EXPECT_EQ(continuation_kind("no colon"), Continuation::Single);
}

struct FieldCase {
  std::string_view front_matter;
  std::string_view key;
  // None stands for a missing key and for an empty value alike.
  std::optional<std::string_view> value;
};

class FieldRead : public testing::TestWithParam<FieldCase> {};

TEST_P(FieldRead, ReadsTheFirstTopLevelValue) {
  const auto& c = GetParam();
  const std::string note = "---\n" + std::string(c.front_matter) + "\n---\nBody\n";
  const auto value = field(note, c.key);
  if (c.value) {
    ASSERT_TRUE(value) << c.front_matter;
    EXPECT_EQ(*value, *c.value);
  } else {
    // The message is evaluated just when the check fails, which means value is set, so the
    // dereference has something to read.
    EXPECT_FALSE(value) << c.front_matter << " gave " << *value;
  }
  // All keys read at once give the same value (an empty one standing for none).
  std::optional<std::string> at_once;
  for (const auto& kv : first_fields(note))
    if (kv.key == c.key) {
      at_once = kv.value.empty() ? std::nullopt : std::optional(kv.value);
      break;
    }
  EXPECT_EQ(at_once, value) << c.front_matter;
}

// A status line inside an open quote or an indented block is not a key. Single quotes come off but
// a doubled one inside stays doubled; within double quotes, an escaped quote or backslash is
// unescaped while a backslash and n stay two characters. A quote that never closes is returned as
// it stands, and a block gives just its marker.
INSTANTIATE_TEST_SUITE_P(
    Cases, FieldRead,
    testing::Values(FieldCase{"note: \"first line\nstatus: x\"", "status", std::nullopt},
                    FieldCase{"summary: |\n  status: old\nstatus: open", "status", "open"},
                    FieldCase{"title: 'It''s'", "title", "It''s"},
                    FieldCase{"title: \"a \\\"b\\\"\"", "title", "a \"b\""},
                    FieldCase{"title: \"back\\\\slash \\n\"", "title", "back\\slash \\n"},
                    FieldCase{"status:", "status", std::nullopt},
                    FieldCase{"status:   ", "status", std::nullopt},
                    FieldCase{"Status: open", "status", std::nullopt},
                    FieldCase{"status: first\nstatus: second", "status", "first"},
                    FieldCase{"status: \"open", "status", "\"open"},
                    FieldCase{"block: >\n  folded\nafter: yes", "block", ">"},
                    FieldCase{"block: >\n  folded\n\n  more\nafter: yes", "after", "yes"},
                    FieldCase{"  status: nested", "status", std::nullopt}));

TEST(CardFrontmatter, FieldWithoutFrontMatterIsNone) {
  EXPECT_FALSE(field("status: open\n", "status"));
  EXPECT_FALSE(field("---\nstatus: open\n", "status"));
}

TEST(CardFrontmatter, QuotedValuesStayOnOneLineAndReadBack) {
  const std::string quoted = quote_value("a\nb\rc\"d\\e");
  // The line feed becomes a backslash and an n, the carriage return is dropped, and quote and
  // backslash each gain a backslash.
  EXPECT_EQ(quoted, "\"a\\nbc\\\"d\\\\e\"");
  EXPECT_EQ(quoted.find('\n'), std::string::npos);
  // Reading undoes the escapes of quote and backslash but leaves the backslash and n as they are.
  EXPECT_EQ(field("---\nv: " + quoted + "\n---\n", "v"), "a\\nbc\"d\\e");
}

struct SetCase {
  std::string_view note;
  // Values are written as given, so any quotes they need must already be in them.
  std::vector<KeyValue> pairs;
  std::string_view result;
};

class SetFields : public testing::TestWithParam<SetCase> {};

TEST_P(SetFields, ReplacesInPlaceOrAppends) {
  const auto& c = GetParam();
  const auto out = set_fields(c.note, c.pairs);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, c.result);
}

// A blank line after the closing dashes is dropped. A new key goes in just before those dashes; a
// status nested in a summary block is not mistaken for the key, so the new one is appended.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetFields,
    testing::Values(
        SetCase{"---\na: 1\n---\n\nBody", {{"b", "2"}}, "---\na: 1\nb: 2\n---\nBody"},
        SetCase{"---\na: 1\n---\n\nBody", {{"a", "3"}}, "---\na: 3\n---\nBody"},
        // Line ends become line feeds; the carriage return after the opening
        // dashes is a line of its own, kept as an empty one.
        SetCase{"---\r\na: 1\r\nc:  'x'\r\n---\r\nBody\r\n", {{"a", "2"}},
                "---\n\na: 2\nc:  'x'\n---\nBody\r\n"},
        // A key appended by the call is not found again; an existing one
        // given twice ends with the later value.
        SetCase{"---\na: 1\n---\n", {{"n", "1"}, {"n", "2"}}, "---\na: 1\nn: 1\nn: 2\n---\n"},
        SetCase{"---\na: 1\n---\n", {{"a", "2"}, {"a", "3"}}, "---\na: 3\n---\n"},
        // The lines an old multi-line value ran over go with it.
        SetCase{"---\nnote: \"one\ntwo\"\nstatus: open\n---\nB", {{"note", "\"new\""}},
                "---\nnote: \"new\"\nstatus: open\n---\nB"},
        SetCase{"---\nnote: |\n  one\n\n  two\nstatus: open\n---\nB", {{"note", "x"}},
                "---\nnote: x\nstatus: open\n---\nB"},
        SetCase{"---\nsummary: |\n  status: old\n---\nB", {{"status", "new"}},
                "---\nsummary: |\n  status: old\nstatus: new\n---\nB"},
        SetCase{"---\n---\nBody", {{"a", "1"}}, "---\na: 1\n---\nBody"}));

TEST(CardFrontmatter, SetFieldsWithoutFrontMatterIsNone) {
  EXPECT_FALSE(set_fields("Body only", {{"a", "1"}}));
}

}  // namespace
}  // namespace qm::card_frontmatter
