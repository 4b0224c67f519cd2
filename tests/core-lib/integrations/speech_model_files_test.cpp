// Speech model files: the download of a missing model (once, under the
// process-wide lock, with its progress events), the throttled reporter, and
// GET /models/whisper/status.

#include "integrations/speech_model_files.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "codec/codec.hpp"
#include "daemon/routes/models.hpp"
#include "integrations/model_download_progress.hpp"
#include "raw_http_server.hpp"
#include "speech_sidecar_fixture.hpp"
#include "support/log_capture.hpp"
#include "support/test_env.hpp"
#include "utils/app_events.hpp"
#include "utils/config_service.hpp"

namespace qm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Events queue up in receiver_ while a test runs and are read only when it calls events(), so a
// test makes its calls first and looks at what was sent afterwards.
class SpeechModelFilesTest : public test::TempEnvTest {
 protected:
  void SetUp() override {
    // The base class comes first because the cache has to be dropped once the test's own
    // environment stands; a configuration cached earlier would otherwise answer for it.
    TempEnvTest::SetUp();
    config_service::invalidate_cache();
    // Each test runs in a process of its own, so this channel is the one
    // app_events sends on.
    app_events::install_sender(sender_);
  }
  void TearDown() override {
    config_service::invalidate_cache();
    TempEnvTest::TearDown();
  }

  // Starts from the defaults on each call, so a second call in the same test undoes the change of
  // the first. Dropping the cache makes the next read see the new file.
  void configure(const std::function<void(AppConfig&)>& change) {
    auto config = app_config::default_app_config();
    change(config);
    ASSERT_TRUE(config_service::write_config_file(config));
    config_service::invalidate_cache();
  }

  fs::path models() const { return root() / "xdg-data" / "Corvanta" / "models"; }

  // Empties the channel without waiting: a second call returns only what was sent since the first.
  // Events of another name are taken out and dropped.
  std::vector<nlohmann::json> events() {
    std::vector<nlohmann::json> out;
    while (auto got = receiver_.try_recv()) {
      if (got->value.event == "model-download-progress") out.push_back(got->value.payload);
    }
    return out;
  }

  // Calls the route directly, with no server in between. The 200 is expected for a broken
  // configuration too; that failure is told by "ok" in the body.
  nlohmann::json status() {
    routes::RouteContext context;
    auto answer = routes_models::whisper_status_route(context, http::Request{});
    EXPECT_EQ(answer.status, 200);
    auto value = codec::parse_json_value(answer.body);
    EXPECT_TRUE(value);
    return *value;
  }

  // Has to stay above receiver_: members are initialised in the order they are declared, and
  // receiver_ subscribes to this sender.
  ProgressSender sender_{4096};
  ProgressReceiver receiver_ = sender_.subscribe();
};

TEST_F(SpeechModelFilesTest, TwoCallersGetOneDownloadWithItsEvents) {
  // 5 MiB and 7 bytes pass two steps of 2 MiB and end off a step, so the event for the last byte
  // can't be one that a step would have sent anyway.
  const std::string body(5 * 1024 * 1024 + 7, 'm');
  test::RawHttpServer server([&](const std::string&) {
    auto reply = test::simple_reply(200, "OK", body);
    reply.pieces.insert(reply.pieces.begin(), {200ms, ""});  // the second caller waits meanwhile
    return reply;
  });
  configure([&](AppConfig& c) { c.whisper_model_base_url = server.url("/models"); });

  test::LogCapture log("speech_model_files");
  // Both start as failures, so success below proves that the thread really stored a result. The
  // threads write separate variables, which are read only after both joins.
  Result<fs::path> first = fail("not run"), second = fail("not run");
  std::thread a([&] { first = speech_model_files::ensure_model_downloaded("test"); });
  std::thread b([&] { second = speech_model_files::ensure_model_downloaded("test"); });
  a.join();
  b.join();
  ASSERT_TRUE(first) << first.error().display();
  ASSERT_TRUE(second) << second.error().display();
  EXPECT_EQ(*first, models() / "ggml-test.bin");
  EXPECT_EQ(*second, *first);
  // Whichever thread gets the lock second finds the finished file, logs that and returns the same
  // path without a request of its own.
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_TRUE(server.requests()[0].starts_with("GET /models/ggml-test.bin "));
  EXPECT_EQ(fs::file_size(*first), body.size());
  EXPECT_TRUE(test::any_line_contains(
      log.lines(), "Model was downloaded by another task, using existing model"));

  auto sent = events();
  ASSERT_GE(sent.size(), 2u);
  EXPECT_LE(sent.size(), 4u);  // throttled to one per 2 MiB, plus the last and the completion
  // The completion is the very last event, so the one before it is the final byte count. The check
  // for at least two events keeps this index in range.
  const auto& last_progress = sent[sent.size() - 2];
  EXPECT_EQ(last_progress["completed"], body.size());
  EXPECT_EQ(last_progress["total"], body.size());
  EXPECT_EQ(last_progress["percentage"], 100.0);
  EXPECT_EQ(last_progress["kind"], "whisper");
  EXPECT_FALSE(last_progress.contains("status"));
  // Compares the whole object: the completion carries a status but neither "completed" nor
  // "total", the reverse of a progress event.
  EXPECT_EQ(
      sent.back(),
      (nlohmann::json{
          {"kind", "whisper"}, {"model", "test"}, {"status", "complete"}, {"percentage", 100.0}}));
}

