// The breadcrumb routes over the real route table on port 0: sources added,
// switched and removed in config.json, syncs that import into day notes,
// data files and index rows, trails and set-up notes.

#include "daemon/routes/breadcrumbs.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <SQLiteCpp/SQLiteCpp.h>

#include "codec/codec.hpp"
#include "core-lib/daemon/http_test_client.hpp"
#include "daemon/routes.hpp"
#include "models/app_config.hpp"
#include "registry/index.hpp"
#include "support/event_recorder.hpp"
#include "support/test_env.hpp"
#include "support/vault_config.hpp"
#include "utils/config_service.hpp"
#include "utils/process.hpp"

namespace qm::routes_breadcrumbs {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Follows breadcrumb sources from the configuration to their imported output. A request adds,
// changes or syncs a source, the import reports its progress through events, and the test then
// reads the configuration, day notes, data.json and index rows left behind. The reply to a sync
// says only that it was scheduled, so a test waits for the complete event before it looks at the
// results. The fixture publishes the index and installs the event recorder before the server
// starts, so that they are in place for the first request. Each source belongs to an identity; the
// active one here is "me".
class BreadcrumbRoutesTest : public test::TempEnvTest {
 protected:
  void SetUp() override {
    TempEnvTest::SetUp();
    vault_ = root() / "vault";
    fs::create_directories(vault_);
    test::write_vault_config(vault_);
    state_ = DaemonState::create();
    state_->events = events_;
    // The index lies beside the vault, not in it, and index_rows() opens this same path.
    auto index = registry::open(vault_ / "Registry", root() / "index.sqlite");
    ASSERT_TRUE(index) << index.error().display();
    state_->registry->publish(std::move(*index));
    auto started = routes::start_server(state_, http::ServerOptions{});
    ASSERT_TRUE(started) << started.error().display();
    server_ = std::move(*started);
  }
  // The configuration cache outlives the test's folder: the next test
  // starts without this one's record.
  void TearDown() override {
    config_service::invalidate_cache();
    TempEnvTest::TearDown();
  }

  // The JSON content type is sent even when there is no body; GET and DELETE calls pass "" to
  // replace the default "{}".
  test::HttpReply call(std::string method, std::string target, std::string body = "{}") {
    return test::http_call(server_->port(), {std::move(method),
                                             std::move(target),
                                             {{"Content-Type", "application/json"}},
                                             std::move(body)});
  }

  // Waits until an event of that name has come `times` times; its payloads.
  std::vector<nlohmann::json> wait_event(const std::string& name, std::size_t times = 1) {
    // Polls every 50 ms for up to 120 s. Events are counted from the start of the test, not from
    // this call, so waiting for a second import of the same source needs times = 2. On a timeout
    // the failure is recorded and the list comes back empty, but the test itself goes on.
    for (auto deadline = std::chrono::steady_clock::now() + 120s;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(50ms)) {
      auto found = events_->named(name);
      if (found.size() >= times) {
        std::vector<nlohmann::json> payloads;
        for (auto& e : found)
          payloads.push_back(e.second);
        return payloads;
      }
    }
    ADD_FAILURE() << "no event " << name;
    return {};
  }

  // Drops the cache first, so that the test sees what was stored and not a copy cached earlier.
  AppConfig config() {
    config_service::invalidate_cache();
    return *config_service::load_config();
  }

  fs::path data_file(const std::string& id) {
    return vault_ / "Notes" / "parsed-time-logs" / ("breadcrumb-" + id) / "data.json";
  }

  // The day notes of a kind folder, by file name.
  std::map<std::string, std::string> day_notes(const std::string& kind) {
    std::map<std::string, std::string> notes;
    // With the error code, a Registry folder that does not exist yet gives an empty map instead of
    // an exception.
    std::error_code ec;
    for (auto& e : fs::recursive_directory_iterator(vault_ / "Registry", ec))
      if (e.path().parent_path().filename() == kind &&
          e.path().parent_path().parent_path().filename() == "breadcrumbs")
        notes[e.path().filename().string()] = test::read_file(e.path());
    return notes;
  }

