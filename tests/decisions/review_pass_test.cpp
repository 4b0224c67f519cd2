// The review agent's answer read and judged, and the texts made of it.

#include "decisions/review_pass.hpp"

#include <gtest/gtest.h>

namespace qm::review_pass {
namespace {

TEST(ReviewPass, AnswersReadFromTheLastObjectThatHoldsThem) {
  const std::string good =
      R"j(I read things. {"note": 1} {"checked": [{"what": "their pricing page", "source": "url:https://a.se/p (read 2026-05-02)"}],
  "doubts": [{"about": "\"We grew 40%\"", "why": "not on  their\n site", "source": "file:Notes/x.md"}]} trailing words)j";
  auto read = read_pass_output(good);
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ(status(*read), "doubts");
  EXPECT_EQ(card_note(*read), "Reviewed: 1 thing to look at.\n- \"We grew 40%\": not on their site");

  struct Case {
    std::string output, error;
  };
  const Case cases[] = {
      {"no json here", "the review pass gave no answer (a JSON object with `checked` and `doubts`)"},
      {R"j({"checked": "x"})j",
       "the review pass's answer could not be read: invalid type: string \"x\", expected a sequence"},
      {R"j({"checked": [], "doubts": []})j", "the review pass checked nothing, so it is not a review"},
      {R"j({"checked": [{"what": "site", "source": "url:https://a.se"}]})j",
       "checked `site`: a `url:` source needs `(read YYYY-MM-DD)`: a page changes"},
      {R"j({"checked": [{"what": "site", "source": "web:a"}]})j",
       "checked `site`: source scheme `web` is not one of db, url, crm, mail, file, said, store, photo, thread, "
       "stripe, calendar, analytics, transcript"},
      {R"j({"checked": [{"what": "site", "source": "url:x (read 2026-02-30)"}]})j",
       "checked `site`: read date `2026-02-30` is not YYYY-MM-DD"},
      {R"j({"checked": [{"what": "a", "source": "mail:"}]})j", "checked `a`: source `mail:` names nothing after `mail:`"},
      {R"j({"checked": [{"what": "a", "source": "mail:1"}], "doubts": [{"about": " ", "why": "w", "source": "mail:1"}]})j",
       "a doubt must quote the line it is about and say why"},
  };
  for (const auto& c : cases) {
    auto refused = read_pass_output(c.output);
    ASSERT_FALSE(refused) << c.output;
    EXPECT_EQ(refused.error().message(), c.error);
  }
}

TEST(ReviewPass, CardNotesAndFingerprints) {
  PassOutput none{{{"a", "mail:1"}}, {}};
  EXPECT_EQ(card_note(none), "Reviewed: nothing doubtful.");
  PassOutput three{{{"a", "mail:1"}}, {{"x", "1", "mail:1"}, {"y", "2", "mail:1"}, {"z", "3", "mail:1"}}};
  EXPECT_EQ(card_note(three), "Reviewed: 3 things to look at.\n- x: 1\n- y: 2\n- z: 3");
  EXPECT_EQ(words_fingerprint("Hello\nthere"), words_fingerprint("  Hello  \n there \n\n"));
  EXPECT_NE(words_fingerprint("Hello\nthere"), words_fingerprint("Hello there"));
  EXPECT_EQ(words_fingerprint("x").size(), 12U);
}

}  // namespace
}  // namespace qm::review_pass
