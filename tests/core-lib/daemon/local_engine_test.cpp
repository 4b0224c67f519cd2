// The local model server on demand, started from beside the daemon's binary:
// the model server stand-in that the build places beside the daemon.

#include "daemon/local_engine.hpp"

#include <gtest/gtest.h>

#include "../daemon/model_server_ports.hpp"
#include "integrations/ollama_sidecar.hpp"
#include "support/test_env.hpp"
#include "utils/user_dirs.hpp"

namespace qm {
namespace {
namespace fs = std::filesystem;

class FixedServer final : public LocalModelServer {
 public:
  explicit FixedServer(bool running) : running_(running) {}
  bool is_running() override { return running_; }
  void stop() override {}

 private:
  bool running_;
};

class LocalEngineTest : public test::TempEnvTest {
 protected:
  // A folder laid out like the daemon's own, with the server program beside it.
  fs::path install_dir() {
    fs::path dir = root() / "bin";
    fs::create_directories(dir / "ollama");
    fs::copy_file(QM_STANDIN_OLLAMA, dir / "ollama" / "ollama", fs::copy_options::skip_existing);
    return dir;
  }
  test::ModelServerPorts ports_;
  std::shared_ptr<DaemonState> state_ = DaemonState::create();
};

TEST_F(LocalEngineTest, FindsTheProgramInEachShippedLayout) {
  struct Case {
    std::string placed;  // relative to root(); the daemon lives in root()/a/b/c
    bool found;
  };
  for (const auto& [placed, found] :
       {Case{"a/b/c/ollama/ollama", true}, Case{"a/b/Resources/ollama/ollama", true},
        Case{"a/binaries/ollama-x86_64-apple-darwin/ollama", true},
        Case{"macos-app/binaries/ollama-aarch64-apple-darwin/ollama", true},
        Case{"a/b/c/ollama.bin", false}}) {
    fs::remove_all(root() / "a");
    fs::remove_all(root() / "macos-app");
    write_file(root() / placed, "x");
    fs::create_directories(root() / "a/b/c");
    auto hit = ollama_sidecar::find_bundled_binary_from(root() / "a/b/c");
    EXPECT_EQ(hit.has_value(), found) << placed;
    if (hit && found) {
      EXPECT_EQ(fs::weakly_canonical(*hit), fs::weakly_canonical(root() / placed)) << placed;
    }
  }
}

TEST_F(LocalEngineTest, StartsTheServerBesideTheDaemonWhenTheSlotIsEmpty) {
  local_engine::ensure_ollama_running(*state_, install_dir());
  auto held = state_->ollama.get();
  ASSERT_TRUE(held);
  EXPECT_TRUE(held->is_running());
  auto port = ollama_sidecar::read_port_file();
  ASSERT_TRUE(port);
  EXPECT_TRUE(ollama_sidecar::port_accepts(*port));
  EXPECT_EQ(test::read_file(user_dirs::app_cache_dir() / "ollama.port"), std::to_string(*port));
  // A running server is kept: no second process, the same record.
  local_engine::ensure_ollama_running(*state_, install_dir().parent_path() / "nothing-here");
  EXPECT_EQ(state_->ollama.get(), held);
}

TEST_F(LocalEngineTest, AGoneServerIsReplacedOrTheSlotEmptied) {
  state_->ollama.set(std::make_shared<FixedServer>(false));
  local_engine::ensure_ollama_running(*state_, root() / "empty");
  EXPECT_FALSE(state_->ollama.get());

  auto alive = std::make_shared<FixedServer>(true);
  state_->ollama.set(alive);
  local_engine::ensure_ollama_running(*state_, root() / "empty");
  EXPECT_EQ(state_->ollama.get(), alive);

  state_->ollama.set(std::make_shared<FixedServer>(false));
  local_engine::ensure_ollama_running(*state_, install_dir());
  auto replaced = state_->ollama.get();
  ASSERT_TRUE(replaced);
  EXPECT_TRUE(replaced->is_running());
}

TEST_F(LocalEngineTest, AStartedChildThatEndsIsNoLongerRunning) {
  ollama_sidecar::OllamaSidecar sidecar;
  ASSERT_TRUE(ollama_sidecar::start(sidecar, install_dir() / "ollama" / "ollama"));
  EXPECT_TRUE(ollama_sidecar::is_running(sidecar));
  {
    std::lock_guard lock(sidecar.mutex);
    ASSERT_TRUE(sidecar.child->kill());
  }
  // The ended child is forgotten; what runs now is whatever server the
  // ports show (none, unless another program of the machine serves there).
  bool running = ollama_sidecar::is_running(sidecar);
  EXPECT_FALSE(sidecar.child);
  EXPECT_EQ(running, ollama_sidecar::read_port_file().has_value());
}

}  // namespace
}  // namespace qm
