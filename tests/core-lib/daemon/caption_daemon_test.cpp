// Photo captions end to end: the real daemon with the model server stand-in
// that the build places beside it. Pending photos (JPEG, PNG, HEIC) and a
// video get their captions in their notes and in the index, and GET
// /gpu-scheduler reports the jobs; a model server whose runner keeps dying
// opens the caption circuit after five fatal failures, /status shows it and
// POST /vlm/resume closes it. A demo identity's photo is captioned from the
// picture its dataset holds.

#include <signal.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include "../daemon/daemon_process.hpp"
#include "../daemon/http_test_client.hpp"
#include "../daemon/model_server_ports.hpp"
#include "../integrations/media_fixtures.hpp"
#include "codec/codec.hpp"
#include "registry/index.hpp"
#include "services/media/photos_fixture.hpp"
#include "support/test_env.hpp"
#include "utils/config_service.hpp"
#include "utils/file_text.hpp"
#include "utils/frontmatter.hpp"
#include "utils/process.hpp"

namespace qm {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

class CaptionDaemonTest : public test::TempEnvTest {
 protected:
  void SetUp() override {
    TempEnvTest::SetUp();
    vault_ = root() / "vault";
    registry_ = vault_ / "Registry";
    configure(Identity{"me", "Me", "2024-01-01T00:00:00Z", true, std::nullopt});
    fs::create_directories(registry_ / "me" / "photos");
    fs::create_directories(registry_ / "me" / "media");
  }

  // The configuration with `identity` as the only, active one, and
  // captions on; `more` changes it further.
  void configure(const Identity& identity,
                 const std::function<void(AppConfig&)>& more = nullptr) {
    auto config = app_config::default_app_config();
    config.quillmere_path = vault_.string();
    config.identities.push_back(identity);
    config.active_identity_id = identity.id;
    config.vlm_model = "moondream:1.8b";
    AppFeatures features;
    features.caption_photos = true;
    config.features = features;
    if (more) more(config);
    ASSERT_TRUE(config_service::write_config_file(config));
  }

  void TearDown() override {
    if (daemon_) {
      daemon_->signal(SIGTERM);
      daemon_->wait_exit();
    }
    test::stop_stray_model_servers();
    TempEnvTest::TearDown();
  }

  // A note waiting for its caption.
  static AssetFrontmatter pending_record(const std::string& captured,
                                         std::optional<std::string> media_type) {
    AssetFrontmatter fm;
    fm.status = AssetStatus::Pending;
    fm.visual_status = VisualStatus::Pending;
    fm.audio_status = AudioStatus::NotApplicable;
    fm.media_type = std::move(media_type);
    fm.captured_at = captured;
    return fm;
  }

  static fs::path write_note(const fs::path& note, const AssetFrontmatter& fm) {
    fs::create_directories(note.parent_path());
    std::ofstream(note) << *frontmatter::render_asset_note(fm, "# Photo");
    return note;
  }

  // A pending note whose picture is `source`.
  fs::path pending_note(const fs::path& note, const fs::path& source, const std::string& captured,
                        std::optional<std::string> media_type = std::nullopt) {
    auto fm = pending_record(captured, std::move(media_type));
    fm.source_file = source.string();
    return write_note(note, fm);
  }

  // `n` pending JPEG photos of "me", p0.md to p{n-1}.md, a day apart.
  std::vector<fs::path> pending_photos(int n) {
    std::vector<fs::path> notes;
    for (int i = 0; i < n; ++i)
      notes.push_back(pending_note(registry_ / "me" / "photos" / fmt::format("p{}.md", i),
                                   test::make_media(root() / "files" / fmt::format("p{}.jpg", i)),
                                   fmt::format("2024-05-0{}T10:00:00Z", i + 1)));
    return notes;
  }

  void start_daemon(std::map<std::string, std::string> env = {}) {
    process::Environment environment;
    environment.set = std::move(env);
    daemon_.emplace(std::vector<std::string>{"daemon", "--port", "0"}, std::move(environment));
    port_ = daemon_->port();
    ASSERT_NE(port_, 0) << daemon_->err();
  }

  json get_json(const std::string& target) {
    auto reply = test::http_get(port_, target);
    EXPECT_EQ(reply.status, 200) << target << " " << reply.body;
    auto value = codec::parse_json_value(reply.body);
    return value ? *value : json();
  }