  std::int64_t index_rows(const std::string& id) {
    // A separate read-only connection, so the count shows only rows that the daemon has committed
    // and cannot change the index.
    SQLite::Database db((root() / "index.sqlite").string(), SQLite::OPEN_READONLY);
    SQLite::Statement q(db,
                        "SELECT COUNT(*) FROM registry_items WHERE item_type = 'breadcrumb' AND "
                        "file_path LIKE ?1");
    q.bind(1, "%breadcrumb-" + id + "%");
    q.executeStep();
    return q.getColumn(0).getInt64();
  }

  // Takes args by value because it puts "-C <repo>" in front of them, which makes git work in that
  // folder whatever the current directory is. A failed ASSERT ends only this helper.
  void git(const fs::path& repo, std::vector<std::string> args,
           std::map<std::string, std::string> env = {}) {
    args.insert(args.begin(), {"-C", repo.string()});
    process::RunOptions options;
    options.env.set = std::move(env);
    auto run = process::run("git", args, options);
    ASSERT_TRUE(run && run->status.success()) << (run ? run->stderr_text : run.error().display());
  }

  // Sets both author and committer, name, e-mail and date, so the commit depends neither on the
  // machine's git settings nor on the clock. The date carries its own offset, which the day-note
  // checks rely on. --allow-empty spares the test from making files.
  void commit(const fs::path& repo, const std::string& subject, const std::string& date,
              const std::string& email = "me@example.org") {
    git(repo, {"commit", "--allow-empty", "-q", "-m", subject},
        {{"GIT_AUTHOR_DATE", date},
         {"GIT_COMMITTER_DATE", date},
         {"GIT_AUTHOR_NAME", "Me"},
         {"GIT_AUTHOR_EMAIL", email},
         {"GIT_COMMITTER_NAME", "Me"},
         {"GIT_COMMITTER_EMAIL", email}});
  }

