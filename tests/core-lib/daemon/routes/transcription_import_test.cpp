// POST /transcriptions/import-file over a real server on port 0 with a real
// index: the copy's and the note's names, the pending note, the events, the
// files the vault holds already (with the index open and closed), and the
// refusals.

#include <gtest/gtest.h>

#include <chrono>

#include "codec/codec.hpp"
#include "core-lib/daemon/http_test_client.hpp"
#include "daemon/daemon_state.hpp"
#include "daemon/gpu_scheduler.hpp"
#include "daemon/routes.hpp"
#include "daemon/transcription_tasks.hpp"
#include "registry/index.hpp"
#include "support/sound_bytes.hpp"
#include "support/test_env.hpp"
#include "utils/config_service.hpp"
#include "utils/frontmatter.hpp"
#include "utils/system.hpp"
#include "utils/xxhash.hpp"
#include "workers/media_watcher.hpp"

namespace qm {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Imports sound files through a real server into a temporary vault and checks the copy in Media,
// the note in the registry, the events and the wake-up of the scanner or the queue. The server and
// the tests share one DaemonState, so a test can set a scheduler or close the index between two
// requests and see how the route changes its ways. Files get a fixed modification time, because
// the names are built from that time and the content's hash. The set-up order counts:
// configuration, index, event subscription, then the server.
class TranscriptionImportRouteTest : public test::TempEnvTest {
 protected:
  void SetUp() override {
    TempEnvTest::SetUp();
    // The cache may still hold the configuration of an earlier test, whose folder is gone.
    config_service::invalidate_cache();
    AppConfig config;
    config.quillmere_path = vault().string();
    config.identities.push_back(Identity{"me", "Me", "2024-01-01T00:00:00Z", true, std::nullopt});
    config.active_identity_id = "me";
    ASSERT_TRUE(config_service::save_config(config));
    // Only the registry folder is made here. Media is left out, so the refusals can be checked by
    // its absence.
    fs::create_directories(vault() / "Registry");
    auto index = registry::open(vault() / "Registry", root() / "cache/registry_index.sqlite");
    ASSERT_TRUE(index) << index.error().display();
    state_ = DaemonState::create();
    state_->registry->index.emplace(*index);
    // Subscribed before the server starts, so no event of a request can be missed.
    events_.emplace(state_->progress_tx.subscribe());
    auto server = routes::start_server(state_, http::ServerOptions{});
    ASSERT_TRUE(server) << server.error().display();
    server_ = std::move(*server);
  }
  void TearDown() override {
    // The server goes first, so that it does not answer from a folder and a configuration that are
    // being taken away.
    server_.reset();
    config_service::invalidate_cache();
    TempEnvTest::TearDown();
  }
  fs::path vault() const { return root() / "vault"; }
  // Takes the day as a path, such as 2024/03/01, and puts it below the folder for this identity
  // and host.
  fs::path voice_day(const std::string& ymd) const {
    return vault() / "Registry/me/local" / system::host_name() / "voice" / ymd;
  }

  test::HttpReply import(const nlohmann::json& body) {
    return test::http_call(server_->port(), {"POST",
                                             "/transcriptions/import-file",
                                             {{"Content-Type", "application/json"}},
                                             codec::write_json_value(body)});
  }
  // Empties the subscription: it collects until 200 ms pass without an event. Each call therefore
  // returns only what came since the last one, and an empty result costs that wait.
  std::vector<std::string> events() {
    std::vector<std::string> out;
    while (auto e = events_->recv_for(200ms))
      out.push_back(e->value.event + " " + codec::write_json_value(e->value.payload));
    return out;
  }
  /// A source file, a sound of its own for each seed, with its
  /// modification time set.
  fs::path source(const std::string& rel, const std::string& seed, std::int64_t unix_secs) {
    // Equal seeds give equal bytes and so equal hashes; the tests use this to make a second copy
    // of a recording.
    auto path = write_file(rel, test::sound_bytes(seed));
    auto when = std::chrono::sys_seconds(std::chrono::seconds(unix_secs));
    // File times have a clock of their own, so the Unix seconds are converted to it first.
    fs::last_write_time(path, std::chrono::file_clock::from_sys(when));
    return path;
  }

