// The transcription routes over a real server on port 0: the list, the three
// reviews, abort, force-retranscribe and retry, with the notes on disk, the
// index rows and the events they announce.

#include <sys/resource.h>

#include <csignal>

#include <gtest/gtest.h>

#include "codec/codec.hpp"
#include "core-lib/daemon/http_test_client.hpp"
#include "daemon/daemon_state.hpp"
#include "daemon/routes.hpp"
#include "registry/index.hpp"
#include "registry/queries.hpp"
#include "support/test_env.hpp"
#include "utils/config_service.hpp"
#include "utils/frontmatter.hpp"
#include "utils/note_edit.hpp"

namespace qm {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the transcription, retry and voice memo migration routes against a real server and checks
// each outcome in up to four places: the reply, the note on disk, the index row and the announced
// events. The fixture shares one state object with the server, so a test can look at or change
// what the routes see. Notes are usually made with memo(), which writes and indexes them, and then
// acted on with post(). Reading events consumes them, so each check covers what was sent since the
// previous read.
class TranscriptionRoutesTest : public test::TempEnvTest {
 protected:
  void SetUp() override {
    TempEnvTest::SetUp();
    AppConfig config;
    config.quillmere_path = vault().string();
    // A second root beside the vault in which source audio may be deleted.
    config.media_folders = std::vector<std::string>{(root() / "media").string()};
    ASSERT_TRUE(config_service::save_config(config));
    fs::create_directories(registry());
    fs::create_directories(root() / "media");
    auto index = registry::open(registry(), root() / "cache/registry_index.sqlite");
    ASSERT_TRUE(index) << index.error().display();
    state_ = DaemonState::create();
    // Filled before the server starts, because index() and the routes read it from the shared
    // state.
    state_->registry->index.emplace(*index);
    // Subscribing before the server starts means no event sent by a route can come ahead of the
    // receiver.
    events_.emplace(state_->progress_tx.subscribe());
    auto server = routes::start_server(state_, http::ServerOptions{});
    ASSERT_TRUE(server) << server.error().display();
    server_ = std::move(*server);
  }
  void TearDown() override {
    // The server goes first, so that no request is being handled while the base class takes the
    // environment down.
    server_.reset();
    TempEnvTest::TearDown();
  }
  fs::path vault() const { return root() / "vault"; }
  fs::path registry() const { return vault() / "Registry"; }
  const RegistryIndex& index() const { return *state_->registry->index; }

  /// A voice memo note below the "me" identity, indexed.
  fs::path memo(const std::string& name, const std::string& yaml,
                const std::string& body = "# Voice Memo\n\n## Transcription\n\nhello\n") {
    // The closing fence is appended straight after yaml, so yaml must end with a newline; without
    // it the last value and the fence would share a line.
    fs::path note =
        write_file(registry() / "me/voice/2024/05/01" / name, "---\n" + yaml + "---\n" + body);
    EXPECT_TRUE(registry::upsert_item(index(), note));
    return note;
  }
  test::HttpReply post(const std::string& target, const nlohmann::json& body) {
    return test::http_call(
        server_->port(),
        {"POST", target, {{"Content-Type", "application/json"}}, codec::write_json_value(body)});
  }
  /// The events sent so far, as "name payload" lines.
  std::vector<std::string> events() {
    // Drains the receiver until 200 ms pass with nothing new. Every call therefore takes at least
    // that long, and an empty result means only that nothing came within that time.
    std::vector<std::string> out;
    while (auto e = events_->recv_for(200ms))
      out.push_back(e->value.event + " " + codec::write_json_value(e->value.payload));
    return out;
  }
  /// The events sent until at least `count` have come, or ten seconds or so
  /// have passed.
  std::vector<std::string> events_until(std::size_t count) {
    // Whole batches are appended, so the result can hold more than count events; callers that need
    // an exact number check the size themselves.
    std::vector<std::string> sent;
    for (int i = 0; i < 50 && sent.size() < count; ++i)
      for (auto& e : events())
        sent.push_back(e);
    return sent;
  }
  // Goes through the registry query and not the file, so it shows whether a route updated the row
  // as well. A note without a row gives nullopt.
  std::optional<std::string> indexed_status(const fs::path& note) {
    // Kept in a local so that the list outlives the loop over it.
    auto memos = registry::voice_items(index());
    for (auto& m : memos.value())
      if (m.file_path == note.string()) return m.audio_status;
    return std::nullopt;
  }

