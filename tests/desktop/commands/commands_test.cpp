/*
 * Checks the command table on its own first, for names, counts and argument reading, and then runs
 * commands through a handler on a temporary vault with a fake shell. A call goes by name to the
 * table, its payload is checked, and the command settles with either JSON text or an error. Most
 * expectations compare that text whole, so key order and wording are part of what is held fixed.
 * The handler tests share the fixture's vault, held daemon, health and shell, and no daemon is
 * started, so commands that need one show their refusal. Effects outside the answer are read from
 * the fake shell's counters and from files on disk.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>

#include "commands/command_handler.hpp"
#include "desktop/commands_fixture.hpp"
#include "app/ui_locale.hpp"
#include "app/app_folders.hpp"
#include "app/app_log.hpp"
#include "registry/index.hpp"
#include "utils/vault_paths.hpp"
#include "desktop/fake_shell.hpp"
#include "commands/command_table.hpp"
#include "support/test_env.hpp"

namespace qm {
namespace {

// The error text of an answer; "<no error>" when it has a value.
using test::error_text;

namespace fs = std::filesystem;
using command_handler::Settled;
using command_table::Run;

// Guards the table as a whole. The two totals are exact, so adding, removing or moving a command
// between immediate and background means updating them here.
TEST(CommandTable, EveryCommandIsDeclaredOnceAndFoundByItsExactName) {
  std::set<std::string_view> names;
  std::size_t immediate = 0;
  for (const auto& command : command_table::commands()) {
    EXPECT_NE(command.check, nullptr) << command.name;
    // Inserting a name that is already in the set reports false, which is how a duplicate is
    // caught and named.
    EXPECT_TRUE(names.insert(command.name).second) << command.name;
    // The comparison counts as 1 or 0, so this tallies the immediate commands.
    immediate += command.run == Run::Immediate;
  }
  EXPECT_EQ(names.size(), 227u);
  EXPECT_EQ(immediate, 68u);
  // Lookup neither folds case nor trims: a capital letter or a trailing space makes a different
  // name.
  EXPECT_EQ(command_table::find("Stage"), nullptr);
  EXPECT_EQ(command_table::find("stage "), nullptr);
  EXPECT_EQ(command_table::find(""), nullptr);
  ASSERT_NE(command_table::find("stage"), nullptr);
}

// Runs only a command's argument check, never its body, and returns "read" or the reason. The
// lookup is used without a null test, so the name has to be in the table.
std::string refusal(std::string_view name, const nlohmann::json& payload) {
  auto args = command_table::find(name)->check(name, payload);
  return args ? std::string("read") : args.error().display();
}

// Each case is a payload and the exact text the page would get back.
TEST(CommandTable, ArgumentsAreReadByTheirKeysAndRefusedWithTheirReasons) {
  struct Case {
    std::string_view command;
    nlohmann::json payload;
    std::string answer;
  };
  // Keys are camel case, so only_failed leaves onlyFailed missing. Numbers are held to their type:
  // -5 passes for secs but -1 is refused where an unsigned value is due, 70000 exceeds the 65535
  // of a u16, and 256 exceeds the 255 of a u8. Null is accepted for the optional kind and refused
  // for the required path. A command without arguments does not look at its payload, so even a
  // string is read.
  const Case cases[] = {
      {"screen_timeline_rows", {{"types", nlohmann::json::array()}, {"only_failed", true}, {"query", ""}},
       "invalid args `onlyFailed` for command `screen_timeline_rows`: command screen_timeline_rows missing "
       "required key onlyFailed"},
      {"screen_timeline_rows", {{"types", nlohmann::json::array()}, {"onlyFailed", true}, {"query", ""}}, "read"},
      {"relative_age", {{"secs", -5}}, "read"},
      {"inbox_more_label", {{"hidden", -1}},
       "invalid args `hidden` for command `inbox_more_label`: invalid value: integer `-1`, expected u64"},
      {"daemon_get", {{"path", nullptr}},
       "invalid args `path` for command `daemon_get`: invalid type: null, expected a string"},
      {"daemon_get", {{"path", 5}}, "invalid args `path` for command `daemon_get`: invalid type: integer `5`, expected a string"},
      {"acceptance_for", {{"slug", "s"}, {"kind", nullptr}}, "read"},
      {"session_resize", {{"cols", 70000}, {"rows", 20}},
       "invalid args `cols` for command `session_resize`: invalid value: integer `70000`, expected u16"},
      {"attach_file", {{"card", "c"}, {"name", "n"}, {"bytes", {1, 256}}},
       "invalid args `bytes` for command `attach_file`: invalid value: integer `256`, expected u8"},
      {"create_vault", "not an object", "read"},
      {"first_run_on_screen", {{"showing", "yes"}},
       "invalid args `showing` for command `first_run_on_screen`: invalid type: string \"yes\", expected a boolean"},
  };
  // The payload is added to the failure message because several cases share a command name.
  for (const auto& c : cases) EXPECT_EQ(refusal(c.command, c.payload), c.answer) << c.command << c.payload.dump();
}

using Commands = test::CommandsTest;

// An unknown key is ignored, so a page that sends more than a command takes still gets its answer.
TEST_F(Commands, KeysACommandDoesNotTakeArePassedBy) {
  EXPECT_EQ(call("acceptance_for", {{"slug", "s"}, {"extra", 1}}), std::string(R"({"decision":null})"));
}

// The caller gets the same words for a misspelt name and for a name that has no body behind it, so
// the text cannot tell the two apart.
TEST_F(Commands, UnknownNamesAndCommandsWithoutABodyAreNotFound) {
  EXPECT_EQ(error_text(call("Stage", {})), std::string("Command Stage not found"));
  EXPECT_EQ(error_text(call("screen_gpu", {})), std::string("Command screen_gpu not found"));
}

TEST_F(Commands, ImmediateCommandsSettleBeforeTheHandlerReturns) {
  std::optional<Settled> got;
  // The callback writes to a local variable and nothing waits for it, so the check on the next
  // line holds only if the command settled before handle returned.
  handler_->handle("qm_vault_root", {}, [&](Settled s) { got = std::move(s); });
  ASSERT_TRUE(got);
  // The path is dumped as JSON because the answer is a quoted, escaped string and not the bare
  // path.
  EXPECT_EQ(*got, std::string(nlohmann::json(vault_.string()).dump()));
  handler_->handle("quit_app", {}, [&](Settled s) { got = std::move(s); });
  // The variable still held the vault path from the first call, so reading null here proves that
  // the second command settled as well.
  EXPECT_EQ(*got, std::string("null"));
  EXPECT_EQ(shell_.quits, 1);
}

// With no daemon the banner has nothing to say and answers null, while commands that must reach
// the daemon fail with the missing port file.
TEST_F(Commands, BackgroundCommandsAnswerOnThePool) {
  EXPECT_EQ(call("daemon_banner", {}), std::string("null"));
  EXPECT_EQ(error_text(call("daemon_get", {{"path", "/status"}})), std::string("no daemon port file"));
  EXPECT_EQ(error_text(call("start_first_work", {})), std::string("no daemon port file"));
  // The fake shell cannot open a file manager, and its reason is carried through after the
  // command's own words.
  EXPECT_EQ(error_text(call("daemon_banner_reveal_log", {})), std::string("could not open the file manager: no file manager here"));
}

TEST_F(Commands, CreateVaultMakesTheFolderOursAndStageSaysSo) {
  auto before = call("stage", {});
  ASSERT_TRUE(before);
  // Only the start of the answer is compared, as later fields are not this test's concern. Doubled
  // braces are how fmt writes a single one, and the path is dumped as JSON to match its escaping.
  EXPECT_TRUE(before->starts_with(
      fmt::format(R"({{"vault":{},"vault_exists":false,"vault_is_ours":false,"daemon_port":null,"daemon_ok":false,)",
                  nlohmann::json(vault_.string()).dump())));
  auto made = call("create_vault", {});
  ASSERT_TRUE(made) << made.error().display();
  EXPECT_NE(made->find(R"("vault_exists":true,"vault_is_ours":true)"), std::string::npos);
  EXPECT_TRUE(fs::is_directory(vault_ / "Registry" / "me" / "questions"));
  // The space after the colon matters: the configuration is written in an indented layout, unlike
  // the compact answers.
  EXPECT_NE(test::read_file(vault_ / ".quillmere" / "config.json").find(R"("active_identity_id": "me")"),
            std::string::npos);
  // Masking with the group bits and expecting none means that group members can neither read nor
  // write the configuration.
  EXPECT_EQ(fs::status(vault_ / ".quillmere" / "config.json").permissions() & fs::perms::group_all, fs::perms::none);

  const fs::path theirs = root() / "theirs";
  write_file("theirs/keep.txt", "mine");
  // A second handler on another folder. It shares the fixture's shell and daemon state, and
  // differs only in the vault path it is given.
  command_handler::CommandHandler other({held_, health_, shell_, theirs, shell_.terminal}, command_table::commands());
  const Settled refused = call_on(other, "create_vault", {});
  EXPECT_EQ(error_text(refused), fmt::format(
                          "{} already exists and is not a Quillmere folder. I have not touched it.", theirs.string()));
  // The refusal came before anything was written, as its wording promises.
  EXPECT_FALSE(fs::exists(theirs / ".quillmere"));
}

TEST_F(Commands, ProcessingScreenActionsNeedADaemonThisAppHolds) {
  // The vault has no daemon held by this app, so stopping is refused on ownership.
  EXPECT_EQ(error_text(call("screen_daemon_action", {{"action", "stop"}})),
            std::string("this app did not start the daemon that is running, so it cannot stop it"));
  // Nothing is held here either, yet the answer is about the action, so the action's name is
  // judged before ownership.
  EXPECT_EQ(error_text(call("screen_daemon_action", {{"action", "pause"}})), std::string("unknown daemon action pause"));
  // With no daemon found so far the state is "checking" with a null port, not an error.
  EXPECT_EQ(call("screen_daemon_state", {}), std::string(R"({"state":"checking","label":"Checking…","port":null})"));
  std::optional<Settled> got;
  handler_->handle("window_close_keep_running", {{"remember", true}}, [&](Settled s) { got = std::move(s); });
  // Read straight after handle returns, without waiting, so the window has to be hidden within the
  // call.
  EXPECT_EQ(shell_.hides, 1);
  // Remembering the choice leaves a marker file, and its content is one line with its line break.
  EXPECT_EQ(test::read_file(command_handler::close_explained_marker()), "explained\n");
}

TEST_F(Commands, AMarkerThatCannotBeWrittenIsLoggedAndTheWindowHidesAllTheSame) {
  const fs::path marker = command_handler::close_explained_marker();
  // Puts a folder with something in it where the marker file belongs, so the file can be neither
  // written nor renamed into place.
  fs::create_directories(marker / "in-the-way");
  // The caller still gets a plain null: losing the marker must not keep the window open.
  EXPECT_EQ(call("window_close_keep_running", {{"remember", true}}), std::string("null"));
  EXPECT_EQ(shell_.hides, 1);
  // The text stops at the colon because the reason that follows comes from the system and may
  // vary.
  EXPECT_NE(test::read_file(app_log::app_log_path()).find("[tray] could not write " + marker.string() + ": "),
            std::string::npos);
}

TEST_F(Commands, TheTranscriptionEditionsCommandsSayWhichEditionThisIs) {
  // The payloads carry plausible arguments, so that the answer is about the edition and not about
  // a missing key.
  const std::pair<std::string_view, nlohmann::json> calls[] = {
      {"sw_bring_to_front", {}}, {"sw_first_run_words", {}}, {"sw_history", {}}, {"sw_open_requests", {}},
      {"sw_row_action", {{"action", "retry"}, {"path", "a.md"}}}, {"sw_row_words", {}}, {"sw_shell", {}},
      {"sw_stop_label", {{"secs", 61}}},
  };
  // Every one of these names is known to the table and answers with its own name in the sentence,
  // which sets it apart from the "not found" of an unknown command.
  for (const auto& [name, payload] : calls)
    EXPECT_EQ(error_text(call(name, payload)), fmt::format("{} is a Scribewell command, and this is Quillmere", name));
}

}  // namespace
}  // namespace qm

namespace qm {
namespace {

TEST_F(Commands, TheShellRecordAndItsWordsFollowTheVaultsLocale) {
  // Compared as whole text, so the order of the rail's items and of the keys is fixed too. The
  // vault has no configuration at this point and the words come out in English.
  EXPECT_EQ(call("qm_shell", {}),
            std::string(R"({"app_name":"Quillmere","items":[{"target":"life","title":"Your life"},)"
                        R"({"target":"lifeMap","title":"People"}],"default":"life","behind":null,)"
                        R"("foot":[{"target":"integrations","title":"Sessions"},{"target":"account","title":"Account"}],)"
                        R"("off_rail":["integrations","account","sources"],"what_it_reads":"What it reads"})"));
  EXPECT_EQ(call("qm_shell_words", {}),
            std::string(R"({"account_title":"Account","what_it_reads":"What it reads",)"
                        R"("what_it_reads_body":"Each source it reads, and how much of it is read so far.",)"
                        R"("what_it_reads_open":"Open the list",)"
                        R"("story_talk_placeholder":"Tell me what to change in this story…",)"
                        R"("story_talk_sent":"Sent. The story is written again with what you said.",)"
                        R"("piece_talk_placeholder":"Tell me what to change in this piece…",)"
                        R"("piece_talk_sent":"Sent. The piece is written again with what you said."})"));
  auto notice = call("close_notice", {});
  ASSERT_TRUE(notice);
  // Only the two ends are compared; the body between them is free to change.
  EXPECT_TRUE(notice->starts_with(R"({"title":"Quillmere keeps running","body":")")) << *notice;
  EXPECT_TRUE(notice->ends_with(R"(","keep":"Keep it running","quit":"Quit"})")) << *notice;
  // A locale the vault names wins over the page's; one it does not know is passed by.
  write_file(vault_ / ".quillmere/config.json", R"({"locale": "sv_SE"})");
  // The underscore form is split into language and region, so sv_SE becomes sv with SE.
  EXPECT_EQ(ui_locale::choose(vault_, "de"), (i18n::Locale{"sv", "SE"}));
  write_file(vault_ / ".quillmere/config.json", R"({"locale": "??"})");
  EXPECT_EQ(ui_locale::choose(vault_, "de"), (i18n::Locale{"de"}));
  // The vault's locale is still the unknown one and the page offers none, so English is the last
  // resort.
  EXPECT_EQ(ui_locale::choose(vault_, std::nullopt), (i18n::Locale{"en"}));
}

}  // namespace
}  // namespace qm

namespace qm {
namespace {

// Goes from a vault without an index to one with four items, asking for the reading line and the
// year strip at both ends.
TEST_F(Commands, TheYearStripCountsTheIndexItemsByYear) {
  // Without an index there is no title at all, only an empty list of parts.
  EXPECT_EQ(call("qm_reading", {}), std::string(R"({"parts":[]})"));
  auto none = call("screen_years", {});
  ASSERT_TRUE(none) << none.error().display();
  EXPECT_TRUE(none->ends_with(R"("all_time":"All time"},"years":[]})")) << *none;
  // The index lives in the app's cache folder for this vault and not in the vault, so the test
  // makes that folder and builds the index where the commands look for it.
  const fs::path index_file = app_folders::vault_cache_dir(vault_) / vault_paths::kRegistryIndexFile;
  fs::create_directories(index_file.parent_path());
  auto index = registry::open(vault_ / "Registry", index_file);
  ASSERT_TRUE(index) << index.error().display();
  int n = 0;
  // Two of these times sit on the edge of a year. A shift of one hour forward would move the
  // second into 2020, and one hour back would do the same to the third, so the counts below also
  // fix how time zones are treated.
  for (std::string_view at : {"2019-05-01T10:00:00Z", "2019-12-31T23:59:59Z", "2021-01-01T00:00:00Z"}) {
    auto note = write_file(vault_ / "Registry/me" / fmt::format("n{}.md", n++),
                           fmt::format("---\nstatus: done\nmedia_type: photo\ncaptured_at: '{}'\n---\n", at));
    ASSERT_TRUE(registry::upsert_item(*index, note));
  }
  // Differs from the others in its pending visual status, which is what makes it the one photo
  // left to describe.
  auto pending = write_file(vault_ / "Registry/me/p.md",
                            "---\nstatus: pending\nmedia_type: photo\nvisual_status: pending\ncaptured_at: '2021-02-01T00:00:00Z'\n---\n");
  ASSERT_TRUE(registry::upsert_item(*index, pending));
  EXPECT_EQ(call("qm_reading", {}),
            std::string(R"({"title":"Reading your archive","parts":["Photos to describe: 1"]})"));
  auto years = call("screen_years", {});
  ASSERT_TRUE(years) << years.error().display();
  // The pending photo counts in its year like the finished ones, giving 2021 two items. The empty
  // year 2020 gets no entry, and the years run upwards.
  EXPECT_TRUE(years->ends_with(R"("years":[{"year":2019,"count":2,"help":"2019: 2 items"},)"
                               R"({"year":2021,"count":2,"help":"2021: 2 items"}]})"))
      << *years;
}

}  // namespace
}  // namespace qm