  // The names' stamps are UTC: a zone far from it shows a local stamp.
  test::ScopedTimeZone zone_{"America/New_York"};
  std::shared_ptr<DaemonState> state_;
  std::optional<ProgressReceiver> events_;
  std::unique_ptr<http::Server> server_;
};

// 2024-03-01T23:30:05Z
constexpr std::int64_t kMarchFirst = 1709335805;

TEST_F(TranscriptionImportRouteTest, ImportsOnceCopiesNamesWritesThePendingNoteAndAnnounces) {
  auto talk = source("inbox/Talk.MP3", "spoken words", kMarchFirst);
  auto hash = xxhash::file_hex(talk).value();
  // The stamp is the file's modification time in UTC, followed by the first 8 characters of the
  // hash. In the New York zone set above, a local stamp would read 183005 instead of 233005.
  const std::string stem = "import-20240301-233005-" + hash.substr(0, 8);
  const fs::path note = voice_day("2024/03/01") / (stem + ".md");
  // The extension is lowered for the copy, while the note keeps the original name Talk.MP3.
  const fs::path copy = vault() / "Media" / (stem + ".mp3");

  auto reply = import({{"path", talk.string()}, {"language", "sv"}});
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.body, R"({"file_path":")" + note.string() + R"(","ok":true,"status":"pending"})");
  EXPECT_EQ(test::read_file(copy), test::sound_bytes("spoken words"));
  // The import copies and does not move: the source is still there with its bytes.
  EXPECT_EQ(test::read_file(talk), test::sound_bytes("spoken words"));
  auto text = test::read_file(note);
  EXPECT_TRUE(text.ends_with(
      "---\n\n# Voice Memo\n\n_Imported from `Talk.MP3`_\n\n## Transcription\n\n_Pending transcription..._\n"))
      << text;
  auto fm = frontmatter::parse_asset_frontmatter(text).value();
  EXPECT_EQ(fm.status, AssetStatus::Pending);
  EXPECT_EQ(fm.audio_status, AudioStatus::Pending);
  EXPECT_EQ(fm.visual_status, VisualStatus::NotApplicable);
  EXPECT_EQ(fm.voice_source, VoiceSource::CliImported);
  EXPECT_EQ(fm.source_file, copy.string());
  EXPECT_EQ(fm.source_file_xxhash, hash);
  EXPECT_EQ(fm.original_filename, "Talk.MP3");
  EXPECT_EQ(fm.captured_at, "2024-03-01T23:30:05+00:00");
  EXPECT_EQ(fm.language_override, "sv");
  EXPECT_EQ(fm.identity, "me");
  EXPECT_EQ(fm.registry_source, "local");
  EXPECT_EQ(fm.registry_provider, system::host_name());
  EXPECT_FALSE(fm.ephemeral);
  EXPECT_FALSE(fm.source_clip);
  // Exactly these three events in this order; reading them also empties the subscription for the
  // check further down.
  EXPECT_EQ(events(), (std::vector<std::string>{
                          R"(voice-memo-recorded {"file_path":")" + note.string() + R"("})",
                          "registry-updated {}", "timeline-updated {}"}));
  EXPECT_TRUE(state_->scheduler_flag->load());
  // No scheduler runs: the scanner is woken to find the note once one does.
  EXPECT_TRUE(state_->scan_signal->wait_for(0ms));

  // The same file, and a copy of it elsewhere: the first note, nothing new.
  auto again = import({{"path", talk.string()}});
  EXPECT_EQ(again.body,
            R"({"file_path":")" + note.string() + R"(","ok":true,"status":"already_exists"})");
  // The twin is dated a day later, so its own name would begin with import-20240302. It is still
  // answered with the first note, which shows that the content decides and not the name.
  auto twin = source("elsewhere/twin.mp3", "spoken words", kMarchFirst + 86400);
  EXPECT_EQ(import({{"path", twin.string()}}).body, again.body);
  // A file that lies in the Media folder already is answered as it is.
  auto in_media = source("vault/Media/raw.wav", "other words", kMarchFirst);
  EXPECT_EQ(import({{"path", in_media.string()}}).body,
            R"({"file_path":")" + in_media.string() + R"(","ok":true,"status":"already_exists"})");
  // Neither the two repeats nor the file already in Media announces anything.
  EXPECT_TRUE(events().empty());
  // The two files are the one copy of Talk.MP3 and raw.wav, which the test put there itself.
  EXPECT_EQ(std::distance(fs::directory_iterator(vault() / "Media"), fs::directory_iterator()), 2);
}

