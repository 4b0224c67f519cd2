// The bookkeeping, consent and document routes over the real route table on
// port 0, on a vault made at test time: a period close driven step by step,
// periods and books that are refused, the sets of books, the favour ask in
// this edition, asks silenced and their outcome, the consent banner, the
// company data session hand-over, and documents written into Notes.

#include "daemon/routes/period_close.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "codec/codec.hpp"
#include "core-lib/daemon/http_test_client.hpp"
#include "daemon/routes.hpp"
#include "decisions/card_frontmatter.hpp"
#include "services/books/company_session.hpp"
#include "support/event_recorder.hpp"
#include "support/test_env.hpp"
#include "support/vault_config.hpp"
#include "utils/config_service.hpp"

namespace qm::routes_period_close {
namespace {
namespace fs = std::filesystem;

// Requests go to the full route table in the test process, and each test compares the JSON answers
// with the notes, config, events or session they leave behind. Refusals here also come back with
// status 200 and carry ok false with an error, which is why call expects 200 throughout. The steps
// of a test build on one another through its own temporary vault. An event recorder takes the
// place of the state's events, so that a test can see what was announced.
class PeriodCloseRoutesTest : public test::TempEnvTest {
 protected:
  // The vault config exists before the state is created, and the recorder is in place before the
  // server starts, so no event from a request can miss it.
  void SetUp() override {
    TempEnvTest::SetUp();
    vault_ = root() / "vault";
    fs::create_directories(vault_ / ".quillmere");
    test::write_vault_config(vault_);
    state_ = DaemonState::create();
    state_->events = events_;
    auto started = routes::start_server(state_, http::ServerOptions{});
    ASSERT_TRUE(started) << started.error().display();
    server_ = std::move(*started);
  }
  // The server stops first, while the vault it works on still exists. The cached config is dropped
  // so that the next test in this process does not get one that names a removed folder.
  void TearDown() override {
    server_.reset();
    config_service::invalidate_cache();
    TempEnvTest::TearDown();
  }

  // GET calls carry the default "{}" body too. A reply that is not JSON is returned as a JSON
  // string, so a failed comparison shows its text.
  nlohmann::json call(std::string method, std::string target, std::string body = "{}") {
    auto reply = test::http_call(server_->port(), {std::move(method),
                                                   std::move(target),
                                                   {{"Content-Type", "application/json"}},
                                                   std::move(body)});
    EXPECT_EQ(reply.status, 200) << reply.body;
    auto value = codec::parse_json_value(reply.body);
    return value ? *value : nlohmann::json(reply.body);
  }
  nlohmann::json post(std::string target, const nlohmann::json& body) {
    return call("POST", std::move(target), body.dump());
  }
  fs::path period(std::string_view name) const { return vault_ / "Notes" / "bookkeeping" / std::string(name); }
  std::string fm(const fs::path& note, std::string_view key) const {
    return card_frontmatter::field(test::read_file(note), key).value_or("<none>");
  }

