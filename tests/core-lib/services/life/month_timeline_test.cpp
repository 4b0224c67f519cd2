// The month timeline over an index made here: bad months, empty months, local
// days by the capture's own offset, the hours string, gaps and their traces,
// places and breadcrumb sources; through GET /life/month-timeline and the
// MCP tool as well.

#include "services/life/month_timeline.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <fstream>
#include <gtest/gtest.h>

#include "codec/codec.hpp"
#include "core-lib/daemon/http_test_client.hpp"
#include "daemon/routes.hpp"
#include "mcp/mcp_server.hpp"
#include "mcp/tools_timeline.hpp"
#include "registry/index.hpp"
#include "support/test_env.hpp"
#include "utils/config_service.hpp"

namespace qm::month_timeline {
namespace {
namespace fs = std::filesystem;

// 2024-05-14 00:00 UTC.
constexpr std::int64_t kMay14 = 1715644800;

// Each test gets a fresh vault and an empty index. Rows are put straight into the table with SQL,
// so a test decides each column itself, and the timeline is then built from a newly opened index.
class MonthTimelineTest : public test::TempEnvTest {
 protected:
  void SetUp() override {
    TempEnvTest::SetUp();
    AppConfig config = app_config::default_app_config();
    // The configuration has to point at the temporary vault before the index is opened or a server
    // is started.
    config.quillmere_path = (root() / "vault").string();
    ASSERT_TRUE(config_service::write_config_file(config));
    fs::create_directories(root() / "vault/Registry");
    db_path = registry::default_index_path();
    // Opening creates the table that row() fills. The handle ends with SetUp, and later writers
    // and readers open their own connections to the file.
    auto opened = registry::open(root() / "vault/Registry", db_path);
    ASSERT_TRUE(opened) << opened.error().display();
  }
  // Takes 13 SQL values in the order of the columns below. They are pasted into the statement, so
  // text must bring its own quotes and contain no apostrophe.
  void row(const std::string& values) {
    SQLite::Database db(db_path.string(), SQLite::OPEN_READWRITE, 5000);
    db.exec("INSERT INTO registry_items (file_path, item_type, captured_at, utc_offset, duration_secs, "
            "time_hours, time_client, time_project, time_text, caption, location_name, locality, title) "
            "VALUES (" + values + ")");
  }
  // Opens the index anew for each call and so sees the rows written since the last one. A failed
  // open is passed on as an error.
  Result<timeline_records::MonthTimeline> build(std::string_view month) {
    auto index = registry::open_read_only(db_path);
    if (!index) return fail(index.error());
    return build_month_timeline(*index, month);
  }
  fs::path db_path;
};

TEST_F(MonthTimelineTest, RefusesWhatIsNotAMonthAndListsEveryEmptyDay) {
  // A year alone is refused too, although other life views accept it as a period.
  for (const char* bad : {"2024-13", "June", "2024"}) {
    auto r = build(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().display(), fmt::format("not a month: {} (YYYY-MM)", bad));
  }
  auto feb = build("2024-02");
  ASSERT_TRUE(feb) << feb.error().display();
  EXPECT_TRUE(feb->days.empty());
  // February 2024 has 29 days, and without rows each of them counts as empty.
  EXPECT_EQ(feb->empty_days.size(), 29u);
  EXPECT_EQ(feb->not_connected,
            (std::vector<std::string>{"apple_health", "transactions", "whatsapp", "telegram", "git"}));
}

// Puts one row of each interesting kind into a single day and checks every part of the day's
// answer, then looks at the neighbouring months for the photo near midnight.
TEST_F(MonthTimelineTest, LaysADayOutHourByHourWithItsGaps) {
  const std::int64_t at = kMay14;
  // A work-log entry 09:15 for 1.5 hours, a photo at 21:00 (UTC), seven
  // breadcrumbs from 12:00, one day-level breadcrumb, and a photo of the
  // last day of March that falls on 1 April at +02:00.
  row(fmt::format("'w', 'time_entry', {}, 0, NULL, 1.5, 'Acme', NULL, 'site', NULL, NULL, NULL, NULL",
                  at + 9 * 3600 + 900));
  row(fmt::format("'p', 'photo', {}, 0, NULL, NULL, NULL, NULL, NULL, '{}', 'Home', NULL, NULL",
                  at + 21 * 3600, std::string(95, 'c')));
  // The seven fall at 12:00 to 12:06, one a minute, more than the list of traces can hold.
  for (int i = 0; i < 7; ++i)
    row(fmt::format("'b{}', 'breadcrumb', {}, 0, NULL, NULL, NULL, NULL, 'step {}', NULL, NULL, NULL, NULL", i,
                    at + 12 * 3600 + i * 60, i));
  // The project ending in · day marks a whole-day figure. It counts under health but has no hour:
  // nothing shows at 01:00, and the day still first begins at 09:15.
  row(fmt::format("'bd', 'breadcrumb', {}, 0, NULL, NULL, 'health', 'steps · day', 'walked', NULL, NULL, NULL, NULL",
                  at + 3600));
  row(fmt::format("'late', 'photo', {}, 7200, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL",
                  1711927800));  // 2024-03-31 23:30 UTC
  // Without a capture time the row has no day, so it must turn up in none of the months below.
  row(fmt::format("'none', 'photo', NULL, 0, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL"));

  auto may = build("2024-05");
  ASSERT_TRUE(may) << may.error().display();
  ASSERT_EQ(may->days.size(), 1u);
  const auto& day = may->days[0];
  EXPECT_EQ(day.date, "2024-05-14");
  EXPECT_EQ(day.weekday, "Tue");
  EXPECT_EQ(day.photos, 1u);
  EXPECT_EQ(day.work_log, 1u);
  // Breadcrumbs are grouped by client; those without one fall under Breadcrumb.
  EXPECT_EQ(day.breadcrumbs, (std::map<std::string, std::uint64_t>{{"Breadcrumb", 7}, {"health", 1}}));
  EXPECT_EQ(day.places, std::vector<std::string>{"Home"});
  // One character an hour, from 0 to 23. The work from 09:15 for 1.5 hours ends at 10:45 and marks
  // hours 9 and 10, the breadcrumbs mark 12 and the photo marks 21.
  EXPECT_EQ(day.hours, ".........ww.b........p..");
  EXPECT_EQ(day.first, "09:15");
  EXPECT_EQ(day.last, "21:00");
  // Only the photo ends the gap; work and breadcrumbs inside it are its traces. From 08:00 to
  // 21:00 is 13 hours, or 780 minutes. The hour left after the photo is not listed.
  ASSERT_EQ(day.gaps.size(), 1u);
  EXPECT_EQ(day.gaps[0].from, "08:00");
  EXPECT_EQ(day.gaps[0].to, "21:00");
  EXPECT_EQ(day.gaps[0].minutes, 780);
  // Eight rows fall inside the gap, one work entry and seven breadcrumbs, but six are kept,
  // earliest first. The last is therefore step 4, not step 6.
  ASSERT_EQ(day.gaps[0].traces.size(), 6u);
  EXPECT_EQ(day.gaps[0].traces[0], "09:15 work log: Acme · site");
  EXPECT_EQ(day.gaps[0].traces[5], "12:04 step 4");
  EXPECT_EQ(may->sources_this_month, (std::vector<std::string>{"Breadcrumb", "health"}));
  EXPECT_EQ(may->empty_days.size(), 30u);

  // The late photo is at 23:30 UTC on 31 March. Its own offset of 7200 seconds makes that 01:30 on
  // 1 April, so April has it and March stays empty.
  auto april = build("2024-04");
  ASSERT_TRUE(april);
  ASSERT_EQ(april->days.size(), 1u);
  EXPECT_EQ(april->days[0].date, "2024-04-01");
  EXPECT_EQ(april->days[0].hours.substr(0, 3), ".p.");  // 01:30 local
  auto march = build("2024-03");
  ASSERT_TRUE(march);
  EXPECT_TRUE(march->days.empty());
}

// Checks the edges of the day when photos are the only rows.
TEST_F(MonthTimelineTest, PhotosAloneLeaveGapsAroundThem) {
  row(fmt::format("'a', 'photo', {}, 0, NULL, NULL, NULL, NULL, NULL, 'x', NULL, NULL, NULL", kMay14 + 10 * 3600 + 1800));
  row(fmt::format("'b', 'photo', {}, 0, NULL, NULL, NULL, NULL, NULL, 'y', NULL, NULL, NULL", kMay14 + 12 * 3600));
  auto may = build("2024-05");
  ASSERT_TRUE(may);
  const auto& day = may->days.at(0);
  EXPECT_EQ(day.hours, "..........p.p...........");
  ASSERT_EQ(day.gaps.size(), 2u);
  // 08:00 to 10:30 makes 150 minutes. The 90 minutes between the two photos are too short to be
  // listed, and the last gap runs to 22:00, where the day's window ends.
  EXPECT_EQ(std::make_pair(day.gaps[0].from, day.gaps[0].minutes), std::make_pair(std::string("08:00"), std::int64_t{150}));
  EXPECT_EQ(std::make_pair(day.gaps[1].from, day.gaps[1].to), std::make_pair(std::string("12:00"), std::string("22:00")));
}

// A dense month of every kind of row the index holds (local and stated
// offsets, missing values, durations below zero, day-level breadcrumbs,
// places of several spellings, rows outside the month), answered exactly as
// the golden file says.
TEST_F(MonthTimelineTest, ADenseMonthAnswersTheGoldenFile) {
  test::ScopedTimeZone zone("Europe/Stockholm");  // the rows without an offset cross the change to summer time
  // photo and breadcrumb stand here twice, so each is drawn about twice as often as the other
  // kinds.
  const char* kinds[] = {"photo", "video", "voice_memo", "time_entry", "breadcrumb", "photo", "breadcrumb", "other"};
  // The values are written as in SQL. The text helper below strips the quotes, and NULL leaves the
  // column unset, which keeps a missing value apart from an empty one.
  const char* places[] = {"NULL", "''", "'Home'", "'Harbour'", "'Café Ö'", "'Home'"};
  const char* clients[] = {"NULL", "''", "'Acme'", "'health'", "'Acme'"};
  const char* projects[] = {"NULL", "'site'", "'steps \xC2\xB7 day'", "''", "'site \xC2\xB7 day '"};
  SQLite::Database db(db_path.string(), SQLite::OPEN_READWRITE, 5000);
  SQLite::Transaction tx(db);
  SQLite::Statement insert(db,
                           "INSERT INTO registry_items (file_path, item_type, captured_at, utc_offset, duration_secs, "
                           "time_hours, time_client, time_project, time_text, caption, location_name, locality, title) "
                           "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  // A small generator of its own gives the same rows on each run and platform, since unsigned
  // arithmetic wraps in a defined way. The golden file depends on the order of the draws: adding,
  // removing or moving one call of next changes the rows after it.
  std::uint64_t seed = 7;
  const auto next = [&](std::uint64_t n) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return (seed >> 33) % n;
  };
  const std::int64_t march31 = 1711843200;  // 2024-03-31 00:00 UTC: the window reaches both neighbours
  for (int i = 0; i < 900; ++i) {
    insert.reset();
    // reset keeps the old bindings. Without this, a column skipped by chance would carry the value
    // of the row before instead of NULL.
    insert.clearBindings();
    insert.bind(1, fmt::format("r{}", i));
    insert.bind(2, kinds[next(8)]);
    // Starts three days before 31 March and spans 37 days, so times run from 28 March to the end
    // of 3 May in UTC. About one row in 40 has no time.
    if (next(40) != 0) insert.bind(3, march31 - 3 * 86400 + static_cast<std::int64_t>(next(37 * 86400)));
    // Whole hours from -2 to +2. About a third of the rows get no offset and depend on the zone
    // set above.
    if (next(3) != 0) insert.bind(4, static_cast<std::int64_t>(next(5)) * 3600 - 7200);
    // Runs from -600.5 to 8398.5 seconds, so some durations are negative; the hours below start at
    // -0.25 for the same purpose.
    if (next(2) != 0) insert.bind(5, static_cast<double>(next(9000)) - 600.5);
    if (next(2) != 0) insert.bind(6, static_cast<double>(next(40)) / 8 - 0.25);
    const auto text = [&](int column, const char* const* values, std::size_t n) {
      const std::string value = values[next(n)];
      if (value != "NULL") insert.bind(column, value.substr(1, value.size() - 2));
    };
    text(7, clients, 5);
    text(8, projects, 5);
    if (next(5) != 0) insert.bind(9, fmt::format("step {} {}", i, std::string(next(120), 'x')));
    if (next(2) != 0) insert.bind(10, fmt::format("caption {}", i));
    text(11, places, 6);
    text(12, places, 6);
    if (next(2) != 0) insert.bind(13, fmt::format("memo {}", i));
    insert.exec();
  }
  // build reads through its own connection, which cannot see the rows before this commit.
  tx.commit();
  auto april = build("2024-04");
  ASSERT_TRUE(april) << april.error().display();
  const std::string got = codec::to_json(*april, codec::JsonStyle::Pretty) + "\n";
  const fs::path golden = fs::path(QM_FIXTURES_DIR) / "month_timeline" / "dense_month.json";
  // With the variable set, the file is rewritten first and the comparison below reads back what
  // was just written. Such a run proves nothing, so look at the change in the file itself.
  if (std::getenv("QM_WRITE_GOLDEN") != nullptr) {
    fs::create_directories(golden.parent_path());
    std::ofstream(golden, std::ios::binary) << got;
  }
  EXPECT_EQ(got, test::read_file(golden)) << "rerun with QM_WRITE_GOLDEN=1 to accept a deliberate change";
  // Keeps a nearly empty month from being accepted as the golden answer.
  EXPECT_GT(april->days.size(), 25u);
}

// Sends the same month through HTTP and through the MCP tool, to check the wrapping each adds and
// not the timeline again.
TEST_F(MonthTimelineTest, AnswersThroughTheRouteAndTheTool) {
  row(fmt::format("'a', 'photo', {}, 0, NULL, NULL, NULL, NULL, NULL, 'x', NULL, NULL, NULL", kMay14 + 10 * 3600));
  auto server = routes::start_server(DaemonState::create(), http::ServerOptions{});
  ASSERT_TRUE(server) << server.error().display();
  // The encoded spaces around the month are trimmed before it is read, and the answer repeats it
  // without them.
  auto ok = test::http_get((*server)->port(), "/life/month-timeline?month=%202024-05%20");
  ASSERT_EQ(ok.status, 200);
  EXPECT_TRUE(ok.body.starts_with(R"({"ok":true,"month":"2024-05","days":[{"date":"2024-05-14","weekday":"Tue","photos":1,)"))
      << ok.body;
  // The route passes on the same message that build returns, with ok set to false.
  auto bad = test::http_get((*server)->port(), "/life/month-timeline?month=June");
  EXPECT_EQ(bad.body, R"j({"ok":false,"error":"not a month: June (YYYY-MM)"})j");

  EXPECT_EQ(test::http_get((*server)->port(), "/week").body,
            R"({"ok":false,"error":"Quillmere does not run workstreams"})");
  // This message ends with a full stop and the one of GET /week does not, so the two texts must
  // not be merged.
  EXPECT_EQ(test::http_call((*server)->port(), {"POST", "/week/setup", {}, {}}).body,
            R"({"ok":false,"error":"Quillmere does not run workstreams."})");

  auto mcp = mcp_server::new_server(db_path, root() / "vault/Registry", root() / "config/config.json", root() / "log");
  auto answer = tools_timeline::month_timeline(mcp, {"2024-05"});
  ASSERT_TRUE(std::holds_alternative<ToolResult>(answer));
  const auto& result = std::get<ToolResult>(answer);
  EXPECT_FALSE(result.is_error);
  // The tool answers with indented JSON as text and, unlike the route, without an ok field.
  EXPECT_TRUE(result.content.at(0).text.starts_with("{\n  \"month\": \"2024-05\",\n  \"days\": [")) << result.content.at(0).text;
}

}  // namespace
}  // namespace qm::month_timeline
