// The caption worker in-process against the SwiftLM stand-in: the pending
// and lock rules, the model gate, the picture paths (PNG as it is, a video
// frame), the fetch-retry schedule, an unreachable backend, and the rules of
// a caption request (file URLs, model names, the chat body, read errors).

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <xxhash.h>

#include "../integrations/media_fixtures.hpp"
#include "../integrations/raw_http_server.hpp"
#include "codec/codec.hpp"
#include "integrations/vision_model_client.hpp"
#include "support/event_recorder.hpp"
#include "support/test_env.hpp"
#include "utils/app_events.hpp"
#include "utils/config_service.hpp"
#include "utils/file_text.hpp"
#include "utils/frontmatter.hpp"
#include "utils/note_lock.hpp"
#include "utils/process.hpp"
#include "utils/base64.hpp"
#include "workers/caption_note.hpp"
#include "workers/caption_worker.hpp"

namespace qm {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::uint16_t free_port() {
  test::RawHttpServer probe([](const std::string&) { return test::simple_reply(200, "OK", ""); });
  return probe.port();
}

// Builds a lock as host, process id and Unix time, with the time set back by the age: at 1000 an
// age of 5 gives 995.
std::string lock_of(const std::string& host, std::uint32_t pid, std::int64_t age) {
  return host + ":" + std::to_string(pid) + ":" + std::to_string(std::time(nullptr) - age);
}

// Each test gets its own temporary vault, port and server process, so notes and locks do not carry
// over from one test to another.
class CaptionWorkerTest : public test::TempEnvTest {
 protected:
  static constexpr const char* kModel = "mlx-community/vision-4bit";

  void SetUp() override {
    TempEnvTest::SetUp();
    AppConfig config;
    config.quillmere_path = (root() / "vault").string();
    ASSERT_TRUE(config_service::save_config(config));
    port_ = free_port();
    process::SpawnOptions options;
    // With both settings at 0 the tests do not have to sit through a simulated download or
    // warm-up.
    options.env.set = {{"QM_STANDIN_SWIFTLM_DOWNLOAD_STEPS", "0"},
                       {"QM_STANDIN_SWIFTLM_WARM_MS", "0"}};
    options.stdout_mode = process::Stdio::Null;
    options.stderr_mode = process::Stdio::Null;
    auto child = process::spawn(QM_STANDIN_SWIFTLM,
                                {"--model", kModel, "--port", std::to_string(port_)}, options);
    ASSERT_TRUE(child);
    server_ = std::move(*child);
    client_ = vision_model_client::swiftlm_backend(fmt::format("http://127.0.0.1:{}", port_));
    // Waits for the server to answer, at most 200 times 25 ms, or about 5 seconds of sleep.
    // Running out of tries is not reported here; it shows up as a failed request in the test.
    for (int i = 0; i < 200 && !client_.swiftlm->health(); ++i)
      std::this_thread::sleep_for(25ms);
    model_cached();
  }

  // The server is a separate process and has to be stopped explicitly, before the temporary
  // environment is taken down.
  void TearDown() override {
    (void)server_.kill();
    TempEnvTest::TearDown();
  }

  // The worker looks for the model's files on disk before it captions. A config.json holding an
  // empty object is enough to pass that gate.
  void model_cached() {
    write_file(
        home() / "Library/Application Support/MLX/HuggingFace/models" / kModel / "config.json",
        "{}");
  }

  // The body contains a known phrase, so a test can tell whether the worker replaced the body or
  // kept it.
  fs::path note(const std::string& name, AssetFrontmatter fm) {
    auto path = root() / "vault/Registry/me/photos" / (name + ".md");
    fs::create_directories(path.parent_path());
    std::ofstream(path) << *frontmatter::render_asset_note(fm, "# Photo\n\nkept body");
    return path;
  }

  // Leaves the media type, audio status and lock unset; the tests that need them add them before
  // writing the note.
  AssetFrontmatter pending_photo(const fs::path& source) {
    AssetFrontmatter fm;
    fm.visual_status = VisualStatus::Pending;
    fm.source_file = source.string();
    fm.origin = "camera";
    return fm;
  }

  // Uses the client at the time of the call, so a test can swap in another backend first.
  Result<nlohmann::json> caption(const fs::path& path) {
    return caption_worker::caption_asset(path, kModel, client_, events_, 4321);
  }

  // Parses the note from disk again, so the checks see what was saved and not the values the test
  // started with.
  AssetFrontmatter read(const fs::path& path) {
    return *frontmatter::parse_asset_note(file_text::read_all(path).value_or(""));
  }

