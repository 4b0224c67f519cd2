/*
 * Exercises errors that gather context as they travel up through callers. Small helpers fail at
 * the bottom, the QM_TRY macros return early with the error or yield the value, and each layer may
 * put its own message in front. The tests then check the joined text, the retained system error
 * code and the success path.
 */
#include "base/error.hpp"

#include <gtest/gtest.h>

namespace qm {
namespace {

Result<int> parse_digit(char c) {
  if (c < '0' || c > '9') return fail("not a digit: {}", c);
  return c - '0';
}

// QM_TRY_CTX is an expression: it yields the digit, or leaves sum_digits with the context added.
// "12x" therefore stops at its third character.
Result<int> sum_digits(std::string_view s) {
  int total = 0;
  for (char c : s)
    total += QM_TRY_CTX(parse_digit(c), "Failed to read \"{}\"", s);
  return total;
}

Status load() {
  QM_TRY(with_context(
      Result<void>(
          fail(Error("No such file", std::make_error_code(std::errc::no_such_file_or_directory)))),
      "Failed to open config.json"));
  return {};
}

TEST(Error, ChainDisplaysOutermostFirstJoinedWithColons) {
  auto r = sum_digits("12x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Failed to read \"12x\": not a digit: x");
  EXPECT_EQ(sum_digits("123").value(), 6);

  auto e = load();
  ASSERT_FALSE(e);
  // Moves the error out of e, so e must not be read afterwards.
  Error err = std::move(e).error().context("Failed to load config");
  EXPECT_EQ(err.display(),
            "Failed to load config: Failed to open config.json: No such file: "
            "No such file or directory");
  EXPECT_EQ(err.message(), "Failed to load config");
  EXPECT_EQ(err.cause(), std::make_error_code(std::errc::no_such_file_or_directory));
  // Three messages plus the text of the error code make four. The code itself survives both added
  // contexts and stays available through cause().
  EXPECT_EQ(err.chain().size(), 4u);
  EXPECT_EQ(fmt::format("{}", err), err.display());
}

TEST(Error, TryPassesValuesAndVoidThrough) {
  auto chain = []() -> Result<std::string> {
    Status ok = {};
    QM_TRY(std::move(ok));
    // A unique_ptr cannot be copied, so this compiles only if QM_TRY moves the value out.
    auto moved = QM_TRY(Result<std::unique_ptr<int>>(std::make_unique<int>(7)));
    return std::to_string(*moved);
  };
  EXPECT_EQ(chain().value(), "7");
}

}  // namespace
}  // namespace qm
