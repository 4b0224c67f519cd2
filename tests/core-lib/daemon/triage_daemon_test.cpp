// Triage in the running daemon: with captions on, the daemon starts the model
// server stand-in beside it; the GPU scheduler's triage scanner finds the
// transcribed voice memos of the vault, the dispatch loop triages them, and
// their tasks land once in the vault's task inbox.

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "../daemon/model_server_ports.hpp"
#include "integrations/ollama_sidecar.hpp"
#include "support/test_env.hpp"
#include "utils/config_service.hpp"
#include "utils/frontmatter.hpp"
#include "utils/process.hpp"

namespace qm {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Writes finished transcripts and a configuration to disk, spawns the daemon binary on them and
// then watches the files, with no HTTP involved. Success is read from the triage status in each
// note and from the inbox text. The daemon and the model server are separate processes, so the
// fixture owns the child and stops both after each test, even a failed one.
class TriageDaemonTest : public test::TempEnvTest {
 protected:
  void TearDown() override {
    // The check matters because kill with pid 0 would signal the test's own process group. Waiting
    // reaps the child before its environment is torn down.
    if (daemon_.pid() > 0) {
      ::kill(daemon_.pid(), SIGTERM);
      (void)daemon_.wait();
    }
    // The model server the daemon started, should it outlive the daemon.
    test::stop_stray_model_servers();
    TempEnvTest::TearDown();
  }

  // The text goes into the YAML unquoted, so it must stay a plain scalar, without a colon followed
  // by a space.
  void memo(const std::string& name, const std::string& words) {
    write_file("vault/Registry/me/voice/" + name + ".md",
               "---\nstatus: done\nitem_type: voice_memo\ncaptured_at: '2024-05-03T09:00:00Z'\n"
               "audio_status: done\ntranscription: " +
                   words + "\n---\n");
  }

  test::ModelServerPorts ports_;
  process::Child daemon_;
};

TEST_F(TriageDaemonTest, TranscribedMemosAreTriagedAndTheirTasksFiledOnce) {
  memo("one", "I need to renew the passport today.");
  memo("two", "Remember to renew the passport today. I need to call mom.");
  memo("three", "A long walk by the river.");
  fs::create_directories(root() / "vault" / "Notes");

  auto config = app_config::default_app_config();
  config.quillmere_path = (root() / "vault").string();
  config.identities.push_back(Identity{"me", "Me", "2024-01-01T00:00:00Z", true, std::nullopt});
  config.active_identity_id = "me";
  config.triage_enabled = true;
  AppFeatures features;
  features.transcribe_audio = true;
  features.caption_photos = true;
  config.features = features;
  ASSERT_TRUE(config_service::write_config_file(config));

  process::SpawnOptions options;
  options.env.set = {{"QM_LOG", "warn"}};
  // Output is discarded, not piped, as a pipe that nobody reads could fill up and block the
  // daemon.
  options.stdout_mode = process::Stdio::Null;
  options.stderr_mode = process::Stdio::Null;
  auto child = process::spawn(QM_DAEMON_BIN, {"daemon", "--port", "0"}, options);
  ASSERT_TRUE(child) << child.error().display();
  // Handed to the fixture at once, so that TearDown stops the daemon if a later assertion ends the
  // test.
  daemon_ = std::move(*child);

  const fs::path inbox = root() / "vault" / "Notes" / "todos" / "inbox.md";
  const std::vector<fs::path> notes = {root() / "vault/Registry/me/voice/one.md",
                                       root() / "vault/Registry/me/voice/two.md",
                                       root() / "vault/Registry/me/voice/three.md"};
  // A note that does not parse counts as not yet triaged, so the loop simply looks again.
  auto all_triaged = [&] {
    for (const auto& note : notes) {
      auto fm = frontmatter::parse_asset_frontmatter(test::read_file(note));
      if (!fm || fm->triage_status != TriageStatus::Done) return false;
    }
    return true;
  };
  // Up to 900 rounds of 100 ms, about 90 seconds.
  for (int i = 0; i < 900 && !all_triaged(); ++i)
    std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(all_triaged());
  // Memos one and two both name the passport, yet it is filed once. The comparison covers the
  // whole file, so any further line would fail it.
  EXPECT_EQ(test::read_file(inbox),
            "# Inbox\n\n- [ ] Renew the passport today 🔴 (from voice memo 2024-05-03)\n");
  auto three = frontmatter::parse_asset_frontmatter(test::read_file(notes[2]));
  ASSERT_TRUE(three);
  // A memo without a task is marked with an explicit false, not left unset.
  EXPECT_EQ(three->triage_is_task, false);
}

}  // namespace
}  // namespace qm
