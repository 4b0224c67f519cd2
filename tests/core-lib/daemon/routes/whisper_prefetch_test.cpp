// POST /models/whisper/prefetch against a local server that serves the
// speech model: a missing model is fetched once in the background, a
// present one is only reported.

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "core-lib/integrations/raw_http_server.hpp"
#include "indexed_server_fixture.hpp"

namespace qm {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

class WhisperPrefetchTest : public test::IndexedServerTest {};

TEST_F(WhisperPrefetchTest, AMissingModelIsFetchedOnceThenReportedReady) {
  const std::string model(2 * 1024 * 1024, 'm');
  test::RawHttpServer server([&](const std::string&) {
    std::this_thread::sleep_for(200ms);  // long enough for a second call to meet the first
    return test::simple_reply(200, "OK", model);
  });
  auto config = config_service::load_config().value();
  config.whisper_model_base_url = server.url("/models");
  ASSERT_TRUE(config_service::save_config(config));
  const fs::path file = root() / "xdg-data/Corvanta/models/ggml-test.bin";
  fs::remove(file);

  auto first = call("POST", "/models/whisper/prefetch");
  EXPECT_EQ(first, nlohmann::json({{"ok", true},
                                   {"model", "test"},
                                   {"ready", false},
                                   {"started", true},
                                   {"bytes_present", 0},
                                   {"bytes_expected", nullptr}}));
  EXPECT_EQ(call("POST", "/models/whisper/prefetch")["started"], true);
  nlohmann::json ready;
  for (int i = 0; i < 600; ++i) {
    ready = call("POST", "/models/whisper/prefetch");
    if (ready["ready"] == true) break;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(ready["started"], false) << ready;
  EXPECT_EQ(ready["bytes_present"], model.size());
  EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
}  // namespace qm
