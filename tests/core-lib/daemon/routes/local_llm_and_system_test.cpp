// The local model, power-state and resource routes of the running daemon,
// with the model server stand-in the build places beside it: the power state
// round trip, the resource monitor's CSV read back by /resources/history,
// the local model status, holds and unloads, the vision-model routes, and the
// pull that the consent route starts on a model server started on demand.

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "codec/codec.hpp"
#include "core-lib/daemon/http_test_client.hpp"
#include "core-lib/daemon/model_server_ports.hpp"
#include "integrations/ollama_client.hpp"
#include "integrations/ollama_sidecar.hpp"
#include "support/test_env.hpp"
#include "utils/config_service.hpp"
#include "utils/process.hpp"
#include "utils/user_dirs.hpp"

namespace qm {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// Each test here starts a daemon process on a port the system picks, learns that port from the
// daemon's stderr, and then drives it over HTTP. SetUp writes the vault and config before the
// spawn, wait_for gathers the daemon's output in err_, and TearDown stops the daemon before its
// surroundings go. The helpers record a failure and carry on: parse gives a null value for text it
// cannot read, so the comparison in the caller fails as well instead of the process crashing on an
// empty result.
json parse(const std::string& text) {
  auto value = codec::parse_json_value(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : json();
}

// An empty type leaves the Content-Type header out of the call, which the posts without a body
// rely on.
test::HttpReply post(std::uint16_t port, std::string target, std::string body,
                     std::string type = "application/json") {
  test::HttpCall call{"POST", std::move(target), {}, std::move(body)};
  if (!type.empty()) call.headers.emplace_back("Content-Type", type);
  return test::http_call(port, call);
}

// GoogleTest makes a new fixture object for each test, so each has its own daemon, and a power
// state or hold set in one test cannot reach another.
class LocalModelRoutesTest : public test::TempEnvTest {
 protected:
  // The config goes to disk before the spawn, because the daemon is a separate process and cannot
  // see the config object built here.
  void SetUp() override {
    TempEnvTest::SetUp();
    auto vault = root() / "vault";
    fs::copy(fs::path(QM_FIXTURES_DIR) / "registry_vault", vault, fs::copy_options::recursive);
    auto config = app_config::default_app_config();
    config.quillmere_path = vault.string();
    config.identities.push_back(Identity{"me", "Me", "2024-01-01T00:00:00Z", true, std::nullopt});
    config.active_identity_id = "me";
    config.vlm_model = "moondream:1.8b";
    ASSERT_TRUE(config_service::write_config_file(config));

    process::SpawnOptions options;
    options.env.set = {{"QM_LOG", "warn"}, {"QM_STANDIN_OLLAMA_PULL_DELAY_MS", "20"}};
    // wait_for reads the daemon's messages from this pipe; stdout is dropped since no test looks
    // at it.
    options.stderr_mode = process::Stdio::Pipe;
    options.stdout_mode = process::Stdio::Null;
    auto child = process::spawn(QM_DAEMON_BIN, {"daemon", "--port", "0"}, options);
    ASSERT_TRUE(child);
    daemon_ = std::move(*child);
    constexpr std::string_view kLine = "listening on http://127.0.0.1:";
    // The port is parsed out of err_ right after this wait, so the listening line has to come out
    // before the watching line.
    ASSERT_TRUE(wait_for("Watching for changes")) << err_;
    port_ = static_cast<std::uint16_t>(std::stoi(err_.substr(err_.find(kLine) + kLine.size())));
  }

  // The daemon goes first, so that it cannot start or use a model server while the strays are
  // being stopped, and the temporary folders go last.
  void TearDown() override {
    stop_daemon();
    test::stop_stray_model_servers();
    TempEnvTest::TearDown();
  }

  // May be called twice: a test can stop the daemon itself and TearDown then does nothing. The
  // flag matters because the pid is free for reuse once wait has returned, and a second signal
  // could hit another process.
  void stop_daemon() {
    if (stopped_) return;
    stopped_ = true;
    ::kill(daemon_.pid(), SIGTERM);
    (void)daemon_.wait();
  }

  // Searches all the output gathered so far, so text that arrived earlier counts and a needle
  // split over two reads is still found. Each poll lasts at most 200 ms to keep the deadline
  // checked; a timeout or an interrupted poll just goes round again. End of file or a read error
  // gives false at once, without waiting out the limit.
  bool wait_for(std::string_view needle, std::chrono::seconds limit = 90s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (err_.find(needle) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      pollfd fd{daemon_.stderr_fd(), POLLIN, 0};
      if (::poll(&fd, 1, 200) <= 0) continue;
      char buf[4096];
      auto n = ::read(fd.fd, buf, sizeof buf);
      if (n <= 0) return false;
      err_.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }

  // A status other than 200 fails the test but does not end it; the body is still parsed and
  // returned.
  json get_json(const std::string& target) {
    auto reply = test::http_get(port_, target);
    EXPECT_EQ(reply.status, 200) << target << " " << reply.body;
    return parse(reply.body);
  }

  // Constructed before SetUp spawns the daemon and, as the first member declared, destroyed after
  // the other members of this class.
  test::ModelServerPorts ports_;
  process::Child daemon_;
  // Grows only inside wait_for, so a failure message that prints it shows the output up to the
  // last wait and nothing later.
  std::string err_;
  std::uint16_t port_ = 0;
  bool stopped_ = false;
};

// Bodies are compared as text, which pins key order and spacing too. An unknown state and a
// missing one both get 422, and the last read shows that neither replaced the state set before
// them.
TEST_F(LocalModelRoutesTest, PowerStateRoundTrip) {
  EXPECT_EQ(test::http_get(port_, "/power-state").body, R"({"state":"ac"})");
  EXPECT_EQ(post(port_, "/power-state", R"({"state":"battery_low_power"})").body,
            R"({"ok":true,"state":"battery_low_power"})");
  EXPECT_EQ(test::http_get(port_, "/power-state").body, R"({"state":"battery_low_power"})");
  EXPECT_EQ(post(port_, "/power-state", R"({"state":"turbo"})").status, 422);
  EXPECT_EQ(post(port_, "/power-state", R"({})").status, 422);
  EXPECT_EQ(test::http_get(port_, "/power-state").body, R"({"state":"battery_low_power"})");
}

TEST_F(LocalModelRoutesTest, ResourceMonitorWritesItsCsvAndTheHistoryReadsItBack) {
  // Nothing more is read from stderr here, so both workers must have reported their start before
  // the watching line that SetUp waited for.
  EXPECT_NE(err_.find("[worker] resource_monitor — started"), std::string::npos) << err_;
  EXPECT_NE(err_.find("[worker] local_llm_idle — started"), std::string::npos) << err_;
  auto log = user_dirs::app_logs_dir() / "resources.log";
  std::string text;
  // Waits up to 100 times 100 ms, ten seconds in all, for the first daemon row.
  for (int i = 0; i < 100 && text.find(",daemon,") == std::string::npos; ++i) {
    std::this_thread::sleep_for(100ms);
    text = test::read_file(log);
  }
  ASSERT_TRUE(text.starts_with("ts,proc,pid,rss_mb,footprint_mb,cpu_pct,cpu_secs\n")) << text;
  // Matching the pid ties the row to this test's daemon and not to another process of the same
  // name.
  EXPECT_NE(text.find(fmt::format(",daemon,{},", daemon_.pid())), std::string::npos) << text;
  // The swap row belongs to no process, so its pid column is empty.
  EXPECT_NE(text.find(",swap,,"), std::string::npos) << text;

  auto history = get_json("/resources/history");
  EXPECT_EQ(history["interval_secs"], 60);
  // Other programs of the daemon's folder (a stand-in another test started) may be there too.
  auto series =
      std::ranges::find_if(history["series"], [](const json& s) { return s["proc"] == "daemon"; });
  // Fatal, because the iterator is dereferenced on the next line.
  ASSERT_NE(series, history["series"].end()) << history;
  // The first point has to report 0.0. One swap point is expected because the next sample is a
  // minute away, while the wait above lasts ten seconds at most.
  EXPECT_EQ((*series)["points"][0]["cpu_pct"], 0.0);
  EXPECT_EQ(history["swap"].size(), 1u);
  auto status = get_json("/status");
  auto names = status["worker_names"];
  EXPECT_NE(std::find(names.begin(), names.end(), "resource_monitor"), names.end()) << names;
}

TEST_F(LocalModelRoutesTest, StatusHoldsAndUnloads) {
  auto status = get_json("/local-llm");
  // idle_secs depends on timing, so its value is copied from the reply into the expected text; all
  // the other fields are pinned. JSON objects compare equal whatever the order of their keys.
  EXPECT_EQ(status,
            json::parse(R"({"held_secs":0,"loaded":false,
      "ollama":{"keep_alive":"5m","loaded":[]},"ok":true,
      "swiftlm":{"idle_secs":)" +
                        std::to_string(status["swiftlm"]["idle_secs"].get<std::uint64_t>()) +
                        R"(,"idle_unload_secs":300,"last_unload":null,"loaded":false,
      "pid":null,"unloaded_by_daemon":false,"warming":false}})"));

  // Whole seconds since the Unix epoch on the wall clock, the same scale as held_until.
  auto now = [] {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
  };
  // Read before the request so that the daemon's own clock reading falls between this value and a
  // later now(). With no body the hold is 900 seconds, so held_until must lie between before + 900
  // and now() + 900.
  auto before = now();
  auto unloaded = parse(post(port_, "/local-llm/unload", "", "").body);
  EXPECT_EQ(unloaded["ok"], true);
  EXPECT_EQ(unloaded["unloaded"], json::parse(R"({"ollama":[],"swiftlm":false})"));
  auto held_until = unloaded["held_until"].get<std::uint64_t>();
  EXPECT_GE(held_until, before + 900);
  EXPECT_LE(held_until, now() + 900);
  // Ten seconds of slack for the time between setting the hold and reporting what is left.
  EXPECT_GT(unloaded["held_secs"].get<std::uint64_t>(), 890u);

  // A body that does not read is the defaults, reason included; a longer hold is capped.
  auto ignored =
      parse(post(port_, "/local-llm/unload", R"({"hold_minutes":-1,"reason":"x"})").body);
  EXPECT_GE(ignored["held_until"].get<std::uint64_t>(), held_until);
  // 500 minutes would be 30000 seconds; the cap is 7200, which is 120 minutes.
  auto capped =
      parse(post(port_, "/local-llm/unload", R"({"hold_minutes":500,"reason":"  "})").body);
  EXPECT_GE(capped["held_until"].get<std::uint64_t>(), before + 7200);
  EXPECT_LE(capped["held_until"].get<std::uint64_t>(), now() + 7200);
  // Zero minutes sets no new hold, so held_until is 0, while held_secs still counts down the
  // capped hold of 7200 seconds.
  auto no_hold = parse(post(port_, "/local-llm/unload", R"({"hold_minutes":0})").body);
  EXPECT_EQ(no_hold["held_until"], 0);
  EXPECT_GT(no_hold["held_secs"].get<std::uint64_t>(), 7000u);  // the earlier hold runs on

  // Ends the hold at once: held_secs drops from about 7200 to 0.
  auto released = parse(post(port_, "/local-llm/release", "", "").body);
  EXPECT_EQ(released["held_secs"], 0);
  EXPECT_EQ(released["ok"], true);

  EXPECT_EQ(post(port_, "/vlm/resume", "", "").body, R"({"ok":true,"was_open":false})");
  EXPECT_EQ(post(port_, "/sidecar/vlm/restart", "", "").body,
            R"({"backend":"Ollama","ok":true,"swiftlm_running":false})");
  EXPECT_EQ(
      post(port_, "/defaults/recommend", R"({"ram_gb":16,"arch":"apple_silicon"})").body,
      R"({"claude_backend":"anthropic","claude_ollama_model":"gemma4:e2b",)"
      R"("claude_swiftlm_model":"mlx-community/gemma-4-e2b-it-4bit","triage_model":"qwen3:0.6b",)"
      R"("vlm_backend":"swiftlm","vlm_model":"mlx-community/gemma-4-e2b-it-4bit",)"
      R"("whisper_model":"large-v3-turbo"})");
  // The architecture must be a name the route knows: "arm64" is refused with 422, where
  // "apple_silicon" was accepted above.
  EXPECT_EQ(post(port_, "/defaults/recommend", R"({"ram_gb":8,"arch":"arm64"})").status, 422);
}

TEST_F(LocalModelRoutesTest, ConsentPullsTheVisionModelIntoAServerStartedOnDemand) {
  // Opened before consent is given, so that progress sent early in the pull is not missed.
  test::HttpStream progress(port_, test::HttpCall{"GET", "/progress", {}, {}});
  ASSERT_EQ(progress.status(), 200);
  EXPECT_EQ(post(port_, "/vlm/model-pull-consent", R"({"granted":false})").body,
            R"({"granted":false,"model":"moondream:1.8b","ok":true})");
  EXPECT_EQ(post(port_, "/vlm/model-pull-consent", R"({"granted":true})").body,
            R"({"granted":true,"model":"moondream:1.8b","ok":true})");
  ASSERT_TRUE(progress.read_until(R"("status":"complete")", 60s));
  // The daemon is another process, so its answer reaches this one through the saved config file.
  EXPECT_TRUE(config_service::load_config()->vlm_model_pull_consent);

  // The server it started is the daemon's: the status lists what it loads,
  // and the unload asks it to drop every model.
  auto server_port = ollama_sidecar::read_port_file();
  ASSERT_TRUE(server_port);
  ollama_client::OllamaClient client(fmt::format("http://localhost:{}", *server_port));
  // Running a prompt makes the server load the model, which gives the status something to list and
  // the unload something to drop.
  ASSERT_TRUE(client.generate("moondream:1.8b", "hello", {}));
  auto status = get_json("/local-llm");
  EXPECT_EQ(status["loaded"], true);
  EXPECT_EQ(status["ollama"]["loaded"],
            json::parse(R"([{"name":"moondream:1.8b","size_mb":1536}])"));
  auto unloaded = parse(post(port_, "/local-llm/unload", R"({"hold_minutes":0})").body);
  EXPECT_EQ(unloaded["unloaded"], json::parse(R"({"ollama":["moondream:1.8b"],"swiftlm":false})"));
  EXPECT_EQ(unloaded["ollama"]["loaded"], json::array());
  EXPECT_EQ(unloaded["loaded"], false);

  // The server the daemon started does not outlive it.
  auto owner = ollama_sidecar::port_owner(*server_port);
  ASSERT_TRUE(owner);
  stop_daemon();
  bool gone = false;
  for (int i = 0; i < 100 && !gone; ++i) {
    // Signal 0 sends nothing and only tests whether the pid exists. An exited process that has not
    // been reaped still passes that test, so a port that refuses connections counts as gone too.
    // The loop allows 100 times 50 ms, five seconds.
    gone = ::kill(owner->pid, 0) != 0 || !ollama_sidecar::port_accepts(*server_port);
    if (!gone) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(gone);
}

}  // namespace
}  // namespace qm