  std::shared_ptr<DaemonState> state_;
  std::optional<ProgressReceiver> events_;
  std::unique_ptr<http::Server> server_;
};

TEST_F(TranscriptionRoutesTest, ListIsNewestFirstWithSortedKeysAndNoTitleWhenNone) {
  // The older note is indexed first, so plain insertion order would fail the checks below.
  memo("old.md", "status: done\naudio_status: done\ncaptured_at: 2024-05-01T08:00:00Z\n");
  memo("new.md",
       "status: pending\naudio_status: pending\ncaptured_at: 2024-05-02T08:00:00Z\ntitle: Walk\n");
  auto reply = test::http_get(server_->port(), "/transcriptions");
  ASSERT_EQ(reply.status, 200);
  auto json = nlohmann::json::parse(reply.body);
  ASSERT_EQ(json["entries"].size(), 2u);
  EXPECT_EQ(json["entries"][0]["title"], "Walk");
  // The trailing Z of the note comes back as +00:00.
  EXPECT_EQ(json["entries"][0]["captured_at"], "2024-05-02T08:00:00+00:00");
  // Two kinds of absence: a missing title drops the key, while a missing transcription_error stays
  // as null.
  EXPECT_FALSE(json["entries"][1].contains("title"));
  EXPECT_TRUE(json["entries"][1]["transcription_error"].is_null());
  // Checked on the raw text, because key order can't be judged from the parsed object.
  EXPECT_EQ(reply.body.substr(0, 12), R"({"entries":[)");
  EXPECT_FALSE(json.contains("message"));

  // Taking the index away under the running server gives an empty list with a message, and ok
  // stays true.
  state_->registry->index.reset();
  EXPECT_EQ(test::http_get(server_->port(), "/transcriptions").body,
            R"({"entries":[],"message":"Registry index not ready","ok":true})");
}

TEST_F(TranscriptionRoutesTest, AcceptDeletesAudioInsideTheVaultAndKeepsTheBody) {
  // This audio sits in the configured media folder, the other place where deletion is allowed.
  fs::path audio = write_file("media/a.m4a", "sound");
  // The body holds its own --- line, which must not be taken for the end of the front matter when
  // the note is rewritten.
  fs::path note = memo("a.md",
                       "status: done\naudio_status: done\nsource_file: " + audio.string() +
                           "\nvoice_source: media_folder\n",
                       "body\n---\nnot a fence inside the body\n");
  auto reply = post("/transcriptions/accept", {{"file_path", note.string()}});
  EXPECT_EQ(reply.body, R"({"ok":true})");
  EXPECT_FALSE(fs::exists(audio));
  auto text = test::read_file(note);
  EXPECT_NE(text.find("transcription_accepted: true"), std::string::npos);
  EXPECT_NE(text.find("transcript_only: true"), std::string::npos);
  // Matching from the closing fence to the end of the file shows that the body came through byte
  // for byte.
  EXPECT_TRUE(text.ends_with("---\nbody\n---\nnot a fence inside the body\n")) << text;
  // The full list is compared, so both the order and the absence of further events count. Reading
  // it also empties the receiver.
  EXPECT_EQ(events(), (std::vector<std::string>{
                          R"(transcription-accepted {"file_path":")" + note.string() + "\"}",
                          "registry-updated {}"}));

  // A second accept finds the audio gone and still succeeds.
  EXPECT_EQ(post("/transcriptions/accept", {{"file_path", note.string()}}).body, R"({"ok":true})");
}

