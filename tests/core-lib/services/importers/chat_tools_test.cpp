// The Telegram and WhatsApp importers against scripts standing in for the
// person's `tg` and `wacli`: their outputs, their failures, and a second
// sync that keeps the first one's messages.

#include "services/importers/chat_tools.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "codec/codec.hpp"
#include "support/test_env.hpp"
#include "support/vault_config.hpp"
#include "utils/config_service.hpp"

namespace qm::chat_tools {
namespace {
namespace fs = std::filesystem;

// Runs the importers against shell scripts in a temporary vault. A test writes a script with
// tool(), runs the importer, then compares the recorded arguments and the entries that stored()
// reads back.
class ChatToolsTest : public test::TempEnvTest {
 protected:
  void SetUp() override {
    TempEnvTest::SetUp();
    test::write_vault_config(root() / "vault");
    // The test's own bin folder comes first, so its scripts win over installed programs; the
    // system folders stay because the scripts call cat.
    path_.emplace("PATH", (root() / "bin").string() + ":/usr/bin:/bin");
  }
  // The configuration cache outlives the test's folder: the next test
  // starts without this one's record.
  void TearDown() override {
    config_service::invalidate_cache();
    TempEnvTest::TearDown();
  }

  // A script that records its arguments and prints `output` (exit `code`).
  void tool(const fs::path& at, const std::string& output, int code = 0,
            const std::string& to_stderr = "") {
    // The output goes to a file of its own that the script prints, so JSON needs no shell quoting.
    // `to_stderr` does end up inside double quotes in the script and must stay free of shell
    // characters. The arguments file is overwritten on each run and shows the last call only.
    write_file(root() / "out" / at.filename(), output);
    write_file(at, "#!/bin/sh\necho \"$@\" \"OUTPUT=$OUTPUT\" > \"" + (root() / "args").string() +
                       "\"\ncat \"" + (root() / "out" / at.filename()).string() + "\"\necho -n \"" +
                       to_stderr + "\" >&2\nexit " + std::to_string(code) + "\n");
    ::chmod(at.c_str(), 0755);
  }

  std::vector<std::string> stored(const std::string& id) {
    std::vector<std::string> texts;
    auto data = codec::parse_json_value(
        test::read_file(importers::data_file(root() / "vault" / "Notes", id)));
    // Data that cannot be parsed gives an empty list, which the comparisons in the tests then
    // report.
    if (!data) return texts;
    for (const auto& e : (*data)["entries"])
      texts.push_back(e["source_detail"].get<std::string>() + " | " + e["text"].get<std::string>());
    return texts;
  }

  importers::Folders folders() const {
    return {root() / "vault" / "Registry", root() / "vault" / "Notes"};
  }

  // Optional because the value depends on root(), so it is filled in SetUp rather than when the
  // fixture is constructed.
  std::optional<test::ScopedEnv> path_;
};

TEST_F(ChatToolsTest, TelegramReadsArraysAndJsonLinesAndKeepsEarlierMessages) {
  // This folder is not on the PATH set above, so the importer has to look here by itself. The
  // first run comes before the script exists and gets the install hint.
  const fs::path tg = home() / ".local" / "bin" / "tg";
  BreadcrumbSource source{
      "tg", "me", "", true, BreadcrumbTelegram{{"Friends", "unknown"}}, "Telegram", std::nullopt};
  EXPECT_TRUE(importers::run_importer(source, folders())
                  .error()
                  .message()
                  .starts_with("tg-cli is not installed. Install with: "));

  // Four of the eight survive. Ana, Bo (read as UTC) and Cy share one instant, 08:00 UTC, and must
  // not be merged. "Friends Club" fails the exact match on the chat's name. A null chat becomes
  // "unknown" even with a chat_name. Empty text is skipped without falling back to message, and so
  // are a fractional and a zero ts.
  tool(tg,
       R"([{"chat":"Friends","sender":"Ana","text":"hi","timestamp":"2024-05-01T10:00:00+02:00"},
    {"chat":"Friends","from":"Bo","message":"same moment","date":"2024-05-01 08:00:00"},
    {"chat":"Friends","sender":"Cy","text":"as number","ts":1714550400},
    {"chat":"Friends Club","sender":"Dee","text":"filtered out","ts":1714550400},
    {"chat":null,"chat_name":"Friends","sender":"Eve","text":"unknown chat","ts":1714550401},
    {"chat":"Friends","text":"","message":"skipped","ts":1714550402},
    {"chat":"Friends","text":"fraction","ts":1714550402.5},
    {"chat":"Friends","text":"zero","ts":0}])");
  auto count = importers::run_importer(source, folders());
  ASSERT_TRUE(count) << count.error().display();
  EXPECT_EQ(*count, 4u);
  // No earlier import is recorded, so the window is the default 168 hours.
  EXPECT_EQ(test::read_file(root() / "args"),
            "recent --hours 168 --limit 100000 --json --sync-first OUTPUT=json\n");
  EXPECT_EQ(stored("tg"),
            (std::vector<std::string>{"Friends | Ana: hi", "Friends | Bo: same moment",
                                      "Friends | Cy: as number", "unknown | Eve: unknown chat"}));

