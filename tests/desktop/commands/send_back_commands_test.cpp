// A question card sent back through the dispatch table: the reasons, words
// and quote written into the card, a card only "not relevant" dropped, the
// receipt, and the report to the team, which never undoes the card.

#include <gtest/gtest.h>

#include "decisions/i18n.hpp"
#include "desktop/commands_fixture.hpp"
#include "desktop/fake_daemon.hpp"
#include "utils/file_text.hpp"

namespace qm {
namespace {
using test::error_text;

// Expected wording is looked up instead of typed out, so the cases survive a rewording of the
// table. The key has to exist, because the result is dereferenced without a check.
std::string shell(const std::string& key) { return std::string(*i18n::text("shell", key, {"en"})); }

class SendBackCommands : public test::CommandsTest {
 protected:
  std::filesystem::path card(const std::string& name, const std::string& text) {
    return write_file(vault_ / "Registry/me/questions" / name, text);
  }
  // The slug is fixed, so a case must first write a card whose front matter says q-plan.
  // Attachments left out are sent as an explicit null, not as a missing field.
  nlohmann::json send_back(const nlohmann::json& send, const nlohmann::json& attachments = nullptr) {
    return answer(call("send_back_question", {{"slug", "q-plan"}, {"send", send}, {"attachments", attachments}}));
  }
  /// The value of a front-matter line, as written.
  static std::string line(const std::string& note, const std::string& key) {
    // The leading line feed ties the match to the start of a line: asking for "comment" does not
    // stop at "off_comment". The first match in the whole note counts, so front matter wins over
    // body text.
    const auto at = note.find("\n" + key + ": ");
    if (at == std::string::npos) return "<none>";
    // Skips the line feed, the key, the colon and the space: for "status" the value starts 9
    // characters after the match.
    const auto from = at + key.size() + 3;
    return note.substr(from, note.find('\n', from) - from);
  }
  // The card already holds one reason that is known and one, "oops", that is not, so a case can
  // see what is merged and what is dropped. It ends in a blank line, which matters for where the
  // next section starts.
  static constexpr const char* kCard =
      "---\nslug: q-plan\nstatus: open\noff_reasons: wrong_question,oops\nquestion: \"Is this right?\"\n---\n\n"
      "# Is this right?\nBody kept.\n\n";
  // Nothing listens until a case calls start(), so the cases that never do run without a daemon.
  test::FakeDaemon daemon_;
};

TEST_F(SendBackCommands, ACardSentBackCarriesItsReasonsWordsAndQuote) {
  const auto note = card("q-plan.md", kCard);
  // A repeated reason, padded words with quotation marks in them and a quote of two lines: each
  // has to be normalised before it goes into the card.
  const auto got = send_back({{"reasons", {"broken", "misunderstood", "broken"}},
                              {"comment", "  Not what \"I\" said \n"},
                              {"quote", " line one\nline two "}});
  const std::string written = *file_text::read_all(note);
  const std::string at = line(written, "off_at");
  ASSERT_EQ(at.size(), 22u);  // the stamp in quotes
  // off_reasons joins the card's own wrong_question with the two sent now, drops "oops" and the
  // repeat, and puts them in an order that is neither the card's nor the sender's. The answer line
  // names only the reasons sent this time, in words.
  const std::pair<std::string, std::string> want[] = {
      {"off_reasons", "misunderstood,wrong_question,broken"},
      {"status", "answered"},
      {"answered_by", "user"},
      {"off_comment", "\"Not what \\\"I\\\" said\""},
      {"off_quote", "\"line one\\nline two\""},
      {"off_to_team", "<none>"},
      {"answer", "\"Something's off: " + shell("off_reason_misunderstood") + " and " + shell("off_reason_broken") +
                     ". Not what \\\"I\\\" said\""},
  };
  for (const auto& [key, value] : want) EXPECT_EQ(line(written, key), value) << key;
  const std::string stamp = at.substr(1, 20);
  // The old body stays and the section follows after a single blank line. Here the reasons are the
  // raw identifiers, not the translated words, and each line of the quote gets its own "> ".
  EXPECT_TRUE(written.ends_with("# Is this right?\nBody kept.\n\n## Sent back (" + stamp +
                                ")\n\nSomething's off: misunderstood, broken\n\n> line one\n> line two\n\nNot what \"I\" said\n"))
      << written;
  // One hint only: that of misunderstood, which comes first in the written order although broken
  // was sent first.
  EXPECT_EQ(got["receipt"], shell("off_receipt") + " " + shell("off_hint_misunderstood"));
  EXPECT_TRUE(got["team_failure"].is_null());
  EXPECT_EQ(got["outcome"], "sent_back");
}

TEST_F(SendBackCommands, OnlyNotRelevantDropsTheCardAndAttachmentsJoinTheWords) {
  const auto note = card("q-plan.md", kCard);
  // A name is left out when the words already hold it as given.
  const auto got = send_back({{"reasons", {"not_relevant"}}, {"comment", "See scan.png"}},
                             {"scan.png", "notes.pdf", "scan.png ", " "});
  const std::string written = *file_text::read_all(note);
  // The card still carries wrong_question from before, so the drop is decided by the reasons sent
  // now, not by the merged list.
  EXPECT_EQ(line(written, "status"), "dismissed");
  EXPECT_EQ(line(written, "dismissed_by"), "user");
  // "scan.png" is in the words and is left out. "scan.png " with its space is not in them, so it
  // is listed, trimmed. The blank name gives no line.
  EXPECT_EQ(line(written, "dismiss_reason"), "\"See scan.png\\n\\nAttached:\\n- notes.pdf\\n- scan.png\"");
  EXPECT_EQ(line(written, "answer"), "<none>");
  EXPECT_NE(written.find("\n## Dismissed ("), std::string::npos);
  EXPECT_EQ(got["receipt"], shell("off_receipt") + " " + shell("off_hint_not_relevant"));
  EXPECT_EQ(got["outcome"], "dropped");
}

TEST_F(SendBackCommands, TheTeamHearsOfItAndAReportThatDoesNotGoLeavesTheCardSentBack) {
  const auto note = card("q-plan.md", kCard);
  // No daemon: the card is still sent back, and the answer says why the
  // team did not hear of it.
  auto got = send_back({{"reasons", {"broken"}}, {"to_team", true}});
  EXPECT_EQ(got["team_failure"], i18n::fill_placeholders(shell("off_team_failed"), {{"app", "Quillmere"}, {"error", "no daemon port file"}}));
  EXPECT_EQ(got["receipt"], shell("off_receipt") + " " +
                                i18n::fill_placeholders(shell("off_receipt_team"), {{"app", "Quillmere"}}));
  // Records that the team was to be told, not that the report arrived: this one failed.
  EXPECT_EQ(line(*file_text::read_all(note), "off_to_team"), "true");

  // One reply for each of the two reports below, used in order. The second refuses without an
  // error text.
  daemon_.answer_post("/bug-report/submit", {R"({"ok":true})", R"({"ok":false})"});
  daemon_.start(vault_);
  // The same card goes back a second time, so having been sent back once does not close it to
  // another.
  got = send_back({{"reasons", {"writing_ai"}}, {"comment", "stiff"}, {"quote", "We are thrilled"}, {"to_team", true}});
  EXPECT_TRUE(got["team_failure"].is_null());
  // The attempt made before start() never reached the daemon, so index 0 is this report.
  const std::string description = nlohmann::json::parse(daemon_.received().at(0).body)["description"];
  EXPECT_TRUE(description.starts_with("Something's off? on a card. Reasons: writing_ai.\nTheir words: stiff\n"
                                      "The passage they selected: \"We are thrilled\"\n\nThe card:\n```\n---\nslug: q-plan\n"))
      << description;
  // The card as it was read, its trailing line feeds dropped.
  EXPECT_TRUE(description.ends_with("\n\nSomething's off: broken\n```")) << description;
  got = send_back({{"reasons", {"broken"}}, {"to_team", true}});
  EXPECT_EQ(got["team_failure"], i18n::fill_placeholders(shell("off_team_failed"), {{"app", "Quillmere"}, {"error", "the server did not say why"}}));
}

TEST_F(SendBackCommands, RefusalsWriteNothing) {
  const auto note = card("q-plan.md", kCard);
  const auto bare = card("q-bare.md", "slug: q-bare\n");
  const auto refused = [&](const nlohmann::json& payload) { return error_text(call("send_back_question", payload)); };
  EXPECT_EQ(refused({{"slug", "q-plan"}, {"send", {{"reasons", nlohmann::json::array()}}}}),
            "nothing picked, or the card has no frontmatter");
  EXPECT_EQ(refused({{"slug", "q-none"}, {"send", {{"reasons", {"broken"}}}}}), "no open card with slug q-none");
  EXPECT_EQ(refused({{"slug", "q-plan"}, {"send", {{"comment", "x"}}}}),
            "invalid args `send` for command `send_back_question`: missing field `reasons`");
  // An unknown reason in the request refuses the whole call, whereas an unknown one already in the
  // card is merely dropped.
  EXPECT_TRUE(refused({{"slug", "q-plan"}, {"send", {{"reasons", {"meh"}}}}})
                  .starts_with("invalid args `send` for command `send_back_question`: unknown variant `meh`, expected one of `writing_ai`"));
  EXPECT_TRUE(refused({{"slug", "q-plan"}}).starts_with("invalid args `send`"));
  // Byte for byte the same, "oops" included: a refused call does not even tidy the card.
  EXPECT_EQ(*file_text::read_all(note), kCard);
  EXPECT_EQ(*file_text::read_all(bare), "slug: q-bare\n");
}

}  // namespace
}  // namespace qm