TEST_F(SpeechModelFilesTest, AFailedDownloadSendsNoCompletion) {
  test::RawHttpServer server(
      [](const std::string&) { return test::simple_reply(404, "Not Found", ""); });
  configure([&](AppConfig& c) { c.whisper_model_base_url = server.url("/"); });
  auto settings = downloader::make_downloader();
  // Two attempts at most and a wait of 10 ms keep the test quick, whatever is retried.
  settings.max_attempts = 2;
  settings.retry_delay = 10ms;
  auto result = speech_model_files::ensure_model_downloaded("test", settings);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().display().starts_with("Failed to download model test: Download of "));
  EXPECT_TRUE(events().empty());
}

TEST_F(SpeechModelFilesTest, ReporterHoldsBackEventsUntilAStepArrives) {
  // With a step of 0 nothing is held back: the same count reported twice gives two events, each at
  // 5 of 10, or 50 percent.
  model_download_progress::ModelDownloadProgress every{"m", "vlm", 0, 0};
  model_download_progress::report_progress(every, 5, 10, "pulling");
  model_download_progress::report_progress(every, 5, 10, "pulling");
  auto sent = events();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["status"], "pulling");
  EXPECT_EQ(sent[0]["percentage"], 50.0);

  model_download_progress::ModelDownloadProgress stepped{"m", "whisper", 100, 0};
  // The step is 100, counted from the last event sent: 50 is held, 120 goes out, 150 is short of
  // 220, 230 goes out, 40 and 200 are held, and 330 is exactly one step on, which is enough.
  for (std::uint64_t done : {50, 120, 150, 230, 40, 200, 330, 1000}) {
    model_download_progress::report_progress(stepped, done, 1000);
  }
  std::vector<std::uint64_t> completed;
  for (const auto& e : events())
    completed.push_back(e["completed"]);
  // 40 after a restart is held back until it passes 230 by a step; the total always goes out.
  EXPECT_EQ(completed, (std::vector<std::uint64_t>{120, 230, 330, 1000}));

  // A total of 0 stands for an unknown size. The step still applies, so 50 is held and 100 goes
  // out, and the percentage is 0 instead of a division by zero.
  model_download_progress::ModelDownloadProgress unknown{"m", "whisper", 100, 0};
  model_download_progress::report_progress(unknown, 50, 0);
  model_download_progress::report_progress(unknown, 100, 0);
  sent = events();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["percentage"], 0.0);
}

TEST_F(SpeechModelFilesTest, StatusRouteTellsWhatIsOnDisk) {
  configure([](AppConfig& c) { c.whisper_model = "base"; });
  auto absent = status();
  EXPECT_EQ(absent, (nlohmann::json{{"ok", true},
                                    {"model", "base"},
                                    {"ready", false},
                                    {"bytes_present", 0},
                                    {"bytes_expected", 147000000}}));

  configure([](AppConfig& c) { c.whisper_model = "custom"; });
  // No size is known for a model of this name, so the file's presence alone makes it ready and the
  // expected size is null.
  write_file(models() / "ggml-custom.bin", "12345");
  auto unknown_size = status();
  EXPECT_EQ(unknown_size["ready"], true);
  EXPECT_EQ(unknown_size["bytes_present"], 5);
  EXPECT_TRUE(unknown_size["bytes_expected"].is_null());

  write_file(models() / "ggml-custom.bin.downloading", "downloading");
  EXPECT_EQ(status()["ready"], false) << "a marker beside the file means it is unfinished";

  // Written past configure(), which can only produce valid files, so the cache must be dropped by
  // hand or the last good configuration would still answer.
  write_file(config_dir() / "config.json", "{ not json");
  config_service::invalidate_cache();
  auto broken = status();
  EXPECT_EQ(broken["ok"], false);
  EXPECT_TRUE(broken["error"].get<std::string>().starts_with("config load failed: "));
}

}  // namespace
}  // namespace qm
