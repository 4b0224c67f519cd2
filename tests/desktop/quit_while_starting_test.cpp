// A quit never waits on a daemon start: the start the pages asked for gives
// up as soon as the application quits, or as soon as the daemon it started is
// gone, instead of waiting out its half minute for an answer.

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "desktop/commands_fixture.hpp"

namespace qm::test {
namespace {

using Clock = std::chrono::steady_clock;

class QuitWhileStarting : public CommandsTest {
 protected:
  /// A daemon program that runs `body` and never answers on a port.
  void daemon_program(std::string_view body) {
    program_ = root() / "fake_daemon";
    std::ofstream(program_) << "#!/bin/sh\n" << body << "\n";
    ::chmod(program_.c_str(), 0755);
    chosen_.emplace("TALLYHAND_DAEMON", program_.string());
    fs::create_directories(vault_ / ".quillmere");
  }
  fs::path program_;
  std::optional<ScopedEnv> chosen_;
};

TEST_F(QuitWhileStarting, TheQuitEndsAStartStillWaitingForItsAnswer) {
  daemon_program("exec sleep 60");
  std::optional<Settled> got;
  std::thread caller([&] { got = call("start_daemon", nlohmann::json::object()); });
  // Quit once the start has its child and is waiting for it to answer.
  const auto spawned_by = Clock::now() + std::chrono::seconds(20);
  while (!held_.owned_daemon_pid() && Clock::now() < spawned_by) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(held_.owned_daemon_pid());
  const auto quit_at = Clock::now();
  handler_->begin_quit();
  caller.join();
  EXPECT_LT(Clock::now() - quit_at, std::chrono::seconds(3));
  EXPECT_EQ(error_text(*got), "the application is quitting");
  supervised_daemon::stop_owned_daemon(held_);
}

TEST_F(QuitWhileStarting, AStartEndsWhenTheDaemonItStartedIsGone) {
  daemon_program("exit 3");
  const auto asked = Clock::now();
  const auto got = call("start_daemon", nlohmann::json::object());
  EXPECT_LT(Clock::now() - asked, std::chrono::seconds(10));
  EXPECT_TRUE(error_text(got).starts_with("the daemon stopped before it answered — its log is in "))
      << error_text(got);
}

TEST_F(QuitWhileStarting, AfterTheQuitNoDaemonIsStarted) {
  daemon_program("exec sleep 60");
  handler_->begin_quit();
  for (const char* name : {"start_daemon", "daemon_banner_restart"})
    EXPECT_EQ(error_text(call(name, nlohmann::json::object())), "the application is quitting") << name;
  EXPECT_FALSE(held_.owned_daemon_pid());
}

}  // namespace
}  // namespace qm::test