  std::uint16_t port_ = 0;
  process::Child server_;
  vision_model_client::VisionModelClient client_;
  test::EventRecorder events_;
};

TEST_F(CaptionWorkerTest, APngIsDescribedAsItIsAndTheNoteRewritten) {
  auto png = test::make_media(root() / "files/chart.png", 40, 30);
  auto path = note("png", pending_photo(png));
  auto answer = caption(path);
  ASSERT_TRUE(answer) << answer.error().display();
  EXPECT_EQ(*answer, nlohmann::json::parse(fmt::format(
                         R"({{"file_path":"{}","status":"processing","audio_status":null,)"
                         R"("visual_status":"done","media_type":"photo"}})",
                         path.string())));
  auto fm = read(path);
  auto bytes = *file_text::read_all(png);
  // The hash covers the raw bytes of the source picture and is padded to 16 hexadecimal digits.
  EXPECT_EQ(fm.source_file_xxhash, fmt::format("{:016x}", XXH3_64bits(bytes.data(), bytes.size())));
  EXPECT_EQ(fm.visual_status, VisualStatus::Done);
  EXPECT_EQ(fm.status, AssetStatus::Processing);  // no audio status: left as it was
  EXPECT_EQ(fm.caption_model, kModel);
  EXPECT_FALSE(fm.lock);
  auto text = *file_text::read_all(path);
  // The new body must follow the front matter directly and run to the end of the file, so nothing
  // of the old body remains.
  EXPECT_TRUE(text.ends_with("---\n# Photo Memory\n\n![Photo](file://" + png.string() + ")\n\n" +
                             *fm.caption))
      << text;
  // The only event announces the start of the work; the finished state is in the returned answer.
  ASSERT_EQ(events_.events().size(), 1u);
  EXPECT_EQ(events_.events()[0].second["visual_status"], "processing");
}

TEST_F(CaptionWorkerTest, AVideoIsDescribedFromOneFrameWithTheVideoBody) {
  auto clip = test::make_media(root() / "files/clip.mp4", 64, 48);
  auto fm = pending_photo(clip);
  fm.media_type = "video";
  // With the audio part already done, a finished caption completes the whole asset, so the overall
  // status becomes Done, unlike for the photo above.
  fm.audio_status = AudioStatus::Done;
  auto path = note("clip", fm);
  ASSERT_TRUE(caption(path));
  auto after = read(path);
  EXPECT_EQ(after.status, AssetStatus::Done);
  // The size in the caption is that of the clip, which shows the frame was sent without being
  // scaled.
  EXPECT_NE(after.caption->find("64x48"), std::string::npos) << *after.caption;
  EXPECT_NE(file_text::read_all(path)->find("## Audio Transcription\n\n*Pending transcription...*"),
            std::string::npos);
  // The extracted frame is written outside the vault under a name made from the clip's, and has to
  // be gone after use.
  EXPECT_FALSE(fs::exists(fs::temp_directory_path() / "qm_frame_clip.jpg"));
}

TEST_F(CaptionWorkerTest, NotesThatAreNotPendingOrHeldAreLeftAlone) {
  auto png = test::make_media(root() / "files/a.png");
  const auto host = note_lock::host_name().value_or("unknown");
  // The locks name this host and the test's own process, so their holder is certainly alive. With
  // a live holder, a processing note is reported as no longer pending, and only a pending one as
  // locked.
  struct Case {
    std::string name;
    VisualStatus status;
    std::optional<std::string> lock;
    std::string error;
  } cases[] = {
      {"done", VisualStatus::Done, std::nullopt, "Asset no longer pending"},
      {"live_pending", VisualStatus::Pending, lock_of(host, ::getpid(), 5), "Asset is locked"},
      {"live_processing", VisualStatus::Processing, lock_of(host, ::getpid(), 5),
       "Asset no longer pending"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fm = pending_photo(png);
    fm.visual_status = c.status;
    fm.lock = c.lock;
    auto path = note(c.name, fm);
    const auto before = *file_text::read_all(path);
    auto answer = caption(path);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message(), c.error);
    // A refusal must leave the file as it was, byte for byte, since another holder may be working
    // on it.
    EXPECT_EQ(*file_text::read_all(path), before);
  }
  // A processing note whose holder is gone is taken over.
  auto fm = pending_photo(png);
  fm.visual_status = VisualStatus::Processing;
  // The lock is only 5 seconds old, so it is the absent process and not the lock's age that lets
  // the worker take the note over.
  fm.lock = lock_of(host, 2147483, 5);
  auto path = note("left_behind", fm);
  ASSERT_TRUE(caption(path));
  EXPECT_EQ(read(path).visual_status, VisualStatus::Done);
}

TEST_F(CaptionWorkerTest, AModelNotOnDiskIsStillDownloading) {
  // Removes the model file that the setup wrote, while the server keeps running, so only the check
  // on disk can refuse.
  fs::remove_all(home() / "Library");
  auto path = note("p", pending_photo(test::make_media(root() / "files/a.png")));
  const auto before = *file_text::read_all(path);
  auto answer = caption(path);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message(),
            fmt::format("Vision model '{}' still downloading — will retry automatically", kModel));
  // The note is untouched, so waiting for a download uses up none of its tries.
  EXPECT_EQ(*file_text::read_all(path), before);
}

