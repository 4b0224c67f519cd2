// Speaking and attaching against a stand-in daemon: what a clip is filed
// as, how its words are read back, the voice model's phases, and files
// attached to a card.

#include <gtest/gtest.h>

#include "app/app_folders.hpp"
#include "daemon_link/daemon_link.hpp"
#include "decisions/i18n.hpp"
#include "desktop/commands_fixture.hpp"
#include "desktop/fake_daemon.hpp"
#include "daemon_link/progress_follower.hpp"
#include "vault_reads/vault_reads.hpp"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::error_text;

class ClipCommands : public test::CommandsTest {
 protected:
  // Builds the page's payload for a clip. The default bytes end in 255, the largest value a byte
  // can hold, so a sign or text conversion on the way to the daemon would show up in the body.
  nlohmann::json clip(std::string_view mime, bool answers = false,
                      std::vector<int> bytes = {1, 2, 255}) {
    return {{"bytes", bytes}, {"mime", mime}, {"answersSetup", answers}};
  }
  test::FakeDaemon daemon_;
};

TEST_F(ClipCommands, AClipIsFiledByItsTypeAndMayAnswerTheSetupCard) {
  // This one reply serves both clips accepted below. The daemon is running before the refusals are
  // tried, so the check that it received nothing means the command held them back.
  daemon_.answer_post("/transcriptions/record", {R"({"ok":true,"file_path":"/v/Media/a.md"})"});
  daemon_.start(vault_);
  // The type here is also one that cannot be filed, yet the answer is about the missing bytes:
  // emptiness is judged before the type.
  EXPECT_EQ(error_text(call("submit_clip", clip("audio/aac", false, {}))), "nothing was recorded");
  EXPECT_EQ(
      error_text(call("submit_clip", clip("audio/aac"))),
      "This machine's recorder produced audio/aac, which I don't know how to file. The clip is kept — nothing "
      "has been thrown away.");
  // A blank type is described as unnamed instead of being quoted. The first 50 characters are
  // exactly the expected phrase; the rest of the sentence is left open.
  EXPECT_EQ(error_text(call("submit_clip", clip(" "))).substr(0, 50),
            "This machine's recorder produced an unnamed format");
  EXPECT_TRUE(daemon_.received().empty());

  // What follows the semicolon plays no part in choosing the extension, and the chosen extension
  // is added to the daemon's own reply under ext.
  EXPECT_EQ(answer(call("submit_clip", clip("audio/webm;codecs=opus"))),
            nlohmann::json::parse(R"({"ok":true,"file_path":"/v/Media/a.md","ext":"webm"})"));
  // The type is matched without regard to case, and audio/mpeg is filed as mp3, not under its own
  // subtype.
  EXPECT_EQ(answer(call("submit_clip", clip("AUDIO/MPEG", true)))["ext"], "mp3");
  auto seen = daemon_.received();
  ASSERT_EQ(seen.size(), 2u);
  // The clip travels as raw bytes and not as a JSON list, so 1, 2 and 255 arrive as a body of
  // three bytes.
  EXPECT_EQ(seen[0].body, std::string("\x01\x02\xff", 3));
  EXPECT_EQ(seen[0].query, "ext=webm");
  // Only the clip marked as answering setup names the question card. The path is encoded with the
  // same helper because the test vault's location changes.
  EXPECT_EQ(seen[1].query,
            "ext=mp3&" + daemon_link::form_query(
                             {{"answers", vault_reads::setup_question_path(vault_).string()}}));
  // Pins the encoding the queries rely on: a space becomes a plus, a slash %2F, the tilde stays,
  // and é goes as its two UTF-8 bytes, C3 and A9.
  EXPECT_EQ(daemon_link::form_query({{"a b", "x/y~é"}}), "a+b=x%2Fy~%C3%A9");
}

// No daemon is started here. Status and words come from the note on disk, while percent and stage
// come from the progress held in this process.
TEST_F(ClipCommands, TheWordsComeBackFromTheNoteAndProgressFromTheFollower) {
  const auto note =
      write_file("Media/a.md", "---\naudio_status: processing\n---\n\n## Transcription\n\n");
  progress_follower::LiveProgressEntry entry;
  // The entry is tied to the note by its path, so this has to be the same path that the command is
  // given below.
  entry.file_path = note.string();
  entry.progress_percent = 42.0;
  entry.detail = "loading_model";
  progress_follower::live_progress().put(entry);
  // The heading is present with nothing beneath it, which reads as a null transcript and not as an
  // empty string. The entry's detail comes back as stage.
  EXPECT_EQ(answer(call("clip_transcript", {{"filePath", note.string()}})),
            nlohmann::json::parse(
                R"({"audio_status":"processing","transcript":null,"progress_percent":42.0,)"
                R"("stage":"loading_model"})"));
  const auto marker = app_folders::cache_dir() / "voice-proven";
  EXPECT_FALSE(fs::exists(marker));
  // The progress entry is still in place from above, so the nulls expected next show that a
  // finished note no longer reports progress. The spaces around the words are trimmed.
  write_file("Media/a.md", "---\naudio_status: done\n---\n\n## Transcription\n\n I keep bees. \n");
  EXPECT_EQ(answer(call("clip_transcript", {{"filePath", note.string()}})),
            nlohmann::json::parse(
                R"({"audio_status":"done","transcript":"I keep bees.","progress_percent":null,)"
                R"("stage":null})"));
  // Reading finished words is what leaves this marker: it was absent after the read of the
  // unfinished note.
  EXPECT_TRUE(fs::exists(marker));
  // A note without front matter still gets an answer, with an empty status. A note that does not
  // exist is an error instead.
  write_file("Media/b.md", "no status here\n");
  EXPECT_EQ(answer(call("clip_transcript",
                        {{"filePath", (root() / "Media/b.md").string()}}))["audio_status"],
            "");
  EXPECT_FALSE(call("clip_transcript", {{"filePath", (root() / "Media/none.md").string()}}));
}

