// The outgoing review pass with the agent stand-ins, on a small growth map
// written at test time: refusals that never start the agent, a review
// written into the record, the agent's failures, and an edit of the words
// while the agent works.

#include "services/maps/outgoing_review.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "decisions/card_frontmatter.hpp"
#include "decisions/revenue_map_review.hpp"
#include "services/books/company_records.hpp"
#include "support/test_env.hpp"

namespace qm {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr std::string_view kMapDir = "Notes/leadloom/maps/shop";
// One checked item and no doubts is the smallest answer that gives status `ok`; an empty `checked`
// list is refused as no review.
const std::string kGoodAnswer =
    R"j({"checked": [{"what": "their pricing page", "source": "url:https://acme.example/p (read 2024-06-01)"}], "doubts": []})j";

// The separators are the UTF-8 bytes of a middle dot and an em dash, written as escapes so they do
// not depend on the source file's encoding.
std::string log_line(std::string_view date, std::string_view event) {
  return fmt::format("- {} \xC2\xB7 {} \xC2\xB7 a note \xE2\x80\x94 source: mail: x\n", date,
                     event);
}

// `keys` is pasted straight before the closing `---`, so it must be empty or made of whole lines
// that each end in a newline.
std::string party(std::string_view who, std::string_view keys, std::string_view body) {
  return fmt::format(
      "---\nrecord: party\nwho: {}\nkind: customer\nsector: organic\nidentity: ours\n{}---\n{}",
      who, keys, body);
}

class OutgoingReviewTest : public test::TempEnvTest {
 protected:
  // The base set-up runs first because every path below is built from `root()`.
  void SetUp() override {
    TempEnvTest::SetUp();
    vault_ = root() / "vault";
    const fs::path map = vault_ / kMapDir;
    write_file(map / "map.md", "---\nrecord: map\nname: The Shop\n---\n");
    const fs::path who = vault_ / "Notes/leadloom/who";
    write_file(
        who / "acme.md",
        "---\nrecord: who\ntype: organisation\nname: Acme Tools\ndomain: acme.example\n---\n");
    // Anna is tied to the organisation acme, whose file carries the domain acme.example. That link
    // lets an opt-out stored for the domain stop a message to her.
    write_file(who / "anna.md",
               "---\nrecord: who\ntype: person\nname: Anna Berg\norganisation: acme\n---\n");
    // The ban stands on the person's own file, not on the party file, so a refusal for dan shows
    // that the review follows the party to its `who` record.
    write_file(who / "dan.md",
               "---\nrecord: who\ntype: person\nname: Dan\ndo_not_contact: 2024-01-01\n---\n");
    // Nothing has been logged for acme yet, so a message would be a first touch; the business case
    // is what allows it.
    write_file(
        map / "parties/acme.md",
        party("acme", "",
              "## Log\n## Business case\n- They order monthly \xE2\x80\x94 source: crm: orders\n"));
    // An earlier `wrote` means this is no first touch, so the absent business case does not matter
    // and only the opt-out can stop a draft to anna.
    write_file(map / "parties/anna.md",
               party("anna", "", "## Log\n" + log_line("2024-02-01", "wrote")));
    write_file(map / "parties/new.md", party("new", "", "## Log\n"));
    write_file(map / "parties/dan.md",
               party("dan", "", "## Log\n" + log_line("2024-02-01", "wrote")));
    // A `declined` with no later event and no `not_now` date stays a no.
    write_file(map / "parties/gone.md",
               party("gone", "", "## Log\n" + log_line("2024-02-01", "declined")));
    // The same refusal with a `not_now` date still ahead gives the message with the date instead
    // of the plain no.
    write_file(map / "parties/later.md", party("later", "not_now: 2099-01-01\n",
                                               "## Log\n" + log_line("2024-02-01", "declined")));
    // Open again on 2024-06-01: the `not_now` date of 2024-03-01 has passed, and a `wrote` on
    // 02-02 follows the `declined` of 02-01.
    write_file(map / "parties/back.md", party("back", "not_now: 2024-03-01\n",
                                              "## Log\n" + log_line("2024-02-01", "declined") +
                                                  log_line("2024-02-02", "wrote")));
    // Six slots, filled in order: kind, type, name, sector, extra front matter lines and body. The
    // template is a run-time string, so each use has to go through `fmt::runtime`.
    const std::string asset =
        "---\nrecord: asset\nkind: {}\ntype: {}\nname: {}\nsector: {}\n{}---\n{}";
    // Launched a year before the fixed date, so the asset counts as live and a draft for it is
    // refused.
    write_file(map / "assets/blog.md",
               fmt::format(fmt::runtime(asset), "place", "site", "Blog", "organic", "",
                           "## Log\n" + log_line("2023-06-01", "launched")));
    write_file(map / "assets/post.md",
               fmt::format(fmt::runtime(asset), "piece", "post", "Post", "organic",
                           "part_of: blog\nplanned: 2024-07-01\n", ""));
    // Published on 2024-06-02, one day after the fixed date, so it is not live yet and a listing
    // for it can still be reviewed.
    write_file(map / "assets/soon.md",
               fmt::format(fmt::runtime(asset), "piece", "post", "Soon", "organic",
                           "part_of: blog\n", "## Log\n" + log_line("2024-06-02", "published")));
    // The one asset in the paid sector, which a campaign needs before its own keys are looked at.
    write_file(map / "assets/ads.md",
               fmt::format(fmt::runtime(asset), "place", "ad_account", "Ads", "paid", "", ""));
    const char* path = std::getenv("PATH");
    path_.emplace("PATH", std::string(QM_AGENT_STANDIN_DIR) + ":" + (path ? path : ""));
    options_.config = app_config::default_app_config();
    // A fixed date keeps the `not_now`, launch and publish rules above from changing with the real
    // calendar.
    options_.today = "2024-06-01";
    options_.company_cache = root() / "cache";
  }
  // The script is taken by value, so adding the log path leaves the caller's object as it was.
  // Each call overwrites the same script file, and `emplace` destroys the previous environment
  // override before it sets the new one, so a test can script several runs in turn.
  void script(json keys) {
    keys["log"] = (root() / "agent.log").string();
    const fs::path file = write_file(root() / "script.json", keys.dump());
    script_.emplace("QM_AGENT_SCRIPT", file.string());
  }
  // Returns the path relative to the vault with forward slashes, the form that `review` takes and
  // that the messages repeat.
  std::string record(std::string_view name, std::string_view text) {
    const std::string rel = fmt::format("{}/{}", kMapDir, name);
    write_file(vault_ / rel, std::string(text));
    return rel;
  }
  // Reads `options_` at the moment of the call, so a test that needs another time limit sets it
  // first.
  Result<json> review(std::string_view rel) {
    return outgoing_review::run_review(vault_, rel, options_);
  }
  // The log path is handed over by `script`, so this says something only in a test that has called
  // it.
  bool agent_ran() { return fs::exists(root() / "agent.log"); }
  // Takes the first log line, so it gives the prompt of the first run in the test even if more
  // runs follow.
  std::string prompt() {
    const std::string text = test::read_file(root() / "agent.log");
    return json::parse(text.substr(0, text.find('\n')))["print"].get<std::string>();
  }

