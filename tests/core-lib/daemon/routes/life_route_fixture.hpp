/*
 * Saves a config naming the vault, then creates the daemon state and starts the server on it, so
 * tests can send requests to the port as soon as SetUp ends.
 */
#pragma once
// The daemon's routes served on a free port for a vault in the test's own
// folder.

#include <gtest/gtest.h>

#include "core-lib/daemon/http_test_client.hpp"
#include "daemon/routes.hpp"
#include "support/test_env.hpp"
#include "utils/config_service.hpp"

namespace qm::test {

class LifeRouteTest : public TempEnvTest {
 protected:
  void SetUp() override {
    TempEnvTest::SetUp();
    vault = root() / "vault";
    AppConfig config;
    config.quillmere_path = vault.string();
    ASSERT_TRUE(config_service::save_config(config));
    state = DaemonState::create();
    auto started = routes::start_server(state, http::ServerOptions{});
    // Stops before the result is moved from; a fatal failure in SetUp also keeps the test body
    // from running without a server.
    ASSERT_TRUE(started) << started.error().display();
    server = std::move(*started);
    port = server->port();
  }

  HttpReply post(std::string target, std::string body) {
    return http_call(port, {"POST", std::move(target), {{"Content-Type", "application/json"}},
                            std::move(body)});
  }

  std::filesystem::path vault;
  std::shared_ptr<DaemonState> state;
  // Declared after state, so it is destroyed before this fixture lets go of the state.
  std::unique_ptr<http::Server> server;
  std::uint16_t port = 0;
};

}  // namespace qm::test
