#include <gtest/gtest.h>

#include "utils/frontmatter.hpp"

namespace qm::frontmatter {
namespace {

constexpr std::string_view kNone = "none";

// "yaml|body" for a block, "none" for no front matter.
std::string cut(std::string_view text) {
  auto b = find_block(text);
  if (!b) return std::string(kNone);
  return std::string(b->yaml) + "|" + std::string(b->body);
}

TEST(FrontmatterFences, Table) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  const Case cases[] = {
      {"---\nstatus: done\n---\nbody\n", "status: done|body\n"},
      {"---\nstatus: done\n---\n", "status: done|"},
      {"---\nstatus: done\n---", "status: done|"},  // closing fence is the last line
      {"---  \t\nstatus: done\n--- \t\nbody", "status: done|body"},
      {"\xEF\xBB\xBF---\nstatus: done\n---\nbody", "status: done|body"},
      {"---\r\nstatus: done\r\nx: 1\r\n---\r\nbody\r\nmore\r\n",
       "status: done\r\nx: 1|body\r\nmore\r\n"},
      {"---\n\n---\nbody", "|body"},         // empty block
      {"---\n---\nbody", kNone},             // no line between the fences
      {"----\nstatus: done\n---\n", kNone},  // four dashes do not open
      {" ---\nstatus: done\n---\n", kNone},  // nothing may come first
      {"\n---\nstatus: done\n---\n", kNone},
      {"---\nstatus: done\n", kNone},  // never closed
      {"---", kNone},
      {"", kNone},
      // Lines that only begin with dashes do not close the block.
      {"---\na: 1\n----\nb: 2\n--- x\nc: 3\n---\nbody", "a: 1\n----\nb: 2\n--- x\nc: 3|body"},
      // The first closing fence ends the block; later ones belong to the body.
      {"---\na: 1\n---\n\ntext\n---\nmore\n---\n", "a: 1|\ntext\n---\nmore\n---\n"},
      // An indented "---" in a literal block is YAML, not a fence.
      {"---\ncaption: |-\n  one\n  ---\n  two\n---\n", "caption: |-\n  one\n  ---\n  two|"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(cut(c.text), c.expected) << c.text;
}

TEST(FrontmatterFences, SplitOwnsBothPartsOrFailsWithTheFixedText) {
  auto parts = split("\xEF\xBB\xBF---\r\nstatus: done\r\n---\r\n\r\n# Title\r\n---\r\n");
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->yaml, "status: done");
  EXPECT_EQ(parts->body, "\r\n# Title\r\n---\r\n");

  auto none = split("# just a note\n");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(), "No frontmatter found in markdown");
}

}  // namespace
}  // namespace qm::frontmatter