TEST_F(CaptionWorkerTest, PicturesThatDoNotComeFollowTheRetrySchedule) {
  // A missing source file and a photo-library photo (no library here).
  auto missing = note("missing", pending_photo(root() / "files/gone.jpg"));
  auto answer = caption(missing);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message(), "Failed to fetch image: Source file not found: " +
                                          (root() / "files/gone.jpg").string());
  auto fm = read(missing);
  // The note stays pending with its lock released, so a later run can pick it up once the retry
  // time has passed.
  EXPECT_EQ(fm.visual_status, VisualStatus::Pending);
  EXPECT_EQ(fm.caption_fetch_attempts, 1u);
  EXPECT_FALSE(fm.lock);
  ASSERT_TRUE(fm.caption_retry_after);
  auto ahead = std::chrono::duration_cast<std::chrono::seconds>(*fm.caption_retry_after -
                                                                std::chrono::system_clock::now());
  // The first failure is retried after 1800 seconds; the margin of 60 covers the time between
  // writing the note and this check.
  EXPECT_NEAR(static_cast<double>(ahead.count()), 1800, 60);

  AssetFrontmatter library;
  library.visual_status = VisualStatus::Pending;
  // With a photo id and no source file, the picture has to come from the photo library.
  library.photo_uuid = "UUID-1";
  auto photo = note("library", library);
  answer = caption(photo);
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().message().starts_with(
      "Failed to fetch image: reading a photo needs the Photos library, which exists only on macOS"))
      << answer.error().message();

  // The schedule by attempt, and the sixth failure.
  const std::pair<std::uint32_t, std::int64_t> delays[] = {{1, 1800},  {2, 7200},  {3, 28800},
                                                           {4, 86400}, {5, 86400}, {6, 86400}};
  for (auto [n, secs] : delays) {
    SCOPED_TRACE(n);
    EXPECT_EQ(caption_note::fetch_retry_delay_secs(n), secs);
  }
  AssetFrontmatter sixth;
  // Five earlier failures and this one make 6, which is the limit: the note becomes Failed and the
  // error no longer mentions another try.
  sixth.caption_fetch_attempts = 5;
  EXPECT_EQ(caption_note::count_fetch_failure(sixth, "x", "n"), 6u);
  EXPECT_EQ(sixth.visual_status, VisualStatus::Failed);
  EXPECT_EQ(sixth.caption_error, "Failed to fetch image: x");
  AssetFrontmatter fifth;
  // One failure fewer, 4 + 1 = 5, keeps the note pending, and the error text says which try it
  // was.
  fifth.caption_fetch_attempts = 4;
  caption_note::count_fetch_failure(fifth, "x", "n");
  EXPECT_EQ(fifth.visual_status, VisualStatus::Pending);
  EXPECT_EQ(fifth.caption_error, "Failed to fetch image (try 5 of 6, tried again later): x");
}

TEST_F(CaptionWorkerTest, AnUnreachableBackendLeavesTheNotePending) {
  // Replaces the client with one for a port where nothing listens; the server from the setup is
  // still running but is not asked.
  client_ = vision_model_client::swiftlm_backend(fmt::format("http://127.0.0.1:{}", free_port()));
  auto path = note("p", pending_photo(test::make_media(root() / "files/a.png")));
  auto answer = caption(path);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message(), "Failed to POST to SwiftLM /v1/chat/completions");
  auto fm = read(path);
  // The picture was read, but no caption came back. The worker returns the note to pending, gives
  // up the lock and keeps the old body, which is replaced only when there is a caption.
  EXPECT_EQ(fm.visual_status, VisualStatus::Pending);
  EXPECT_EQ(fm.status, AssetStatus::Pending);
  EXPECT_FALSE(fm.lock);
  EXPECT_NE(file_text::read_all(path)->find("kept body"), std::string::npos);
}