TEST_F(ClipCommands, TheVoiceModelsPhases) {
  // Asked before the daemon starts, the status is a calm answer with nulls and no error, so a page
  // can poll it at any time.
  EXPECT_EQ(
      answer(call("voice_model_status", nlohmann::json::object())),
      nlohmann::json::parse(
          R"({"ready":false,"working":false,"bytes_present":null,"bytes_expected":null,"line":null})"));
  // The replies are used in order, one for each status call below, so adding or moving a call
  // shifts every phase after it.
  daemon_.answer_get(
      "/models/whisper/status",
      {R"({"ready":true,"bytes_present":5})", R"({"ready":false,"bytes_present":0})",
       R"({"ready":false,"bytes_present":412000000,"bytes_expected":1600000000})",
       R"({"ready":false,"bytes_present":412000000,"bytes_expected":null})", R"({"ready":"no"})"});
  daemon_.start(vault_);
  EXPECT_EQ(answer(call("voice_model_status", nlohmann::json::object()))["ready"], true);
  // Zero bytes present means no download has begun. This reply holds no expected size, so the 1.6
  // GB in the sentence does not come from the daemon.
  EXPECT_EQ(
      answer(call("voice_model_status", nlohmann::json::object()))["line"],
      "Speech needs a voice model, about 1.6 GB, which has not been downloaded yet. Reach for the microphone "
      "and I'll fetch it.");
  // Bytes present while not ready counts as working. Sizes are in decimal gigabytes: 412000000 is
  // shown as 0.4 and 1600000000 as 1.6, where binary units would give 1.5.
  auto fetching = answer(call("voice_model_status", nlohmann::json::object()));
  EXPECT_EQ(fetching["working"], true);
  EXPECT_EQ(fetching["line"], "Downloading the voice model — 0.4 GB of 1.6 GB.");
  EXPECT_EQ(answer(call("voice_model_status", nlohmann::json::object()))["line"],
            "Downloading the voice model — 0.4 GB so far.");
  // A reply whose ready is text instead of a boolean gives no byte count, as when there is no
  // daemon.
  EXPECT_EQ(answer(call("voice_model_status", nlohmann::json::object()))["bytes_present"], nullptr);
}

TEST_F(ClipCommands, AttachmentsAreCheckedThenSavedByTheDaemon) {
  // Three replies for five calls: the two empty files are refused before sending and use none of
  // them.
  daemon_.answer_post(
      "/questions/attachment",
      {R"({"ok":true,"path":"Registry/me/questions/attachments/q1/a.pdf"})", R"({"ok":true,"path":{"dir":"q1"}})",
       R"({"ok":false})"});
  daemon_.start(vault_);
  // Spelled out as an array because an empty pair of braces inside a JSON literal would not become
  // one.
  const nlohmann::json none = nlohmann::json::array();
  EXPECT_EQ(error_text(call("attach_file", {{"card", "q1"}, {"name", "a.pdf"}, {"bytes", none}})),
            i18n::render_text("app", "attach_empty", {{"name", "a.pdf"}}, {"en"}));
  // The name in the answer is the one the page gave, even though the daemon stored the file as
  // a.pdf.
  EXPECT_EQ(answer(call("attach_file", {{"card", "q1"}, {"name", "a b.pdf"}, {"bytes", {37}}})),
            nlohmann::json::parse(
                R"({"path":"Registry/me/questions/attachments/q1/a.pdf","name":"a b.pdf"})"));
  // The first request received is the second call's, which shows that the empty file was never
  // sent.
  EXPECT_EQ(daemon_.received().at(0).query, "card=q1&name=a+b.pdf");
  // A dropped file's folders reach the daemon, not the answer or the
  // refusals; the daemon's path is passed on as it came.
  EXPECT_EQ(answer(call("attach_file", {{"card", "q1"}, {"name", "folder\\sub/a.png"}, {"bytes", {1}}})),
            nlohmann::json::parse(R"({"path":{"dir":"q1"},"name":"a.png"})"));
  // Both kinds of separator go out encoded, the backslash as %5C and the slash as %2F, so the name
  // stays one query value.
  EXPECT_EQ(daemon_.received().at(1).query, "card=q1&name=folder%5Csub%2Fa.png");
  EXPECT_EQ(error_text(call("attach_file", {{"card", "q1"}, {"name", "up/empty.txt"}, {"bytes", none}})),
            i18n::render_text("app", "attach_empty", {{"name", "empty.txt"}}, {"en"}));
  // The daemon refused without a reason, so the command supplies its own words.
  EXPECT_EQ(error_text(call("attach_file", {{"card", "q1"}, {"name", "a.pdf"}, {"bytes", {1}}})),
            "the file was not saved");
}

TEST_F(ClipCommands, TheMicrophoneReportAlwaysSaysSomething) {
  auto refused = answer(
      call("microphone_report", {{"webviewInputs", 1}, {"getusermediaError", "NotAllowedError"}}));
  EXPECT_EQ(refused["message"], "The microphone was refused for this window.");
  EXPECT_EQ(refused["worth_retrying"], true);
  // A report with no fields at all still yields a message, so the page has something to show in
  // every case tried here.
  EXPECT_TRUE(answer(call("microphone_report", nlohmann::json::object()))["message"].is_string());
  // An answer is JSON text, so a boolean false arrives as the word false in a string.
  EXPECT_EQ(call("mic_probe_enabled", nlohmann::json::object()), std::string("false"));
}

}  // namespace
}  // namespace qm
