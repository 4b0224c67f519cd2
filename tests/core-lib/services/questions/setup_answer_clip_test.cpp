// A spoken answer: the recording linked to its card, the card answered by
// the words or unlinked when there were none, and the catch-up at start.

#include "services/questions/setup_answer_clip.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/test_env.hpp"

namespace qm {
namespace {
namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Follows a spoken answer through the files that carry it. Linking writes the recording's path,
// relative to the registry, into the card's front matter. answer_with_recording later finds the
// cards by that link and either answers them with the words or takes the link away. The catch-up
// does the same for linked cards, using the transcription stored in each recording's own file. All
// state lies in these files, so a card has to be linked before either step can reach it.
class SetupAnswerClipTest : public test::TempEnvTest {
 protected:
  fs::path registry() const { return root() / "vault/Registry"; }
  fs::path card(const std::string& name, const std::string& status = "open") {
    return write_file("vault/Registry/me/questions/" + name + ".md",
                      "---\nslug: " + name + "\nquestion: Who is this?\nstatus: " + status + "\n---\nBody\n");
  }
  // The status passed in goes to audio_status, while the memo's own status is done in each case.
  // Without words the transcription key is left out altogether rather than written empty.
  fs::path memo(const std::string& name, const std::string& status, const std::string& words = {}) {
    return write_file("vault/Registry/me/voice/" + name + ".md",
                      "---\nidentity: me\ncaptured_at: 2024-01-15T09:30:00Z\nstatus: done\naudio_status: " + status +
                          "\nmedia_type: audio\n" +
                          (words.empty() ? "" : "transcription: " + words + "\n") + "---\n");
  }
  std::string read(const fs::path& path) { return test::read_file(path); }
};

TEST_F(SetupAnswerClipTest, LinkingChecksTheCardAndTheRecording) {
  const auto open = card("q1");
  const auto answered = card("q2", "answered");
  const auto recording = memo("m1", "pending");
  // A card can be named from the folder above the registry, as here, or by its full path, as in
  // the next call.
  ASSERT_TRUE(setup_answer_clip::link_recording_to_question_card(registry(), "Registry/me/questions/q1.md", recording));
  EXPECT_THAT(read(open), HasSubstr("\nanswer_clip: \"me/voice/m1.md\"\nanswer_pending: spoken\n"));
  ASSERT_TRUE(setup_answer_clip::link_recording_to_question_card(registry(), answered, recording));
  EXPECT_THAT(read(answered), HasSubstr("answer_clip: \"me/voice/m1.md\""));
  // A card that already has an answer still gets the link, but is not marked as waiting for one.
  EXPECT_THAT(read(answered), Not(HasSubstr("answer_pending")));

  // These three files exist, so they are refused for their folder, their extension or their place
  // outside the registry, and not because they are missing.
  write_file("vault/Registry/me/question/q3.md", "---\nstatus: open\n---\n");
  write_file("vault/Registry/me/questions/q4.txt", "---\nstatus: open\n---\n");
  write_file("elsewhere/Registry/me/questions/q5.md", "---\nstatus: open\n---\n");
  for (const fs::path& bad : {fs::path("Registry/me/question/q3.md"), fs::path("Registry/me/questions/q4.txt"),
                             root() / "elsewhere/Registry/me/questions/q5.md",
                             fs::path("Registry/me/questions/../../../elsewhere/Registry/me/questions/q5.md"),
                             fs::path("Registry/me/questions/missing.md")}) {
    auto refused = setup_answer_clip::link_recording_to_question_card(registry(), bad, recording);
    ASSERT_FALSE(refused) << bad;
    // The message repeats the path as the caller gave it, not a resolved form.
    EXPECT_EQ(refused.error().display(), "not a question card: " + bad.string());
  }
  EXPECT_EQ(read(root() / "elsewhere/Registry/me/questions/q5.md"), "---\nstatus: open\n---\n");

  const auto outside = write_file("outside.md", "x");
  // The link is stored relative to the registry, so a recording outside it cannot be linked, even
  // to a good card.
  auto refused = setup_answer_clip::link_recording_to_question_card(registry(), open, outside);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "the recording " + outside.string() + " is not in " + registry().string());
  // The place and name are right here, so the refusal comes from the missing front matter and has
  // its own message.
  const auto bare = write_file("vault/Registry/me/questions/q6.md", "no front matter\n");
  refused = setup_answer_clip::link_recording_to_question_card(registry(), bare, recording);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "the card has no frontmatter");
}