  // JSON lines with a broken one; the earlier messages stay.
  source.last_imported_at = "2024-05-01T10:00:00+00:00";
  // Output that does not open with a bracket is read line by line, and a broken line costs only
  // itself: four earlier messages plus one make five. The broken array further down fails as a
  // whole.
  tool(tg,
       "{\"chat\":\"Friends\",\"sender\":\"Ana\",\"text\":\"later\",\"ts\":1714600000}\n"
       "{broken\n\n");
  ASSERT_TRUE(importers::run_importer(source, folders()));
  EXPECT_EQ(stored("tg").size(), 5u);
  EXPECT_EQ(stored("tg").back(), "Friends | Ana: later");

  tool(tg, "", 1, "  session expired \n");
  EXPECT_EQ(importers::run_importer(source, folders()).error().message(),
            "tg-cli failed: session expired");
  tool(tg, "[1, oops]");
  EXPECT_TRUE(importers::run_importer(source, folders())
                  .error()
                  .message()
                  .starts_with("Failed to parse tg-cli JSON array: "));

  EXPECT_EQ(telegram_hours(std::nullopt, 0), 168);
  EXPECT_EQ(telegram_hours("not a time", 0), 168);
  // The second argument is the current time in seconds. A gap of 2 h 59 min asks for 3 hours, so
  // the window covers all of it; a last import that lies in the future still asks for 1.
  EXPECT_EQ(telegram_hours("1970-01-01T00:00:00Z", 2 * 3600 + 59 * 60), 3);
  EXPECT_EQ(telegram_hours("1970-01-01T01:00:00Z", 0), 1);
}

TEST_F(ChatToolsTest, WhatsAppRepliesBecomeMessagesOfTheirChats) {
  const fs::path wacli = root() / "bin" / "wacli";
  BreadcrumbSource source{"wa",       "me",        "", true, BreadcrumbWhatsApp{std::nullopt, {}},
                          "WhatsApp", std::nullopt};
  // Stored by time, not in the order of the reply. An empty or absent ChatName falls back to the
  // part of the JID before the @, a message without text shows its DisplayText or its media type
  // in brackets, and the unreadable time "yesterday" drops only that message.
  tool(wacli, R"({"success":true,"error":null,"data":{"messages":[
    {"ChatName":"Family","ChatJID":"123-456@g.us","Timestamp":"2024-05-02T09:00:00Z","FromMe":true,"Text":"hello"},
    {"ChatName":"","ChatJID":"46700000000@s.whatsapp.net","Timestamp":"2024-05-01T09:00:00Z","MediaType":"image"},
    {"ChatJID":"46700000000@s.whatsapp.net","Timestamp":"yesterday","Text":"skipped"},
    {"ChatJID":"46711111111@s.whatsapp.net","Timestamp":"2024-05-01T08:00:00Z","DisplayText":"a sticker"}]}})");
  ASSERT_TRUE(importers::run_importer(source, folders()));
  EXPECT_EQ(test::read_file(root() / "args"), "messages list --limit 100000 --json OUTPUT=\n");
  EXPECT_EQ(stored("wa"),
            (std::vector<std::string>{"46711111111 | 46711111111: a sticker",
                                      "46700000000 | 46700000000: [image]", "Family | me: hello"}));

  // The store and the last import time are passed on to the tool; the chat filter does not appear
  // among its arguments.
  source.source_type = BreadcrumbWhatsApp{"/store", {"46700000000"}};
  source.last_imported_at = "2024-05-01T00:00:00+00:00";
  ASSERT_TRUE(importers::run_importer(source, folders()));
  EXPECT_EQ(test::read_file(root() / "args"),
            "messages list --limit 100000 --json --store /store --after "
            "2024-05-01T00:00:00+00:00 OUTPUT=\n");

  // The script exits with 0 for these, so each error has to come from the reply itself. A missing
  // Timestamp fails the whole import, unlike the unreadable one above.
  const std::pair<std::string, std::string> failures[] = {
      {R"({"success":false,"error":null})", "wacli error: "},
      {R"({"success":true,"data":null})", "wacli returned no data"},
      {R"({"success":true,"data":{"messages":[{"Text":"no time"}]}})",
       "Failed to parse wacli JSON: missing field `Timestamp`"}};
  for (const auto& [reply, error] : failures) {
    tool(wacli, reply);
    auto r = importers::run_importer(source, folders());
    ASSERT_FALSE(r) << reply;
    EXPECT_TRUE(r.error().message().starts_with(error)) << r.error().message();
  }
  // The text is on standard output here and standard error is empty, so the message must come from
  // the output, trimmed.
  tool(wacli, " not paired \n", 2);
  EXPECT_EQ(importers::run_importer(source, folders()).error().message(),
            "wacli failed: not paired");
}

}  // namespace
}  // namespace qm::chat_tools
