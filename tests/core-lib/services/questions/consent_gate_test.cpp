// The consent gate and card: a start without the person's acceptance is
// refused and puts the card on their queue once; an open card is never
// rewritten; only the person's accepting answer records the acceptance; the
// consent banner's route closes an answered card.

#include "services/questions/consent_gate.hpp"

#include <chrono>

#include <gtest/gtest.h>

#include "daemon/round_trigger.hpp"
#include "decisions/card_frontmatter.hpp"
#include "services/questions/consent_card.hpp"
#include "support/test_env.hpp"
#include "support/vault_config.hpp"
#include "utils/config_service.hpp"

namespace qm {
namespace {
namespace fs = std::filesystem;
using product_editions::Edition;

// Takes the consent card from refusal to recorded acceptance inside a temporary vault. A call to
// the gate without an acceptance puts the card on disk, answer() rewrites its front matter as a
// reply would, and consent_card::record_answer turns an accepting reply into
// .quillmere/browser-handover.json, after which the gate lets starts through. The two files are
// the state the steps share, and field() reads the card anew each time. A card therefore has to be
// raised before answer() can change it. The last test asks the daemon's own entry point instead of
// the gate.
class ConsentGateTest : public test::TempEnvTest {
 protected:
  void SetUp() override {
    TempEnvTest::SetUp();
    vault_ = root() / "vault";
    fs::create_directories(vault_ / ".quillmere");
    // The gate raises a card only for the vault named in the configuration, so this one has to be
    // configured before a test calls it.
    test::write_vault_config(vault_);
  }
  void TearDown() override {
    // The configuration is cached within the process; dropping it here keeps the next test from
    // seeing this test's vault or identity.
    config_service::invalidate_cache();
    TempEnvTest::TearDown();
  }
  fs::path card() const { return vault_ / "Registry" / "me" / "questions" / "may-i-work-as-you.md"; }
  std::string field(std::string_view key) const {
    return card_frontmatter::field(test::read_file(card()), key).value_or("<none>");
  }
  void answer(const std::string& with, const std::string& by = "user", const std::string& via = "app") {
    auto text = card_frontmatter::set_fields(test::read_file(card()), {{"status", "answered"},
                                                                       {"answer", card_frontmatter::quote_value(with)},
                                                                       {"answered_by", by},
                                                                       {"answered_via", via}});
    // ASSERT_TRUE returns from this helper only, which must be void for it; the calling test goes
    // on and fails at its next check.
    ASSERT_TRUE(text);
    write_file(card(), *text);
  }
  // Makes the card look changed this long ago.
  void age_card(std::chrono::hours by) {
    // Only the modification time moves and the text stays as it was, so a change in the gate's
    // behaviour afterwards comes from the file's age.
    fs::last_write_time(card(), fs::file_time_type::clock::now() - by);
  }

  fs::path vault_;
};

// Compared as a whole, so a changed word in the message fails the first test. The name in it
// follows the edition passed in: the daemon test expects the same opening with another name.
constexpr std::string_view kRefusal =
    "Not started: Tallyhand has not been allowed to work as you yet. Answer the card that says what that means "
    "(it is on your queue, on this computer and on your phone); then ask again.";

TEST_F(ConsentGateTest, RefusesAndRaisesTheCardOnceThenTheAcceptingAnswerLetsStartsThrough) {
  auto refused = consent_gate::check_or_raise_card(vault_, Edition::Tallyhand);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), kRefusal);
  const std::string raised = test::read_file(card());
  // Pins the order of the first keys and the quoted question, which checks on single fields would
  // not notice.
  ASSERT_TRUE(raised.starts_with("---\nentity_type: question\nslug: may-i-work-as-you\nquestion: \""));
  EXPECT_EQ(field("status"), "open");
  EXPECT_EQ(field("kind"), "consent");
  EXPECT_EQ(field("asked_by"), "app:consent");
  EXPECT_EQ(field("urgency"), "high");
  EXPECT_EQ(field("wording"), "4");
  // The accepting answer is the only action the card offers; declining is free text, such as "No"
  // or "Not now" in the tests below.
  EXPECT_EQ(field("accept_answer"), field("suggested_actions"));
  EXPECT_NE(field("note").find("Tallyhand (https://quillmere.app/terms)"), std::string::npos) << field("note");
  EXPECT_NE(field("note").find("Anthropic (https://www.anthropic.com/legal/consumer-terms)"), std::string::npos);

