// POST /vlm/caption-assets against the model server stand-in: each reason
// of a refusal, and the caption requests queued for the photos the index
// knows.

#include <signal.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "core-lib/daemon/model_server_ports.hpp"
#include "daemon/gpu_scheduler.hpp"
#include "indexed_server_fixture.hpp"
#include "utils/process.hpp"

namespace qm {
namespace {
using namespace std::chrono_literals;

class CaptionRequestsTest : public test::IndexedServerTest {
 protected:
  void TearDown() override {
    model_server_.reset();
    IndexedServerTest::TearDown();
  }
  void start_model_server() {
    model_server_.emplace(ports_,
                          std::map<std::string, std::string>{
                              {"QM_STANDIN_OLLAMA_MODELS", "moondream:1.8b,qwen3:4b"}});
  }
  void set_model(const std::string& model) {
    // Loads the saved configuration first, so that the vault settings written by SetUp survive the
    // change of model.
    auto config = config_service::load_config().value();
    config.vlm_model = model;
    ASSERT_TRUE(config_service::save_config(config));
  }
  nlohmann::json caption(const std::string& body) {
    return call("POST", "/vlm/caption-assets", body);
  }

  test::ModelServerPorts ports_;
  std::optional<test::StandinModelServer> model_server_;
};

TEST_F(CaptionRequestsTest, RefusalsNameTheirReason) {
  set_model("moondream");
  EXPECT_EQ(caption(R"({"uuids": []})"), nlohmann::json({{"ok", false}, {"reason", "no_uuids"}}));
  // A body without uuids fails with 422 instead of a named reason, and call gives null for it.
  EXPECT_EQ(call("POST", "/vlm/caption-assets", R"({})", 422).is_null(), true);
  state_->vlm_circuit_open = true;
  EXPECT_EQ(caption(R"({"uuids": ["p1"]})"),
            nlohmann::json({{"ok", false}, {"reason", "circuit_open"}, {"model", "moondream"}}));
  state_->vlm_circuit_open = false;
  EXPECT_EQ(caption(R"({"uuids": ["p1"]})"),
            nlohmann::json({{"ok", false}, {"reason", "ollama_down"}, {"model", "moondream"}}));

  start_model_server();
  set_model("moondream:2b");
  EXPECT_EQ(caption(R"({"uuids": ["p1"]})"),
            nlohmann::json({{"ok", false}, {"reason", "model_not_ready"}, {"model", "moondream:2b"}}));
  // Without a tag the offered moondream:1.8b is enough, and the request gets as far as the
  // scheduler, which is not set yet.
  set_model("moondream");
  EXPECT_EQ(caption(R"({"uuids": ["p1"]})"),
            nlohmann::json({{"ok", false}, {"reason", "scheduler_unavailable"}}));
}

TEST_F(CaptionRequestsTest, FoundPhotosAreQueuedAtOnceAndTheOthersNamed) {
  start_model_server();
  set_model("moondream:1.8b");
  auto photo = indexed_note(vault() / "Registry/me/media/2024/05/01/p.md",
                            "status: pending\nmedia_type: photo\nvisual_status: pending\n"
                            "photo_uuid: P-1\ncaptured_at: 2024-05-01T10:00:00+00:00\n");
  auto scheduler = gpu_scheduler::create();
  state_->gpu_scheduler.set(scheduler);
  // P-1 stands twice and is queued twice: three uuids give two queued and one missing.
  auto queued = caption(R"({"uuids": ["P-1", "nobody", "P-1"]})");
  EXPECT_EQ(queued, nlohmann::json({{"ok", true},
                                    {"queued", 2},
                                    {"missing", {"nobody"}},
                                    {"model", "moondream:1.8b"}}))
      << queued;
  auto waiting = scheduler->queue_positions(10);
  ASSERT_EQ(waiting.size(), 2u);
  // The queue holds the path of the photo's note, not its uuid.
  EXPECT_EQ(waiting[0].asset_path, photo.string());
  EXPECT_EQ(waiting[0].work_type, GpuJobKind::Vlm);
  EXPECT_EQ(waiting[0].priority, gpu_scheduler::Priority::Immediate);
  EXPECT_EQ(waiting[0].model_name, "moondream:1.8b");
}

}  // namespace
}  // namespace qm
