// The texts of refused names of sets of books, and which folder names look
// like periods.

#include "services/books/set_name_error.hpp"

#include <gtest/gtest.h>

namespace qm::set_name_error {
namespace {

// Pairs each refusal with its two texts. The one for a name without a slug carries the name as
// typed, while the reserved and period-like ones carry the slug, and the debug text puts either in
// quotes.
TEST(SetNameError, DisplayAndDebugTexts) {
  struct Case {
    SetNameError error;
    const char* shown;
    const char* debug;
  };
  const Case cases[] = {
      {SetNameError::empty(), "a set of books needs a name", "Empty"},
      {SetNameError::no_slug("***"), "*** does not reduce to a usable folder name",
       "NoSlug { name: \"***\" }"},
      {SetNameError::reserved("books"), "books is reserved — pick another name",
       "Reserved { slug: \"books\" }"},
      {SetNameError::period_like("2024-q3"),
       "2024-q3 looks like a period, which would collide with the period folders inside it",
       "PeriodLike { slug: \"2024-q3\" }"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(display(c.error), c.shown);
    EXPECT_EQ(debug_text(c.error), c.debug);
  }
}

TEST(SetNameError, PeriodLikeFolderNames) {
  // Only the shape counts, not the range: 0000-99 passes although there is no month 99. The
  // quarter letter may be of either case.
  for (const char* slug : {"2024", "2024-05", "2024-q3", "2024-Q3", "0000-99"}) {
    SCOPED_TRACE(slug);
    EXPECT_TRUE(looks_like_period(slug));
  }
  // Near misses: one digit for a month, two after the q, a wrong letter or separator, and the
  // empty name.
  for (const char* slug :
       {"2024-5", "20245", "2024-q10", "2024-x3", "202", "", "abcd", "2024-", "2024_05", "books"})
    EXPECT_FALSE(looks_like_period(slug)) << slug;
}

}  // namespace
}  // namespace qm::set_name_error
