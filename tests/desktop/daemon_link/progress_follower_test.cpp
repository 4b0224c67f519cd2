/*
 * Checks how the daemon's progress stream becomes events for the window. read_line turns one
 * stream line into an event name to forward and, for asset status events, an entry for the shared
 * live progress; RepeatFilter holds back log lines that repeat. The last test runs a Follower
 * against a local server that ends its stream at once, so the follower has to find the port file,
 * read, and connect again by itself.
 */
#include <gtest/gtest.h>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "app/app_folders.hpp"
#include "app/app_log.hpp"
#include "daemon_link/progress_follower.hpp"
#include "support/test_env.hpp"
#include "utils/atomic_write.hpp"

namespace qm {
namespace {

namespace fs = std::filesystem;
using progress_follower::read_line;

TEST(ProgressLines, EightEventNamesAreForwardedExactly) {
  EXPECT_EQ(read_line(R"(data: {"event":"registry-updated","payload":{}})").forward, "registry-updated");
  EXPECT_FALSE(read_line(R"(data: {"event":"registry-updated","payload":{}})").entry);
  // Names must match to the letter: a capital or a trailing space is enough to stop the
  // forwarding. Unknown events, lines that are not data, and data that is no JSON object are
  // passed over without an error.
  for (std::string_view line : {R"(data: {"event":"Registry-updated"})", R"(data: {"event":"registry-updated "})",
                                R"(data: {"event":"heartbeat"})", "event: registry-updated", "data:", "data: [1]",
                                "data: {nope", ": keep-alive"})
    EXPECT_FALSE(read_line(line).forward) << line;
}

TEST(ProgressLines, AssetStatusEventsReplaceTheFilesLiveEntryWhole) {
  auto first = read_line(
      R"(data: {"event":"asset-status-updated","payload":{"file_path":"/v/a.m4a","progress_percent":40,"partial_text":"hel"}})");
  ASSERT_TRUE(first.entry);
  EXPECT_EQ(first.forward, "asset-status-updated");
  EXPECT_EQ(first.entry->progress_percent, 40.0);
  // A missing status reads as empty text, while a missing percentage or partial text stays unset,
  // so that zero and "not given" remain different.
  EXPECT_EQ(first.entry->status, "");
  EXPECT_EQ(first.entry->partial_text, "hel");
  progress_follower::live_progress().put(*first.entry);
  // There is no space after "data:" here; the stream format makes it optional.
  auto second = read_line(R"(data:{"event":"asset-status-updated","payload":{"file_path":"/v/a.m4a","status":"done"}})");
  progress_follower::live_progress().put(*second.entry);
  auto stored = progress_follower::live_progress().find("/v/a.m4a");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->status, "done");
  // The second event carried neither text nor percentage, and the old "hel" and 40 are gone: put
  // replaces the entry and merges nothing.
  EXPECT_EQ(stored->partial_text, std::nullopt);
  EXPECT_EQ(stored->progress_percent, std::nullopt);
  EXPECT_FALSE(read_line(R"(data: {"event":"asset-status-updated","payload":{"file_path":5}})").entry);
}

TEST(RepeatFilter, ARepeatedLineWaitsTenMinutes) {
  progress_follower::RepeatFilter filter;
  const auto t = std::chrono::steady_clock::time_point{};
  EXPECT_TRUE(filter.admit("progress", "a", t));
  EXPECT_FALSE(filter.admit("progress", "a", t + std::chrono::seconds(599)));
  // A different text passes at once and takes the place of "a" as the line to compare with; its
  // ten minutes start at 599. So the same text passes again at 1199, exactly 600 seconds later.
  // "other" is counted apart from "progress".
  EXPECT_TRUE(filter.admit("progress", "b", t + std::chrono::seconds(599)));
  EXPECT_TRUE(filter.admit("other", "b", t));
  EXPECT_TRUE(filter.admit("progress", "b", t + std::chrono::seconds(1199)));
}

class Follower : public test::TempEnvTest {};

TEST_F(Follower, FollowsTheStreamAndReconnectsToADaemonOnANewPort) {
  const fs::path vault = root() / "Vault";
  httplib::Server server;
  server.Get("/progress", [](const httplib::Request&, httplib::Response& res) {
    // Each connection sends one event worth forwarding and one that is not, then closes cleanly.
    // Two forwarded events therefore prove that the follower connected twice.
    res.set_chunked_content_provider("text/event-stream", [](size_t, httplib::DataSink& sink) {
      const std::string lines =
          ": hello\n\ndata: {\"event\":\"timeline-updated\",\"payload\":{}}\n\ndata: {\"event\":\"ping\"}\n\n";
      sink.write(lines.data(), lines.size());
      sink.done();
      return true;
    });
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });

  std::mutex mu;
  std::vector<std::string> emitted;
  {
    // The inner block ends the follower before the server stops and before `emitted` is read
    // without the lock. The mutex and the list are declared outside it, so they outlive the
    // callback that uses them.
    progress_follower::Follower follower(
        vault,
        [&](const std::string& payload) {
          std::lock_guard lock(mu);
          emitted.push_back(payload);
        },
        std::chrono::milliseconds(100));
    // No port file yet: nothing is tried and nothing is logged.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(atomic_write::write_file_atomic(app_folders::port_file_path(vault), std::to_string(port)));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      {
        // The lock is released before the sleep below; held through it, it would keep the callback
        // from adding the second event.
        std::lock_guard lock(mu);
        if (emitted.size() >= 2) break;
      }
      ASSERT_LT(std::chrono::steady_clock::now(), deadline);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  server.stop();
  serving.join();
  // The payload is JSON text, so the event name arrives with its quotes.
  EXPECT_EQ(emitted[0], "\"timeline-updated\"");
  EXPECT_EQ(emitted[1], "\"timeline-updated\"");
  // A cleanly ended stream is not worth a line.
  EXPECT_EQ(test::read_file(app_log::app_log_path()).find("progress stream ended"), std::string::npos);
}

}  // namespace
}  // namespace qm
