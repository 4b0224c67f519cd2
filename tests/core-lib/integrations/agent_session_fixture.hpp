#pragma once
// Agent sessions end to end: a private tmux server (TMUX_TMPDIR and TMPDIR in
// the test's folder), the agent stand-ins first on PATH, a vault named by
// the configuration and a Claude Code that has finished its own first run.

#include <sys/stat.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "services/agents/agent_launch.hpp"
#include "integrations/round_hold.hpp"
#include "integrations/tmux.hpp"
#include "support/test_env.hpp"
#include "utils/config_service.hpp"

namespace qm::test {

class AgentSessionTest : public TempEnvTest {
 protected:
  void SetUp() override {
    TempEnvTest::SetUp();
    namespace fs = std::filesystem;
    fs::create_directories(root() / "tmux");
    fs::create_directories(root() / "tmp");
    fs::create_directories(vault());
    env_.emplace_back("TMUX_TMPDIR", (root() / "tmux").string());
    env_.emplace_back("TMPDIR", (root() / "tmp").string());
    env_.emplace_back("PATH", std::string(QM_AGENT_STANDIN_DIR) + ":" + std::getenv("PATH"));
    env_.emplace_back("QM_AGENT_SCRIPT", script_path().string());
    env_.emplace_back("SHELL", "/bin/sh");
    env_.emplace_back("TMUX", "/elsewhere/someone-else,1,0");
    AppConfig config;
    config.quillmere_path = vault().string();
    ASSERT_TRUE(config_service::save_config(config));
    write_file("home/.claude.json", R"({"hasCompletedOnboarding":true})");
    round_hold::use_file_for_tests(root() / "held-rounds.json");
    script({});
  }

  void TearDown() override {
    if (auto program = tmux::multiplexer_program()) (void)tmux::run(*program, {"kill-server"});
    env_.clear();
    TempEnvTest::TearDown();
  }

  std::filesystem::path vault() const { return root() / "vault"; }
  std::filesystem::path script_path() const { return root() / "script.json"; }
  std::filesystem::path agent_log() const { return root() / "agent.log"; }

  /// The stand-in's script for the next session; its log always goes to agent_log().
  void script(nlohmann::json s) {
    s["log"] = agent_log().string();
    write_file("script.json", s.dump());
  }

  /// The stand-in's events so far.
  std::vector<nlohmann::json> events() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(agent_log());
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
    return out;
  }

  std::optional<nlohmann::json> event_with(const std::string& key) const {
    for (const auto& e : events())
      if (e.contains(key)) return e;
    return std::nullopt;
  }

  static bool wait_for(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return condition();
  }

  static agent_launch::PromptWatch quick_watch() {
    return {std::chrono::milliseconds(300), std::chrono::milliseconds(300), std::chrono::seconds(15), 3};
  }

  /// Starts a round of the stand-in and waits until its input box shows.
  std::string launch(std::string_view slug, std::string_view prompt = "Do the weekly round.") {
    auto name = agent_launch::launch_session(std::nullopt, slug, prompt, vault(), quick_watch());
    EXPECT_TRUE(name) << (name ? "" : name.error().display());
    if (!name) return {};
    // (A capture drops the blank after the glyph.)
    EXPECT_TRUE(wait_for([&] { return screen(*name).find("❯") != std::string::npos; })) << screen(*name);
    return *name;
  }

  static std::string screen(const std::string& name) {
    auto program = tmux::multiplexer_program();
    return program ? tmux::capture_plain(*program, name) : std::string();
  }

  static bool running(const std::string& name) {
    auto names = tmux::list_sessions();
    return names && std::find(names->begin(), names->end(), name) != names->end();
  }

  static std::int64_t unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }

 private:
  std::deque<ScopedEnv> env_;
};

}  // namespace qm::test
