#include <gtest/gtest.h>

#include "base/unicode.hpp"

namespace qm {
namespace {

TEST(Unicode, TrimWhiteSpace) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"  a b  ", "a b"},
      {"\t\r\n x\v\f", "x"},
      {"\xC2\xA0x\xC2\x85", "x"},          // no-break space, next line
      {"\xE3\x80\x80x\xE2\x80\xAF", "x"},  // ideographic space, narrow no-break
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},  // zero-width space is not white space
      {"x\xE2\x9C\xA8", "x\xE2\x9C\xA8"},  // a symbol stays
      {"\xFF \xFF", "\xFF \xFF"},          // invalid bytes are text
      {"\xE2\x80\x83", ""},                // em space only
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(unicode::trim_white_space(in), out) << in;
}

}  // namespace
}  // namespace qm