  fs::path vault_;
  outgoing_review::ReviewOptions options_;
  // Optional because the overrides cannot be built until the paths are known: this one is set in
  // `SetUp`, the next one at the first call of `script`.
  std::optional<test::ScopedEnv> path_;
  std::optional<test::ScopedEnv> script_;
};

TEST_F(OutgoingReviewTest, ARecordThatMayNotGoOutIsBlockedWithoutStartingTheAgent) {
  // A usable answer is scripted on purpose: if a refusal let a record through, the agent would run
  // and the status would be `ok`, which the checks below would catch.
  script({{"print_answer", kGoodAnswer}});
  // Stored under the same folder that `options_.company_cache` names. The row matches by domain,
  // and the refusal then uses the name from the vault, `Acme Tools`, not the row's `Acme`.
  company_records::cache_row(
      root() / "cache",
      {{"id", "SE:1"}, {"domain", "acme.example"}, {"name", "Acme"}, {"marketing_opt_out", true}});
  struct Case {
    std::string text, blocked;
  };
  const Case cases[] = {
      {"---\nrecord: draft\nparty: ghost\n---\nHi\n", "no party `ghost` on this map"},
      {"---\nrecord: draft\nparty: dan\n---\nHi\n", "`dan` is do_not_contact"},
      {"---\nrecord: draft\nparty: gone\n---\nHi\n",
       "`gone` said no, and nothing since has reopened it"},
      {"---\nrecord: draft\nparty: later\n---\nHi\n", "`later` said not now, until 2099-01-01"},
      {"---\nrecord: draft\nparty: new\n---\nHi\n",
       "a first touch to `new` needs a `## Business case` on its party file first (growth-research writes it)"},
      {"---\nrecord: draft\nparty: anna\n---\nHi\n",
       "Acme Tools has opted out of marketing, so no message goes to `anna`"},
      {"---\nrecord: draft\nasset: blog\nchannel: post\n---\nHi\n",
       "`blog` is already live (since 2023-06-01); a live listing, post or campaign is never changed by the agent"},
      {"---\nrecord: draft\nasset: post\nchannel: tweet\n---\nHi\n",
       "a draft for an asset has `channel:` listing, post or campaign, not `tweet`"},
      {"---\nrecord: draft\nasset: nothing\nchannel: post\n---\nHi\n",
       "no asset `nothing` on this map: write it first, with `planned:`"},
      {"---\nrecord: draft\nasset: post\nchannel: campaign\n---\n## Ad 1\nBuy it\n",
       "a campaign's asset is in the paid sector; `post` is `organic`"},
      {"---\nrecord: draft\nasset: ads\nchannel: campaign\naudience: shops\nbudget_amount: 5\nbudget_currency: EUR\n"
       "budget_per: month\n---\n## Ad 1\nBuy it\n",
       "the campaign has no platform, landing"},
      {"---\nrecord: draft\nasset: ads\nchannel: campaign\nplatform: x\naudience: shops\nbudget_amount: 5\n"
       "budget_currency: EUR\nbudget_per: week\nlanding: https://a.example\n---\n## Ad 1\nBuy it\n",
       "`budget_per` is month or total, not `week`"},
      {"---\nrecord: draft\nasset: ads\nchannel: campaign\nplatform: x\naudience: shops\nbudget_amount: 5\n"
       "budget_currency: EUR\nbudget_per: total\nbudget_days: 3.5\nlanding: https://a.example\n---\n## Ad 1\nBuy it\n",
       "a total budget needs `budget_days`"},
      {"---\nrecord: draft\nasset: ads\nchannel: campaign\nplatform: x\naudience: shops\nbudget_amount: NaN\n"
       "budget_currency: EUR\nbudget_per: month\nlanding: https://a.example\n---\n## Ad 1\nBuy it\n",
       "`budget_amount` is not a positive number"},
      {"---\nrecord: draft\nasset: ads\nchannel: campaign\nplatform: x\naudience: shops\nbudget_amount: 5\n"
       "budget_currency: EUR\nbudget_per: month\nlanding: HTTPS://a.example\n---\n## Ad 1\nBuy it\n",
       "`landing` is the address of a page that exists; a page to build is a separate move"},
  };
  for (const auto& c : cases) {
    const std::string rel = record("drafts/one.md", c.text);
    // A blocked record is a successful result whose status is `blocked`; the error side is kept
    // for reviews that could not be carried out.
    auto answer = review(rel);
    ASSERT_TRUE(answer) << c.text << answer.error().display();
    // The whole object is compared, so a blocked answer may carry no review fields besides these
    // two.
    EXPECT_EQ(*answer, (json{{"blocked", c.blocked}, {"status", "blocked"}})) << c.text;
    EXPECT_EQ(test::read_file(vault_ / rel), c.text);
  }
  // Checked once after the loop, which covers all the cases, since a single start would have left
  // the log behind.
  EXPECT_FALSE(agent_ran());
}

TEST_F(OutgoingReviewTest, AReviewIsWrittenIntoTheRecordAndAnsweredWithItsCardNote) {
  script({{"print_answer", kGoodAnswer}});
  const std::string text =
      "---\nrecord: draft\nparty: acme\n---\nHello Acme,\nwe met.\n\n## Notes\nmine\n";
  record("drafts/hello.md", text);
  // Backslashes are accepted in the record path. The prompt repeats the path as it was given,
  // while the party and map paths in it use forward slashes.
  auto answer = review("Notes\\leadloom\\maps\\shop\\drafts\\hello.md");
  ASSERT_TRUE(answer) << answer.error().display();
  // The words are the text between the front matter and the first `## ` heading, without the blank
  // line before it. `## Notes` is therefore no part of the fingerprint and can change without
  // making the review out of date.
  const std::string words = revenue_map_review::words_fingerprint("Hello Acme,\nwe met.");
  EXPECT_EQ((*answer)["status"], "ok");
  EXPECT_EQ((*answer)["card_note"], "Reviewed: nothing doubtful.");
  EXPECT_EQ((*answer)["words"], words);
  // Holds for a null value and for an absent key alike, because `operator[]` on a non-const json
  // object adds a missing key as null.
  EXPECT_TRUE((*answer)["blocked"].is_null());
  EXPECT_EQ((*answer)["checked"][0]["what"], "their pricing page");
  EXPECT_EQ((*answer)["doubts"], json::array());
  const std::string written = test::read_file(vault_ / kMapDir / "drafts/hello.md");
  // The record must carry the same status, fingerprint and time as the answer, so that a later
  // reader can tell which words were reviewed.
  EXPECT_EQ(card_frontmatter::field(written, "review"), "ok");
  EXPECT_EQ(card_frontmatter::field(written, "reviewed_words"), words);
  EXPECT_EQ(card_frontmatter::field(written, "reviewed_at"),
            (*answer)["reviewed_at"].get<std::string>());
  EXPECT_NE(written.find("## Review\n\n- checked \xC2\xB7 their pricing page"), std::string::npos);

  const std::string asked = prompt();
  EXPECT_TRUE(asked.starts_with("You are reviewing one message before the person approves it."));
  EXPECT_NE(asked.find("The record is `Notes\\leadloom\\maps\\shop\\drafts\\hello.md`."),
            std::string::npos);
  EXPECT_NE(asked.find("The party is `Notes/leadloom/maps/shop/parties/acme.md`"),
            std::string::npos);
  EXPECT_NE(asked.find("the map is `Notes/leadloom/maps/shop`. Today is 2024-06-01."),
            std::string::npos);
  EXPECT_NE(asked.find("The brand's `moves` is `conversation_free_first`."), std::string::npos);
  EXPECT_NE(asked.find("`url:<address> (read 2024-06-01)`"), std::string::npos);
  // Two opening braces left in the prompt would mean that a placeholder of its template was not
  // filled in.
  EXPECT_EQ(asked.find("{{"), std::string::npos);
}

TEST_F(OutgoingReviewTest, WhatIsReviewedAndHowTheAgentsAnswerCount) {
  // A booking to a party without a business case, a party that may be
  // written to again, and a listing: all reviewed.
  script({{"print_answer", R"j(text {"checked": [{"what": "site", "source": "file:Notes/a.md"}],
    "doubts": [{"about": "\"a\"", "why": "one", "source": "mail:1"}, {"about": "\"b\"", "why": "two", "source": "mail:2"}]})j"},
          {"print_exit", 1}});
  const std::string booking =
      record("bookings/b.md",
             "---\nrecord: booking\nparty: new\n---\nintro\n\n## Outgoing\nThe booking.\n");
  auto answer = review(booking);
  ASSERT_TRUE(answer) << answer.error().display();
  EXPECT_EQ((*answer)["status"], "doubts");
  // The note gives the number of doubts, then one line for each with what it is about and why; the
  // sources stay out of it.
  EXPECT_EQ((*answer)["card_note"], "Reviewed: 2 things to look at.\n- \"a\": one\n- \"b\": two");
  auto again = review(record("drafts/back.md", "---\nrecord: draft\nparty: back\n---\nHi again\n"));
  ASSERT_TRUE(again) << again.error().display();
  auto listing = review(
      record("drafts/l.md", "---\nrecord: draft\nasset: soon\nchannel: listing\n---\nListed\n"));
  ASSERT_TRUE(listing) << listing.error().display();
  EXPECT_EQ((*listing)["status"], "doubts");
  const std::string text = test::read_file(root() / "agent.log");
  // The log ends in a newline, so the search starts one character before it. In "a\nb\n", of size
  // 4, it starts at index 2, finds the newline at 1 and takes the text from 2. With a single line
  // nothing is found, and `npos + 1` wraps to 0, which takes the whole log.
  const json last = json::parse(text.substr(text.rfind('\n', text.size() - 2) + 1));
  const std::string asked = last["print"];
  // A record for an asset gets a different prompt from a message to a party, and it names the
  // channel too.
  EXPECT_TRUE(asked.starts_with("You are reviewing one listing, post or campaign"));
  EXPECT_NE(asked.find("The record is `Notes/leadloom/maps/shop/drafts/l.md`, a `listing`."),
            std::string::npos);
  EXPECT_NE(asked.find("for is `Notes/leadloom/maps/shop/assets/soon.md`"), std::string::npos);

