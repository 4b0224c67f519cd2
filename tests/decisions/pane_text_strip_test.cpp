#include "decisions/pane_text.hpp"

#include <string>

#include <gtest/gtest.h>

namespace qm::pane_text {
namespace {

struct Case {
  std::string input;
  std::string expected;
};

TEST(PaneTextStrip, StripsEscapeSequences) {
  const Case cases[] = {
      {"plain", "plain"},
      {"\x1b[31mred\x1b[0m", "red"},
      {"a\x1b[2Ab", "a\nb"},
      {"a\x1b[Hb\x1b[5;1fc\x1b[3dd", "a\nb\nc\nd"},
      {"a\x1b[3Cb", "a   b"},
      {"a\x1b[Cb", "a b"},
      {"a\x1b[0Cb", "a b"},
      {"a\x1b[1;2Cb", "a b"},
      {"a\x1b[-Cb", "a b"},
      {"a\x1b[999Cb", "a" + std::string(200, ' ') + "b"},
      {"a\x1b[12Gb", "a b"},
      {"\x1b]0;title\x07text", "text"},
      {"\x1b]8;;http://x\x1b\\link", "link"},
      {"\x1b]0;never ends", ""},
      {"a\x1b(Bb", "aBb"},
      {"a\x1b" "7b", "ab"},
      {"end\x1b", "end"},
      {"unterminated\x1b[12", "unterminated"},
      {"a\x1b[5Hb\x1b[3Gc\x1b[31md\x1b[K", "a\nb cd"},
      {"\xc3\xa9\r\n", "\xc3\xa9\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_ansi(c.input), c.expected) << c.input;
}

}  // namespace
}  // namespace qm::pane_text