  AssetFrontmatter note(const fs::path& path) {
    return *frontmatter::parse_asset_note(file_text::read_all(path).value_or(""));
  }

  // Waits until no note waits for its caption any more and the scheduler has
  // recorded every job it took.
  bool wait_settled(const std::vector<fs::path>& notes, std::chrono::seconds limit = 180s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      daemon_->wait_for("\x01", 1s);  // keep reading the daemon's log meanwhile
      bool settled = true;
      for (const auto& n : notes) {
        auto status = note(n).visual_status;
        settled = settled && status != VisualStatus::Pending && status != VisualStatus::Processing;
      }
      if (!settled) continue;
      auto scheduler = get_json("/gpu-scheduler");
      if (scheduler["queue_size"] == 0 && scheduler["currently_processing"].is_null()) return true;
    }
    return false;
  }

  test::ModelServerPorts ports_;
  fs::path vault_, registry_;
  std::optional<test::Daemon> daemon_;
  std::uint16_t port_ = 0;
};

TEST_F(CaptionDaemonTest, PendingPhotosAndVideosGetCaptionsInNotesAndIndex) {
  const auto files = root() / "files";
  const std::vector<fs::path> notes{
      pending_note(registry_ / "me" / "photos" / "2024" / "jpeg.md",
                   test::make_media(files / "garden.jpg", 96, 64), "2024-05-01T10:00:00Z"),
      pending_note(registry_ / "me" / "photos" / "2024" / "png.md",
                   test::make_media(files / "chart.png", 48, 48), "2024-05-02T10:00:00Z"),
      pending_note(registry_ / "me" / "photos" / "2024" / "heic.md",
                   test::make_heic(files / "IMG_0001.HEIC", 64, 96), "2024-05-03T10:00:00Z"),
      pending_note(registry_ / "me" / "media" / "clip.md",
                   test::make_media(files / "clip.mp4", 64, 48), "2024-05-04T10:00:00Z", "video"),
  };
  start_daemon();
  ASSERT_TRUE(wait_settled(notes)) << daemon_->err();

  for (const auto& path : notes) {
    auto fm = note(path);
    SCOPED_TRACE(path.string());
    EXPECT_EQ(fm.visual_status, VisualStatus::Done) << fm.caption_error.value_or("");
    ASSERT_TRUE(fm.caption);
    EXPECT_FALSE(fm.caption->empty());
    EXPECT_EQ(fm.caption_model, "moondream:1.8b");
    EXPECT_EQ(fm.status, AssetStatus::Done);  // the audio side is not applicable
    EXPECT_FALSE(fm.lock);
    EXPECT_TRUE(fm.source_file_xxhash && fm.source_file_xxhash->size() == 16);
  }
  // The picture the stand-in saw: the HEIC decoded upright (portrait), the
  // video's frame with the video body.
  EXPECT_NE(note(notes[2]).caption->find("portrait"), std::string::npos) << *note(notes[2]).caption;
  auto clip = file_text::read_all(notes[3]).value_or("");
  EXPECT_NE(clip.find("# Video Memory\n\n![Video](file://" + (files / "clip.mp4").string() +
                      ")\n\n## Visual Description\n\n"),
            std::string::npos)
      << clip;
  EXPECT_NE(clip.find("## Audio Transcription\n\n*Pending transcription...*"), std::string::npos);
  auto jpeg = file_text::read_all(notes[0]).value_or("");
  EXPECT_NE(jpeg.find("---\n# Photo Memory\n\n![Photo](file://"), std::string::npos) << jpeg;

  // The index carries the captions.
  SQLite::Database db(registry::default_index_path().string(), SQLite::OPEN_READONLY, 5000);
  for (const auto& path : notes) {
    SQLite::Statement q(db,
                        "SELECT visual_status, caption FROM registry_items WHERE file_path = ?");
    q.bind(1, path.string());
    ASSERT_TRUE(q.executeStep()) << path;
    EXPECT_EQ(q.getColumn(0).getString(), "done");
    EXPECT_EQ(q.getColumn(1).getString(), *note(path).caption);
  }

  auto scheduler = get_json("/gpu-scheduler");
  EXPECT_EQ(scheduler["running"], true);
  EXPECT_EQ(scheduler["session_success"], 4) << scheduler.dump();
  // Other jobs are skipped: a pass that finds a note while its caption runs
  // queues it again (that job finds it captioned). A job that meets the model
  // server while it starts leaves the note pending and counts as failed;
  // nothing else may fail.
  for (const auto& job : scheduler["recent"]) {
    EXPECT_EQ(job["work_type"], "vlm");
    if (job["outcome"] == "failed") {
      EXPECT_TRUE(job["reason"].is_string() &&
                  job["reason"].get<std::string>().starts_with("Failed to send request to Ollama"))
          << job;
    }
  }
}