  // An open card waits: a second refusal leaves it byte for byte.
  write_file(card(), raised + "kept\n");
  // The added line is not part of what the gate writes, so even a rewrite with identical fields
  // would show up as its loss.
  EXPECT_FALSE(consent_gate::check_or_raise_card(vault_, Edition::Tallyhand));
  EXPECT_EQ(test::read_file(card()), raised + "kept\n");

  write_file(card(), raised);
  // Spaces around the reply do not count: the padded text still matches accept_answer.
  answer("  " + field("accept_answer") + " ");
  EXPECT_TRUE(consent_card::record_answer(card(), vault_, Edition::Tallyhand));
  EXPECT_TRUE(consent_card::acceptance_recorded(vault_));
  EXPECT_NE(field("consent_recorded"), "<none>");
  const std::string record = test::read_file(vault_ / ".quillmere" / "browser-handover.json");
  EXPECT_NE(record.find("\"atQuestion\": \"may-i-work-as-you\""), std::string::npos) << record;
  EXPECT_NE(record.find("\"product\": \"Tallyhand\""), std::string::npos);
  EXPECT_TRUE(consent_gate::check_or_raise_card(vault_, Edition::Tallyhand));
  // A second delivery of the same answer records nothing more.
  EXPECT_FALSE(consent_card::record_answer(card(), vault_, Edition::Tallyhand));
}

TEST_F(ConsentGateTest, OnlyThePersonsAcceptingAnswerRecordsAnAcceptance) {
  struct Case {
    std::string answer;  // "ACCEPT" stands for the card's accept answer
    std::string by;
    std::string via;
    bool recorded;
  };
  // Each refused row has one thing wrong: who answered, the channel it came through, or the words.
  const Case cases[] = {
      {"ACCEPT", "user", "app", true},     {"ACCEPT", "user", "phone", true},
      {"ACCEPT", "claude", "app", false},  {"ACCEPT", "user", "agent", false},
      {"Not now", "user", "app", false},
  };
  for (const auto& c : cases) {
    // An acceptance left from the row before would let the gate pass without raising a card, and
    // answer() would have nothing to change.
    fs::remove_all(vault_ / ".quillmere");
    fs::create_directories(vault_ / ".quillmere");
    // An answered card less than a day old is left alone by the gate, so it has to go for a fresh
    // one to be raised. On the first pass there is no card, and fs::remove then just returns
    // false.
    fs::remove(card());
    (void)consent_gate::check_or_raise_card(vault_, Edition::Quillmere);
    answer(c.answer == "ACCEPT" ? field("accept_answer") : c.answer, c.by, c.via);
    EXPECT_EQ(consent_card::record_answer(card(), vault_, Edition::Quillmere), c.recorded)
        << c.answer << " by " << c.by << " via " << c.via;
    EXPECT_EQ(consent_card::acceptance_recorded(vault_), c.recorded);
  }
}

TEST_F(ConsentGateTest, ADeclinedCardIsRaisedAgainOnlyAfterADay) {
  (void)consent_gate::check_or_raise_card(vault_, Edition::Quillmere);
  // Writing the answer also sets the file's time to now, so the next call falls within the day and
  // must leave the card as it is.
  answer("No");
  const std::string declined = test::read_file(card());
  (void)consent_gate::check_or_raise_card(vault_, Edition::Quillmere);
  EXPECT_EQ(test::read_file(card()), declined);
  // 25 hours is just past the limit of a day; the card is then opened again at the same path.
  age_card(std::chrono::hours(25));
  (void)consent_gate::check_or_raise_card(vault_, Edition::Quillmere);
  EXPECT_EQ(field("status"), "open");
}