TEST_F(TranscriptionRoutesTest, AudioOutsideTheVaultAndMediaFoldersIsNeverDeleted) {
  fs::path outside = write_file("elsewhere/keep.m4a", "sound");
  // The source is an absolute path that exists but lies under neither allowed root.
  fs::path note =
      memo("b.md", "status: done\naudio_status: done\nsource_file: " + outside.string() +
                       "\nvoice_source: app_recorded\n");
  std::string before = test::read_file(note);
  auto reply = post("/transcriptions/delete-source-audio", {{"file_path", note.string()}});
  EXPECT_EQ(nlohmann::json::parse(reply.body)["error"],
            "\"" + outside.string() + "\" lies outside the vault and media folders");
  // A refusal has to leave the audio, the note's text and the event stream alike untouched.
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_EQ(test::read_file(note), before);
  EXPECT_TRUE(events().empty());
}

TEST_F(TranscriptionRoutesTest, ReviewRefusals) {
  // The expected message is the one given off macOS, so this case holds only on other platforms.
  fs::path apple = memo("c.md",
                        "status: done\naudio_status: done\nsource_file: x.m4a\n"
                        "voice_source: apple_voice_memos\n");
  // With transcript_only set there is no audio left to delete or to transcribe again, and each of
  // those two routes has its own wording for it.
  fs::path only = memo("d.md", "status: done\naudio_status: done\ntranscript_only: true\n");
  // Written directly because memo() would add the fences this case has to lack.
  fs::path bare = write_file(registry() / "me/voice/e.md", "no front matter\n");
  struct Case {
    std::string route;
    fs::path note;
    std::string error;
  } cases[] = {
      {"/transcriptions/accept", apple,
       "Failed to get voice memos path: Voice memos only available on macOS"},
      {"/transcriptions/delete-source-audio", only, "Source audio already deleted"},
      {"/transcriptions/force-retranscribe", only,
       "Cannot retranscribe — source audio has been deleted (transcript_only=true)"},
      {"/transcriptions/accept", registry() / "gone.md",
       "Markdown file not found: \"" + (registry() / "gone.md").string() + "\""},
      {"/transcriptions/abort", bare, "Failed to parse frontmatter for \"" + bare.string() + "\""},
  };
  // These refusals travel as status 200 with ok false; the 403 is kept for paths outside the
  // vault.
  for (const auto& c : cases) {
    auto reply = post(c.route, {{"file_path", c.note.string()}});
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, codec::write_json_value({{"error", c.error}, {"ok", false}})) << c.route;
  }
  EXPECT_TRUE(events().empty());
}

// A review whose note cannot be written back says which note's front matter
// it failed to update, and leaves the note as it was.
TEST_F(TranscriptionRoutesTest, AFailedWriteOfAReviewNamesTheNote) {
  // Names no source audio, which leaves the rewrite of the note as the step that fails.
  fs::path note = memo("w.md", "status: done\naudio_status: done\n");
  const std::string before = test::read_file(note);
  // No file may grow past a few bytes now (root included), so the rewrite's
  // temporary file cannot be written.
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // Exceeding the limit raises SIGXFSZ, which by default ends the process. Ignored, it lets the
  // write fail with an error that the route can report.
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit tiny = old;
  // Only the soft limit is lowered, so the process may raise it again afterwards without
  // privileges. The limit applies to the whole process, which includes the server, but not to
  // sockets, so the reply still gets through.
  tiny.rlim_cur = 8;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
  // The limit and the handler are restored right after this call and before the checks, since test
  // output sent to a file would fall under the limit too.
  auto reply = post("/transcriptions/accept", {{"file_path", note.string()}});
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(reply.body, codec::write_json_value({{"error", "Failed to update frontmatter for \"" +
                                                                 note.string() + "\""},
                                                 {"ok", false}}));
  EXPECT_EQ(test::read_file(note), before);
}

TEST_F(TranscriptionRoutesTest, DeleteRemovesNoteRowAndAudio) {
  // The note gives just the bare name f.m4a, which has to be resolved against the note's own
  // folder.
  fs::path audio = write_file(registry() / "me/voice/2024/05/01/f.m4a", "sound");
  fs::path note = memo("f.md", "status: done\naudio_status: done\nsource_file: f.m4a\n");
  EXPECT_EQ(post("/transcriptions/delete", {{"file_path", note.string()}}).body, R"({"ok":true})");
  EXPECT_FALSE(fs::exists(note));
  EXPECT_FALSE(fs::exists(audio));
  // The row must go along with the file, or the list would keep showing a note that no longer
  // exists.
  EXPECT_FALSE(indexed_status(note));
  // Only the first event is pinned; others may follow it.
  EXPECT_EQ(events().front(), R"(transcription-deleted {"file_path":")" + note.string() + "\"}");
}