  fs::path vault_;
  // Held here by its own type so that tests can query it, and shared with state_, which sends
  // events to it.
  std::shared_ptr<test::EventRecorder> events_ = std::make_shared<test::EventRecorder>();
  std::shared_ptr<DaemonState> state_;
  std::unique_ptr<http::Server> server_;
};

// The steps run in order on one vault, and the checks after them read the result of the whole
// sequence. Six calls that succeed come first, then four that lack a required value and must leave
// no trace.
TEST_F(PeriodCloseRoutesTest, APeriodCloseStepByStep) {
  const nlohmann::json ok = {{"ok", true}};
  struct Step {
    std::string target;
    nlohmann::json body;
    nlohmann::json answer;
  };
  // Blank optional values are accepted as if left out: a kind of " " becomes the heading "Note" in
  // the log, and blank books leave the run without an owner. Blank required values are refused, as
  // the last four steps show. Marking the run sent twice is deliberate; the log is checked for it
  // below.
  const Step steps[] = {
      {"/period-close/run/status", {{"period", "2026-05"}, {"status", "review"}, {"activity", "  "}}, ok},
      {"/period-close/material/status", {{"period", "2026-05"}, {"line_key", "tx-1"}, {"status", "matched"}}, ok},
      {"/period-close/run/correspondence",
       {{"period", "2026-05"}, {"kind", " "}, {"text", "Asked about the van."}, {"books", "  "}},
       ok},
      {"/period-close/run/status", {{"period", "2026-05"}, {"status", "sent"}}, ok},
      {"/period-close/run/status", {{"period", "2026-05"}, {"status", "sent"}}, ok},
      {"/period-close/run/close", {{"period", "2026-05"}}, ok},
      {"/period-close/run/status",
       {{"period", ""}, {"status", "sent"}},
       {{"ok", false}, {"error", "period and status are required"}}},
      {"/period-close/run/close", {{"period", ""}}, {{"ok", false}, {"error", "period is required"}}},
      {"/period-close/material/status",
       {{"period", "2026-05"}, {"line_key", ""}, {"status", "x"}},
       {{"ok", false}, {"error", "period and line_key are required"}}},
      {"/period-close/run/correspondence",
       {{"period", "2026-05"}, {"kind", "Note"}, {"text", "  "}},
       {{"ok", false}, {"error", "period and text are required"}}},
  };
  for (const auto& step : steps) EXPECT_EQ(post(step.target, step.body), step.answer) << step.target << step.body;

  const fs::path run = period("2026-05") / "run.md";
  // The close comes after the sent status and replaces it, also recording that the period was
  // settled outside.
  EXPECT_EQ(fm(run, "status"), "done");
  EXPECT_EQ(fm(run, "closed_via"), "outside");
  EXPECT_EQ(fm(run, "current_activity"), "Marked closed by you \u2014 handled outside Tallyhand");
  EXPECT_EQ(fm(period("2026-05") / "items" / "tx-1.md", "status"), "matched");
  const std::string log = test::read_file(period("2026-05") / "accountant-correspondence.md");
  // This heading comes from the step with the blank kind; the later step that names "Note" has
  // blank text and is refused.
  EXPECT_NE(log.find("## Note \u00b7 "), std::string::npos);
  // The first and the last match are the same place, so the second sent status did not add another
  // entry.
  EXPECT_EQ(log.find("## Sent to accountant"), log.rfind("## Sent to accountant"));

  const auto runs = call("GET", "/period-close/runs");
  EXPECT_EQ(runs["ok"], true);
  // Fatal, because the first run is indexed below. A count of one also shows that the refused
  // steps created no run.
  ASSERT_EQ(runs["runs"].size(), 1U);
  EXPECT_EQ(runs["runs"][0]["period"], "2026-05");
  // A run without an owner leaves the books key out instead of giving it as null.
  EXPECT_FALSE(runs["runs"][0].contains("books"));
  EXPECT_EQ(call("GET", "/period-close/round"),
            (nlohmann::json{{"ok", true}, {"round", nullptr}, {"scope", nlohmann::json::array()}}));
}

TEST_F(PeriodCloseRoutesTest, PeriodsAndBooksFromRequestsAreCheckedAndSetsAreListed) {
  fs::create_directories(root() / "elsewhere");
  // Each pair is a period and the error expected. The first fails on the form of the period; the
  // second has a valid period and fails on the books value sent with it.
  const std::pair<std::string, std::string> refused[] = {
      {"../../elsewhere", "period must be YYYY, YYYY-MM or YYYY-Qn: ../../elsewhere"},
      {"2026-05", "books must be a slug: ../x"},
  };
  EXPECT_EQ(post("/period-close/run/status", {{"period", refused[0].first}, {"status", "sent"}})["error"],
            refused[0].second);
  EXPECT_EQ(post("/period-close/run/correspondence",
                 {{"period", "2026-05"}, {"kind", "k"}, {"text", "t"}, {"books", "../x"}})["error"],
            refused[1].second);
  EXPECT_TRUE(fs::is_empty(root() / "elsewhere"));

  // The name is trimmed, so ' The Shop ' is listed as "The Shop". The note a.md has no front
  // matter, so its slug serves as the name. It is written second but listed first, so the order is
  // by slug and not by creation.
  write_file(vault_ / "Notes" / "bookkeeping" / "books" / "shop.md", "---\nname: ' The Shop '\n---\n");
  write_file(vault_ / "Notes" / "bookkeeping" / "books" / "a.md", "no front matter\n");
  const nlohmann::json sets = nlohmann::json::array(
      {{{"slug", "a"}, {"name", "a"}, {"recipient", nullptr}}, {{"slug", "shop"}, {"name", "The Shop"}, {"recipient", nullptr}}});
  EXPECT_EQ(call("GET", "/period-close/books"), (nlohmann::json{{"ok", true}, {"books", sets}}));
  EXPECT_EQ(call("GET", "/sets")["sets"], sets);
  // The same request succeeds in a vault without named books. Once books exist, a run has to say
  // which it belongs to, and the error lists the choices.
  EXPECT_EQ(post("/period-close/run/status", {{"period", "2026-05"}, {"status", "review"}})["error"],
            "refusing to write an ownerless run for period 2026-05: this vault has named books (a, shop), so every "
            "close belongs to one of them. Pass `books`.");
  // Features this app does not have are answered with ok false and a sentence for the person, not
  // with a missing route.
  EXPECT_EQ(post("/sets", {{"name", "Home"}}),
            (nlohmann::json{{"ok", false}, {"error", "Quillmere does not keep sets of workstreams."}}));
  EXPECT_EQ(post("/workspaces", {{"project", "p"}, {"name", "n"}}),
            (nlohmann::json{{"ok", false}, {"error", "Quillmere does not make separate workspaces yet"}}));
}

TEST_F(PeriodCloseRoutesTest, FavourAsksAreNotThisEditionsAndSilenceAndOutcomeKeepTheLog) {
  // The blank period is reported first, before the question of which edition is running comes up.
  EXPECT_EQ(post("/period-close/favour-ask", {{"period", " "}}),
            (nlohmann::json{{"ok", false}, {"error", "period is required"}}));
  // Even force does not get past the edition check, and no asks.md is created by the attempt.
  EXPECT_EQ(post("/period-close/favour-ask", {{"period", "2026-05"}, {"force", true}}),
            (nlohmann::json{{"ok", true}, {"asked", false}, {"reason", "not_tallyhand"}}));
  const fs::path asks = vault_ / "Notes" / "bookkeeping" / "asks.md";
  EXPECT_FALSE(fs::exists(asks));

  EXPECT_EQ(post("/tallyhand/asks/silence", {{"silenced", true}}), (nlohmann::json{{"ok", true}, {"silenced", true}}));
  // Drops the cached config so that the next load reads what the route saved to disk.
  config_service::invalidate_cache();
  auto config = config_service::load_config();
  ASSERT_TRUE(config);
  EXPECT_TRUE(config->tallyhand_asks.silenced);
  // The request gave no reason, so "user" is filled in.
  EXPECT_EQ(config->tallyhand_asks.silenced_reason, "user");
  EXPECT_TRUE(config->tallyhand_asks.silenced_at.has_value());
  // The choice is kept in two places, the config and the asks note: the note has the reason as a
  // field and a dated line in its text.
  EXPECT_NE(test::read_file(asks).find("silenced_reason: user"), std::string::npos);
  EXPECT_NE(test::read_file(asks).find("**Switched off on "), std::string::npos);

  EXPECT_EQ(post("/tallyhand/asks/silence", {{"silenced", false}, {"reason", "x"}})["silenced"], false);
  // Switching asks back on takes the date field out of the note again; the reason sent along does
  // not keep it there.
  EXPECT_EQ(test::read_file(asks).find("silenced_at"), std::string::npos);
  EXPECT_EQ(post("/tallyhand/asks/outcome", {{"period", "  "}, {"outcome", "x"}})["error"],
            "period and outcome are required");
  // Spaces around the outcome do not matter, but a period made up of spaces is refused just above.
  EXPECT_EQ(post("/tallyhand/asks/outcome", {{"period", "2026-05"}, {"outcome", " thanks "}}),
            (nlohmann::json{{"ok", true}}));
}

TEST_F(PeriodCloseRoutesTest, TheConsentBannerAndTheDataSession) {
  EXPECT_EQ(call("GET", "/consent"), (nlohmann::json{{"ok", true}, {"required", true}, {"answered", false}}));
  // This file alone turns answered to true on the next read; no request is posted to the consent
  // route.
  write_file(vault_ / ".quillmere" / "browser-handover.json", R"({"acceptedAt": "2026-01-01T00:00:00Z"})");
  const fs::path card = vault_ / "Registry" / "me" / "questions" / "may-i-work-as-you.md";
  write_file(card, "---\nslug: may-i-work-as-you\nstatus: open\n---\nBody\n");
  EXPECT_EQ(call("GET", "/consent")["answered"], true);
  // The GET has a side effect: finding consent answered, it also closes the open question card.
  // The card therefore has to be on disk before that call.
  EXPECT_EQ(fm(card, "status"), "dismissed");

  // The session lives in this process and not in the vault, so it is cleared to start from a known
  // state.
  company_session::clear_session();
  const nlohmann::json signed_out = {
      {"reads_company_db", false}, {"has_session", false}, {"wants_refresh", false}, {"expires_at", nullptr}};
  EXPECT_EQ(call("GET", "/zel/data-session"), signed_out);
  // signed_out false without a token asks for nothing, so it is refused as if both were absent.
  EXPECT_EQ(post("/zel/data-session", {{"signed_out", false}}),
            (nlohmann::json{{"ok", false}, {"error", "expected access_token or signed_out"}}));
  auto handed = post("/zel/data-session", {{"access_token", "secret-token"}, {"workspace_id", ""}});
  // An empty workspace_id is stored as none, which the check on the current session below
  // confirms.
  EXPECT_EQ(handed["has_session"], true);
  EXPECT_EQ(handed["expires_at"], nullptr);
  // The token must not be repeated in any part of the answer.
  EXPECT_EQ(handed.dump().find("secret-token"), std::string::npos);
  ASSERT_TRUE(company_session::current_session());
  EXPECT_EQ(company_session::current_session()->workspace_id, std::nullopt);
  // The expiry is handed back as given: "soon" is not a date and is still accepted.
  EXPECT_EQ(post("/zel/data-session", {{"access_token", "t2"}, {"expires_at", "soon"}})["expires_at"], "soon");
  // When a request has both, signing out wins over the token.
  auto gone = post("/zel/data-session", {{"signed_out", true}, {"access_token", "t3"}});
  EXPECT_EQ(gone["has_session"], false);
  EXPECT_FALSE(company_session::current_session());
}

TEST_F(PeriodCloseRoutesTest, TheCompanyActionsOfThisBuildReadOnlyTheNotes) {
  write_file(vault_ / "Notes/leadloom/companies/acme.md", "---\nname: Acme\n---\n");
  // Without an action the route searches, and a limit that is not a number is passed over instead
  // of refused. The match comes from the note written above.
  const auto found = post("/zel/companies", {{"limit", "not a number"}});
  ASSERT_EQ(found["companies"].size(), 1U) << found.dump();
  EXPECT_EQ(found["not_searched"][0]["why"], "this app does not use the company database");
  // Action names are case-sensitive: "Find" is unknown although "find" exists.
  EXPECT_EQ(post("/zel/companies", {{"action", "Find"}}),
            (nlohmann::json{{"ok", false}, {"error", "unknown action `Find`: find, changes or sources"}}));
  EXPECT_EQ(post("/zel/companies", {{"action", "sources"}}),
            (nlohmann::json{{"sources", nlohmann::json::array()}, {"why", "this app does not use the company database"}}));
  EXPECT_EQ(post("/zel/companies", {{"action", "changes"}})["changes"], nlohmann::json::array());
}

TEST_F(PeriodCloseRoutesTest, DocumentsStayInsideTheNotesFolder) {
  const fs::path notes = vault_ / "Notes";
  fs::create_directories(notes);
  fs::create_directories(root() / "outside");
  // Two ways out of Notes: a linked folder on the way to the file, and a link in place of the file
  // itself. The second points to a target that does not exist, so a check that looked at existing
  // files alone would miss it.
  fs::create_directory_symlink(root() / "outside", notes / "linked");
  fs::create_symlink(root() / "outside" / "target.md", notes / "file-link.md");
  // Each row trips a different rule. "a/../b.md" would end up inside Notes as b.md but is refused
  // for its form, and the two linked paths look ordinary until the links are followed.
  const std::pair<std::string, std::string> refused[] = {
      {"   ", "Path must not be empty"},
      {"/etc/x.md", "Path must be relative to the Notes folder, got absolute path: /etc/x.md"},
      {"a/../b.md", "Path must not contain '..' or other special components: a/../b.md"},
      {"linked/x.md", "Path escapes the Notes folder: linked/x.md"},
      {"file-link.md", "Path escapes the Notes folder: file-link.md"},
  };
  for (const auto& [path, error] : refused)
    EXPECT_EQ(post("/docs/write", {{"path", path}, {"content", "x"}}),
              (nlohmann::json{{"ok", false}, {"error", error}}));
  EXPECT_TRUE(fs::is_empty(root() / "outside"));
  // A refused write must not announce a change either.
  EXPECT_TRUE(events_->named("synced-doc-updated").empty());

  // The missing folders docs/new are created on the way, and the content is stored as sent,
  // without a line break added.
  EXPECT_EQ(post("/docs/write", {{"path", "docs/new/plan.md"}, {"content", "no line end"}}),
            (nlohmann::json{{"ok", true}}));
  EXPECT_EQ(test::read_file(notes / "docs" / "new" / "plan.md"), "no line end");
  const auto events = events_->named("synced-doc-updated");
  ASSERT_EQ(events.size(), 1U);
  // The event names the path relative to Notes, as the request gave it.
  EXPECT_EQ(events[0].second, (nlohmann::json{{"path", "docs/new/plan.md"}}));
}

}  // namespace
}  // namespace qm::routes_period_close
