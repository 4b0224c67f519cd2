// Companies from the vault's notes and from the company database stand-in:
// the records and their names, the look-up with the database switched off
// and on, each refusal of the database, a refused token replaced by a fresh
// one, a busy answer retried, the search cursor and the change feed.

#include "services/books/company_lookup.hpp"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "codec/codec.hpp"
#include "services/books/company_records.hpp"
#include "support/test_env.hpp"
#include "utils/http_client.hpp"
#include "utils/process.hpp"

namespace qm {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using company_session::CompanyDb;
using revenue_map_records::CompanyQuery;

TEST(CompanyRecords, RowsNamesAndCites) {
  // The id is split at the colon: the market keeps its case, while identity and cite use it in
  // lower case. The numeric band 50 becomes text, and an opt-out of 0 becomes false.
  auto c = company_records::company_from_row({{"id", "SE:123"}, {"name", "Nordic Tools AB"}, {"employees_band", 50},
                                              {"marketing_opt_out", 0}});
  ASSERT_TRUE(c);
  EXPECT_EQ(c->market, "SE");
  EXPECT_EQ(c->registry_id, "123");
  EXPECT_EQ(c->identity, "se:123");
  EXPECT_EQ(c->cite, "db:se/123");
  EXPECT_EQ(c->size_band, "50");
  EXPECT_EQ(c->marketing_opt_out, false);
  EXPECT_EQ(c->source, "b2b-db");
  // A number that is not a plain yes or no leaves the opt-out unknown instead of being rounded to
  // either.
  EXPECT_EQ(company_records::company_from_row({{"id", "SE:1"}, {"marketing_opt_out", 0.5}})->marketing_opt_out,
            std::nullopt);
  EXPECT_FALSE(company_records::company_from_row({{"id", "nocolon"}}));
  EXPECT_FALSE(company_records::company_from_row({{"id", ":1"}}));

  struct Case {
    std::string asked, name;
    bool differ;
  };
  // Legal forms are dropped before comparing, so AB equals Aktiebolag and "Hansen A/S" equals
  // "Hansen", but word order counts. "Oy" alone leaves nothing to compare and therefore differs
  // even from itself. Case is folded beyond ASCII, as Åkerö shows.
  const Case cases[] = {
      {"Nordic Tools AB", "Nordic Tools Aktiebolag", false},
      {"Nordic Tools AB", "Tools Nordic AB", true},
      {"Oy", "Oy", true},
      {"Hansen A/S", "Hansen", false},
      {"Åkerö Bygg", "ÅKERÖ BYGG AB", false},
  };
  for (const auto& k : cases) EXPECT_EQ(company_records::names_differ(k.asked, k.name), k.differ) << k.asked;
}

// Gives each test two company notes and an empty cache. The database runs only in tests that call
// start_db().
class CompanyLookupTest : public test::TempEnvTest {
 protected:
  void SetUp() override {
    TempEnvTest::SetUp();
    vault_ = root() / "vault";
    // This note has no name, so the company takes the file's stem, "nordic-tools", as its name.
    write_file(vault_ / "Notes/leadloom/companies/nordic-tools.md", "---\nmarket: SE\nregistry_id: 123\n---\n");
    write_file(vault_ / "Notes/leadloom/companies/acme.md",
               "---\nname: Acme Oy\ndomain: \"https://WWW.Acme.fi/about\"\nmarketing_opt_out: yes\n---\n");
    sources_.vault = vault_;
    sources_.cache = root() / "cache" / "zel-companies";
    // Limits how long a look-up waits for a fresh token. The test that never supplies one has to
    // sit through this time.
    sources_.call.refresh_wait = 3s;
    sources_.call.refresh_poll = 20ms;
    company_session::clear_session();
  }
  void TearDown() override {
    company_session::clear_session();
    // server_ is empty in tests without a database. The child is stopped before the base class
    // takes down the temporary environment it was started in.
    if (server_) (void)server_->kill();
    TempEnvTest::TearDown();
  }

