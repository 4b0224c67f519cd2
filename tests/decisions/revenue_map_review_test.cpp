/*
 * Pins the review that stands between a written draft and its sending. check_outgoing extracts the
 * exact words that would leave the vault, and words_fingerprint condenses them. read_pass_output
 * reads the reviewer's answer, card_note sums it up, and write_review stores it in the note with
 * the time and the fingerprint. check_ready_to_send later compares that stored state with the
 * note's present words and the current time. Its cases build the reviewed notes by hand instead of
 * calling write_review.
 */
#include "decisions/revenue_map_review.hpp"

#include <gtest/gtest.h>

namespace qm::revenue_map_review {
namespace {

// Folds both outcomes into one string, with "! " before a refusal, so a single table can hold
// words and reasons.
std::string words_or_reason(std::string_view note) {
  auto words = check_outgoing(note);
  return words ? *words : "! " + words.error().display();
}

TEST(RevenueMapReview, OutgoingWords) {
  // A draft's words are its body up to the notes heading, so private notes never count as
  // outgoing. Bookings and crm_write records need an explicit outgoing section, which runs to the
  // next second-level heading; deeper headings stay in it. A campaign needs a numbered first ad:
  // `## Ads` and `## Ad` do not qualify. Its settings are put before the ads, and the notes
  // between two ads are skipped.
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {"---\nrecord: note\n---\nHi", "! not a draft, booking or crm_write record (`record:`)"},
      {"---\nrecord: draft\n---\n## Notes\nmine\n", "! the outgoing words are empty"},
      {"---\nrecord: draft\n---\n\nHello Anna,\nsee you.\n\n## Notes\nmine\n", "Hello Anna,\nsee you."},
      {"---\nrecord: booking\n---\nIntro\n## Outgoing\nTable for two\n### detail\nat 8\n## Notes\nx\n",
       "Table for two\n### detail\nat 8"},
      {"---\nrecord: crm_write\n---\nNothing\n", "! no `## Outgoing` section: it holds exactly what leaves the vault"},
      {"---\nrecord: draft\nchannel: campaign\n---\n## Ads\nx\n## Ad\ny\n", "! a campaign has no `## Ad 1` section"},
      {"---\nrecord: draft\nchannel: campaign\nplatform: Meta\naudience: \"\"shops\"\"\nbudget_amount: 200\n"
       "budget_currency: EUR\nbudget_per: week\nbudget_days: 30\nlanding: https://x\n---\n## Ad 1\nBuy now\n"
       "## Notes\nnot an ad\n## Ad 2\n\nSecond\n",
       "Platform: Meta\nAudience: shops\nBudget: 200 EUR per week, 30 days\nLanding: https://x\n\nAd 1\nBuy now\n\nAd 2\n"
       "Second"},
  };
  for (const auto& [note, expected] : cases) EXPECT_EQ(words_or_reason(note), expected) << note;
  // Without front matter there is no `record` either.
  EXPECT_EQ(words_or_reason("record: draft\n"), "! not a draft, booking or crm_write record (`record:`)");
  // Trailing spaces, carriage returns and the final newline do not affect the fingerprint, so
  // saving the note in another editor does not void a review. A changed letter does.
  EXPECT_EQ(words_fingerprint("a  \r\nb\n"), words_fingerprint("a\nb"));
  EXPECT_NE(words_fingerprint("a\nb"), words_fingerprint("a\nc"));
  EXPECT_EQ(words_fingerprint("a\nb").size(), 12u);
  EXPECT_EQ(one_line("  a\n\tb  c "), "a b c");
}

TEST(RevenueMapReview, PassOutput) {
  // Condenses a result to the verdict, the number of checked facts and the number of doubts:
  // "doubts 1/1" means one of each.
  const auto read = [](std::string_view text) {
    auto outcome = read_pass_output(text);
    return outcome ? outcome->review + " " + std::to_string(outcome->checked.size()) + "/" +
                         std::to_string(outcome->doubts.size())
                   : "! " + outcome.error().display();
  };
  // The answer may be surrounded by prose and may contain an example object first. The later,
  // filled object is the one that counts.
  EXPECT_EQ(read("For example {\"checked\": []}. Here: {\"checked\": [{\"what\": \"price\", \"source\": \"mail: x\"}], "
                 "\"doubts\": [{\"about\": \"a\", \"why\": \"b\", \"source\": \"crm: y\"}]} done"),
            "doubts 1/1");
  // A missing doubts list means no doubts, and the verdict follows from that. A missing checked
  // list is a refusal, as the next case shows.
  EXPECT_EQ(read("{\"checked\": [{\"what\": \"w\", \"source\": \"mail: x\"}]}"), "ok 1/0");
  EXPECT_EQ(read("{\"doubts\": []}"), "! the review pass checked nothing, so it is not a review");
  EXPECT_EQ(read("no json"), "! the review pass gave no answer (a JSON object with `checked` and `doubts`)");
  EXPECT_EQ(read("{\"checked\": [{\"what\": \"w\", \"source\": \"nothing\"}]}"),
            "! checked `w`: source `nothing` has no scheme (mail:, url:, \xE2\x80\xA6)");
  // This doubt has two faults, a blank quote and a bad source, and the source is reported first.
  // The next case corrects the source so that the blank quote comes to light.
  EXPECT_EQ(read("{\"checked\": [{\"what\": \"w\", \"source\": \"mail: x\"}], \"doubts\": [{\"about\": \" \", "
                 "\"why\": \"b\", \"source\": \"bad\"}]}"),
            "! doubt about  : source `bad` has no scheme (mail:, url:, \xE2\x80\xA6)");
  EXPECT_EQ(read("{\"checked\": [{\"what\": \"w\", \"source\": \"mail: x\"}], \"doubts\": [{\"about\": \" \", "
                 "\"why\": \"b\", \"source\": \"mail: y\"}]}"),
            "! a doubt must quote the line it is about and say why");
  // Only the start of the message is fixed; what follows it is left open. The checked fact here
  // has no source at all.
  EXPECT_TRUE(read("{\"checked\": [{\"what\": \"w\"}]}").starts_with("! the review pass's answer could not be read: "));
  // A web source must say when it was read, and the date must be real: month 13 is refused in the
  // next case. A scheme with nothing after it is no source either.
  EXPECT_EQ(read(R"j({"checked": [{"what": "site", "source": "url:https://a.se"}]})j"),
            "! checked `site`: a `url:` source needs `(read YYYY-MM-DD)`: a page changes");
  EXPECT_EQ(read(R"j({"checked": [{"what": "site", "source": "url:x (read 2026-13-01)"}]})j"),
            "! checked `site`: read date `2026-13-01` is not YYYY-MM-DD");
  EXPECT_EQ(read(R"j({"checked": [{"what": "a", "source": "mail:"}]})j"),
            "! checked `a`: source `mail:` names nothing after `mail:`");
}

TEST(RevenueMapReview, CardNote) {
  EXPECT_EQ(card_note({"ok", {{"a", "mail:1"}}, {}}), "Reviewed: nothing doubtful.");
  // Line breaks and repeated spaces in a reason collapse to one space, so each doubt stays on its
  // own line. The count switches between "thing" and "things", and sources are left out of the
  // card.
  EXPECT_EQ(card_note({"doubts", {{"a", "mail:1"}}, {{"\"We grew 40%\"", "not on  their\n site", "mail:1"}}}),
            "Reviewed: 1 thing to look at.\n- \"We grew 40%\": not on their site");
  EXPECT_EQ(card_note({"doubts", {{"a", "mail:1"}}, {{"x", "1", "mail:1"}, {"y", "2", "mail:1"}, {"z", "3", "mail:1"}}}),
            "Reviewed: 3 things to look at.\n- x: 1\n- y: 2\n- z: 3");
}

TEST(RevenueMapReview, WritingTheReviewKeepsTheEarlierOne) {
  // The line break inside the checked text must be flattened, or it would split the list entry in
  // the note.
  const ReviewOutcome first{"ok", {{"the price\nline", "mail: x"}}, {}};
  const std::string note = "---\nrecord: draft\n---\nHello\n\n## Notes\nmine\n";
  const auto once = write_review(note, first, "2025-03-01T10:00", "abc");
  ASSERT_TRUE(once);
  // The three review keys are added after the existing front matter, the body is untouched, and
  // the review section goes at the end.
  EXPECT_EQ(*once,
            "---\nrecord: draft\nreview: ok\nreviewed_at: 2025-03-01T10:00\nreviewed_words: abc\n---\nHello\n\n## Notes\n"
            "mine\n\n## Review\n\n- checked \xC2\xB7 the price line \xE2\x80\x94 source: mail: x\n");
  const ReviewOutcome second{"doubts", {{"w", "crm: y"}}, {{"a", "b", "said: z"}}};
  const auto twice = write_review(*once, second, "2025-03-02T09:00", "def");
  ASSERT_TRUE(twice);
  // The keys are replaced, not repeated. The earlier entries move below the new ones under a
  // heading that carries their old time, so that time has to be read before the key is
  // overwritten.
  EXPECT_EQ(*twice,
            "---\nrecord: draft\nreview: doubts\nreviewed_at: 2025-03-02T09:00\nreviewed_words: def\n---\nHello\n\n"
            "## Notes\nmine\n\n## Review\n\n- checked \xC2\xB7 w \xE2\x80\x94 source: crm: y\n- doubt \xC2\xB7 a \xC2\xB7 b "
            "\xE2\x80\x94 source: said: z\n\n### Earlier review 2025-03-01T10:00\n\n- checked \xC2\xB7 the price line "
            "\xE2\x80\x94 source: mail: x\n");
  // Here the review section is not the last one and there is no stored review time. The section
  // after it must survive in its place, and the old text is filed as undated.
  const std::string followed = "---\nrecord: draft\n---\nHi\n\n## Review\n\nold\n\n## After\nkept\n";
  const auto rewritten = write_review(followed, first, "t", "f");
  ASSERT_TRUE(rewritten);
  EXPECT_EQ(*rewritten,
            "---\nrecord: draft\nreview: ok\nreviewed_at: t\nreviewed_words: f\n---\nHi\n\n## Review\n\n- checked \xC2\xB7 "
            "the price line \xE2\x80\x94 source: mail: x\n\n### Earlier review (undated)\n\nold\n\n## After\nkept\n");
  // With no front matter there is nowhere to store the review keys, so nothing is written.
  EXPECT_FALSE(write_review("no front matter", first, "t", "f"));
}

TEST(RevenueMapReview, MinuteParse) {
  // 20148 days separate 1970-01-01 from this date, and a day has 1440 minutes.
  const std::int64_t day = 20148 * 1440;  // 2025-03-01
  // The result is minutes since 1970: 10:05 adds 10 * 60 + 5 = 605. Seconds and a trailing Z are
  // accepted but do not change it, and an hour may have a sign and one digit. Minutes need two
  // digits, the separator must be T, and hour 24 or minute 60 is out of range.
  const std::vector<std::pair<std::string_view, std::optional<std::int64_t>>> cases = {
      {"2025-03-01T10:05", day + 605},     {"2025-03-01T00:00:59Z", day},
      {"2025-03-01T+9:07", day + 547},     {"2025-03-01T23:59", day + 1439},
      {"2025-03-01T24:00", std::nullopt},  {"2025-03-01T10:60", std::nullopt},
      {"2025-03-01T10:5", std::nullopt},   {"2025-03-01T:05", std::nullopt},
      {"2025-03-01 10:05", std::nullopt},  {"2025-13-01T10:05", std::nullopt},
      {"2025-03-01T1x:05", std::nullopt},
  };
  for (const auto& [text, minute] : cases) EXPECT_EQ(parse_minute(text), minute) << text;
}

TEST(RevenueMapReview, ReadyToSend) {
  const std::string fp = words_fingerprint("Hello Anna");
  // Builds a draft with extra front matter keys. The keys must end with a newline, or the closing
  // dashes would join the last one.
  auto note = [&](std::string keys, std::string_view words = "Hello Anna") {
    return "---\nrecord: draft\n" + keys + "---\n" + std::string(words) + "\n";
  };
  // A stored time and a matching fingerprint, so cases that add this fail only for the reason they
  // name.
  const std::string at = "reviewed_at: 2025-03-01T10:00\nreviewed_words: " + fp + "\n";
  // Empty words are reported before the fingerprint is compared, as the fourth case would fail
  // both checks. Trailing blanks and a CRLF ending still match the stored fingerprint. Doubts
  // block sending until the status is approved, while an ok review needs no approval. An empty
  // review key is an invalid value, not a missing review.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {note(""), "not reviewed"},
      {note("review: ok\n"), "no `reviewed_at`"},
      {note("review: ok\nreviewed_at: 2025-03-01T10:00\n"), "no `reviewed_words`"},
      {note("review: ok\n" + at, "  \n"), "the outgoing words are empty"},
      {note("review: ok\n" + at, "Hello Bo"), "the words changed since the review"},
      {note("review: ok\nreviewed_at: yesterday\nreviewed_words: " + fp + "\n"),
       "`reviewed_at` yesterday is not YYYY-MM-DDTHH:MM"},
      {note("review: ok\n" + at), std::nullopt},
      {note("review: ok\nstatus: draft\n" + at, "Hello Anna  \r\n"), std::nullopt},
      {note("review: doubts\n" + at), "the review has doubts the person has not approved"},
      {note("review: doubts\nstatus: approved\n" + at), std::nullopt},
      {note("review: OK\n" + at), "`review: OK` is not ok or doubts"},
      {note("review:\n" + at), "`review: ` is not ok or doubts"},
  };
  // The time used here is exactly 1440 minutes after the review, the oldest age still accepted.
  for (const auto& [text, why] : cases) EXPECT_EQ(check_ready_to_send(text, "2025-03-02T10:00"), why) << text;
  // A day at most, and never from the future.
  const std::string ok = note("review: ok\n" + at);
  // One minute past the day is too old, and one minute before the review is refused with the same
  // message. An age of zero passes.
  EXPECT_EQ(check_ready_to_send(ok, "2025-03-02T10:01"), "the review is from 2025-03-01T10:00, more than a day ago");
  EXPECT_EQ(check_ready_to_send(ok, "2025-03-01T09:59"), "the review is from 2025-03-01T10:00, more than a day ago");
  EXPECT_EQ(check_ready_to_send(ok, "2025-03-01T10:00"), std::nullopt);
  EXPECT_EQ(check_ready_to_send(ok, "now"), "`reviewed_at` 2025-03-01T10:00 is not YYYY-MM-DDTHH:MM");
}

}  // namespace
}  // namespace qm::revenue_map_review