TEST_F(TranscriptionImportRouteTest, WithASchedulerRunningTheNoteIsQueuedOnceAtOnce) {
  auto config = config_service::load_config().value();
  AppFeatures features;
  features.transcribe_audio = features.capture_voice_memos = true;
  config.features = features;
  ASSERT_TRUE(config_service::save_config(config));
  auto queue = gpu_scheduler::create();
  // Nothing in this test takes work off the queue, so the note stays waiting and can be looked at.
  state_->gpu_scheduler.set(queue);
  auto talk = source("inbox/talk.wav", "spoken words", kMarchFirst);
  auto reply = import({{"path", talk.string()}});
  ASSERT_EQ(reply.status, 200) << reply.body;
  auto note = fs::path(codec::parse_json_value(reply.body).value()["file_path"].get<std::string>());
  // Queued at once for the person who waits; the scanner is not woken to
  // queue the same note a second time.
  auto waiting = queue->queue_positions(10);
  // One entry only: were the note queued by both the import and a scan, the same recording would
  // wait twice.
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_EQ(waiting[0].asset_path, note.string());
  EXPECT_EQ(waiting[0].priority, gpu_scheduler::Priority::Immediate);
  // The opposite of the import without a scheduler, where the signal was set.
  EXPECT_FALSE(state_->scan_signal->wait_for(0ms));
  // A scan that runs meanwhile skips the note already waiting.
  EXPECT_EQ(transcription_tasks::scan_once(*queue, *state_->registry), 0u);
  EXPECT_EQ(queue->queue_positions(10).size(), 1u);
}

TEST_F(TranscriptionImportRouteTest, WithTheIndexClosedATranscribedImportIsNeverReset) {
  // A name without an extension: the copy gets .m4a, and the original name stays memo. The
  // language auto is stored as no override at all.
  auto memo = source("memo", "a memo", kMarchFirst);
  auto reply = import({{"path", memo.string()}, {"language", "auto"}});
  ASSERT_EQ(reply.status, 200);
  auto note = fs::path(nlohmann::json::parse(reply.body)["file_path"].get<std::string>());
  EXPECT_EQ(note.extension(), ".md");
  auto fm = frontmatter::parse_asset_frontmatter(test::read_file(note)).value();
  EXPECT_FALSE(fm.language_override);
  EXPECT_EQ(fm.original_filename, "memo");
  EXPECT_TRUE(fm.source_file->ends_with(".m4a")) << *fm.source_file;

  // The transcription is done; the index is gone meanwhile.
  write_file(note, test::read_file(note) + "\nHello there\n");
  state_->registry->index.reset();
  // The unchanged time and hash lead to the same note name, so the existing note can be found
  // without the index.
  auto again = import({{"path", memo.string()}});
  EXPECT_EQ(again.body,
            R"({"file_path":")" + note.string() + R"(","ok":true,"status":"already_exists"})");
  EXPECT_TRUE(test::read_file(note).ends_with("Hello there\n"));

  // Another recording of the same second whose name would clash takes the
  // whole hash: with the index closed the look-up does not catch it.
  auto hash = xxhash::file_hex(memo).value();
  auto clash_copy = vault() / "Media" / ("import-20240301-233005-" + hash.substr(0, 8) + ".m4a");
  // Puts other bytes under the short name and then removes the note, so the import finds no note
  // but a name already taken by different content.
  write_file(clash_copy, "not the memo");
  fs::remove(note);
  auto other = import({{"path", memo.string()}});
  ASSERT_EQ(other.status, 200) << other.body;
  // With the whole hash in its name the new note no longer shares a name with the other recording,
  // and the bytes under the short name stay as they were.
  EXPECT_NE(other.body.find("import-20240301-233005-" + hash + ".md"), std::string::npos)
      << other.body;
  EXPECT_EQ(test::read_file(clash_copy), "not the memo");
}