  struct Failure {
    json script;
    std::string error;
  };
  // The exit code matters only when there is no usable answer: then the trimmed error output
  // becomes the reason. Text without a JSON object and an answer that checked nothing each have
  // their own message.
  const Failure failures[] = {
      {{{"print_answer", ""}, {"print_stderr", "  it broke\n"}, {"print_exit", 2}},
       "the review pass failed: it broke"},
      {{{"print_answer", "nothing useful"}},
       "the review pass gave no answer (a JSON object with `checked` and `doubts`)"},
      {{{"print_answer", R"j({"checked": [], "doubts": []})j"}},
       "the review pass checked nothing, so it is not a review"},
  };
  const std::string draft = record("drafts/f.md", "---\nrecord: draft\nparty: acme\n---\nHi\n");
  for (const auto& f : failures) {
    script(f.script);
    auto failed = review(draft);
    ASSERT_FALSE(failed) << f.error;
    EXPECT_EQ(failed.error().message(), f.error);
  }
  // The same draft went through all three failures, so its unchanged text shows that a failed
  // review writes nothing.
  EXPECT_EQ(test::read_file(vault_ / draft), "---\nrecord: draft\nparty: acme\n---\nHi\n");
  script({{"print_hang", true}});
  // Short enough for the test to end soon, as the scripted agent never answers by itself.
  options_.time_limit = 1500ms;
  auto hung = review(draft);
  ASSERT_FALSE(hung);
  EXPECT_TRUE(hung.error().message().starts_with("the review pass took more than "))
      << hung.error().display();

