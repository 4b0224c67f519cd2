// The favour asks: the log's text, the check an ask must pass, the decision
// in the bookkeeping edition, and the fallback card when no agent can ask.

#include "services/books/favour_ask.hpp"

#include <gtest/gtest.h>

#include "decisions/card_frontmatter.hpp"
#include "services/books/period_close.hpp"
#include "support/test_env.hpp"
#include "support/vault_config.hpp"
#include "utils/config_service.hpp"

namespace qm {
namespace {
namespace fs = std::filesystem;
using favour_ask::AskEntry;
using favour_ask::AsksLog;
using favour_ask::Facts;
using product_editions::Edition;

// The log and the card are checked as exact text, and ask_after_close is checked by the reason it
// returns. Its decision rests on two records in the vault, the period's run state and the log of
// earlier asks, and a granted ask is itself written to that log. Calls within a test therefore
// build on each other and cannot be reordered. The fixture writes the run states and puts the same
// figures into each request, which is why 41 transactions and one dropped candidate turn up again
// in cards and fact blocks.
constexpr std::string_view kIntro =
    "# Favour asks\n\nTallyhand is free, so once your accountant is happy it asks you for a favour.\nThis file is "
    "the whole record of that: what was asked, when, and what came\nof it. It is yours \u2014 delete it if you "
    "like.\n\n";

// Asks are added oldest first but printed newest first. An ask with no outcome gets "No answer
// yet.", and the text asked is trimmed before printing.
TEST(FavourAskLog, TextsOfTheLog) {
  EXPECT_EQ(favour_ask::render_asks_log({}),
            "---\nsilenced: false\nasks: []\n---\n\n" + std::string(kIntro) + "Nothing asked yet.\n");

  AsksLog log;
  log.silenced = true;
  log.silenced_at = "2026-06-02T07:14:03+00:00";
  Facts facts;
  facts.transactions = 41;
  log.asks.push_back({"2026-04", "2026-05-03T00:00:00+00:00", std::nullopt, std::string("Went well"), std::nullopt});
  log.asks.push_back({"2026-05", "2026-06-01T00:00:00+00:00", std::string("  How did May go? "), std::nullopt, facts});
  const std::string text = favour_ask::render_asks_log(log);
  // Figures that were not given are written as null, so they stay apart from a real zero such as
  // questions_asked.
  EXPECT_NE(text.find("  facts:\n    days: null\n    questions_asked: 0\n    transactions: 41\n    used_the_phone: null\n"),
            std::string::npos)
      << text;
  EXPECT_TRUE(text.ends_with(std::string(kIntro) +
                             "**Switched off on 2026-06-02.** Tallyhand will not ask again.\n\n"
                             "## 2026-05 \u00b7 asked 2026-06-01T00:00:00+00:00\n\nHow did May go?\n\nNo answer yet.\n\n"
                             "## 2026-04 \u00b7 asked 2026-05-03T00:00:00+00:00\n\nWent well\n\n"))
      << text;
  // Without a time the notice drops the date but still says the asks are off.
  log.silenced_at.reset();
  EXPECT_NE(favour_ask::render_asks_log(log).find("**Switched off.**"), std::string::npos);
}

// An ask may use only the figures in its facts and those of its period: 41 and 3 come from the
// facts, 2026 and 05 from "2026-05".
TEST(FavourAskCheck, MoneyAndFiguresThatWereNotGiven) {
  Facts facts;
  facts.transactions = 41;
  facts.questions_asked = 3;
  struct Case {
    std::string text;
    std::string refused;  // empty: passes
  };
  const std::string money = "This ask contains a money amount (";
  const std::string figure = "This ask uses the figure ";
  const Case cases[] = {
      {"41 transactions, 3 questions, all of 2026, month 05", ""},
      {"That cost $5 today", money + "$5)"},
      {"About \u00a3 1,200.00 in all", money + "\u00a31,200.00)"},
      {"Worth \u20ac 12 maybe", money + "\u20ac12)"},
      {"From \u20ac1 a month", ""},
      {"Some $ saved", ""},
      {"It took 42 transactions", figure + "42,"},
      {"It took 14 days", figure + "14,"},
      {"Reference 123456789012345678901234", ""},
  };
  for (const auto& c : cases) {
    const auto refusal = favour_ask::check_ask_text(c.text, facts, "2026-05");
    if (c.refused.empty()) {
      EXPECT_FALSE(refusal) << c.text << ": " << *refusal;
    } else {
      ASSERT_TRUE(refusal) << c.text;
      EXPECT_TRUE(refusal->starts_with(c.refused)) << *refusal;
    }
  }
  // Digits are picked out even inside words, and leading zeros fall away, which is how "05" can
  // match month 5.
  EXPECT_EQ(favour_ask::numbers_in_text("a05b7"), (std::vector<std::uint64_t>{5, 7}));
}

// Supplies a vault with its configuration. The requests made in ask() do not name the vault, so
// the configuration has to be in place first.
class FavourAskTest : public test::TempEnvTest {
 protected:
  void SetUp() override {
    TempEnvTest::SetUp();
    vault_ = root() / "vault";
    fs::create_directories(vault_);
    test::write_vault_config(vault_);
  }
  void TearDown() override {
    // The configuration is cached across tests; without this the next test could still be given
    // the vault of this one.
    config_service::invalidate_cache();
    TempEnvTest::TearDown();
  }
  // Writes the period's run state, which is what decides whether the period counts as closed and
  // by which route.
  void run(std::string period, std::string status, std::optional<std::string> closed_via = std::nullopt) {
    period_close::RunHeaderUpdate update;
    update.status = std::move(status);
    update.closed_via = std::move(closed_via);
    ASSERT_TRUE(period_close::write_run_state(vault_, std::nullopt, period, update));
  }
  // No callback for starting an agent is passed, so an ask that clears the other checks ends in
  // the fallback card.
  Result<favour_ask::AskOutcome> ask(std::string period, bool force = false, bool sessions = false) {
    period_close_records::FavourAskBody body;
    body.period = std::move(period);
    body.force = force;
    body.facts.transactions = 41;
    body.facts.dropped_candidates = 1;
    favour_ask::AskContext context;
    context.edition = Edition::Tallyhand;
    context.sessions_running = [sessions] { return Result<bool>(sessions); };
    return favour_ask::ask_after_close(context, body, nullptr);
  }
  // A failed call returns its error text in place of a reason, so a mismatch in a test shows what
  // went wrong.
  std::string reason(std::string period, bool force = false, bool sessions = false) {
    auto asked = ask(std::move(period), force, sessions);
    return asked ? asked->reason : asked.error().display();
  }
  fs::path questions() const { return vault_ / "Registry" / "me" / "questions"; }

