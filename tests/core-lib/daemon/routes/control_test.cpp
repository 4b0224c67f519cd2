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
#include "utils/config_service.hpp"

namespace qm::routes_control {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Checks the control routes over HTTP: switching the workers, rebuilding the index and generating
// entities. The last two answer at once and tell their outcome later by events, so SetUp puts a
// recorder into the daemon state before the server starts. Both go through two rounds, first
// without an index, which ends in an error event, then with one placed in the state, which ends in
// a completion event. The recorder is cleared between the rounds, so that the second round is
// judged by its own events.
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
  // A rebuild goes on after its completion event (the secondary indexes):
  // wait until the job has let go of the index, so that no task still logs
  // while the test program ends.
  void TearDown() override {
    { std::unique_lock quiet(state_->registry->mutex); }
    TempEnvTest::TearDown();
  }
  // The server is asked for its port on each call, since the number is known only once it has
  // started.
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
  // The order matters, because each answer depends on the flag the earlier steps left: stop while
  // off, start, start while on, stop, stop while off.
  const Step steps[] = {
      {"/process/stop", R"({"error":"Workers not running","ok":false})", nullptr},
      {"/process/start", R"({"message":"Workers starting","ok":true})", "daemon-workers-starting"},
      {"/process/start", R"({"error":"Workers already running","ok":false})", nullptr},
      {"/process/stop", R"({"message":"Workers stopping","ok":true})", "daemon-workers-stopping"},
      {"/process/stop", R"({"error":"Workers not running","ok":false})", nullptr},
  };
  for (const auto& step : steps) {
    // Clearing at each step makes the count below speak of this step alone: one event for a
    // switch, none for a refusal.
    emitter_->clear();
    auto reply = post(step.target);
    // A refusal also has status 200; only the ok field of the body tells the two apart.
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
  // The last steps left the workers off, and the status route must agree with that.
  auto status = codec::parse_json_value(test::http_get(server_->port(), "/status").body);
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)["workers_running"], false);
}

TEST_F(ControlRoutesTest, RebuildRunsOnItsOwnTaskAndReportsByEvents) {
  // The answer is the same with or without an index, since the job finds out only after the route
  // has replied.
  auto reply = post("/index/rebuild");
  EXPECT_EQ(reply.body, R"({"message":"Index rebuild started","ok":true})");
  // The whole list is compared, so an extra event between start and error would fail the test.
  EXPECT_EQ(emitter_->names_until("index-rebuild-error"),
            (std::vector<std::string>{"index-rebuild-started", "index-rebuild-error"}));
  EXPECT_EQ(emitter_->events().back().second, (nlohmann::json{{"error", "Index not initialized"}}));

  fs::path registry = root() / "vault/Registry";
  // This single note is the total_items of 1 in the completion event below.
  write_file(registry / "me/photos/a.md", "---\nstatus: done\ncaption: one\n---\n");
  // The index is opened but not filled: finding the note is left to the rebuild under test.
  auto index = registry::open(registry, root() / "cache/registry_index.sqlite");
  ASSERT_TRUE(index) << index.error().display();
  {
    // The server is already running, so the index is put in place under the registry mutex, the
    // same one TearDown waits for.
    std::unique_lock publish(state_->registry->mutex);
    state_->registry->index = std::move(*index);
  }
  emitter_->clear();
  EXPECT_EQ(post("/index/rebuild").status, 200);
  auto names = emitter_->names_until("index-rebuild-complete");
  // Start and completion make two, so at least one more event must come between them; how many is
  // left open.
  ASSERT_GE(names.size(), 3u);
  EXPECT_EQ(names.front(), "index-rebuild-started");
  EXPECT_EQ(emitter_->events().back().second, (nlohmann::json{{"total_items", 1}}));
}

// The route starts the run on a task and reports by events: an error while
// there is no index, the completion with its counts once there is one.
TEST_F(ControlRoutesTest, EntityGenerationRunsOnItsOwnTaskAndReportsByEvents) {
  auto config = app_config::default_app_config();
  config.quillmere_path = (root() / "vault").string();
  // The id me has to agree with the active identity, the folder of the note and the identity in
  // its front matter.
  config.identities.push_back(Identity{"me", "Me", "2024-01-01T00:00:00Z", true, std::nullopt});
  config.active_identity_id = "me";
  ASSERT_TRUE(config_service::write_config_file(config));
  auto reply = post("/generate-entities");
  EXPECT_EQ(reply.body, R"({"message":"Entity generation started","ok":true})");
  EXPECT_EQ(emitter_->names_until("entity-generation-error"),
            (std::vector<std::string>{"entity-generation-started", "entity-generation-error"}));
  EXPECT_EQ(emitter_->events().back().second, (nlohmann::json{{"error", "Index not initialized"}}));

  fs::path registry = root() / "vault/Registry";
  write_file(registry / "me/photos/a.md", "---\nstatus: done\nidentity: me\n---\n");
  auto index = registry::open(registry, root() / "cache/registry_index.sqlite");
  ASSERT_TRUE(index) << index.error().display();
  // Unlike the rebuild test, this one fills the index beforehand, because the route under test
  // does not do it. The progress callback is not needed and does nothing.
  ASSERT_TRUE(registry::build_full_index(*index, [](uint32_t, const std::string&) {}));
  {
    std::unique_lock publish(state_->registry->mutex);
    state_->registry->index = std::move(*index);
  }
  emitter_->clear();
  EXPECT_EQ(post("/generate-entities").status, 200);
  EXPECT_EQ(emitter_->names_until("entity-generation-complete"),
            (std::vector<std::string>{"entity-generation-started", "entity-generation-complete"}));
  // The note has only a status and an identity, nothing to make a person, place, group or event
  // from, so every count is zero.
  EXPECT_EQ(emitter_->events().back().second,
            (nlohmann::json{{"events_created", 0},
                            {"groups_created", 0},
                            {"people_created", 0},
                            {"people_updated", 0},
                            {"places_created", 0}}));
  // Even with all counts at zero the run writes this source note, which shows that it got as far
  // as the vault.
  EXPECT_TRUE(fs::exists(registry / "me/sources/apple-photos.md"));
}

}  // namespace
}  // namespace qm::routes_control
