// The answer to a question card through the dispatch table: written into the
// card's front matter in place, the body kept, the open cards counted; and a
// card dismissed with the person's reason.

#include <gtest/gtest.h>

#include "desktop/commands_fixture.hpp"
#include "utils/file_text.hpp"

namespace qm {
namespace {
using test::error_text;

// The tests write cards into a temporary vault, answer or dismiss them by slug through call(), and
// compare the files with the exact text expected. A successful command returns the number of cards
// still open, as text, so a second open card is often written to make that count tell something.
// Time stamps are cut out of the written file and put into the expected text, because their value
// changes with each run.
class QuestionAnswerCommands : public test::CommandsTest {
 protected:
  std::filesystem::path card(const std::string& name, const std::string& text) {
    return write_file(vault_ / "Registry/me/questions" / name, text);
  }
};

TEST_F(QuestionAnswerCommands, TheAnswerIsWrittenIntoTheCardInPlace) {
  // The front matter has CRLF line ends and the body mixes both kinds. Afterwards the front matter
  // has plain LF, while the body keeps its bytes, CRLF included.
  const auto note = card("q-plan.md", "---\r\nslug: q-plan\r\nstatus: open\r\nquestion: \"Is this right?\"\r\n---\n\n# Is this right?\r\nBody kept.\n");
  card("q-other.md", "---\nslug: q-other\nstatus: open\n---\n");
  // This repeats the slug in a .txt file; the answer must still land in q-plan.md.
  card("notes.txt", "---\nslug: q-plan\n---\n");
  // The words are trimmed at the ends and keep their inner line break. Of the attachments only
  // "Media/a.jpg" is listed: the blank one is dropped, and so is "ahead", which the words already
  // contain. The "1" is q-other.
  EXPECT_EQ(*call("answer_question", {{"slug", "q-plan"}, {"text", "  Yes, \"go\"\nahead\t "},
                                      {"attachments", {"Media/a.jpg", " ", "ahead"}}}),
            "1");
  const auto written = *file_text::read_all(note);
  // The key with its colon and space is 13 characters long, and the stamp after it is 20, ending
  // in Z.
  const std::string at = written.substr(written.find("answered_at: ") + 13, 20);
  EXPECT_EQ(written, "---\nslug: q-plan\nstatus: answered\nquestion: \"Is this right?\"\n"
                     "answer: \"Yes, \\\"go\\\"\\nahead\\n\\nAttached:\\n- Media/a.jpg\"\nanswered_by: user\n"
                     "answered_at: " + at + "\n---\n\n# Is this right?\r\nBody kept.\n");
  EXPECT_EQ(at.size(), 20u);
  EXPECT_EQ(at.back(), 'Z');
  // Answered again: the lines are replaced, not repeated.
  EXPECT_EQ(*call("answer_question", {{"slug", "q-plan"}, {"text", "No."}}), "1");
  // The second answer went through although the card was already marked answered, and the count
  // stayed at 1 because q-other is still open.
  const auto again = *file_text::read_all(note);
  EXPECT_NE(again.find("answer: \"No.\"\n"), std::string::npos);
  EXPECT_EQ(again.find("answer: \"Yes"), std::string::npos);
}

TEST_F(QuestionAnswerCommands, RefusalsChangeNothing) {
  const std::string text = "---\nslug: q-plan\nstatus: open\n---\n";
  const auto note = card("q-plan.md", text);
  EXPECT_EQ(error_text(call("answer_question", {{"slug", "q-plan"}, {"text", " \n "}})), "nothing was typed");
  EXPECT_EQ(error_text(call("answer_question", {{"slug", "q-none"}, {"text", "x"}})), "no open card with slug q-none");
  // Compared byte for byte, so neither refusal may touch the file, not even its line ends.
  EXPECT_EQ(*file_text::read_all(note), text);
  std::filesystem::remove_all(vault_ / "Registry");
  // The message must begin with the folder's path; what follows it is left open.
  EXPECT_EQ(error_text(call("answer_question", {{"slug", "q-plan"}, {"text", "x"}})).find((vault_ / "Registry/me/questions").string() + ": "), 0u);
}

TEST_F(QuestionAnswerCommands, ADismissedCardKeepsTheReasonGiven) {
  const std::string text = "---\nslug: q-plan\nstatus: open\n---\n\nBody.\n\n";
  const auto note = card("q-plan.md", text);
  card("q-other.md", "---\nslug: q-other\nstatus: open\n---\n");
  // The trimmed reason is written twice: quoted with an escaped line break in the front matter,
  // and as plain lines in a section at the end of the body.
  EXPECT_EQ(*call("dismiss_question", {{"slug", "q-plan"}, {"reason", " Old news\nalready paid "}}), "1");
  const auto written = *file_text::read_all(note);
  // The key with its colon and space is 14 characters long. The same stamp must appear again in
  // the section's heading.
  const std::string at = written.substr(written.find("dismissed_at: ") + 14, 20);
  // The blank line after the front matter goes, as with every key written.
  EXPECT_EQ(written, "---\nslug: q-plan\nstatus: dismissed\ndismissed_by: user\ndismissed_at: " + at +
                         "\ndismiss_reason: \"Old news\\nalready paid\"\n---\nBody.\n\n## Dismissed (" + at +
                         ")\n\nOld news\nalready paid\n");
  // A blank reason is no reason: no reason line, no section.
  const auto other = card("q-other.md", "---\nslug: q-other\nstatus: open\n---\n");
  // Both cards are dismissed by now, so none is left open.
  EXPECT_EQ(*call("dismiss_question", {{"slug", "q-other"}, {"reason", "  "}}), "0");
  const auto bare = *file_text::read_all(other);
  EXPECT_EQ(bare.find("dismiss_reason"), std::string::npos);
  EXPECT_EQ(bare.find("## Dismissed"), std::string::npos);
  EXPECT_EQ(error_text(call("dismiss_question", {{"slug", "q-none"}})), "no open card with slug q-none");
}

}  // namespace
}  // namespace qm
