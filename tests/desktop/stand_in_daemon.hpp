#pragma once
// The command handler over a vault whose port file names a stand-in daemon:
// an HTTP server on a port the system gives, whose routes each test sets
// before calling `serve()`.

#include <thread>

#include <httplib.h>

#include "app/app_folders.hpp"
#include "desktop/commands_fixture.hpp"
#include "utils/atomic_write.hpp"

namespace qm::test {

class StandInDaemonTest : public CommandsTest {
 protected:
  /// Starts serving the routes set so far and names the port in the vault.
  void serve() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    serving_ = std::thread([this] { server_.listen_after_bind(); });
    ASSERT_TRUE(atomic_write::write_file_atomic(app_folders::port_file_path(vault_), std::to_string(port_)));
  }
  void TearDown() override {
    server_.stop();
    if (serving_.joinable()) serving_.join();
    CommandsTest::TearDown();
  }
  httplib::Server server_;
  std::thread serving_;
  int port_ = 0;
};

}  // namespace qm::test
