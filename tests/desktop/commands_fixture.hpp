#pragma once
// The command handler over a vault folder in a temporary home, with a fake
// window shell: commands are called by name and waited for.

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "commands/command_handler.hpp"
#include "desktop/fake_shell.hpp"
#include "support/test_env.hpp"

namespace qm::test {
namespace fs = std::filesystem;
using command_handler::Settled;

/// A refusal's text, or "<no error>" for an answer.
template <class T>
std::string error_text(const Result<T>& r) {
  return r ? std::string("<no error>") : r.error().display();
}

class CommandsTest : public TempEnvTest {
 protected:
  /// Calls a command and waits for it to settle.
  Settled call(std::string_view name, const nlohmann::json& payload) { return call_on(*handler_, name, payload); }
  /// The same through another handler.
  static Settled call_on(command_handler::CommandHandler& handler, std::string_view name, const nlohmann::json& payload) {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<Settled> got;
    handler.handle(name, payload, [&](Settled s) {
      std::lock_guard lock(mu);
      got = std::move(s);
      cv.notify_all();
    });
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return got.has_value(); });
    return *got;
  }
  /// A call's answer as JSON; a refusal fails the test.
  nlohmann::json answer(const Settled& settled) {
    EXPECT_TRUE(settled) << error_text(settled);
    return settled ? nlohmann::json::parse(*settled) : nlohmann::json();
  }
  void SetUp() override {
    TempEnvTest::SetUp();
    vault_ = root() / "Quillmere";
    handler_ = std::make_unique<command_handler::CommandHandler>(
        command_handler::CommandContext{held_, health_, shell_, vault_, shell_.terminal}, command_table::commands());
  }
  void TearDown() override {
    handler_.reset();
    TempEnvTest::TearDown();
  }
  fs::path vault_;
  supervised_daemon::HeldDaemon held_;
  banner::DaemonHealth health_;
  FakeShell shell_;
  std::unique_ptr<command_handler::CommandHandler> handler_;
};

}  // namespace qm::test
