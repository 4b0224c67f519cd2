// The bug report an agent previews before asking the person to send it:
// built from the configuration (secrets blanked), both logs' tails, the
// index's counts and the machine, through the offered preview tool; it
// writes and sends nothing.

#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include "codec/codec.hpp"
#include "mcp_fixture.hpp"
#include "services/support/bug_report.hpp"
#include "utils/log_tail.hpp"

namespace qm::test {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;

using BugReportTest = McpFixture;

// Lists the files under the fixture's root before and after the call, so a file the preview
// created or removed would show.
TEST_F(BugReportTest, ThePreviewIsThePayloadAndChangesNothing) {
  write_file(log_tail::app_log_path(), "first\nsecond\n");
  // Every file but SQLite's own beside the index, which a reader makes.
  auto files = [&] {
    // Holds paths, not contents. The two SQLite suffixes are skipped because reading a database in
    // write-ahead mode can create those files.
    std::vector<fs::path> out;
    for (const auto& entry : fs::recursive_directory_iterator(root()))
      if (!entry.path().string().ends_with("-shm") && !entry.path().string().ends_with("-wal"))
        out.push_back(entry.path());
    return out;
  };
  const auto before = files();
  // An address made only of spaces counts as none and comes out as null, and the missing
  // description is replaced by a placeholder text.
  const std::string answer = text(call("preview_bug_report", R"({"reporter_email": "   "})"));
  auto payload = codec::parse_json_value(answer).value();
  EXPECT_EQ(payload["description"], "(preview — fill in your description before submitting)");
  EXPECT_EQ(payload["reporter_email"], nullptr);
  EXPECT_EQ(payload["app_brand"], "quillmere");
  EXPECT_EQ(payload["device_model"], "unknown");
  EXPECT_EQ(payload["vram_mb"], nullptr);
  // The log was written with a closing newline. The excerpt drops it, and the line count is 2, not
  // 3.
  EXPECT_EQ(payload["log_excerpt"], "first\nsecond");
  EXPECT_EQ(payload["metadata"]["app_log_total_lines"], 2);
  // No daemon log exists here. Its count is null rather than 0, and the tail holds a note with the
  // path that was looked for.
  EXPECT_EQ(payload["metadata"]["daemon_log_total_lines"], nullptr);
  EXPECT_TRUE(payload["metadata"]["daemon_log_tail"].get<std::string>().starts_with("(NO LOG FILE at "));
  EXPECT_EQ(payload["metadata"]["git_commit"].get<std::string>().size(),
            payload["git_commit"].get<std::string>().size());
  EXPECT_TRUE(payload["metadata"]["rounds_progress"].get<std::string>().starts_with("Progress\n"));
  EXPECT_EQ(payload["metadata"]["sanitized_config"]["quillmere_path"], vault.string());
  // The exact sizes make a key added to or lost from the payload fail here, even when no line
  // above names it.
  EXPECT_EQ(payload.size(), 13u);
  EXPECT_EQ(payload["metadata"].size(), 14u);
  // The fixture's index holds a voice memo without a status.
  EXPECT_EQ(payload["metadata"]["registry_stats_markdown"].get<std::string>().substr(0, 22), "### By type\n- photo: 2");
  EXPECT_EQ(before, files());

  // Spaces around the description and the address are trimmed before they go into the payload.
  auto described = codec::parse_json_value(text(call(
      "preview_bug_report", R"({"description": "  Crash on start  ", "reporter_email": " me@example.com "})"))).value();
  EXPECT_EQ(described["description"], "Crash on start");
  EXPECT_EQ(described["reporter_email"], "me@example.com");
}

// The key's name decides, in any letter case, and the whole value is replaced whatever its kind:
// the object under Password and the number 7 alike. "keyboard" and "monkey" contain "key" but are
// kept. Lists are walked too, so the token inside sources is found.
TEST_F(BugReportTest, SecretsAreBlankedAtEveryDepth) {
  const json config = json::parse(R"({"api_key": "k", "Password": {"nested": 1}, "vault_sync_token": "t",
      "photoSecretHint": "h", "keyboard": "qwerty", "monkey": "m", "primary_key": 7,
      "sources": [{"name": "cloud", "auth_token": "x", "mount": "/media/a"}]})");
  EXPECT_EQ(bug_report::sanitize_config_value(config), json::parse(R"({"api_key": "[redacted]",
      "Password": "[redacted]", "vault_sync_token": "[redacted]", "photoSecretHint": "[redacted]",
      "keyboard": "qwerty", "monkey": "m", "primary_key": "[redacted]",
      "sources": [{"name": "cloud", "auth_token": "[redacted]", "mount": "/media/a"}]})"));
}

TEST_F(BugReportTest, RegistryCountsAndScreenshotLimit) {
  // An index that does not exist is no error: the report says so and can still be built.
  EXPECT_EQ(bug_report::registry_stats_markdown(root() / "none.sqlite").value(), "(registry index not built yet)");
  // Turning the one video into a photo gives 2 + 1 = 3 photos. The row whose status is NULL is
  // counted under "(none)".
  sql("UPDATE registry_items SET item_type = 'photo' WHERE item_type = 'video'");
  EXPECT_EQ(bug_report::registry_stats_markdown(server.registry_path).value(),
            "### By type\n- photo: 3\n- voice_memo: 1\n\n### By status\n- done: 3\n- (none): 1\n");
  // Gives that same row a blob as its status. A group name that is not text fails the whole
  // summary instead of being skipped or printed as bytes.
  sql("UPDATE registry_items SET status = X'00' WHERE status IS NULL");
  auto blob = bug_report::registry_stats_markdown(server.registry_path);
  ASSERT_FALSE(blob) << *blob;
  EXPECT_EQ(blob.error().display(), "query: a row's first column is not text");
  // An empty index still yields both headings, just without lines under them.
  sql("DELETE FROM registry_items");
  EXPECT_EQ(bug_report::registry_stats_markdown(server.registry_path).value(), "### By type\n\n### By status\n");

  // Builds a report with a screenshot of the given length and returns only its metadata. If
  // building fails, the test is marked failed and null is returned.
  auto with = [&](std::size_t bytes) {
    auto payload = bug_report::build_bug_report({"d", std::nullopt, std::string(bytes, 'A'), server.registry_path});
    EXPECT_TRUE(payload);
    return payload ? (*payload)["metadata"] : json();
  };
  const auto kept = with(bug_report::kMaxScreenshotBytes);
  EXPECT_EQ(kept["screenshot_jpeg_base64"].get<std::string>().size(), bug_report::kMaxScreenshotBytes);
  EXPECT_EQ(kept["screenshot_dropped_bytes"], nullptr);
  // One byte over the limit of 900000 drops the whole screenshot, not just the excess, and records
  // its size, 900001. At exactly the limit it is kept and the dropped size is null.
  const auto dropped = with(bug_report::kMaxScreenshotBytes + 1);
  EXPECT_EQ(dropped["screenshot_jpeg_base64"], nullptr);
  EXPECT_EQ(dropped["screenshot_dropped_bytes"], 900001);
}

// Without a configuration that parses there is no partial report: the call ends in a protocol
// error that names the step that failed.
TEST_F(BugReportTest, AnUnreadableConfigurationStopsTheReport) {
  write_file(server.config_path, "{ not json");
  const auto [code, message] = rpc_error(call("preview_bug_report"));
  EXPECT_EQ(code, kRpcInternalError);
  EXPECT_TRUE(message.starts_with("load config: ")) << message;
}

}  // namespace
}  // namespace qm::test