  // Port 0 lets the system pick a free port, so the address is known only once the child prints
  // it. Two tokens are accepted, which lets a test replace a refused one with another that works.
  void start_db() {
    json rows = {{"companies",
                  {{{"id", "SE:123"}, {"country", "SE"}, {"name", "Nordic Tools AB"}, {"domain", "nordic.se"}},
                   {{"id", "SE:124"}, {"country", "SE"}, {"name", "Nordic Tools Service AB"}},
                   {{"id", "FI:9"}, {"country", "FI"}, {"name", "Acme Oy"}, {"marketing_opt_out", true}}}},
                 {"changes", {{{"id", "SE:123"}, {"seq", 1}, {"status", "dormant"}}, {{"id", "FI:9"}, {"seq", 2}}}},
                 {"sources", {{"markets", {"se", "fi"}}}}};
    const fs::path file = write_file(root() / "rows.json", rows.dump());
    process::SpawnOptions options;
    options.stdout_mode = process::Stdio::Pipe;
    auto child = process::spawn(QM_STANDIN_COMPANY_DB,
                                {"serve", "--port", "0", "--rows", file.string(), "--token", "good-token", "--token",
                                 "fresh-token"},
                                options);
    ASSERT_TRUE(child) << child.error().display();
    server_ = std::move(*child);
    std::string line;
    pollfd fd{server_->stdout_fd(), POLLIN, 0};
    // The line may arrive in pieces, so reading goes on until a newline. It gives up after 20
    // seconds of silence or when the child closes its output.
    while (line.find('\n') == std::string::npos && ::poll(&fd, 1, 20000) > 0) {
      char buf[256];
      const auto n = ::read(fd.fd, buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<std::size_t>(n));
    }
    ASSERT_NE(line.find('\n'), std::string::npos) << line;
    sources_.base_url = line.substr(0, line.find('\n'));
    sources_.reads_company_db = CompanyDb::On;
  }
  // Sets the answer for the next database request only; after that the server answers from its
  // rows again. It needs the address, so start_db() comes first.
  void script(int status, json body, int delay_ms = 0) {
    http_client::Request r;
    r.method = "POST";
    r.url = sources_.base_url + "/test/script";
    r.body = json{{"status", status}, {"body", body}, {"delay_ms", delay_ms}}.dump();
    r.content_type = "application/json";
    ASSERT_TRUE(http_client::send(r));
  }
  json requests() {
    http_client::Request r;
    r.url = sources_.base_url + "/test/requests";
    auto answer = http_client::send(r);
    return answer ? json::parse(answer->body) : json();
  }
  json find(CompanyQuery query) { return company_lookup::find_companies(sources_, query); }
  static CompanyQuery named(std::string name) {
    CompanyQuery q;
    q.name = std::move(name);
    return q;
  }