TEST_F(CaptionDaemonTest, FiveFatalCaptionErrorsOpenTheCircuitAndResumeClosesIt) {
  const auto notes = pending_photos(6);
  start_daemon({{"QM_STANDIN_OLLAMA_FAIL", "500"}});
  ASSERT_TRUE(daemon_->wait_for("consecutive fatal errors", 180s)) << daemon_->err();
  ASSERT_TRUE(wait_settled(notes)) << daemon_->err();

  auto status = get_json("/status");
  EXPECT_EQ(status["vlm_circuit_open"], true);
  ASSERT_TRUE(status["vlm_circuit_reason"].is_string());
  EXPECT_TRUE(status["vlm_circuit_reason"].get<std::string>().starts_with(
      "VLM backend produced 5 consecutive fatal errors — pausing captioning. Last: "))
      << status["vlm_circuit_reason"];
  auto failed = note(notes[0]);
  EXPECT_EQ(failed.visual_status, VisualStatus::Failed);
  EXPECT_TRUE(failed.caption_error && failed.caption_error->starts_with(
                                          "Failed to generate caption: Ollama API error (HTTP 500"))
      << failed.caption_error.value_or("");
  EXPECT_EQ(get_json("/gpu-scheduler")["session_failed"], 6);

  test::HttpCall resume{"POST", "/vlm/resume", {{"Content-Type", "application/json"}}, "{}"};
  EXPECT_EQ(test::http_call(port_, resume).status, 200);
  status = get_json("/status");
  EXPECT_EQ(status["vlm_circuit_open"], false);
  EXPECT_TRUE(status["vlm_circuit_reason"].is_null());
}

TEST_F(CaptionDaemonTest, ADemoPhotoIsCaptionedFromItsDatasetWhichStaysAsItWas) {
  const auto dataset = root() / "dataset";
  configure(Identity{"demo", "Demo", "2024-01-01T00:00:00Z", true, dataset.string()});
  const auto manifest = photos_fixture::manifest_path(dataset, "demo");
  fs::create_directories(manifest.parent_path());
  std::ofstream(manifest) << "- file: beach\n  era: childhood\n  datetime: 1990-07-01T10:00:00Z\n"
                             "  location: {name: Shore, lat: 1, lon: 2}\n  camera: c\n";
  const auto picture = test::make_media(
      dataset / "generate" / "photos" / "library" / "demo" / "childhood" / "beach.jpg", 96, 64);
  const auto picture_bytes = file_text::read_all(picture).value_or("");
  const auto manifest_text = file_text::read_all(manifest).value_or("");

  const auto uuid = photos_fixture::sha256_id("beach");
  auto fm = pending_record("1990-07-01T10:00:00Z", "photo");
  fm.identity = "demo";
  fm.photo_uuid = uuid;
  const auto path = write_note(registry_ / "demo" / "photos" / "1990" / "beach.md", fm);

  start_daemon();
  ASSERT_TRUE(wait_settled({path})) << daemon_->err();
  auto done = note(path);
  EXPECT_EQ(done.visual_status, VisualStatus::Done) << done.caption_error.value_or("");
  ASSERT_TRUE(done.caption);
  EXPECT_FALSE(done.caption->empty());
  EXPECT_TRUE(done.source_file_xxhash && done.source_file_xxhash->size() == 16);
  EXPECT_FALSE(done.photo_modification_date);  // a demo photo has none
  EXPECT_NE(file_text::read_all(path).value_or("").find(fmt::format("/photos/{})", uuid)),
            std::string::npos);

  // The dataset is read, never changed.
  EXPECT_EQ(file_text::read_all(picture).value_or(""), picture_bytes);
  EXPECT_EQ(file_text::read_all(manifest).value_or(""), manifest_text);
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dataset))
    files += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 2u);
}

}  // namespace
}  // namespace qm