  fs::path vault_;
};

// The sequence matters. run_live records nothing, so the same period can still be asked on the
// next line; that ask is recorded, so the one after it is already_asked. Force gets past
// already_asked, closed_outside and running sessions, but not past silenced.
TEST_F(FavourAskTest, TheDecisionInTheBookkeepingEdition) {
  run("2026-03", "running");
  run("2026-04", "done", "outside");
  run("2026-05", "done");
  // A period with no run at all gives the same reason as one still running.
  EXPECT_EQ(reason("2026-02"), "not_closed");
  EXPECT_EQ(reason("2026-03"), "not_closed");
  EXPECT_EQ(reason("2026-04"), "closed_outside");
  EXPECT_EQ(reason("2026-05", false, true), "run_live");
  EXPECT_EQ(reason("2026-05"), "fallback_no_agent");
  EXPECT_EQ(reason("2026-05"), "already_asked");
  // Force stops at already_asked, before the running sessions are looked at.
  EXPECT_EQ(reason("2026-05", true, true), "fallback_no_agent");
  EXPECT_EQ(reason("2026-04", true), "fallback_no_agent");

  ASSERT_TRUE(favour_ask::set_asks_silenced(vault_, true, "user"));
  EXPECT_EQ(reason("2026-06", true), "silenced");
  auto log = favour_ask::read_asks_log(vault_);
  ASSERT_TRUE(log);
  // Three calls reached the fallback, but the log holds two asks: the forced repeat for 2026-05
  // replaced its earlier entry, and 2026-04 came after it.
  ASSERT_EQ(log->asks.size(), 2U);
  EXPECT_EQ(log->asks[0].what, favour_ask::kFallbackWhat);
  ASSERT_TRUE(favour_ask::set_outcome(vault_, "2026-05", "thanks"));
  EXPECT_EQ(favour_ask::read_asks_log(vault_)->asks[0].outcome, "thanks");
}

TEST_F(FavourAskTest, FallbackCardsOfOneDayKeepTheirOwnNames) {
  run("2026-05", "done");
  run("2026-06", "done");
  ASSERT_EQ(reason("2026-05"), "fallback_no_agent");
  ASSERT_EQ(reason("2026-06"), "fallback_no_agent");
  std::vector<fs::path> cards;
  for (const auto& e : fs::directory_iterator(questions())) cards.push_back(e.path());
  // A folder is listed in no fixed order. Sorting by path length puts the card with the "-2"
  // suffix last.
  std::ranges::sort(cards, {}, [](const fs::path& p) { return p.string().size(); });
  ASSERT_EQ(cards.size(), 2U);
  const std::string name = cards[0].filename().string();
  // The middle of the name is left open, because it can change with the day the test runs.
  EXPECT_TRUE(name.starts_with("q-") && name.ends_with("-a-favour-if-you-have-a.md")) << name;
  // Taking off the three characters of ".md" leaves the stem that the second card extends.
  EXPECT_EQ(cards[1].filename().string(), name.substr(0, name.size() - 3) + "-2.md");
  const std::string text = test::read_file(cards[0]);
  EXPECT_EQ(card_frontmatter::field(text, "kind"), "favour");
  EXPECT_EQ(card_frontmatter::field(text, "urgency"), "low");
  EXPECT_EQ(card_frontmatter::field(text, "asked_by"), "tallyhand-favour");
  EXPECT_NE(text.find("2026-05 is closed \u2014 41 transactions.\n\n"), std::string::npos) << text;
  EXPECT_NE(text.find("**What I didn't manage.** 1 thing I put forward was dropped.\n\n"), std::string::npos);
  EXPECT_NE(text.find("?from=close#price \u2014 anything from \u20ac1."), std::string::npos);
}

// The figures come from the log entry the ask left behind, so an ask has to be made before the
// block is read.
TEST_F(FavourAskTest, TheFactBlockHoldsTheRecordedFiguresAndTheAsksMade) {
  run("2026-05", "done");
  ASSERT_EQ(reason("2026-05"), "fallback_no_agent");
  const std::string closed = favour_ask::fact_block(vault_, "2026-05", Edition::Tallyhand);
  EXPECT_TRUE(closed.starts_with("## This close\n\nThe user has just marked **2026-05** closed. These are the only "
                                 "figures you may use."))
      << closed;
  // An unknown figure is spelled out as unknown with a warning, so the agent does not read it as
  // zero or make one up.
  EXPECT_NE(closed.find("- Days from first activity to close: unknown (do not guess, and do not mention a duration)\n"
                        "- Times it stopped and asked you: 0\n- Transactions in the ledger: 41\n"),
            std::string::npos)
      << closed;
  EXPECT_NE(closed.find("- Candidates you were shown and dropped: 1\n- Has answered from their phone: unknown (NOT a no"),
            std::string::npos);
  // The ask just recorded for 2026-05 is not held against its own period: only asks for other
  // periods are listed as made before.
  EXPECT_TRUE(closed.ends_with("\n\nYou have never asked this person for anything before.\n")) << closed;

  // Nothing was recorded for 2026-06, so the block says so and lists the 2026-05 ask. The other
  // edition changes the opening words.
  const std::string next = favour_ask::fact_block(vault_, "2026-06", Edition::Leadloom);
  EXPECT_NE(next.find("Work was done on the person's map in **2026-06**"), std::string::npos);
  EXPECT_NE(next.find("*(No fact block was recorded. Do not invent one \u2014 describe the close without figures.)*\n\n"
                      "## Already asked \u2014 do not repeat any of these\n\n- **2026-05**: "),
            std::string::npos)
      << next;
  EXPECT_TRUE(next.ends_with(" \u2014 no answer\n")) << next;
}

TEST_F(FavourAskTest, AnInstalledAgentGetsTheAskInsteadOfTheCard) {
  run("2026-05", "done");
  const char* path = std::getenv("PATH");
  test::ScopedEnv agents("PATH", std::string(QM_AGENT_STANDIN_DIR) + ":" + (path ? path : ""));
  period_close_records::FavourAskBody body;
  body.period = "2026-05";
  favour_ask::AskContext context;
  context.edition = Edition::Tallyhand;
  context.sessions_running = [] { return Result<bool>(false); };
  std::vector<std::string> started;
  // The callback only notes what would be started. The file name alone is compared, since the
  // folder depends on the build.
  auto asked = favour_ask::ask_after_close(context, body, [&](const fs::path&, const std::string& period,
                                                              const std::string& program) {
    started.push_back(period + " " + fs::path(program).filename().string());
  });
  ASSERT_TRUE(asked) << asked.error().display();
  EXPECT_EQ(asked->reason, "ask");
  EXPECT_EQ(started, std::vector<std::string>{"2026-05 claude"});
  // No card was written, so not even the questions folder came into being.
  EXPECT_FALSE(fs::exists(questions()));
}

// Counts of one take the singular and others the plural, within one body: "1 day", "1 time", "2
// transactions", "3 things".
TEST(FavourAskCard, PluralsAndParagraphs) {
  Facts facts;
  facts.days = 1;
  facts.questions_asked = 1;
  facts.missing_evidence = 2;
  facts.dropped_candidates = 3;
  facts.found_in_photos = 1;
  // The true argument selects the closing paragraph for someone who already pays.
  const std::string body = favour_ask::fallback_card_body(facts, "2026-05", true, Edition::Tallyhand);
  EXPECT_TRUE(body.starts_with("2026-05 took 1 day and stopped you 1 time.\n\n1 receipt you photographed and never "
                               "filed\n\n**What I didn't manage.** 2 transactions went over with no document, "
                               "flagged as missing rather than guessed at; 3 things I put forward were dropped.\n\n"
                               "You pay for this"))
      << body;
  EXPECT_TRUE(body.ends_with("it is free, and it is permanent.\n"));
  // With no missing evidence and no dropped candidates, the paragraph on failings becomes a plain
  // statement that there were none.
  EXPECT_NE(favour_ask::fallback_card_body({}, "2026-05", false, Edition::Tallyhand)
                .find("Nothing was left out, and nothing I found turned out to be wrong."),
            std::string::npos);
}

}  // namespace
}  // namespace qm