  // The record is read before its map is looked up, so a missing file is reported first. Once the
  // file exists, the map without a `map.md` becomes the error.
  EXPECT_EQ(review("Notes/leadloom/maps/none/drafts/x.md").error().message(),
            "cannot read Notes/leadloom/maps/none/drafts/x.md");
  write_file(vault_ / "Notes/leadloom/maps/none/drafts/x.md",
             "---\nrecord: draft\nparty: acme\n---\nHi\n");
  EXPECT_EQ(review("Notes/leadloom/maps/none/drafts/x.md").error().message(), "no map `none`");
}

TEST_F(OutgoingReviewTest, AnEditOfTheWordsWhileTheAgentWorksIsNeverOverwritten) {
  const std::string rel =
      record("drafts/e.md", "---\nrecord: draft\nparty: acme\n---\nHello\n\n## Notes\nx\n");
  const std::string edited = "---\nrecord: draft\nparty: acme\n---\nHello there\n\n## Notes\nx\n";
  script({{"print_answer", kGoodAnswer},
          {"print_write", {{"path", (vault_ / rel).string()}, {"text", edited}}}});
  auto changed = review(rel);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().message(),
            rel + " changed while it was being reviewed; review it again");
  // The edit stays exactly as it was written, with no review keys added.
  EXPECT_EQ(test::read_file(vault_ / rel), edited);

  // A change outside the words does not stop the review.
  const std::string outside =
      "---\nrecord: draft\nparty: acme\nnote: mine\n---\nHello there\n\n## Notes\nchanged\n";
  // The file now starts with the words `Hello there`, and this text keeps them while it changes a
  // front matter key and the notes, so the fingerprint stays equal.
  script({{"print_answer", kGoodAnswer},
          {"print_write", {{"path", (vault_ / rel).string()}, {"text", outside}}}});
  auto reviewed = review(rel);
  ASSERT_TRUE(reviewed) << reviewed.error().display();
  // Both outside changes survive, so the result is written into the file as it stands after the
  // agent's run and not into the text read at the start.
  const std::string written = test::read_file(vault_ / rel);
  EXPECT_EQ(card_frontmatter::field(written, "note"), "mine");
  EXPECT_NE(written.find("## Notes\nchanged"), std::string::npos);
}