TEST(CaptionRequestRules, FileUrlsModelNamesAndReadErrors) {
  // Backslashes become slashes, the drive gets a slash in front, and the space is written as %20
  // while the colon stays.
  EXPECT_EQ(caption_note::file_url("C:\\Users\\A B\\x.jpg"), "file:///C:/Users/A%20B/x.jpg");
  EXPECT_EQ(caption_note::file_url("/home/a/x.jpg"), "file:///home/a/x.jpg");
  // The tilde is escaped too, and é becomes two escapes because it is encoded as its UTF-8 bytes
  // C3 and A9.
  EXPECT_EQ(caption_note::file_url("/a/~é.jpg"), "file:///a/%7E%C3%A9.jpg");

  // A missing tag and the latest tag count as the same model, whichever side leaves it out. Any
  // other tag must match, so 1.8b is not satisfied by latest, and an empty list has no model
  // installed.
  struct Case {
    std::vector<std::string> listed;
    std::string model;
    bool installed;
  } cases[] = {
      {{"moondream:latest"}, "moondream", true},
      {{"moondream"}, "moondream:latest", true},
      {{"moondream:latest"}, "moondream:1.8b", false},
      {{"moondream:1.8b:latest"}, "moondream:1.8b", true},
      {{}, "moondream", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    EXPECT_EQ(
        caption_note::model_is_listed(c.listed, c.model, caption_note::without_latest(c.model)),
        c.installed);
  }

  EXPECT_EQ(caption_note::media_type_or_photo(std::nullopt), "photo");
  EXPECT_EQ(caption_note::media_type_or_photo("video"), "video");
  // The start of the message depends on which read failed, and the end is the error code's own
  // text.
  auto enoent = std::make_error_code(std::errc::no_such_file_or_directory);
  EXPECT_EQ(caption_note::read_error_message(caption_note::PictureRead::ConvertedHeic, enoent),
            "Failed to read converted HEIC: No such file or directory");
  EXPECT_EQ(caption_note::read_error_message(caption_note::PictureRead::ExtractedFrame, enoent),
            "Failed to read extracted frame: No such file or directory");
  EXPECT_EQ(caption_note::read_error_message(caption_note::PictureRead::SourceImage, enoent),
            "Failed to read source image: No such file or directory");
  EXPECT_EQ(base64::encode("ab"), "YWI=");
  // Compared as text, so the order of the keys is fixed as well. An empty prompt still produces a
  // text part ahead of the image.
  EXPECT_EQ(codec::write_json_document(swiftlm_client::chat_body("m", "", "QUJD"),
                                       codec::JsonStyle::Compact),
            R"({"model":"m","messages":[{"role":"user","content":[{"type":"text","text":""},)"
            R"({"type":"image_url","image_url":{"url":"data:image/jpeg;base64,QUJD"}}]}],)"
            R"("max_tokens":512,"stream":false})");
}

TEST(SwiftLmChatCompletion, AnswersAndErrors) {
  // An empty list of choices is a valid, empty answer, but a choice without content is a parse
  // error. Of several choices only the first is used, with the white space around it removed. For
  // an HTTP error the message carries the status, the reason and the body.
  struct Case {
    int status;
    std::string reason, body;
    std::string expected;  // the text, or the error's top message
    bool ok;
  } cases[] = {
      {200, "OK", R"({"choices":[]})", "", true},
      {200, "OK",
       R"({"choices":[{"message":{"content":"  first \n"}},{"message":{"content":"x"}}]})", "first",
       true},
      {200, "OK", R"({"choices":[{"message":{}}]})",
       "Failed to parse SwiftLM chat-completions JSON", false},
      {503, "Service Unavailable", "warming up",
       "SwiftLM API error (HTTP 503 Service Unavailable): warming up", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // The handler refers to the current case, so the server is created inside the loop and ends
    // with that case.
    test::RawHttpServer server(
        [&](const std::string&) { return test::simple_reply(c.status, c.reason, c.body); });
    swiftlm_client::SwiftLmClient client(server.url(""));
    auto answer = swiftlm_client::chat_completion(client, "m", "QUJD", "p");
    // Stops here on a mismatch, because the next line reads either the value or the error
    // according to the expected outcome.
    ASSERT_EQ(answer.has_value(), c.ok);
    EXPECT_EQ(c.ok ? *answer : answer.error().message(), c.expected);
  }
}

}  // namespace
}  // namespace qm
