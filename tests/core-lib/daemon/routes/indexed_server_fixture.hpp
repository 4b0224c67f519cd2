#pragma once
// The daemon's route table on a real server on port 0, over a vault with
// one identity, transcription switched on and a real index.

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "codec/codec.hpp"
#include "core-lib/daemon/http_test_client.hpp"
#include "daemon/daemon_state.hpp"
#include "daemon/routes.hpp"
#include "registry/index.hpp"
#include "support/test_env.hpp"
#include "support/vault_config.hpp"
#include "utils/config_service.hpp"

namespace qm::test {

class IndexedServerTest : public TempEnvTest {
 protected:
  void SetUp() override {
    TempEnvTest::SetUp();
    ASSERT_TRUE(config_service::write_config_file(transcribing_vault_config(vault())));
    config_service::invalidate_cache();
    std::filesystem::create_directories(vault() / "Registry");
    auto index = registry::open(vault() / "Registry", root() / "cache/registry_index.sqlite");
    ASSERT_TRUE(index) << index.error().display();
    state_ = DaemonState::create();
    state_->registry->index.emplace(*index);
    auto server = routes::start_server(state_, http::ServerOptions{});
    ASSERT_TRUE(server) << server.error().display();
    server_ = std::move(*server);
  }
  void TearDown() override {
    server_.reset();
    config_service::invalidate_cache();
    TempEnvTest::TearDown();
  }
  std::filesystem::path vault() const { return root() / "vault"; }

  /// The answer as JSON (null when it is not JSON), its status checked.
  nlohmann::json call(const std::string& method, const std::string& target,
                      const std::string& json_body = {}, int status = 200) {
    HeaderList headers;
    if (!json_body.empty()) headers.emplace_back("Content-Type", "application/json");
    auto reply = http_call(server_->port(), HttpCall{method, target, headers, json_body});
    EXPECT_EQ(reply.status, status) << method << " " << target << ": " << reply.body;
    return codec::parse_json_value(reply.body).value_or(nlohmann::json());
  }

  /// A note of this front matter (YAML lines), written and indexed.
  std::filesystem::path indexed_note(const std::filesystem::path& path, const std::string& front,
                                     const std::string& body = {}) {
    auto written = write_file(path, "---\n" + front + "---\n" + body);
    EXPECT_TRUE(registry::upsert_item(*state_->registry->index, written));
    return written;
  }

  std::shared_ptr<DaemonState> state_;
  std::unique_ptr<http::Server> server_;
};

}  // namespace qm::test