TEST_F(ConsentGateTest, AnExistingAcceptanceStandsAndACorruptRecordIsReplaced) {
  // A record that cannot be parsed counts as no acceptance: the card is still raised, and
  // accepting it replaces the file.
  write_file(vault_ / ".quillmere" / "browser-handover.json", "{not json");
  (void)consent_gate::check_or_raise_card(vault_, Edition::Quillmere);
  answer(field("accept_answer"));
  ASSERT_TRUE(consent_card::record_answer(card(), vault_, Edition::Quillmere));
  const std::string first = test::read_file(vault_ / ".quillmere" / "browser-handover.json");

  fs::remove(card());
  (void)consent_gate::check_or_raise_card(vault_, Edition::Quillmere);  // accepted: no card
  EXPECT_FALSE(fs::exists(card()));
  // Unlike the card delivered twice in the first test, this one carries no consent_recorded, so
  // its answer is still taken. The record keeps its first content, because a later acceptance does
  // not overwrite an earlier one.
  write_file(card(), "---\nslug: may-i-work-as-you\nstatus: answered\nanswer: \"I accept\"\n"
                     "accept_answer: \"I accept\"\nanswered_by: user\n---\n");
  EXPECT_TRUE(consent_card::record_answer(card(), vault_, Edition::Quillmere));
  EXPECT_EQ(test::read_file(vault_ / ".quillmere" / "browser-handover.json"), first);
}

TEST_F(ConsentGateTest, AnotherVaultOrNoIdentityGetsNoCardButIsRefused) {
  const fs::path other = root() / "other";
  fs::create_directories(other);
  EXPECT_FALSE(consent_gate::check_or_raise_card(other, Edition::Quillmere));
  EXPECT_FALSE(fs::exists(card()));

  // The vault named through a link is the configured one.
  fs::create_directory_symlink(vault_, root() / "link");
  EXPECT_FALSE(consent_gate::check_or_raise_card(root() / "link", Edition::Quillmere));
  EXPECT_TRUE(fs::exists(card()));
  // Removed so that the last check of this test speaks for the call with no identity and not for
  // the call through the link.
  fs::remove(card());

  auto config = config_service::load_config();
  ASSERT_TRUE(config);
  // An identity of spaces only is treated like none: the start is refused, but no card is written.
  config->active_identity_id = "  ";
  ASSERT_TRUE(config_service::save_config(*config));
  EXPECT_FALSE(consent_gate::check_or_raise_card(vault_, Edition::Quillmere));
  EXPECT_FALSE(fs::exists(card()));
}

TEST_F(ConsentGateTest, TheBannerCheckClosesAnOpenCardOnceTheAcceptanceIsRecorded) {
  (void)consent_gate::check_or_raise_card(vault_, Edition::Quillmere);
  // With no acceptance on record the call changes nothing, however often the banner's route runs.
  consent_card::close_answered_card(vault_);
  EXPECT_EQ(field("status"), "open");
  // The acceptedAt time alone is enough for the record to count as an acceptance.
  write_file(vault_ / ".quillmere" / "browser-handover.json", "{\"acceptedAt\": \"2026-01-01T00:00:00Z\"}");
  consent_card::close_answered_card(vault_);
  EXPECT_EQ(field("status"), "dismissed");
  EXPECT_EQ(field("dismissed_by"), "app");
  // Both stamps are written in the same step with the same time.
  EXPECT_EQ(field("dismissed_at"), field("consent_recorded"));
  const std::string closed = test::read_file(card());
  // Closing again must not move the stamps or touch the text.
  consent_card::close_answered_card(vault_);
  EXPECT_EQ(test::read_file(card()), closed);
}

}  // namespace
}  // namespace qm

namespace qm {
namespace {

TEST_F(ConsentGateTest, TheDaemonsAgentStartsAreRefusedByTheGate) {
  // A value means refused and holds the JSON for the caller; an empty optional means the start may
  // go ahead, as at the end of this test.
  auto refused = round_trigger::consent_refusal(vault_);
  ASSERT_TRUE(refused);
  EXPECT_EQ((*refused)["refused"], "consent-pending");
  EXPECT_TRUE((*refused)["error"].get<std::string>().starts_with(
      "Not started: Quillmere has not been allowed to work as you yet."));
  write_file(vault_ / ".quillmere" / "browser-handover.json", R"({"acceptedAt": "2026-01-01T00:00:00Z"})");
  EXPECT_FALSE(round_trigger::consent_refusal(vault_));
}

}  // namespace
}  // namespace qm