  fs::path vault_;
  std::shared_ptr<test::EventRecorder> events_ = std::make_shared<test::EventRecorder>();
  std::shared_ptr<DaemonState> state_;
  // Declared last and therefore destroyed first, before the fixture lets go of the state and the
  // recorder.
  std::unique_ptr<http::Server> server_;
};

TEST_F(BreadcrumbRoutesTest, AGitSourceAddedOverHttpImportsAndASecondSyncKeepsEarlierEntries) {
  const fs::path repo = root() / "projects" / "quill";
  fs::create_directories(repo);
  git(repo, {"init", "-q"});
  // This is 04:30 UTC on 6 March, and "Start" below is 19:45 UTC on 5 March. Sorted by UTC the two
  // would swap days, so the notes show which day was used. The "|" in the subject checks that a
  // separator character in the text survives.
  commit(repo, "Fix the | parser", "2024-03-05T23:30:00-05:00");
  commit(repo, "Someone else's", "2024-03-06T10:00:00+01:00", "other@example.org");
  commit(repo, "Start", "2024-03-06T01:15:00+05:30");

  const std::string body = R"({"id":"","enabled":true,"label":"Quill: code",)"
                           R"("source_type":{"type":"GitRepo","path":")" +
                           repo.string() + R"(","author_email":"me@example.org"}})";
  auto added = call("POST", "/breadcrumbs/sources", body);
  ASSERT_EQ(added.status, 200) << added.body;
  auto answer = *codec::parse_json_value(added.body);
  ASSERT_TRUE(answer["ok"].get<bool>()) << added.body;
  const std::string id = answer["source"]["id"];
  // An empty id in the request asks for a new one: 36 characters with a "4" at index 14 is the
  // form of a version 4 UUID.
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '4');
  EXPECT_EQ(answer["source"]["identity_id"], "me");

  auto complete = wait_event("breadcrumb-import-" + id + "-complete");
  ASSERT_EQ(complete.size(), 1u);
  EXPECT_EQ(complete[0]["count"], 2);
  EXPECT_EQ(events_->named("breadcrumb-import-" + id + "-started")[0].second["source_type"], "git");

  auto notes = day_notes("git");
  ASSERT_EQ(notes.size(), 2u);
  // The commit's own day, not the UTC day; the label stays one YAML value.
  EXPECT_EQ(notes["2024-03-05.md"],
            "---\ntype: breadcrumbs\nsource: git\nlabel: 'Quill: code'\ndate: 2024-03-05\n"
            "identity: me\nsource_id: " +
                id + "\n---\n\n- 23:30 (-0500) Fix the | parser\n");
  EXPECT_NE(notes["2024-03-06.md"].find("- 01:15 (+0530) Start\n"), std::string::npos);
  EXPECT_EQ(index_rows(id), 2);
  auto stamped = config().breadcrumb_sources.at(0).last_imported_at;
  ASSERT_TRUE(stamped);
  // The stamp is written in UTC with a numeric offset, not with "Z".
  EXPECT_TRUE(stamped->ends_with("+00:00")) << *stamped;

  // A later commit: the second sync asks only for what came after the stamp
  // and keeps the earlier entries.
  commit(repo, "Later", "2099-01-02T09:00:00+00:00");
  auto sync = call("POST", "/breadcrumbs/sync", R"({"source_id":")" + id + R"("})");
  EXPECT_EQ(sync.body, R"({"ok":true,"scheduled":")" + id + R"("})");
  auto again = wait_event("breadcrumb-import-" + id + "-complete", 2);
  ASSERT_EQ(again.size(), 2u);
  // Only "Later" is new to this sync, so the count is 1, while data.json holds the 2 earlier
  // entries plus this one. A day note and an index row are added for it as well.
  EXPECT_EQ(again[1]["count"], 1);
  auto data = codec::parse_json_value(test::read_file(data_file(id)));
  ASSERT_TRUE(data);
  EXPECT_EQ((*data)["entries"].size(), 3u);
  EXPECT_EQ((*data)["metadata"]["itemType"], "breadcrumb");
  EXPECT_EQ(index_rows(id), 3);
  EXPECT_EQ(day_notes("git").size(), 3u);

  // A sync of everything imports it once more, adding nothing twice.
  EXPECT_EQ(call("POST", "/breadcrumbs/sync", "{}").body, R"({"ok":true,"scheduled":null})");
  // The commit dated 2099 is still later than the new stamp, so it is read again; the entry count
  // must stay at 3 all the same.
  wait_event("breadcrumb-import-" + id + "-complete", 3);
  EXPECT_EQ((*codec::parse_json_value(test::read_file(data_file(id))))["entries"].size(), 3u);
}

