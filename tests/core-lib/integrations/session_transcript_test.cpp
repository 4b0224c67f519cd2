// Reading what an agent lately said from its own transcript.

#include "integrations/session_transcript.hpp"

#include <gtest/gtest.h>

#include "codec/codec.hpp"
#include "support/test_env.hpp"

namespace qm::session_transcript {
namespace {

using nlohmann::json;

TEST(TranscriptMessages, ClaudeCodeLines) {
  const std::string lines =
      R"({"type":"user","message":{"content":[{"type":"text","text":"the prompt"}]}})" "\n"
      R"({"type":"assistant","timestamp":"2026-01-01T02:00:00.5+02:00","message":{"content":[{"type":"text","text":"Reading  the\n\nnotes"},{"type":"tool_use","name":"Bash","input":{"command":"ls -la"}}]}})" "\n"
      R"({"type":"assistant","isSidechain":true,"message":{"content":[{"type":"text","text":"hidden"}]}})" "\n";
  // The broken first line is what a read from the middle of a file would give, and it is skipped.
  // Of the rest, the user line and the sidechain line yield nothing, while the one assistant line
  // yields two messages, one for each content item.
  const auto messages = parse_recent_messages(AgentHarnessKind::Claude, "partial line}\n" + lines, 5, 300);
  ASSERT_EQ(messages.size(), 2u);
  // 02:00:00.5 at +02:00 is midnight UTC, and the half second is dropped. The double space and the
  // blank line in the text each become one space.
  EXPECT_EQ(messages[0], (Message{1767225600, "said", "Reading the notes"}));
  EXPECT_EQ(messages[1], (Message{1767225600, "tool", "Bash: ls -la"}));
  EXPECT_TRUE(parse_recent_messages(AgentHarnessKind::Claude, "", 5, 300).empty());
}

TEST(TranscriptMessages, CodexLinesAndTheLimit) {
  const std::string lines =
      R"({"type":"response_item","payload":{"type":"function_call","name":"exec","arguments":"{\"cmd\":\"make\"}"}})" "\n"
      R"({"type":"response_item","payload":{"type":"local_shell_call","action":{"command":["git","status","-s"]}}})" "\n"
      R"({"type":"response_item","payload":{"type":"custom_tool_call","name":"apply","input":"first\nsecond"}})" "\n"
      R"({"type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"output_text","text":"no"}]}})" "\n"
      R"({"type":"response_item","payload":{"type":"message","role":"assistant","content":[{"type":"output_text","text":"a"},{"type":"output_text","text":"b"}]}})" "\n";
  // The limit counts messages, not lines. The five lines hold five messages, because the user line
  // gives none and the last line gives two, so a limit of 4 drops the oldest, the exec call.
  const auto messages = parse_recent_messages(AgentHarnessKind::Codex, lines, 4, 300);
  ASSERT_EQ(messages.size(), 4u);
  // A local shell call has no name of its own, so it is shown as "shell" with its argument list
  // joined by spaces.
  EXPECT_EQ(messages[0].text, "shell: git status -s");
  // Only the first line of a tool's input is kept.
  EXPECT_EQ(messages[1].text, "apply: first");
  EXPECT_EQ(messages[2].text, "a");
  EXPECT_EQ(messages[3].text, "b");
  // The arguments arrive as a string that itself holds JSON, so they are parsed a second time to
  // reach "make".
  EXPECT_EQ(parse_recent_messages(AgentHarnessKind::Codex, lines, 5, 300)[0].text, "exec: make");
}

