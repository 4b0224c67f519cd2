// Question cards: their stems, their text, exclusive creation under races,
// the comparison with recent cards, and the changes made to existing cards
// (closing a run's cards, fresh answers).

#include "services/questions/questions.hpp"

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/test_env.hpp"

namespace qm::questions {
namespace {
namespace fs = std::filesystem;
using test::read_file;

// Checks question cards from their file name to the end of the run that took them. The first tests
// work on text and values: the stem built from a question and its time, the front matter and body,
// and the comparison with earlier cards. The others work on files in a temporary folder: creating
// a card under a free name, stamping the cards of a finished run, and picking out answers a run
// took a short while ago. Times are passed in rather than read from the clock, so the expected
// stamps and limits are exact.
TEST(QuestionCardStem, DateAndSixTransliteratedWords) {
  const std::string at = "2026-08-31T10:00:00+00:00";
  // Signs separate words, so "€29.99" gives the two words 29 and 99, and both count towards the
  // six. Letters follow their own spelling: ö becomes oe and ß becomes ss, but ø becomes a plain o
  // and å a plain a.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Was the €29.99 charge business?", "q-20260831-was-the-29-99-charge-business"},
      {"Größe prüfen", "q-20260831-groesse-pruefen"},
      {"Ærø Ødegård", "q-20260831-aero-odegard"},
      {"one two three four five six seven eight", "q-20260831-one-two-three-four-five-six"},
  };
  for (const auto& [question, stem] : cases) EXPECT_EQ(card_stem(question, at), stem) << question;
  // With no letter or digit to use, the stem gets a filler of more than ten characters, so it is
  // never just the date.
  const std::string none = card_stem("???", at);
  EXPECT_TRUE(none.starts_with("q-20260831-")) << none;
  EXPECT_GT(none.size(), std::string("q-20260831-").size() + 10);
  // A time too short to hold a date leaves the date part empty, hence the two hyphens, and is not
  // an error.
  EXPECT_TRUE(card_stem("x", "short").starts_with("q--x"));
}

TEST(QuestionCardText, KeysInOrderAndNoValueAddsAKey) {
  CardFields card;
  card.slug = "q-20260831-x";
  card.question = "Is \"this\" ok?";
  // Written as it is, this value would add a second status line and make the card look answered.
  // It has to come out quoted, with the line break escaped.
  card.asked_by = "claude\nstatus: answered";
  card.asked_at = "2026-08-31T10:00:00+00:00";
  card.period = "2026-05";
  card.suggested_actions = "Yes | No => no";
  card.context = "Line one\nline two";
  card.related_entities = {"anna"};
  std::string text = card_text(card);
  // Each insertion goes directly below asked_at, so the later one ends up first: list stands above
  // talk in the expected text.
  text = insert_field_after_asked_at(text, "talk", "yes");
  text = insert_field_after_asked_at(text, "list", "business");
  // Urgency was never set, so medium is its default. Question and context appear twice: escaped in
  // the front matter, and with their real quotes and line breaks in the body.
  EXPECT_EQ(text,
            "---\nentity_type: question\nslug: q-20260831-x\nquestion: \"Is \\\"this\\\" ok?\"\nstatus: open\n"
            "asked_by: \"claude\\nstatus: answered\"\nasked_at: 2026-08-31T10:00:00+00:00\nlist: business\ntalk: yes\n"
            "period: 2026-05\nsuggested_actions: \"Yes | No => no\"\nurgency: medium\n"
            "context: \"Line one\\nline two\"\nrelated_entities:\n  - anna\n---\n\n# Question\n\nIs \"this\" ok?\n\n"
            "## Context\n\nLine one\nline two\n");
}

TEST(QuestionCardCreate, TakenStemsGetASuffixAndRacersNeverShareOne) {
  test::TempDir dir;
  std::ofstream(dir.path() / "q-x.md") << "a";
  std::ofstream(dir.path() / "q-x-2.md") << "b";
  // The callback gets the stem finally chosen, suffix included, so a card can name itself
  // correctly. Writing the stem as the content lets the test compare each file with its name.
  // Numbering starts at 2, and with q-x and q-x-2 taken the result is q-x-3.
  auto stem = create_card(dir.path(), "q-x", [](std::string_view s) { return std::string(s); });
  ASSERT_TRUE(stem) << stem.error().display();
  EXPECT_EQ(*stem, "q-x-3");
  EXPECT_EQ(read_file(dir.path() / "q-x-3.md"), "q-x-3");

  std::vector<std::string> stems(16);
  std::vector<std::thread> threads;
  // All 16 threads ask for the same stem at once. The vector has its full size beforehand and each
  // thread writes only its own element, so no lock is needed.
  for (std::size_t i = 0; i < stems.size(); ++i)
    threads.emplace_back([&, i] {
      auto s = create_card(dir.path(), "q-y", [](std::string_view s) { return std::string(s); });
      stems[i] = s ? *s : "failed";
    });
  for (auto& t : threads) t.join();
  std::sort(stems.begin(), stems.end());
  // Sorting puts equal stems side by side, so std::unique returns the end only if no two threads
  // were given the same one.
  EXPECT_EQ(std::unique(stems.begin(), stems.end()), stems.end());
  for (const auto& s : stems) EXPECT_EQ(read_file(dir.path() / (s + ".md")), s);
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(dir.path())) files += entry.path().extension() == ".md";
  // The 3 are q-x, q-x-2 and q-x-3 from the first half of the test.
  EXPECT_EQ(files, 3u + stems.size());  // no temporary file is left behind
}