TEST_F(BreadcrumbRoutesTest, FailingImportsReportTheirErrorAndOtherSourcesGoOn) {
  // Four lines, two entries: the second "aaa" repeats a hash and is not counted again, "bbb" has
  // no readable date, and "ccc" is accepted although it lacks the e-mail field.
  const std::string logfile = write_file("logs/git.log",
                                         "aaa|2024-05-01T10:00:00+02:00|One|me@x\n"
                                         "aaa|2024-05-01T11:00:00+02:00|Again|me@x\n"
                                         "bbb|not a date|Bad\n"
                                         "ccc|2024-05-02T08:00:00Z|Two\n")
                                  .string();
  auto config = this->config();
  // "log" stands last on purpose for the checks below: they wait for its complete event alone and
  // then read the events of the earlier sources without waiting, which relies on the sources being
  // handled in list order. "other" belongs to another identity and "off" is disabled, so neither
  // may even start.
  config.breadcrumb_sources = {
      {"missing", "me", "", true, BreadcrumbGitRepo{(root() / "nowhere").string(), std::nullopt},
       "Nowhere", std::nullopt},
      {"browser", "me", "", true, BreadcrumbBrowserHistory{"firefox", std::nullopt, {}}, "Browser",
       std::nullopt},
      {"other", "someone", "", true, BreadcrumbGitLogFile{logfile, "x"}, "Other", std::nullopt},
      {"off", "me", "", false, BreadcrumbGitLogFile{logfile, "x"}, "Off", std::nullopt},
      {"log", "me", "", true, BreadcrumbGitLogFile{logfile, "site"}, "Log", std::nullopt}};
  ASSERT_TRUE(config_service::save_config(config));

  call("POST", "/breadcrumbs/sync", "{}");
  auto done = wait_event("breadcrumb-import-log-complete");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0]["count"], 2);
  EXPECT_EQ(events_->named("breadcrumb-import-missing-error")[0].second["error"],
            "Not a git repository: " + (root() / "nowhere").string());
  EXPECT_EQ(events_->named("breadcrumb-import-browser-error")[0].second["error"],
            "Importer for browser not yet ported to core-lib (v0.11 work in progress)");
  EXPECT_TRUE(events_->named("breadcrumb-import-other-started").empty());
  EXPECT_TRUE(events_->named("breadcrumb-import-off-started").empty());
  // A failed import leaves the source without a stamp, unlike the disabled source below.
  EXPECT_FALSE(this->config().breadcrumb_sources[0].last_imported_at);

  // One disabled source synced alone: nothing imported, but stamped.
  call("POST", "/breadcrumbs/sync", R"({"source_id":"off"})");
  EXPECT_EQ(wait_event("breadcrumb-import-off-complete")[0]["count"], 0);
  EXPECT_FALSE(fs::exists(data_file("off")));
  EXPECT_TRUE(this->config().breadcrumb_sources[3].last_imported_at);
}