TEST_F(SetupAnswerClipTest, WordsAnswerEveryLinkedCardAndNoWordsUnlink) {
  const auto first = card("q1");
  const auto second = card("q2");
  const auto other = card("q3");
  const auto recording = memo("m1", "done");
  const auto silent = memo("m2", "done");
  ASSERT_TRUE(setup_answer_clip::link_recording_to_question_card(registry(), first, recording));
  ASSERT_TRUE(setup_answer_clip::link_recording_to_question_card(registry(), second, recording));
  ASSERT_TRUE(setup_answer_clip::link_recording_to_question_card(registry(), other, silent));
  EXPECT_EQ(setup_answer_clip::cards_with_clips(registry()).size(), 3u);

  // One recording answers each card linked to it, and the spaces around the words are dropped.
  setup_answer_clip::answer_with_recording(registry(), recording, "  My sister Anna  ");
  for (const auto& path : {first, second}) {
    const auto text = read(path);
    EXPECT_THAT(text, HasSubstr("\nstatus: answered\n"));
    EXPECT_THAT(text, HasSubstr("\nanswered_by: user\n"));
    EXPECT_THAT(text, HasSubstr("\nanswered_via: recording\n"));
    // Removing the link takes the card out of cards_with_clips, so a later catch-up does not
    // answer it again.
    EXPECT_THAT(text, Not(HasSubstr("answer_clip")));
    EXPECT_TRUE(text.ends_with("## Answer\n\nMy sister Anna\n")) << text;
  }
  // Spaces, a line break and a tab count as no words: link and waiting mark go, and the question
  // stays open for another answer.
  setup_answer_clip::answer_with_recording(registry(), silent, " \n\t");
  // Rewriting the card leaves an empty line between the front matter and the body, which card()
  // did not write.
  EXPECT_EQ(read(other), "---\nslug: q3\nquestion: Who is this?\nstatus: open\n---\n\nBody\n");
  EXPECT_TRUE(setup_answer_clip::cards_with_clips(registry()).empty());
}

TEST_F(SetupAnswerClipTest, TheCatchUpAnswersWhatWasTranscribedAndWaitsForTheRest) {
  const auto done = card("q1");
  const auto waiting = card("q2");
  const auto gone = card("q3");
  ASSERT_TRUE(setup_answer_clip::link_recording_to_question_card(registry(), done, memo("m1", "done", "Paris")));
  ASSERT_TRUE(setup_answer_clip::link_recording_to_question_card(registry(), waiting, memo("m2", "pending")));
  const auto doomed = memo("m3", "done", "Gone");
  ASSERT_TRUE(setup_answer_clip::link_recording_to_question_card(registry(), gone, doomed));
  // Deleted only after linking, so the card points to a recording that no longer exists. The
  // catch-up must get past it and leave its link in place.
  fs::remove(doomed);

  setup_answer_clip::handle_transcribed_clip(registry());
  EXPECT_TRUE(read(done).ends_with("## Answer\n\nParis\n"));
  EXPECT_THAT(read(waiting), HasSubstr("answer_pending: spoken"));
  EXPECT_THAT(read(gone), HasSubstr("answer_clip: \"me/voice/m3.md\""));
  // Whole folder names are compared: Registry2 begins with the same letters but is a different
  // folder, so there is no relative path.
  EXPECT_EQ(setup_answer_clip::registry_relative_path("/a/Registry", "/a/Registry2/x.md"), std::nullopt);
  EXPECT_EQ(setup_answer_clip::registry_relative_path("/a/Registry", "/a/Registry/me/x.md"), "me/x.md");
}

}  // namespace
}  // namespace qm
