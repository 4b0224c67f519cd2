// The time-logs source watcher: the first run parses what changed while the
// daemon was away, a burst of saves is parsed once, other files and a new
// folder's logs, and a missing source folder ends the worker.

#include "workers/time_logs_source_watcher.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "services/time_logs/time_data_json.hpp"
#include "support/test_env.hpp"
#include "utils/task_pool.hpp"

namespace qm::time_logs_source_watcher {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the source watcher on a pool thread against a temporary `Notes` folder and judges it by the
// `data.json` files it leaves under `parsed-time-logs`. The tests write time logs, then poll until
// the parsed minutes reach the expected value. The worker ends when its stop token fires, or by
// itself when there is no source folder to watch.
class TimeLogsSourceWatcherTest : public test::TempEnvTest {
 protected:
  fs::path notes() const { return root() / "Notes"; }
  std::string data_json(const std::string& rel) {
    return test::read_file(notes() / "parsed-time-logs" / rel / "data.json");
  }
  bool eventually(const std::function<bool()>& done) {
    for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(20ms))
      if (done()) return true;
    return false;
  }
  double minutes(const std::string& rel) {
    auto file = time_data_json::parse(data_json(rel));
    // -1 cannot equal an expected total, so output that is missing or does not parse keeps the
    // polling going.
    if (!file) return -1;
    double hours = 0;
    for (const auto& e : file->entries)
      hours += e.hours;
    return hours * 60;
  }
};

TEST_F(TimeLogsSourceWatcherTest, ParsesAtStartAndAfterEachQuietSave) {
  // Written before the worker starts, so only the first pass can pick it up: 09:00 to 10:00 is 60
  // minutes.
  write_file("Notes/time-logs/a.md", "start 2024-01-15 09:00\n10:00, a\n");
  std::stop_source stop;
  auto task = task_pool::spawn([this, token = stop.get_token()] {
    return run_with(notes(), 1.0, token, Timings{300ms, 20ms});
  });
  ASSERT_TRUE(eventually([&] { return minutes("a") == 60; }));
  std::this_thread::sleep_for(200ms);  // let the watch begin
  // Three saves in a row; the last one, ending at 10:30, must win with 90 minutes, not the 70 or
  // 80 of the earlier ones.
  for (const char* end : {"10:10", "10:20", "10:30"})
    write_file("Notes/time-logs/a.md", fmt::format("start 2024-01-15 09:00\n{}, a\n", end));
  write_file("Notes/time-logs/b.MD", "start 2024-01-15 09:00\n10:00, a\n");
  fs::create_directories(root() / "staging/clients");
  write_file("staging/clients/acme.md", "start 2024-01-15 09:00\n09:30, a\n");
  // The folder arrives with its file already inside, so the file itself is never written under the
  // watched tree; the watcher has to look into new folders.
  fs::rename(root() / "staging/clients", notes() / "time-logs/clients");
  ASSERT_TRUE(eventually([&] { return minutes("a") == 90 && minutes("clients/acme") == 30; }));
  // The extension is matched by case. `b.MD` was saved before the folder moved in, so by now it
  // would have had its turn.
  EXPECT_EQ(data_json("b"), "");
  EXPECT_NE(data_json("clients/acme").find("\"sourcePath\": \"time-logs/clients/acme.md\""), std::string::npos);
  stop.request_stop();
  auto ended = task.join();
  EXPECT_TRUE(ended) << ended.error().display();
}

TEST_F(TimeLogsSourceWatcherTest, EndsWithoutASourceFolderAndFailsOnAFileInItsPlace) {
  std::stop_source stop;
  // Nobody requests a stop here, so the call returns only because the missing folder ends the
  // worker, and that counts as success.
  EXPECT_TRUE(run_with(notes(), 1.0, stop.get_token(), {}));
  write_file("Notes/time-logs", "a file");
  EXPECT_FALSE(run_with(notes(), 1.0, stop.get_token(), {}));
}

}  // namespace
}  // namespace qm::time_logs_source_watcher