TEST(OutgoingReviewPaths, RecordPathsAndMoves) {
  using outgoing_review::reviewable_record_map;
  // The fallback `!` turns an unexpected error into a plain mismatch instead of a read of a
  // missing value.
  EXPECT_EQ(reviewable_record_map("Notes\\leadloom\\maps\\shop\\crm-writes\\a.md").value_or("!"),
            "shop");
  struct Case {
    std::string path, error;
  };
  // The checks run from general to specific: the form of the path (a `.md` file, no `..`, no empty
  // part), then the folder it lies under, then the kind of record. The file must lie directly in
  // its kind's folder, so `drafts/deep/a.md` is refused.
  const Case cases[] = {
      {"Notes/leadloom/maps/shop/drafts/a.txt",
       "`Notes/leadloom/maps/shop/drafts/a.txt` is not a record path"},
      {"Notes/leadloom/maps/../drafts/a.md",
       "`Notes/leadloom/maps/../drafts/a.md` is not a record path"},
      {"Notes/leadloom//maps/a.md", "`Notes/leadloom//maps/a.md` is not a record path"},
      {"Notes/other/maps/shop/drafts/a.md",
       "`Notes/other/maps/shop/drafts/a.md` is not under Notes/leadloom/maps/"},
      {"Notes/leadloom/maps/shop/notes/a.md",
       "`Notes/leadloom/maps/shop/notes/a.md` is not a draft, campaign, booking or crm_write "
       "(maps/<map>/drafts|campaigns|bookings|crm-writes/<file>.md)"},
      {"Notes/leadloom/maps/shop/drafts/deep/a.md",
       "`Notes/leadloom/maps/shop/drafts/deep/a.md` is not a draft, campaign, booking or crm_write "
       "(maps/<map>/drafts|campaigns|bookings|crm-writes/<file>.md)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(reviewable_record_map(c.path).error().message(), c.error) << c.path;
  EXPECT_EQ(outgoing_review::brand_moves(product_editions::Edition::Salesmith), "meetings");
  EXPECT_EQ(outgoing_review::brand_moves(product_editions::Edition::Leadloom),
            "conversation_free_first");
  EXPECT_EQ(outgoing_review::brand_moves(product_editions::Edition::Tallyhand),
            "conversation_free_first");
}

}  // namespace
}  // namespace qm