TEST(TranscriptMessages, SummariesAndShortening) {
  // The JSON library keeps object keys sorted, so alpha comes before zeta although it is written
  // second.
  EXPECT_EQ(tool_summary("Edit", json{{"zeta", "z"}, {"alpha", "a"}}), "Edit: a");
  EXPECT_EQ(tool_summary("Edit", json{{"zeta", "z"}, {"file_path", "/f"}}), "Edit: /f");
  // An empty or null input leaves the bare name, without a colon.
  EXPECT_EQ(tool_summary("Read", json::object()), "Read");
  EXPECT_EQ(tool_summary("Read", nullptr), "Read");
  EXPECT_EQ(shorten(std::string(300, 'x'), 300), std::string(300, 'x'));
  // The limit includes the ellipsis: 301 characters become 299 plus one. It counts characters and
  // not bytes, as the ellipsis alone takes three bytes in UTF-8.
  EXPECT_EQ(shorten(std::string(301, 'x'), 300), std::string(299, 'x') + "…");
  EXPECT_EQ(shorten("  a  b\n\nc ", 300), "a b c");
}

// Points TMPDIR at a folder below the test's root, so that files kept in the temporary folder stay
// apart from those of other runs. The override is undone before the base class tears down, the
// reverse of the order in SetUp.
class TranscriptLookup : public test::TempEnvTest {
 protected:
  void SetUp() override {
    TempEnvTest::SetUp();
    tmpdir_.emplace("TMPDIR", (root() / "tmp").string());
    std::filesystem::create_directories(root() / "tmp");
  }
  void TearDown() override {
    tmpdir_.reset();
    TempEnvTest::TearDown();
  }
  std::optional<test::ScopedEnv> tmpdir_;
};

TEST_F(TranscriptLookup, FindsTheClaudeTranscriptByIdAndRemembersIt) {
  const std::string session = "qm-dreamer-weekly-v0f3a9c21-1767225600";
  EXPECT_FALSE(find_session_transcripts(session).first);
  write_record(session, {"claude", "abc", std::nullopt, std::nullopt});
  // A record alone is not enough; the transcript it names has to exist as well.
  EXPECT_FALSE(find_session_transcripts(session).first);
  const auto file = write_file("home/.claude/projects/-vault/abc.jsonl",
                               R"({"type":"assistant","message":{"content":[{"type":"text","text":"hi"}]}})" "\n");
  auto [found, messages] = find_session_transcripts(session);
  EXPECT_TRUE(found);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "hi");
  // The look-up wrote the path it found back into the record. The field without a value is left
  // out, not written as null.
  EXPECT_EQ(test::read_file(record_path(session)),
            R"({"engine":"claude","id":"abc","path":")" + file.string() + R"("})");
  // The transcript for abc exists by now, so only the capital letter in the engine's name makes
  // this look-up fail.
  write_record("qm-x-1", {"Claude", "abc", std::nullopt, std::nullopt});
  EXPECT_FALSE(find_session_transcripts("qm-x-1").first);
}


// A pointer reads by the record rules: wrong types and trailing text make
// it no pointer at all, never one with a field quietly dropped.
TEST_F(TranscriptLookup, PointerFilesReadAsRecordsOrNotAtAll) {
  // Each input stands beside the record written out again, or nullopt where it must be refused.
  // The array form gives the fields by position, with null for one that is absent. An unknown key
  // is ignored, but a missing engine or a number with a fraction refuses the whole record.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {R"({"engine":"codex","since":1767225600})", R"({"engine":"codex","since":1767225600})"},
      {R"(["claude","abc",null,"/t.jsonl"])", R"({"engine":"claude","id":"abc","path":"/t.jsonl"})"},
      {R"({"engine":"claude","id":null,"other":1})", R"({"engine":"claude"})"},
      {R"({"id":"abc"})", std::nullopt},
      {R"({"engine":"codex","since":"1767225600"})", std::nullopt},
      {R"({"engine":"codex","since":1.5})", std::nullopt},
      {R"({"engine":"claude","id":5})", std::nullopt},
      {R"({"engine":"claude"} x)", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    const auto file = write_file("tmp/p.transcript", text);
    const auto record = read_record_file(file);
    // Stops here on a mismatch, since the comparison below reads the expected text only when a
    // record came back.
    ASSERT_EQ(record.has_value(), expected.has_value());
    if (record) {
      EXPECT_EQ(codec::to_json(*record), *expected);
    }
  }
  EXPECT_FALSE(read_record_file(root() / "tmp/missing.transcript"));
}

}  // namespace
}  // namespace qm::session_transcript