TEST_F(BreadcrumbRoutesTest, SourcesAreListedSwitchedAndRemovedWithTheirOwnFolderOnly) {
  auto config = this->config();
  config.breadcrumb_sources = {
      {"slack", "me", "", true, BreadcrumbSlackApi{"xoxb-secret", {"general"}}, "Slack",
       std::nullopt},
      {"bank", "me", "", false, BreadcrumbTransactions{"/x.csv", "Joint"}, "Bank", std::nullopt},
      {"theirs", "someone", "", true, BreadcrumbTelegram{}, "Theirs", std::nullopt}};
  ASSERT_TRUE(config_service::save_config(config));
  // "bank2" starts with the name "bank", so removing bank must compare the whole folder name, not
  // a prefix.
  for (const char* folder : {"breadcrumb-bank", "breadcrumb-bank2", "breadcrumb-slack"})
    write_file(vault_ / "Notes" / "parsed-time-logs" / folder / "data.json", "{}");

  auto listed = call("GET", "/breadcrumbs/sources", "");
  EXPECT_EQ(listed.body.find("xoxb-secret"), std::string::npos) << listed.body;
  EXPECT_EQ(listed.body.find("theirs"), std::string::npos) << listed.body;
  EXPECT_NE(listed.body.find(R"({"ok":true,"active_identity":"me","sources":[)"), std::string::npos)
      << listed.body;

  // Replacing the Slack source without its token keeps the stored one.
  auto replaced = call("POST", "/breadcrumbs/sources",
                       R"({"id":"slack","enabled":false,"label":"Work",)"
                       R"("source_type":{"type":"SlackApi","channels":[]}})");
  EXPECT_EQ(replaced.body.find("xoxb"), std::string::npos) << replaced.body;
  // The replaced source is disabled, yet a complete event still comes. Waiting for it lets that
  // import end before the configuration is read.
  wait_event("breadcrumb-import-slack-complete");
  auto stored = this->config().breadcrumb_sources;
  // The id matched a stored source, so it was replaced at its old position: still three sources,
  // with slack first.
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[0].label, "Work");
  EXPECT_EQ(std::get<BreadcrumbSlackApi>(stored[0].source_type).token, "xoxb-secret");

  EXPECT_EQ(call("POST", "/breadcrumbs/sources/bank/toggle", R"({"enabled":true})").body,
            R"({"ok":true,"id":"bank","enabled":true})");
  EXPECT_TRUE(this->config().breadcrumb_sources[1].enabled);
  EXPECT_EQ(call("POST", "/breadcrumbs/sources/nope/toggle", R"({"enabled":true})").body,
            R"({"ok":false,"error":"source not found"})");
  // The phone's source has a reserved id that these routes neither switch nor remove; both
  // requests get the same refusal.
  const std::string phone_refusal =
      R"({"ok":false,"error":"Apple Health from the iPhone is turned on and off on the iPhone (Settings > Health > Data Access & Devices > Quillmere)."})";
  EXPECT_EQ(
      call("POST", "/breadcrumbs/sources/apple-health-iphone/toggle", R"({"enabled":true})").body,
      phone_refusal);
  EXPECT_EQ(call("DELETE", "/breadcrumbs/sources/apple-health-iphone", "").body, phone_refusal);

  // Ids that could name another folder are refused before any path is built.
  for (const std::string& bad :
       std::vector<std::string>{"..", "a%2Fb", "%2E%2E", "a.b", std::string(65, 'a'), "a%20b"}) {
    // "a%2Fb" and "%2E%2E" stand for "a/b" and ".." once decoded, so the check has to hold for the
    // decoded id. The 65 letters are refused for their length alone. The text searched for has no
    // closing quote, so the message may go on after "invalid source id".
    auto refused = call("POST", "/breadcrumbs/sources/" + bad + "/remove", "");
    EXPECT_NE(refused.body.find(R"("ok":false,"error":"invalid source id)"), std::string::npos)
        << bad << ": " << refused.body;
  }
  auto bad_add =
      call("POST", "/breadcrumbs/sources",
           R"({"id":"../x","enabled":true,"label":"x","source_type":{"type":"Telegram"}})");
  EXPECT_NE(bad_add.body.find("invalid source id"), std::string::npos) << bad_add.body;
  EXPECT_EQ(this->config().breadcrumb_sources.size(), 3u);

  // Removing an id that is not configured is no error; it answers with a count of 0.
  EXPECT_EQ(call("DELETE", "/breadcrumbs/sources/unknown", "").body, R"({"ok":true,"removed":0})");
  EXPECT_EQ(call("POST", "/breadcrumbs/sources/bank/remove", "").body,
            R"({"ok":true,"removed":1})");
  const fs::path logs = vault_ / "Notes" / "parsed-time-logs";
  EXPECT_FALSE(fs::exists(logs / "breadcrumb-bank"));
  EXPECT_TRUE(fs::exists(logs / "breadcrumb-bank2"));
  EXPECT_TRUE(fs::exists(logs / "breadcrumb-slack"));
  EXPECT_EQ(this->config().breadcrumb_sources.size(), 2u);

  // A data folder that is a link: the link goes, not what it points to.
  write_file("elsewhere/keep.txt", "keep");
  // No source called slack2 is configured, but removing that id still clears its data folder, here
  // the link.
  fs::create_directory_symlink(root() / "elsewhere", logs / "breadcrumb-slack2");
  call("DELETE", "/breadcrumbs/sources/slack2", "");
  // symlink_status looks at the link itself. A plain exists(path) would follow it and answer for
  // the target instead.
  EXPECT_FALSE(fs::exists(fs::symlink_status(logs / "breadcrumb-slack2")));
  EXPECT_TRUE(fs::exists(root() / "elsewhere" / "keep.txt"));
}

TEST_F(BreadcrumbRoutesTest, ConcurrentChangesAllReachTheConfiguration) {
  std::vector<std::thread> threads;
  // Each request reads the whole configuration, adds one source and writes it back. If two of them
  // overlapped without a lock, the later write would drop the earlier source and fewer than 8
  // would remain.
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([this, i] {
      call("POST", "/breadcrumbs/sources",
           R"({"id":"t)" + std::to_string(i) +
               R"(","enabled":false,"label":"T","source_type":{"type":"Telegram"}})");
    });
  for (auto& t : threads)
    t.join();
  // All eight imports have to end before the count, since finishing an import also writes a stamp
  // into the configuration.
  for (int i = 0; i < 8; ++i)
    wait_event("breadcrumb-import-t" + std::to_string(i) + "-complete");
  EXPECT_EQ(config().breadcrumb_sources.size(), 8u);
}