TEST(QuestionSimilarity, DuplicatesSimilarCardsAndPeriods) {
  auto card = [](std::string slug, std::string q, std::string status, std::optional<std::string> period = {}) {
    return CardSummary{std::move(slug), std::move(q), std::move(status), std::move(period), std::nullopt};
  };
  using K = Similarity::Kind;
  struct Case {
    std::string question;
    std::optional<std::string> period;
    std::vector<CardSummary> cards;
    K kind;
    std::string slug;
  };
  // The score is the shared words divided by all different words of both questions, ignoring case
  // and punctuation. In the last row x shares 5 of 9, about 0.56, and falls below 0.6, while y
  // shares 6 of 9, about 0.67, and is similar. Only an open card can be a duplicate: the same text
  // on an answered card is merely similar. A question with a period matches only cards of that
  // period, and a question without words matches nothing.
  const std::vector<Case> cases = {
      {"was the Taxi receipt business", {}, {card("a", "Was the taxi receipt business?", "open")}, K::Duplicate, "a"},
      {"was the Taxi receipt business", {}, {card("a", "Was the taxi receipt business?", "answered")}, K::Similar, "a"},
      {"was the taxi receipt business", "2026-05", {card("a", "Was the taxi receipt business?", "open")}, K::None, ""},
      {"was the taxi receipt business", "2026-05",
       {card("a", "Was the taxi receipt business?", "open", "2026-06"),
        card("b", "Was the taxi receipt business?", "open", "2026-05")},
       K::Duplicate, "b"},
      {"???", {}, {card("a", "???", "open")}, K::None, ""},
      // 3 of 4 words: exactly 0.75 refuses an open card.
      {"a b c", {}, {card("a", "a b c d", "open")}, K::Duplicate, "a"},
      // 3 of 5: exactly 0.6 is similar; the first of two equal scores wins.
      {"a b c d", {}, {card("x", "a b c e", "open"), card("y", "a b c f", "open")}, K::Similar, "x"},
      {"a b c d e f g", {}, {card("x", "a b c d e h i", "dismissed"), card("y", "a b c d e f h i", "open")},
       K::Similar, "y"},
  };
  for (const auto& c : cases) {
    const auto found = find_similar(c.question, c.period, c.cards);
    EXPECT_EQ(found.kind, c.kind) << c.question;
    if (c.kind != K::None) {
      EXPECT_EQ(found.card.slug, c.slug) << c.question;
    }
  }
}