TEST_F(TranscriptionRoutesTest, AbortThenForceRetranscribeWithLanguage) {
  // Looks like a note in the middle of a run: it is locked and has part of a transcript.
  fs::path note = memo("g.md",
                       "status: processing\naudio_status: processing\nlock: h:1:2\n"
                       "transcription: partial\n");
  EXPECT_EQ(post("/transcriptions/abort", {{"file_path", note.string()}}).body, R"({"ok":true})");
  auto fm = *frontmatter::parse_asset_frontmatter(test::read_file(note));
  EXPECT_EQ(fm.audio_status, AudioStatus::Cancelled);
  EXPECT_EQ(fm.transcription_error, "Cancelled by user");
  // Abort releases the lock but keeps the partial transcript. Clearing that is left to
  // force-retranscribe, as the checks after it show.
  EXPECT_FALSE(fm.lock);
  EXPECT_EQ(fm.transcription, "partial");
  EXPECT_EQ(indexed_status(note), "cancelled");
  // Read before the second route is called, so that route can't be what set the flag.
  EXPECT_TRUE(state_->scheduler_flag->load());

  auto reply = post("/transcriptions/force-retranscribe",
                    {{"file_path", note.string()}, {"language", "de"}});
  EXPECT_EQ(reply.body, R"({"ok":true,"queued":true})");
  fm = *frontmatter::parse_asset_frontmatter(test::read_file(note));
  EXPECT_EQ(fm.audio_status, AudioStatus::Pending);
  EXPECT_EQ(fm.status, AssetStatus::Pending);
  EXPECT_EQ(fm.language_override, "de");
  // Both the old transcript and the cancellation message have to be gone, or the pending note
  // would still carry the earlier run's result.
  EXPECT_FALSE(fm.transcription || fm.transcription_error);
  // Nothing was read since the abort, so this holds two events from each route, and the named ones
  // sit at 0 and 2.
  auto sent = events();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].substr(0, 24), "transcription-cancelled ");
  EXPECT_EQ(sent[2].substr(0, 34), "transcription-retranscribe-queued ");

  // Clean and unchanged: not written again, still queued.
  auto before = fs::last_write_time(note);
  // This time no language is sent. The note is already pending with nothing to clear, so the
  // unchanged write time shows that the rewrite was skipped.
  EXPECT_EQ(post("/transcriptions/force-retranscribe", {{"file_path", note.string()}}).body,
            R"({"ok":true,"queued":true})");
  EXPECT_EQ(fs::last_write_time(note), before);
}

TEST_F(TranscriptionRoutesTest, RetryOneNoteAndKinds) {
  // Carries every key a retry clears, next to a visual_status that it must leave as
  // not_applicable.
  fs::path failed = memo("h.md",
                         "status: failed\naudio_status: failed\ntranscription_error: boom\n"
                         "visual_status: not_applicable\nerror: x\nlock: h:1:2\n",
                         "\nbody kept  \n");
  // The overall status says failed but the audio is done, so there is nothing to reset and the
  // note is counted under already_pending.
  fs::path done = memo("i.md", "status: failed\naudio_status: done\n");
  // With a file_path the unknown kind "photos" is not rejected; the same kind without a path is
  // refused at the end of this test.
  EXPECT_EQ(post("/retry", {{"file_path", failed.string()}, {"kind", "photos"}}).body,
            R"({"already_pending":0,"ok":true,"reset":1})");
  // The exact text shows that transcription_error, error and lock are dropped and the body keeps
  // its blank line and trailing spaces. audio_status now follows visual_status, although it came
  // first in the input.
  EXPECT_EQ(
      test::read_file(failed),
      "---\nstatus: pending\nvisual_status: not_applicable\naudio_status: pending\n---\n\nbody kept  \n");
  EXPECT_EQ(indexed_status(failed), "pending");
  EXPECT_EQ(events(), (std::vector<std::string>{
                          R"(asset-retry-reset {"file_path":")" + failed.string() + "\"}",
                          "registry-updated {}"}));
  EXPECT_EQ(
      post("/retry", {{"file_path", done.string()}}).body,
      R"({"already_pending":1,"message":"Asset was not in a failed state","ok":true,"reset":0})");
  EXPECT_EQ(post("/retry", {{"kind", "photos"}}).body,
            R"({"error":"kind must be one of: audio, visual, all","ok":false})");
}

