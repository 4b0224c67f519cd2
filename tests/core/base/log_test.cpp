/*
 * Covers the logging setup: reading level specifications, adding a rotating file sink, applying
 * defaults or the QM_LOG override, and escaping control characters in messages. Loggers are shared
 * by name across the process, so log::init changes the levels of loggers that are handed out by
 * log::get. Files are written below a temporary root, and captures collect the lines that the
 * tests inspect.
 */
#include "base/log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "base/debug_text.hpp"
#include "support/log_capture.hpp"
#include "support/test_env.hpp"

namespace qm {
namespace {

TEST(LogLevels, ParsesSpdlogSyntaxAndRejectsGarbageWhole) {
  // A bare level sets the default and name=level pairs override it for one logger; the space after
  // the comma is ignored.
  auto spec = log::parse_level_spec("debug, registry=trace,http_server=info");
  ASSERT_TRUE(spec);
  EXPECT_EQ(spec->default_level, spdlog::level::debug);
  ASSERT_EQ(spec->per_logger.size(), 2u);
  EXPECT_EQ(spec->per_logger[0].first, "registry");
  EXPECT_EQ(spec->per_logger[0].second, spdlog::level::trace);

  // One bad part rejects the entire text: the valid "info" does not rescue
  // "info,registry=verbose".
  for (const char* bad : {"", "loud", "registry=", "=info", "info,registry=verbose"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(log::parse_level_spec(bad));
  }
}

class LogInit : public test::TempEnvTest {};

TEST_F(LogInit, AFileSinkGetsEveryLoggersLinesAndRotatesBySize) {
  const auto file = root() / "logs" / "daemon.log";
  // At most 2000 bytes per file, with two older files kept besides the current one.
  auto added = log::add_file_sink(file, 2000, 2);
  ASSERT_TRUE(added) << added.error().display();
  EXPECT_EQ(*added, log::FileSink::Added);
  log::get("log_file_test")->info("first line for the file");
  // Read straight after logging, without a flush, so the sink must write each line through at
  // once.
  const auto text = test::read_file(file);
  EXPECT_NE(text.find("Z info log_file_test: first line for the file\n"), std::string::npos)
      << text;
  // Each line takes at least 49 bytes even before its timestamp, so 200 lines exceed 9,800 bytes.
  // That overfills the three permitted files and forces the oldest to be dropped.
  for (int i = 0; i < 200; ++i)
    log::get("log_file_test")->info("line {} that fills the file", i);
  EXPECT_TRUE(std::filesystem::exists(root() / "logs" / "daemon.1.log"));
  EXPECT_TRUE(std::filesystem::exists(root() / "logs" / "daemon.2.log"));
  EXPECT_FALSE(std::filesystem::exists(root() / "logs" / "daemon.3.log"));
  EXPECT_LE(std::filesystem::file_size(file), 2000u);
}

TEST_F(LogInit, NoFileSinkWhenStandardErrorIsTheFileAlready) {
  const auto file = root() / "daemon.log";
  // Keeps the real standard error so it can be put back; the descriptor is swapped for the whole
  // process in the meantime.
  const int saved = ::dup(2);
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  ASSERT_GE(fd, 0);
  ::dup2(fd, 2);
  // Must run while descriptor 2 points at the file. A second sink on it would write each line
  // twice. Standard error is restored before the checks, so their failure messages do not end up
  // in the file.
  auto added = log::add_file_sink(file, 1 << 20, 1);
  ::dup2(saved, 2);
  ::close(saved);
  ::close(fd);
  ASSERT_TRUE(added) << added.error().display();
  EXPECT_EQ(*added, log::FileSink::StderrIsTheFile);
}

TEST_F(LogInit, DefaultsAndOverride) {
  log::init();
  EXPECT_EQ(log::level_for("registry"), spdlog::level::info);
  EXPECT_EQ(log::level_for("http_server"), spdlog::level::warn);
  EXPECT_EQ(log::level_for("tls"), spdlog::level::warn);

  {
    test::ScopedEnv env("QM_LOG", "error,registry=debug");
    log::init();
    EXPECT_EQ(log::level_for("registry"), spdlog::level::debug);
    // No entry names this logger, so it takes the specification's default, error.
    EXPECT_EQ(log::level_for("workers"), spdlog::level::err);
    EXPECT_EQ(log::get("workers")->level(), spdlog::level::err);
  }
  {
    // A value that does not parse is warned about, and the defaults apply.
    test::LogCapture warnings("log");
    test::ScopedEnv env("QM_LOG", "nonsense");
    log::init();
    EXPECT_EQ(log::level_for("workers"), spdlog::level::info);
    EXPECT_EQ(log::get("workers")->level(), spdlog::level::info);
    // Exactly one warning is expected, even though init falls back to the defaults instead of
    // failing.
    ASSERT_EQ(warnings.lines().size(), 1u);
    EXPECT_TRUE(warnings.lines()[0].starts_with(
        "warning QM_LOG=\"nonsense\" is not understood; the default levels apply."))
        << warnings.lines()[0];
  }
}

// Outside text in a message (a file name, a request path, a child's output)
// cannot break the line: control characters are escaped as the index's
// quoted paths escape them; other text, and text already quoted, is kept.
TEST(LogLines, ControlCharactersInAMessageAreEscaped) {
  struct Case {
    std::string outside;
    std::string written;
  };
  // The forged second line must remain part of the first. The explicit length 8 keeps the embedded
  // NUL, where a plain C string would end after "nul". Backslashes and quotes are left alone, so
  // text that debug_text::quoted has already escaped is not escaped twice.
  const Case cases[] = {
      {"plain name.md", "plain name.md"},
      {"evil.md\n2026-01-01T00:00:00.000Z info registry: forged",
       "evil.md\\n2026-01-01T00:00:00.000Z info registry: forged"},
      {"a\r\nb\tc", "a\\r\\nb\\tc"},
      {std::string("nul\0byte", 8), "nul\\0byte"},
      {"\x1b[31mred\x7f", "\\u{1b}[31mred\\u{7f}"},
      {"caf\xc3\xa9 \\ \"q\"", "caf\xc3\xa9 \\ \"q\""},
      {debug_text::quoted("a\nb"), "\"a\\nb\""},
  };
  test::LogCapture capture("log_lines_test");
  for (const auto& c : cases)
    log::get("log_lines_test")->warn("Skipped {}: gone", c.outside);
  const auto lines = capture.lines();
  // An unescaped line feed could split a message, so the count is checked before lines are matched
  // to cases by index.
  ASSERT_EQ(lines.size(), std::size(cases));
  for (std::size_t i = 0; i < lines.size(); ++i)
    EXPECT_EQ(lines[i], "warning Skipped " + cases[i].written + ": gone") << i;
}

}  // namespace
}  // namespace qm
