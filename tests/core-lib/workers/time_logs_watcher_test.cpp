// The parsed time-logs watcher: notes turned into "time-logs-updated", a
// data.json written in a burst re-indexed once after its quiet time, a note
// of a "data" folder re-arming its time log, files in a folder made after
// the watch began, and a parsed folder that appears late.

#include "workers/time_logs_watcher.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "codec/codec.hpp"
#include "registry/queries.hpp"
#include "registry/slot.hpp"
#include "support/event_recorder.hpp"
#include "support/test_env.hpp"
#include "utils/task_pool.hpp"

namespace qm::time_logs_watcher {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Covers two halves of the parsed time-logs watcher: turning a note's front matter into an event,
// and the running worker that reports notes and re-indexes time logs. The first is a plain table
// over `parse_time_log_note`. For the second, a fixture opens a registry, shares its slot with the
// worker and records the worker's events. The tests then change files on disk and wait for the
// events and index rows that should follow.
TEST(TimeLogNotes, TurnFrontMatterIntoEvents) {
  struct Case {
    std::string name, text;
    std::optional<std::string> event;  // compact JSON; none: "No frontmatter found"
  };
  // Expected whenever markers are found but the content is unusable: the event still goes out with
  // just its path. One bad field, such as a negative hour, empties all the others, the type
  // included.
  const std::string kPathOnly =
      R"({"path":"n.md","file_type":null,"date":null,"hour":null,"client":null,"project":null,"category":null,"tracked_mins":null,"reported_mins":null})";
  // A summary is fitted into the same event shape: `tracked_hours: 1.5` becomes 90 minutes, the
  // date range goes in `date`, and the client list is joined with commas, so an empty list gives
  // an empty string and not null.
  const std::vector<Case> cases{
      {"time entry",
       "\n\n---\ntype: time-data\ndate: 2024-01-15\nhour: 9\nclient: Acme\nproject: Web\ncategory: Dev\n"
       "tracked_mins: 90\nreported_mins: 72\nreporting_factor: 0.8\ntimezone: UTC\n---\nbody",
       R"({"path":"n.md","file_type":"time-data","date":"2024-01-15","hour":9,"client":"Acme","project":"Web","category":"Dev","tracked_mins":90.0,"reported_mins":72.0})"},
      {"summary",
       "---\ntype: time-log-summary\ntracked_hours: 1.5\ndate_range: 2024-01-01 to 2024-01-31\n"
       "clients: [Acme, Beta]\nprojects: []\ndata_files: 3\n---\n",
       R"({"path":"n.md","file_type":"time-log-summary","date":"2024-01-01 to 2024-01-31","hour":null,"client":"Acme, Beta","project":"","category":null,"tracked_mins":90.0,"reported_mins":null})"},
      {"hour as a word", "---\ntype: time-data\nhour: nine\n---\n", kPathOnly},
      {"negative hour", "---\ntype: time-data\nhour: -1\n---\n", kPathOnly},
      {"type in other case", "---\ntype: Time-Data\n---\n", kPathOnly},
      {"no type", "---\ndate: 2024-01-15\n---\n", kPathOnly},
      {"not yaml", "---\n: : [\n---\n", kPathOnly},
      {"no closing marker", "---\ntype: time-data\n", std::nullopt},
      {"no front matter", "just text", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto event = parse_time_log_note("n.md", c.text);
    if (!c.event) {
      ASSERT_FALSE(event);
      EXPECT_EQ(event.error().display(), "No frontmatter found");
      continue;
    }
    ASSERT_TRUE(event) << event.error().display();
    EXPECT_EQ(codec::to_json(*event), *c.event);
  }
  // The text ends at the second marker, not the last, and is trimmed. Markers need not stand on
  // lines of their own.
  EXPECT_EQ(extract_frontmatter("--- a: 1 --- b ---"), "a: 1");
}

class TimeLogsWatcherTest : public test::TempEnvTest {
 protected:
  void SetUp() override {
    TempEnvTest::SetUp();
    auto opened = registry::open(root() / "registry", root() / "cache/registry_index.sqlite");
    ASSERT_TRUE(opened) << opened.error().display();
    // The worker receives this same slot, so what it re-indexes is visible to `time_rows`.
    slot->publish(std::move(*opened));
  }
  void TearDown() override {
    // The stop must come before the join, or the join would wait on a worker that keeps watching.
    // Both come before the base class tears down, so the worker is finished with the temporary
    // folder. `task` is empty if setup failed before `start`.
    stop.request_stop();
    if (task) (void)task->join();
    TempEnvTest::TearDown();
  }
  void start() {
    worker_types::WorkerInputs inputs;
    inputs.name = "time_logs_watcher";
    inputs.notes_dir = root() / "Notes";
    inputs.events = events;
    inputs.registry = slot;
    Timings fast{200ms, 20ms, 600ms, 50ms, 100ms};
    // The lambda owns its copy of the inputs and is mutable so that it can move them into the
    // worker.
    task = task_pool::spawn([inputs, fast, token = stop.get_token()]() mutable {
      run_with(std::move(inputs), token, fast);
    });
  }
  std::string data_json(double hours) {
    // Doubled braces are literal ones for `fmt`; the only value filled in is the hours.
    return fmt::format(
        R"({{"metadata": {{"sourceHash": "x", "parseStatus": "OK"}}, "entries": [{{"date": "2024-01-15", "hours": {}, "ts": 1705312800, "client": "Acme"}}]}})",
        hours);
  }
  size_t time_rows() {
    size_t n = 0;
    // The count is taken inside the callback, where the index is at hand. A failed query counts as
    // 0 rows.
    slot->with_index([&](const RegistryIndex* index) {
      auto rows = registry::time_entries_in_range(*index, std::nullopt, std::nullopt);
      n = rows ? rows->size() : 0;
    });
    return n;
  }
  /// Waits (20 s at most) until `done` holds.
  bool eventually(const std::function<bool()>& done) {
    for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(20ms))
      if (done()) return true;
    return false;
  }

  std::shared_ptr<RegistrySlot> slot = std::make_shared<RegistrySlot>();
  std::shared_ptr<test::EventRecorder> events = std::make_shared<test::EventRecorder>();
  std::stop_source stop;
  std::optional<task_pool::JoinHandle<void>> task;
};

TEST_F(TimeLogsWatcherTest, ReindexesABurstOnceAndReportsNotes) {
  // The folder appears only after the watcher started.
  start();
  // Gives the worker time to start and find no folder, so that the late-folder path is the one
  // tested.
  std::this_thread::sleep_for(150ms);
  fs::create_directories(root() / "Notes/parsed-time-logs/work");
  // Let the watch begin, then write the time log three times in a row.
  ASSERT_TRUE(eventually([&] { return fs::exists(root() / "Notes/parsed-time-logs"); }));
  // Seeing the folder on disk says nothing about the watch, hence the extra pause; the writes
  // below should arrive as changes, not be found by a first scan.
  std::this_thread::sleep_for(300ms);
  for (double hours : {1.0, 2.0, 1.5})
    write_file("Notes/parsed-time-logs/work/data.json", data_json(hours));
  // This note is expected to send its own event and also belongs to the time log above it, yet the
  // log must still be re-indexed just once.
  write_file("Notes/parsed-time-logs/work/data/2024-01-15-09.md",
             "---\ntype: time-data\nhour: 9\ntracked_mins: 90\n---\n");
  // Neither this hidden note nor the differently cased `Data.json` may count: the checks below
  // allow one note event and one row.
  write_file("Notes/parsed-time-logs/work/.hidden.md", "---\ntype: time-data\n---\n");
  write_file("Notes/parsed-time-logs/work/Data.json", data_json(9));
  ASSERT_TRUE(eventually([&] { return events->named("timeline-updated").size() == 1; }));
  EXPECT_EQ(time_rows(), 1u);
  // Longer than the largest timing given to the worker (600 ms), so a delayed second re-index
  // would show up.
  std::this_thread::sleep_for(800ms);  // no second update follows
  EXPECT_EQ(events->named("timeline-updated").size(), 1u);
  auto notes = events->named("time-logs-updated");
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].second["path"], (root() / "Notes/parsed-time-logs/work/data/2024-01-15-09.md").string());
  EXPECT_EQ(notes[0].second["tracked_mins"], 90.0);

  // A folder made with its files already inside is scanned once watched.
  fs::create_directories(root() / "staging/later");
  write_file("staging/later/data.json", data_json(3));
  // Built outside the watched tree and renamed in, so `data.json` causes no change of its own
  // there. The row count of 2 also shows that the first log's row survives.
  fs::rename(root() / "staging/later", root() / "Notes/parsed-time-logs/later");
  ASSERT_TRUE(eventually([&] { return events->named("timeline-updated").size() == 2; }));
  EXPECT_EQ(time_rows(), 2u);
}

}  // namespace
}  // namespace qm::time_logs_watcher