TEST_F(TranscriptionRoutesTest, BulkRetryResetsFailedNotesAndReportsByEvents) {
  fs::path a = memo("j.md", "status: failed\naudio_status: failed\n");
  memo("k.md", "status: failed\naudio_status: failed\n");
  // The file goes but its index row stays, so the bulk run meets a row with no note behind it.
  // That counts as skipped: 1, not as an error.
  fs::remove(registry() / "me/voice/2024/05/01/k.md");
  // Kind is accepted in any case here and is reported as "Audio" in the events. The reply only
  // says that the run began; its counts arrive by event.
  EXPECT_EQ(post("/retry", {{"kind", "AUDIO"}}).body,
            R"({"message":"Bulk retry started","ok":true})");
  // The run may still be going when the reply arrives, so a single read of the events could come
  // too early.
  auto sent = events_until(3);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0], R"(retry-all-started {"kind":"Audio"})");
  EXPECT_EQ(
      sent[1],
      R"(retry-all-complete {"already_pending":0,"errors":[],"kind":"Audio","reconciled":0,"reset":1,"skipped":1})");
  EXPECT_EQ(sent[2], "registry-updated {}");
  EXPECT_EQ(frontmatter::parse_asset_frontmatter(test::read_file(a))->audio_status,
            AudioStatus::Pending);
}

TEST_F(TranscriptionRoutesTest, NotesOutsideTheVaultAreRefusedAndLeftAlone) {
  // A failed note that a retry would reset, so any write that reached it would show in the text.
  const std::string text =
      "---\nstatus: failed\naudio_status: failed\ntranscription_error: boom\n---\nmine\n";
  const fs::path outside = write_file("elsewhere/note.md", text);
  // Inside the vault by its name only: a link out, a climb out, a NUL.
  const fs::path link = registry() / "me/voice/link.md";
  fs::create_directories(link.parent_path());
  // The link itself is inside the registry; only following it reveals the target outside.
  fs::create_symlink(outside, link);
  // From Registry the first .. gives the vault and the second the root above it, so this names the
  // same outside note.
  const fs::path climbing = registry() / "../../elsewhere/note.md";
  // The NUL is added as a separate string because a literal would end at it. Code that stops at
  // the NUL sees x.md inside the vault, while the five .. steps of the full string climb through
  // voice, me, Registry and the vault to the outside note.
  const std::string with_nul = (registry() / "me/voice/x.md").string() + std::string(1, '\0') +
                               "/../../../../../elsewhere/note.md";
  // Six routes with four paths each, so a route that skips the check is named in the failure
  // output.
  for (const std::string route :
       {"/transcriptions/accept", "/transcriptions/delete-source-audio", "/transcriptions/delete",
        "/transcriptions/abort", "/transcriptions/force-retranscribe", "/retry"})
    for (const std::string& path :
         {outside.string(), link.string(), climbing.string(), with_nul}) {
      auto reply = post(route, {{"file_path", path}});
      // Unlike the other refusals, this one uses an HTTP error status as well as ok false.
      EXPECT_EQ(reply.status, 403) << route << " " << path;
      EXPECT_EQ(reply.body,
                codec::write_json_value(
                    {{"error", note_edit::quoted(fs::path(path)) + " lies outside the vault"},
                     {"ok", false}}))
          << route;
    }
  EXPECT_EQ(test::read_file(outside), text);
  // The delete route could have removed the link without touching its target, so the link is
  // checked separately.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(events().empty());

  // A bulk retry passes the indexed link by, with the reason among its errors.
  ASSERT_TRUE(registry::upsert_item(index(), link));
  // A bulk run takes its paths from the index and not from the request, so the same check has to
  // hold there.
  EXPECT_EQ(post("/retry", {{"kind", "audio"}}).body,
            R"({"message":"Bulk retry started","ok":true})");
  auto sent = events_until(2);
  // At least two, because the start and the completion are needed here and a later event does no
  // harm.
  ASSERT_GE(sent.size(), 2u);
  // The link is counted under errors alone; reset and skipped both stay at 0.
  const nlohmann::json complete = {
      {"already_pending", 0},
      {"errors", nlohmann::json::array(
                     {link.string() + ": \"" + link.string() + "\" lies outside the vault"})},
      {"kind", "Audio"},
      {"reconciled", 0},
      {"reset", 0},
      {"skipped", 0}};
  EXPECT_EQ(sent[1], "retry-all-complete " + codec::write_json_value(complete));
  EXPECT_EQ(test::read_file(outside), text);
}