TEST_F(BreadcrumbRoutesTest, TrailsListTheActiveIdentitysSourcesAndThePhone) {
  auto config = this->config();
  config.breadcrumb_sources = {
      {"g1", "me", "", true, BreadcrumbGitLogFile{"/a", "a"}, "A", std::nullopt},
      {"im", "me", "", true, BreadcrumbIMessage{}, "Messages", std::nullopt},
      {"g2", "me", "", false, BreadcrumbGitRepo{"/b", std::nullopt}, "B", std::nullopt},
      {"t1", "someone", "", true, BreadcrumbTelegram{}, "T", std::nullopt}};
  ASSERT_TRUE(config_service::save_config(config));
  auto trails = *codec::parse_json_value(call("GET", "/breadcrumbs/trails", "").body);
  // A kind without sources is still listed, as index 2 shows. GitLogFile and GitRepo share the
  // "git" trail, which keeps the configuration's order and includes the disabled g2.
  ASSERT_EQ(trails["trails"].size(), 5u);
  EXPECT_EQ(trails["trails"][0]["kind"], "transactions");
  EXPECT_EQ(trails["trails"][2]["sources"].size(), 0u);
  EXPECT_EQ(trails["trails"][4]["kind"], "git");
  ASSERT_EQ(trails["trails"][4]["sources"].size(), 2u);
  EXPECT_EQ(trails["trails"][4]["sources"][1]["id"], "g2");

  // The phone has no entry in the configuration; its data file alone makes it appear, as the first
  // trail but as the last source.
  write_file(data_file("apple-health-iphone"), "{}");
  trails = *codec::parse_json_value(call("GET", "/breadcrumbs/trails", "").body);
  ASSERT_EQ(trails["trails"].size(), 6u) << trails;
  EXPECT_EQ(trails["trails"][0]["kind"], "apple_health_iphone");
  EXPECT_EQ(trails["trails"][0]["sources"][0]["label"], "Apple Health (iPhone)");
  auto sources = *codec::parse_json_value(call("GET", "/breadcrumbs/sources", "").body);
  EXPECT_EQ(sources["sources"].back()["id"], "apple-health-iphone");

  auto note = *codec::parse_json_value(
      call("GET", "/breadcrumbs/trails/setup-note?kind=telegram", "").body);
  const std::string text = note["note"];
  EXPECT_TRUE(text.starts_with("# Connect Telegram to Quillmere")) << text;
  // The note's placeholder must have been filled in before it is sent.
  EXPECT_EQ(text.find("{{APP_CLI}}"), std::string::npos);
  EXPECT_TRUE(text.ends_with("say so if it has no Linux build.")) << text;
  // A kind without a set-up note is answered with ok false and the kind as it was written; leaving
  // the parameter out is a 400 instead.
  for (const char* kind : {"git", "WhatsApp"})
    EXPECT_EQ(call("GET", std::string("/breadcrumbs/trails/setup-note?kind=") + kind, "").body,
              std::string(R"({"ok":false,"error":"no setup session for )") + kind + "\"}");
  EXPECT_EQ(call("GET", "/breadcrumbs/trails/setup-note", "").status, 400);
}