TEST_F(TranscriptionImportRouteTest, TheMediaWatcherLeavesAnImportToItsOwnNote) {
  // Two steps up from voice/x is the host's folder, so this gives me/local/ and the host name,
  // relative to the registry. The x is only a placeholder for a day.
  const std::string identity_folder = fs::relative(voice_day("x").parent_path().parent_path(),
                                                   vault() / "Registry").string();
  media_watcher::Scanner scanner(vault() / "Media", vault() / "Registry", identity_folder, "me",
                                 state_->events, state_->registry, nullptr);
  // Without an index the watcher cannot look the copy's note up.
  state_->registry->index.reset();
  auto talk = source("inbox/talk.wav", "spoken words", kMarchFirst);
  ASSERT_EQ(import({{"path", talk.string()}}).status, 200);
  // A control for the scan: a file dropped in by hand has no note yet, so the watcher must make
  // one. Without it, a scanner that did nothing would pass too.
  auto other = source("vault/Media/dropped.wav", "other words", kMarchFirst);
  auto counts = scanner.scan({});
  EXPECT_EQ(counts.created, 1) << "only the file dropped into the Media folder";
  std::size_t notes = 0;
  for (fs::recursive_directory_iterator it(vault() / "Registry"), end; it != end; ++it)
    if (it->path().extension() == ".md") ++notes;
  // One note from the import and one from the watcher; a third would mean that the imported copy
  // was taken for a new recording.
  EXPECT_EQ(notes, 2u);
  (void)other;
}

TEST_F(TranscriptionImportRouteTest, Refusals) {
  // The folder is asked for with a trailing slash, and the message names it without one.
  fs::create_directories(root() / "folder");
  // The system would read this path only up to its NUL: "secret.jpg".
  const std::string secret = write_file("secret.jpg", "private").string();
  struct Case {
    nlohmann::json body;
    std::string error;
  };
  // Each case expects its full message. The two files in the daemon's own folders hold real sound,
  // so their place alone is the reason for refusing them.
  for (const auto& c :
       std::vector<Case>{{{{"path", "/nowhere/x.wav"}}, "Audio file not found: /nowhere/x.wav"},
                         {{{"path", (root() / "folder/").string()}},
                          "Not a regular file: " + (root() / "folder").string()},
                         {{{"path", secret + std::string(1, '\0') + ".wav"}},
                          "Audio file path holds a NUL character: \"" + secret + "\\0.wav\""},
                         // Only a sound, and only from outside the daemon's own folders.
                         {{{"path", write_file("inbox/notes.wav", "no sound here").string()}},
                          "Not an audio or video file with sound: " +
                              (root() / "inbox/notes.wav").string()},
                         {{{"path", write_file(config_dir() / "kept.wav",
                                               test::sound_bytes("kept")).string()}},
                          (config_dir() / "kept.wav").string() +
                              " lies in the daemon's own folders"},
                         {{{"path", write_file(vault() / ".quillmere/x.wav",
                                               test::sound_bytes("x")).string()}},
                          (vault() / ".quillmere/x.wav").string() +
                              " lies in the daemon's own folders"}}) {
    auto reply = import(c.body);
    EXPECT_EQ(reply.status, 400);
    // The message goes through the JSON writer, which escapes the quotes and the backslash in the
    // NUL case just as the route's answer does.
    EXPECT_EQ(reply.body, codec::write_json_value({{"error", c.error}, {"ok", false}}));
  }
  // A body without a path only has to fail; neither the exact status nor the wording is fixed
  // here.
  EXPECT_GE(import({{"language", "sv"}}).status, 400);
  EXPECT_TRUE(events().empty());
  // No refusal gets as far as copying, so the Media folder has not even been created.
  EXPECT_FALSE(fs::exists(vault() / "Media"));
}

}  // namespace
}  // namespace qm
