// The voice-memo routes over a real server with a real index: the capture
// folder's access, the recording in progress, the stop of a watch, and the
// voice-memo status with the current identity's counts.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "indexed_server_fixture.hpp"
#include "utils/vault_paths.hpp"

namespace qm {
namespace {
namespace fs = std::filesystem;

// Each test changes the world behind a route and then compares the JSON answer with an exact
// value. The change may be files under the home folder, the saved configuration, or the daemon
// state reached through state_. The fixture supplies the capture folder's path, a short form of an
// HTTP call, and an indexed note with a chosen media type and audio status. Order matters within a
// test, since each step builds on the files and settings left by the one before.
class VoiceMemoAccessTest : public test::IndexedServerTest {
 protected:
  fs::path capture() const {
    return home() / "Library/Group Containers/group.com.apple.VoiceMemos.shared/Recordings/Capture";
  }
  nlohmann::json get(const std::string& target, const std::string& method = "GET") {
    return call(method, target);
  }
  fs::path note(const fs::path& path, std::string_view item, std::string_view audio_status) {
    return indexed_note(path, fmt::format("status: pending\nmedia_type: {}\naudio_status: {}\n"
                                          "captured_at: 2024-05-01T10:00:00+00:00\n",
                                          item, audio_status));
  }
};

TEST_F(VoiceMemoAccessTest, TheCaptureFolderAndTheRecordingInProgress) {
  // This platform has no Voice Memos: the folder is missing.
  EXPECT_EQ(get("/voice-memos/access"), nlohmann::json({{"ok", true}, {"accessible", false}}));
  EXPECT_EQ(get("/voice-memos/recording"),
            nlohmann::json({{"ok", true}, {"is_recording", false}, {"file_path", nullptr}}));

  fs::create_directories(capture());
  EXPECT_EQ(get("/voice-memos/access")["accessible"], true);
  write_file(capture() / "A1B2/notes.txt", "not a recording");
  EXPECT_EQ(get("/voice-memos/recording")["is_recording"], false);
  // The length 12 is given because the bytes begin with NUL, which would otherwise end the string
  // at once. The literal is split in two because the "f" of "ftyp" is a hex digit and would be
  // read as part of \x18. The name ends in .bin, so the file is recognised by its content.
  auto recording = write_file(capture() / "A1B2/growing.bin", std::string("\0\0\0\x18" "ftypM4A ", 12) + "x");
  auto found = get("/voice-memos/recording");
  EXPECT_EQ(found["is_recording"], true);
  EXPECT_EQ(found["file_path"], recording.string());

  // With transcription switched off nothing is looked at.
  auto config = config_service::load_config().value();
  // The recording from above is still in place, so a false answer can only come from this switch.
  config.features->transcribe_audio = false;
  ASSERT_TRUE(config_service::save_config(config));
  EXPECT_EQ(get("/voice-memos/recording")["is_recording"], false);

  ::chmod(capture().c_str(), 0);
  if (::geteuid() != 0) {  // root lists any folder
    // The folder still exists here, so the answer depends on being able to list it, not on its
    // presence.
    EXPECT_EQ(get("/voice-memos/access")["accessible"], false);
  }
  ::chmod(capture().c_str(), 0755);
}

TEST_F(VoiceMemoAccessTest, StoppingAWatchClearsItAndAsksTheLoopToEnd) {
  // The flag is set by hand; no watch loop runs in this test.
  state_->live_watch->is_watching = true;
  EXPECT_EQ(get("/voice-memos/watch/stop", "POST"), nlohmann::json({{"ok", true}}));
  EXPECT_FALSE(state_->live_watch->is_watching);
  EXPECT_TRUE(state_->live_watch->watcher.stop_requested->load());
  // A second stop, with nothing being watched, is answered like the first.
  EXPECT_EQ(get("/voice-memos/watch/stop", "POST"), nlohmann::json({{"ok", true}}));
}

TEST_F(VoiceMemoAccessTest, TheStatusCountsTheCurrentIdentitysVoiceMemos) {
  const fs::path own = vault() / "Registry" / *vault_paths::get_current_identity_folder();
  note(own / "voice/2024/05/01/a.md", "voice_memo", "pending");
  note(own / "voice/2024/05/01/b.md", "voice_memo", "pending");
  note(own / "voice/2024/05/01/c.md", "voice_memo", "failed");
  note(own / "media/2024/05/01/v.md", "video", "pending");
  // Same type and status as a.md and b.md, but under another identity's folder. Four notes are
  // pending in all; leaving out this one and the video gives 2.
  note(vault() / "Registry/someone/else/voice/2024/05/01/d.md", "voice_memo", "pending");
  auto status = get("/fda/status");
  EXPECT_EQ(status, nlohmann::json({{"ok", true},
                                    {"has_access", false},
                                    {"directory_exists", false},
                                    {"message", "Voice memos only available on macOS"},
                                    {"voice_memo_pending", 2},
                                    {"voice_memo_failed", 1}}))
      << status;
  // With no index the status still answers, and the count falls to 0.
  state_->registry->index.reset();
  EXPECT_EQ(get("/fda/status")["voice_memo_pending"], 0);
}

}  // namespace
}  // namespace qm