TEST_F(BreadcrumbRoutesTest, PhoneHealthDaysMergeByDateAndRefuseWhatDoesNotRead) {
  // Two formats in one upload: a day without "v" carries totals, while "v":2 carries lists of
  // minute of the day and value. The last three days must be refused, for an unknown version, an
  // offset with a colon and month 13.
  const std::string days = R"({"days":[
    {"date":"2024-05-01","tz":"+0200","steps":12345,"distance_m":7200,"sleep_minutes":450,
     "sleep_start":"2024-04-30T23:10:00+02:00","sleep_end":"2024-05-01T06:40:00+02:00",
     "workouts":[{"type":"  ","start":"2024-05-01T07:00:00+02:00","end":"2024-05-01T07:30:00+02:00"},
                 {"type":"Running","start":"2024-05-01T18:00:00+02:00","end":"2024-05-01T18:45:00+02:00",
                  "distance_m":7200,"kcal":350}]},
    {"v":2,"date":"2024-05-02","tz":"+0200","resting_hr":58,
     "sums":{"steps":[[420,130.4],[427.9,88],[-3,12],[12,0]]},"levels":{"hr":[[425,72.2,88.6]]},
     "spans":[{"kind":"mood","start":"2024-05-02T12:00:00+02:00","valence":0.2,"daily":true}]},
    {"v":3,"date":"2024-05-03","tz":"+0200"},
    {"date":"2024-05-04","tz":"+02:00"},
    {"v":2,"date":"2024-13-01","tz":"+0200"}]})";
  auto reply = call("POST", "/breadcrumbs/apple-health/days", days);
  // "days" counts all five received, the refused ones included. The seven entries are five from 1
  // May (sleep, steps, distance, two workouts) and two from 2 May.
  EXPECT_EQ(reply.body, R"({"ok":true,"days":5,"entries":7,"refused":3})");
  auto stored = *codec::parse_json_value(test::read_file(data_file("apple-health-iphone")));
  std::vector<std::string> texts;
  for (const auto& e : stored["entries"])
    texts.push_back(e["text"]);
  // 450 minutes give 7.5h and 7200 m give 7.20km; the workout whose type is blank is called
  // "Workout". On 2 May 130.4 + 88 + 12 = 230.4 steps become 230. The 12 steps at minute -3 count
  // in that total, yet the first steps are given as 07:00. The last reading falls in the slot from
  // 07:05, whose end is 07:10.
  EXPECT_EQ(texts,
            (std::vector<std::string>{
                "Sleep: 23:10-06:40 (7.5h asleep)", "Steps: 12345 (day total)",
                "Distance: 7.20km walking and running (day total)", "Workout: 07:00-07:30 (30min)",
                "Running: 18:00-18:45 (45min, 7.20km, 350kcal)",
                "Day: 230 steps, resting heart rate 58 bpm; first steps around 07:00, last "
                "around 07:10; heart readings 07:05-07:10",
                "The day felt: pleasant"}))
      << stored;
  auto notes = day_notes("health");
  // Minutes are grouped into five-minute slots: 420 is 07:00, while 425 and 427.9 both fall into
  // 07:05, so the 88 steps share a row with the heart range 72.2 to 88.6, rounded to 72/89. Minute
  // -3 is moved up to 00:00, and minute 12 with 0 steps gets no row.
  EXPECT_NE(notes["2024-05-02.md"].find(
                "| 00:00 | 12 |  |\n| 07:00 | 130 |  |\n| 07:05 | 88 | 72/89 |\n"),
            std::string::npos)
      << notes["2024-05-02.md"];
  EXPECT_GT(index_rows("apple-health-iphone"), 0);

  // The same date again replaces that date only.
  reply = call("POST", "/breadcrumbs/apple-health/days",
               R"({"days":[{"date":"2024-05-01","tz":"+0200","steps":5}]})");
  EXPECT_EQ(reply.body, R"({"ok":true,"days":1,"entries":1,"refused":0})");
  stored = *codec::parse_json_value(test::read_file(data_file("apple-health-iphone")));
  // The five old entries of 1 May are gone, not merged with the new one: 1 new plus the 2 of 2 May
  // make 3, and the earlier date still comes first.
  EXPECT_EQ(stored["entries"][0]["text"], "Steps: 5 (day total)");
  EXPECT_EQ(stored["entries"].size(), 3u);
  // A fraction in the plain "steps" total fails the whole request with 422, whereas the refused
  // days above were only counted and the rest was stored. The "v":2 lists do take fractions.
  EXPECT_EQ(call("POST", "/breadcrumbs/apple-health/days",
                 R"({"days":[{"date":"2024-05-01","tz":"+0200","steps":1.5}]})")
                .status,
            422);
}

}  // namespace
}  // namespace qm::routes_breadcrumbs