  fs::path vault_;
  company_lookup::Sources sources_;
  std::optional<process::Child> server_;
};

// Switched off and signed out both leave the notes searchable, and not_searched gives a different
// reason for each.
TEST_F(CompanyLookupTest, NotesOnlyWhileTheDatabaseIsOffOrTheSessionIsMissing) {
  sources_.reads_company_db = CompanyDb::Off;
  const json all = find({});
  ASSERT_EQ(all["companies"].size(), 2U);
  EXPECT_EQ(all["companies"][0]["name"], "Acme Oy");
  EXPECT_EQ(all["companies"][0]["domain"], "acme.fi");
  EXPECT_EQ(all["companies"][0]["identity"], "acme.fi");
  EXPECT_EQ(all["companies"][0]["marketing_opt_out"], false);
  EXPECT_EQ(all["companies"][0]["cite"], "file:Notes/leadloom/companies/acme.md");
  EXPECT_EQ(all["companies"][1]["name"], "nordic-tools");
  EXPECT_EQ(all["companies"][1]["market"], "se");
  // The note says nothing about opting out, so the value is null, which is distinct from false.
  EXPECT_EQ(all["companies"][1]["marketing_opt_out"], nullptr);
  EXPECT_EQ(all["not_searched"], json::array({{{"source", "b2b-db"}, {"why", company_lookup::kNotUsed}}}));
  EXPECT_EQ(all["rule"], company_lookup::kRule);

  sources_.reads_company_db = CompanyDb::On;
  const json signed_out = find(named("nordic"));
  EXPECT_EQ(signed_out["not_searched"][0]["why"],
            "not signed in: the person signs in to the app (Account), and the database is then searched");
  // "nordic" is only part of the note's name, so no company is named as the match.
  EXPECT_EQ(signed_out["match"]["cite"], nullptr);
}

TEST_F(CompanyLookupTest, TheDatabaseFindsCachesAndNamesTheMatch) {
  start_db();
  company_session::set_session("good-token", std::nullopt, std::nullopt);
  CompanyQuery query = named("Nordic Tools");
  // Following stores the ids of the companies found, which company_changes later asks about.
  query.follow = true;
  const json found = find(query);
  ASSERT_EQ(found["searched"].size(), 2U) << found.dump();
  EXPECT_EQ(found["searched"][1]["where"], sources_.base_url);
  // Two rows contain the words asked for, but only "Nordic Tools AB" equals them once its legal
  // form is dropped, so it alone is the match.
  EXPECT_EQ(found["match"], (json{{"cite", "db:se/123"}, {"name", "Nordic Tools AB"}}));
  EXPECT_EQ(found["companies"][0]["name_match"], "exact");
  EXPECT_EQ(found["total"], 2);
  // The colon of the id becomes an underscore in the file name.
  EXPECT_TRUE(fs::exists(sources_.cache / "rows" / "SE_123.json"));
  // The cache folder must be open to its owner and nobody else.
  EXPECT_EQ((fs::status(sources_.cache).permissions() & fs::perms::all), fs::perms::owner_all);
  EXPECT_EQ(company_records::read_followed(sources_.cache), (std::vector<std::string>{"SE:123", "SE:124"}));
  const json sent = requests().back();
  EXPECT_EQ(sent["path"], "/v1/search");
  // follow is handled on this side and is not sent; the limit of 100 is filled in when the query
  // sets none.
  EXPECT_EQ(json::parse(sent["body"].get<std::string>()), (json{{"name", "Nordic Tools"}, {"limit", 100}}));

  // The register path, percent-encoded; a company not there is "found": 0.
  CompanyQuery registry;
  registry.market = "SE";
  registry.registry_id = "12 3/x";
  const json none = find(registry);
  // The market is sent in lower case. Encoding the slash keeps it from splitting the registry id
  // into two path segments.
  EXPECT_EQ(requests().back()["path"], "/v1/companies/se/12%203%2Fx");
  ASSERT_EQ(none["searched"].size(), 2U) << none.dump();
  EXPECT_EQ(none["searched"][1]["found"], 0);

  // Pages go on from the cursor.
  CompanyQuery page;
  page.market = "se";
  page.limit = 1;
  const json first = find(page);
  ASSERT_EQ(first["next_cursor"], "1");
  page.cursor = "1";
  EXPECT_EQ(find(page)["companies"].back()["cite"], "db:se/124");
}

// The reason depends on the error's code as well as the status: 404 reads differently for an
// uncovered market than for other codes. A long or absent retry_after is reported to the caller,
// and a body that is not an error object is quoted as it came.
TEST_F(CompanyLookupTest, EachRefusalOfTheDatabaseIsAReason) {
  start_db();
  company_session::set_session("good-token", std::nullopt, std::nullopt);
  struct Case {
    int status;
    json body;
    std::string why;
  };
  const Case cases[] = {
      {403, {{"error", {{"code", "forbidden"}, {"message", "plan ended"}}}}, "not allowed (403): plan ended"},
      {404, {{"error", {{"code", "market_not_covered"}, {"message", "de"}}}}, "market not covered yet: de"},
      {404, {{"error", {{"code", "gone"}, {"message", "moved"}}}}, "failed (404): moved"},
      {429, {{"error", {{"code", "busy"}, {"retry_after", 30}}}}, "busy (429); try again in 30 seconds"},
      {429, {{"error", {{"code", "busy"}}}}, "busy (429); try again in a few seconds"},
      {500, "not json at all", "failed (500): not json at all"},
  };
  for (const auto& c : cases) {
    script(c.status, c.body);
    EXPECT_EQ(find(named("x"))["not_searched"][0]["why"], c.why) << c.status;
  }
  // The workspaces come both as objects and as id and name pairs; both shapes end up as the same
  // kind of object.
  script(409, {{"error",
                {{"code", "workspace_ambiguous"},
                 {"workspaces", {{{"workspace_id", "w1"}, {"name", "One"}}, {"w2", "Two"}}}}}});
  const json which = find(named("x"));
  EXPECT_EQ(which["which_workspace"],
            json::array({{{"workspace_id", "w1"}, {"name", "One"}}, {{"workspace_id", "w2"}, {"name", "Two"}}}));

  // A short busy answer is waited out once.
  script(429, {{"error", {{"code", "busy"}, {"retry_after", 1}}}});
  // The scripted answer covers one request, so the repeated one reaches the real rows. One second
  // is short enough to wait, unlike the 30 above.
  EXPECT_EQ(find(named("Nordic"))["searched"].size(), 2U);
}

TEST_F(CompanyLookupTest, ARefusedTokenWaitsForTheApplicationsFreshOne) {
  start_db();
  company_session::set_session("stale-token", std::nullopt, std::nullopt);
  // Plays the application: it waits until the look-up raises wants_refresh, then hands over the
  // new token. It polls for about 2 seconds at most (200 x 10 ms), which stays within the 3 second
  // refresh_wait.
  std::thread app([] {
    for (int i = 0; i < 200 && !company_session::session_status(CompanyDb::On)["wants_refresh"].get<bool>(); ++i)
      std::this_thread::sleep_for(10ms);
    company_session::set_session("fresh-token", std::nullopt, std::nullopt);
  });
  const json found = find(named("Nordic"));
  // Joined before any assertion that can leave the test, since destroying a thread that is still
  // joinable ends the program.
  app.join();
  EXPECT_EQ(found["searched"].size(), 2U) << found.dump();
  const json sent = requests();
  // Exactly two requests: the refused one and a single repeat with the new token.
  ASSERT_EQ(sent.size(), 2U);
  EXPECT_EQ(sent[0]["authorization"], "Bearer stale-token");
  EXPECT_EQ(sent[1]["authorization"], "Bearer fresh-token");

  // Nothing handed over: not signed in after the wait, the flag left raised.
  company_session::set_session("stale-token", std::nullopt, std::nullopt);
  EXPECT_EQ(find(named("Nordic"))["not_searched"][0]["why"].get<std::string>().substr(0, 14), "not signed in:");
  EXPECT_TRUE(company_session::session_status(CompanyDb::On)["wants_refresh"].get<bool>());
}

// The cursor moves on only after a successful answer, so a failed call asks again from the same
// place and loses no changes.
TEST_F(CompanyLookupTest, TheChangeFeedKeepsItsPlace) {
  start_db();
  company_session::set_session("good-token", std::nullopt, std::nullopt);
  EXPECT_EQ(company_lookup::company_changes(sources_)["note"], "no companies are followed yet: call find with follow: true");
  company_records::follow_companies(sources_.cache, {"SE:123", "FI:9"});
  // A cursor file holding only white space counts as no cursor, so the first request must leave
  // "since" out.
  company_records::write_cursor(sources_.cache, "  \n");
  const json first = company_lookup::company_changes(sources_);
  EXPECT_EQ(first["followed"], 2);
  ASSERT_EQ(first["changes"].size(), 2U);
  EXPECT_EQ(first["changes"][0]["cite"], "db:se/123");
  EXPECT_FALSE(json::parse(requests().back()["body"].get<std::string>()).contains("since"));
  EXPECT_TRUE(company_lookup::company_changes(sources_)["changes"].empty());
  // The first answer held seq 1 and 2, so the feed goes on from 2 and finds nothing newer.
  EXPECT_EQ(json::parse(requests().back()["body"].get<std::string>())["since"], "2");

  script(500, "down");
  EXPECT_EQ(company_lookup::company_changes(sources_)["not_searched"][0]["why"], "failed (500): down");
  EXPECT_EQ(company_records::read_cursor(sources_.cache), "2");
}

}  // namespace
}  // namespace qm
