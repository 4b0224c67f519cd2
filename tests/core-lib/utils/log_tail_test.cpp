// Log tails: the last lines of a log with its line count, read from bytes
// as they lie on disk, and the notices that stand for a log that is missing
// or cannot be read.

#include <gtest/gtest.h>

#include "support/test_env.hpp"
#include "utils/log_tail.hpp"

namespace qm::test {
namespace {

using log_tail::LogTail;
using LogTailTest = TempEnvTest;

// The line limit cuts only the tail, never the count: "a\nb\nc" with 2 lines asked for gives
// "b\nc" and a total of 3. A newline at the end closes the last line instead of opening another,
// so "a\nb\nc\n" also counts 3.
TEST_F(LogTailTest, TailsAndLineCounts) {
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t lines;
    const char* tail;
    std::size_t total;
  } table[] = {
      {"three lines, all asked for", "a\nb\nc\n", 200, "a\nb\nc", 3},
      {"the last two", "a\nb\nc", 2, "b\nc", 3},
      {"carriage returns dropped", "one\r\ntwo\r\n", 200, "one\ntwo", 2},
      {"byte-order mark dropped", "\xEF\xBB\xBFstart\n", 200, "start", 1},
      {"invalid UTF-8 replaced", "bad \xFF byte\n", 200, "bad \xEF\xBF\xBD byte", 1},
      {"empty", "", 200, "", 0},
      {"an empty line kept", "a\n\nb\n", 200, "a\n\nb", 3},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    const auto path = write_file("logs/x.log", c.bytes);
    const auto tail = log_tail::read_log_tail(path, c.lines);
    EXPECT_EQ(tail.state, LogTail::State::Read);
    EXPECT_EQ(tail.text, c.tail);
    // The count must be present for any log that was read: an empty log gives 0, not nullopt.
    EXPECT_EQ(log_tail::total_lines(tail), c.total);
    // A log that was read is rendered as its bare tail; the path matters only for the notices.
    EXPECT_EQ(log_tail::render_log_tail(tail, path), c.tail);
  }
}

TEST_F(LogTailTest, MissingAndUnreadableLogsAreNoticesNotEmptyLogs) {
  const auto missing = root() / "logs/none.log";
  const auto tail = log_tail::read_log_tail(missing, 10);
  EXPECT_EQ(tail.state, LogTail::State::Missing);
  // No count at all, so a missing log cannot pass for one with 0 lines.
  EXPECT_EQ(log_tail::total_lines(tail), std::nullopt);
  EXPECT_EQ(log_tail::render_log_tail(tail, missing),
            "(NO LOG FILE at " + missing.string() +
                " — nothing has ever written one. This is not an empty log: on a platform whose writer was never "
                "ported, a missing file is the normal case, so read this as \"could not look\" rather than \"the "
                "program was quiet\".)");

  // A folder under the log's name exists but cannot be read as a file, which gives the unreadable
  // state without touching permissions.
  std::filesystem::create_directories(root() / "logs/folder.log");
  const auto folder = log_tail::read_log_tail(root() / "logs/folder.log", 10);
  EXPECT_EQ(folder.state, LogTail::State::Unreadable);
  EXPECT_EQ(log_tail::render_log_tail(folder, root() / "logs/folder.log"),
            "(COULD NOT READ the log at " + (root() / "logs/folder.log").string() + " — " + folder.text +
                ". Its contents are unknown; this is not an empty log.)");
  // The notice above is compared against this same text, so it would match even with no reason in
  // it; this check demands one.
  EXPECT_FALSE(folder.text.empty());

  EXPECT_EQ(log_tail::daemon_log_path().filename(), "daemon.log");
  EXPECT_EQ(log_tail::app_log_path().parent_path(), log_tail::daemon_log_path().parent_path());
}

}  // namespace
}  // namespace qm::test