TEST_F(TranscriptionRoutesTest, RetryKeepsTheKeysItDoesNotOwnInPlace) {
  // Mixes the status keys with keys the user owns: a date, a list and a value with a trailing
  // comment.
  fs::path note = memo("own.md",
                       "date: 2024-05-01\nstatus: failed\naudio_status: failed\n"
                       "tags:\n  - walk\ntranscription_error: boom\nmood: calm  # mine\n");
  EXPECT_EQ(post("/retry", {{"file_path", note.string()}}).body,
            R"({"already_pending":0,"ok":true,"reset":1})");
  // Only the transcription_error line disappears and the two statuses change in place. The list,
  // the two spaces before the comment and the order of the rest stay as written.
  EXPECT_EQ(test::read_file(note),
            "---\ndate: 2024-05-01\nstatus: pending\naudio_status: pending\n"
            "tags:\n  - walk\nmood: calm  # mine\n---\n# Voice Memo\n\n## Transcription\n\nhello\n");
}

TEST_F(TranscriptionRoutesTest, VoiceMemoDataFixesStartAndReportByEvents) {
  // Never indexed, yet counted as scanned below, so the backfill doesn't depend on an index row.
  // The audio it names isn't created either, which still gives no error.
  write_file(registry() / "me/cloud/icloud/voice/2024/05/01/a.md",
             "---\nstatus: done\nsource_file: a.m4a\n---\n");
  EXPECT_EQ(post("/migrations/voice-memo/title-backfill", nlohmann::json::object()).body,
            R"({"message":"Voice memo title backfill started","ok":true})");
  std::vector<std::string> sent;
  // Reads batches until the latest event reports done, giving up after 50 rounds. The empty check
  // has to come first, since back() on an empty vector is undefined.
  for (int i = 0;
       i < 50 && (sent.empty() || sent.back().find(R"("done":true)") == std::string::npos); ++i)
    for (auto& e : events())
      sent.push_back(e);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(
      sent.back(),
      R"(voice-memo-title-backfill-progress {"done":true,"message":"Voice memo title backfill complete: scanned 1, updated 0, errors 0. Re-index to refresh the registry.","scanned":1,"total":1,"updated":0})");

  EXPECT_EQ(post("/migrations/voice-memo/dedup", nlohmann::json::object()).body,
            R"({"message":"Voice memo dedup started","ok":true})");
  // Without this the backfill's final done event would still be last and end the next loop at
  // once.
  sent.clear();
  for (int i = 0;
       i < 50 && (sent.empty() || sent.back().find(R"("done":true)") == std::string::npos); ++i)
    for (auto& e : events())
      sent.push_back(e);
  ASSERT_FALSE(sent.empty());
  // Only the event name is checked, since its 25 characters and the space make up the 26 compared.
  EXPECT_EQ(sent.front().substr(0, 26), "voice-memo-dedup-progress ");
}

}  // namespace
}  // namespace qm
