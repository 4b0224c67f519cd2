// POST /process/start, /process/stop and /index/rebuild over a real server
// on port 0, with the events they send.

#include "daemon/routes/control.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "codec/codec.hpp"
#include "core-lib/daemon/http_test_client.hpp"
#include "daemon/routes.hpp"
#include "support/event_recorder.hpp"
#include "support/test_env.hpp"

namespace qm::routes_control {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ControlRoutesTest : public test::TempEnvTest {
 protected:
  void SetUp() override {
    TempEnvTest::SetUp();
    state_ = DaemonState::create();
    state_->events = emitter_;
    auto started = routes::start_server(state_, http::ServerOptions{});
    ASSERT_TRUE(started) << started.error().display();
    server_ = std::move(*started);
  }
  test::HttpReply post(const std::string& target) {
    return test::http_call(server_->port(), test::HttpCall{"POST", target, {}, {}});
  }

  std::shared_ptr<test::EventRecorder> emitter_ = std::make_shared<test::EventRecorder>();
  std::shared_ptr<DaemonState> state_;
  std::unique_ptr<http::Server> server_;
};

TEST_F(ControlRoutesTest, StartAndStopSwitchTheFlagOnce) {
  struct Step {
    const char* target;
    const char* body;
    const char* event;  // none when refused
  };
  const Step steps[] = {
      {"/process/stop", R"({"error":"Workers not running","ok":false})", nullptr},
      {"/process/start", R"({"message":"Workers starting","ok":true})", "daemon-workers-starting"},
      {"/process/start", R"({"error":"Workers already running","ok":false})", nullptr},
      {"/process/stop", R"({"message":"Workers stopping","ok":true})", "daemon-workers-stopping"},
      {"/process/stop", R"({"error":"Workers not running","ok":false})", nullptr},
  };
  for (const auto& step : steps) {
    emitter_->clear();
    auto reply = post(step.target);
    EXPECT_EQ(reply.status, 200) << step.target;
    EXPECT_EQ(reply.body, step.body) << step.target;
    auto events = emitter_->events();
    if (step.event) {
      ASSERT_EQ(events.size(), 1u) << step.target;
      EXPECT_EQ(events[0].first, step.event);
      EXPECT_EQ(events[0].second, nlohmann::json::object());
    } else {
      EXPECT_TRUE(events.empty()) << step.target;
    }
  }
  auto status = codec::parse_json_value(test::http_get(server_->port(), "/status").body);
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)["workers_running"], false);
}

TEST_F(ControlRoutesTest, RebuildRunsOnItsOwnTaskAndReportsByEvents) {
  auto reply = post("/index/rebuild");
  EXPECT_EQ(reply.body, R"({"message":"Index rebuild started","ok":true})");
  EXPECT_EQ(emitter_->names_until("index-rebuild-error"),
            (std::vector<std::string>{"index-rebuild-started", "index-rebuild-error"}));
  EXPECT_EQ(emitter_->events().back().second, (nlohmann::json{{"error", "Index not initialized"}}));

  fs::path registry = root() / "vault/Registry";
  write_file(registry / "me/photos/a.md", "---\nstatus: done\ncaption: one\n---\n");
  auto index = registry::open(registry, root() / "cache/registry_index.sqlite");
  ASSERT_TRUE(index) << index.error().display();
  {
    std::unique_lock publish(state_->registry->mutex);
    state_->registry->index = std::move(*index);
  }
  emitter_->clear();
  EXPECT_EQ(post("/index/rebuild").status, 200);
  auto names = emitter_->names_until("index-rebuild-complete");
  ASSERT_GE(names.size(), 3u);
  EXPECT_EQ(names.front(), "index-rebuild-started");
  EXPECT_EQ(emitter_->events().back().second, (nlohmann::json{{"total_items", 1}}));
}

// The entity generation is not part of this build yet: its route is not
// offered.
TEST_F(ControlRoutesTest, EntityGenerationIsOfferedOnlyOnceItIsBuilt) {
  EXPECT_EQ(post("/generate-entities").status, 404);
  // The task itself reports a missing identity before it needs the generator.
  generate_entities_task(*state_);
  auto events = emitter_->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].first, "entity-generation-started");
  EXPECT_EQ(events[1].first, "entity-generation-error");
  EXPECT_EQ(events[1].second, (nlohmann::json{{"error", "No active identity"}}));
}

}  // namespace
}  // namespace qm::routes_control