class QuestionCardEdits : public test::TempEnvTest {};

TEST_F(QuestionCardEdits, RunEndClosesOnlyTheRunsOpenCards) {
  const fs::path registry = root() / "vault" / "Registry";
  const auto ours = write_file("vault/Registry/me/questions/q-a.md",
                               "---\nslug: q-a\nquestion: \"A?\"\ntaken_by_run: qm-dreamer-x-1\n---\nbody\n");
  // Belongs to the same run but already has its stamp, which must keep its first value.
  const auto done = write_file("vault/Registry/work/questions/q-b.md",
                               "---\ntaken_by_run: qm-dreamer-x-1\nrun_ended_at: \"earlier\"\n---\n");
  const auto other = write_file("vault/Registry/me/questions/q-c.md", "---\ntaken_by_run: qm-dreamer-y-1\n---\n");
  const auto now = utc_time::Instant(std::chrono::seconds(1'800'000'000));
  // An empty run name selects no card.
  EXPECT_EQ(mark_run_ended(registry, "", now), 0u);
  // The count is of cards changed, so the one stamped earlier is left out.
  EXPECT_EQ(mark_run_ended(registry, "qm-dreamer-x-1", now), 1u);
  EXPECT_EQ(read_file(ours),
            "---\nslug: q-a\nquestion: \"A?\"\ntaken_by_run: qm-dreamer-x-1\nrun_ended_at: \"2027-01-15T08:00:00+00:00\"\n---\nbody\n");
  EXPECT_EQ(read_file(done), "---\ntaken_by_run: qm-dreamer-x-1\nrun_ended_at: \"earlier\"\n---\n");
  EXPECT_EQ(read_file(other), "---\ntaken_by_run: qm-dreamer-y-1\n---\n");
  // By now each card of the run has its stamp, so repeating the call changes nothing.
  EXPECT_EQ(mark_run_ended(registry, "qm-dreamer-x-1", now), 0u);
}

TEST_F(QuestionCardEdits, FreshAnswersAreThoseTheRunTookInTheLastTwoMinutes) {
  // This is 08:00:00 UTC on 2027-01-15, the point from which the two minutes are counted back.
  const auto now = utc_time::Instant(std::chrono::seconds(1'800'000'000));
  auto card = [&](std::string name, std::string by, std::string at, std::string extra = "") {
    write_file("q/" + name + ".md", "---\nslug: " + name + "\nquestion: \"Q " + name +
                                        "?\"\nstatus: answered\nanswer: \"yes\"\npicked_up_by: " + by +
                                        "\npicked_up_at: " + at + "\n" + extra + "---\n");
  };
  card("b", "run", "2027-01-15T07:59:00Z");
  // Taken exactly 120 seconds before now and still fresh; the next card, at 121 seconds, is too
  // old.
  card("a", "run", "2027-01-15T07:58:00Z");
  card("late", "run", "2027-01-15T07:57:59Z");
  card("other", "someone", "2027-01-15T07:59:00Z");
  // Recent and taken by the right run, but seen_at_completion marks it as already shown, so it is
  // left out.
  card("seen", "run", "2027-01-15T07:59:00Z", "seen_at_completion: \"2027-01-15T07:59:30Z\"\n");
  const auto fresh = fresh_answers_for_run(root() / "q", "run", now);
  ASSERT_EQ(fresh.size(), 2u);
  // b was written first, so the result does not follow the order of creation; a has both the lower
  // name and the earlier time.
  EXPECT_EQ(fresh[0].slug, "a");
  EXPECT_EQ(fresh[1].slug, "b");
  EXPECT_EQ(fresh[1].question, "Q b?");
  EXPECT_EQ(fresh[1].answer, "yes");
}

}  // namespace
}  // namespace qm::questions
