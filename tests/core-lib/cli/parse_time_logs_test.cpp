// `quillmere_daemon parse-time-logs` run as the real program over a vault made
// here: the report of new, unchanged, changed, warned and failed logs and of
// a forced run, exactly as printed; the folders it reads; the data.json it
// writes; and the computer's zone in which stamps are read.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "cli/parse_time_logs_command.hpp"
#include "codec/codec.hpp"
#include "services/time_logs/time_data_json.hpp"
#include "services/time_logs/time_log_generator.hpp"
#include "support/test_env.hpp"
#include "utils/config_service.hpp"
#include "utils/process.hpp"

namespace qm {
namespace {
namespace fs = std::filesystem;

// Tests write their logs under root() and then either start the daemon program through run(),
// which hands back its exit result and standard error, or call time_log_generator directly. Both
// roads leave their results in parsed-time-logs, where data_json() picks them up.
class ParseTimeLogsTest : public test::TempEnvTest {
 protected:
  fs::path vault() const { return root() / "vault"; }
  fs::path notes() const { return vault() / "Notes"; }
  void log(const std::string& rel, const std::string& text) {
    write_file("vault/Notes/time-logs/" + rel, text);
  }
  // Each log gets a folder of its own, named by its path without the .md: clients/acme.md ends up
  // in parsed-time-logs/clients/acme/data.json. Callers therefore pass rel without the extension.
  std::string data_json(const std::string& rel) {
    return test::read_file(notes() / "parsed-time-logs" / rel / "data.json");
  }
  struct Run {
    bool ok = false;
    std::string err;
  };
  Run run(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    process::RunOptions options;
    options.env.set = std::move(env);
    // emplace keeps a QM_LOG the caller passed in env and adds "off" only when there is none.
    // Tests compare standard error as a whole, so a stray log line would break them.
    options.env.set.emplace("QM_LOG", "off");
    args.insert(args.begin(), "parse-time-logs");
    auto out = process::run(QM_DAEMON_BIN, args, options);
    EXPECT_TRUE(out) << out.error().display();
    // The expectation above records a failure but does not stop the function, so this return keeps
    // the lines below from dereferencing a missing result.
    if (!out) return {};
    // The whole report, progress and totals included, belongs on standard error; anything on
    // standard output is a failure.
    EXPECT_TRUE(out->stdout_text.empty()) << out->stdout_text;
    return {out->status.success(), out->stderr_text};
  }
  // With force the Mode line brings its own newline, so the blank line that closes the header is
  // there in both forms.
  std::string header(bool force = false) const {
    return fmt::format(
        "Source:  {0}/time-logs\nOutput:  {0}/parsed-time-logs\nFactor:  1 (global default, "
        "per-file frontmatter overrides)\n{1}\n",
        notes().string(), force ? "Mode:    force (re-parse all)\n" : "");
  }
};

// An entry's stamp marks its end: from the start at 09:00 to 10:30 makes 90 minutes.
constexpr const char* kNinetyMinutes = "start 2024-01-15 09:00\n10:30, a\n";
constexpr const char* kSixtyMinutes = "start 2024-01-15 09:00\n10:00, a\n";
// An entry going back in time is dropped with a warning.
constexpr const char* kWarned = "start 2024-01-15 09:00\n10:00, a\n09:45, b\n";

// The four runs share one vault, and each report depends on the data.json files the earlier runs
// left, so the steps can't be reordered or run alone.
TEST_F(ParseTimeLogsTest, ReportsEveryKindOfLogRunAfterRun) {
  log("a.md", kNinetyMinutes);
  log("clients/acme.md", kWarned);
  log("down.md", kNinetyMinutes);
  // The bytes 0xff and 0xfe are not valid UTF-8, so reading this log fails. It still counts in the
  // total, and it does not stop the other logs.
  log("bad.md", "\xff\xfe not text");
  // Neither this file nor UPPER.MD is among the four logs in the total: only a lower-case .md
  // ending is taken.
  log("notes.txt", kSixtyMinutes);
  log("UPPER.MD", kSixtyMinutes);
  const std::string bad = (notes() / "time-logs/bad.md").string();
  // The unreadable log never gets a result to compare with, so it is tried and reported again in
  // every run, even when all else is unchanged.
  const std::string errors = fmt::format("  Errors:  1\n    - {0}: Failed to read source file: {0}\n", bad);

  struct Step {
    std::string name;
    std::function<void()> change;
    std::vector<std::string> args;
    std::string report;
  };
  // Parsed, skipped and failed logs add up to the total: 3 + 0 + 1 = 4 in the first run, 0 + 3 + 1
  // in the second. Warnings are listed only for logs parsed in that run, so clients/acme drops out
  // of the middle two reports and comes back when forced.
  std::vector<Step> steps{
      {"first run",
       [] {},
       {},
       "Tracked minutes (before -> after):\n"
       "  a: (new) -> 90 min\n"
       "  clients/acme: (new) -> 60 min  [Warnings]\n"
       "  down: (new) -> 90 min\n\n"
       "Done!\n  Parsed:  3\n  Skipped: 0 (unchanged)\n  Total:   4\n"
       "  Changed: 3 log(s) with a different tracked-minutes total\n"
       "  Warned:  1 log(s) did not parse cleanly:\n    - time-logs/clients/acme.md [Warnings]\n" +
           errors},
      {"nothing changed",
       [] {},
       {},
       "Done!\n  Parsed:  0\n  Skipped: 3 (unchanged)\n  Total:   4\n" + errors},
      {"one up, one down",
       [&] {
         // The added entry runs from 10:30 to 10:45, which takes the log from 90 to 105 minutes.
         log("a.md", "start 2024-01-15 09:00\n10:30, a\n10:45, b\n");
         // Cutting the log to 60 minutes gives the falling case, 60 - 90 = -30. With clients/acme
         // untouched, two logs are parsed and one is skipped.
         log("down.md", kSixtyMinutes);
       },
       {},
       "Tracked minutes (before -> after):\n"
       "  a: 90 -> 105 min  (+15)\n"
       "  down: 90 -> 60 min  (-30)\n\n"
       "Done!\n  Parsed:  2\n  Skipped: 1 (unchanged)\n  Total:   4\n"
       "  Changed: 2 log(s) with a different tracked-minutes total\n" +
           errors},
      {"forced",
       [] {},
       {"-f"},
       "Tracked minutes (before -> after):\n"
       "  a: 105 min (unchanged)\n"
       "  clients/acme: 60 min (unchanged)  [Warnings]\n"
       "  down: 60 min (unchanged)\n\n"
       "Done!\n  Parsed:  3\n  Skipped: 0 (unchanged)\n  Total:   4\n"
       "  Warned:  1 log(s) did not parse cleanly:\n    - time-logs/clients/acme.md [Warnings]\n" +
           errors},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    std::vector<std::string> args{vault().string()};
    args.insert(args.end(), step.args.begin(), step.args.end());
    // The forced step is the one with extra arguments, so their presence also decides whether the
    // header shows its Mode line.
    const bool force = !step.args.empty();
    auto result = run(args);
    // One unreadable log is reported but does not turn the exit into a failure.
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.err, header(force) + step.report);
  }
  EXPECT_NE(data_json("clients/acme"), "");
  // Had notes.txt been taken for a log, its output would be in a folder called notes.
  EXPECT_EQ(data_json("notes"), "");
}

// The two configuration entries lead to different places: quillmere_path is a folder that holds
// Notes, while vault_path on its own is itself the notes folder. The error for the second run
// therefore names vault/Notes/time-logs.
TEST_F(ParseTimeLogsTest, FindsTheNotesFolderAndRefusesAMissingSourceFolder) {
  // Without a path the configuration names the vault; a missing source
  // folder fails before anything is printed.
  auto run_in = [&](const std::string& vault_path, const std::string& quillmere_path) {
    auto config = app_config::default_app_config();
    config.vault_path = vault_path;
    config.quillmere_path = quillmere_path;
    EXPECT_TRUE(config_service::write_config_file(config));
    // No path argument is given, so the folder can come only from the configuration just written.
    return run({});
  };
  auto none = run_in("", "");
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.err, "Error: No Quillmere folder configured. Run the app first to set up.\n");
  auto missing = run_in("", vault().string());
  EXPECT_FALSE(missing.ok);
  // Comparing the whole text also proves that the Source and Output header was not printed before
  // the check.
  EXPECT_EQ(missing.err,
            fmt::format("Error: Time logs source directory not found: {}/time-logs (configured as "
                        "'time-logs' in Obsidian plugin settings)\n",
                        notes().string()));
  // Only vault_path: the notes folder is that folder itself, and the plug-in
  // settings there name the logs folder.
  write_file("plain/.obsidian/plugins/quillmere-ai/data.json",
             R"({"timeTracking": {"logsFolder": "work/logs", "reportingFactor": 0.85}})");
  write_file("plain/work/logs/x.md", kSixtyMinutes);
  auto plain = run_in((root() / "plain").string(), "");
  EXPECT_TRUE(plain.ok) << plain.err;
  // Only the start is compared. The space after 0.85 makes sure the number ends there.
  EXPECT_TRUE(plain.err.starts_with(fmt::format(
      "Source:  {0}/work/logs\nOutput:  {0}/parsed-time-logs\nFactor:  0.85 ", (root() / "plain").string())))
      << plain.err;
  // The factor from the plug-in settings must reach the written file as well as the header, since
  // this log has no front matter to override it.
  EXPECT_NE(test::read_file(root() / "plain/parsed-time-logs/x/data.json").find("\"reportingFactor\": 0.85"),
            std::string::npos);
}

// In January Stockholm is one hour ahead of UTC and New York five behind, so 10:00 becomes 09:00
// and 15:00. A tz line in the log changes how the stamp is read, but the entry's tz field still
// holds the computer's zone, as the last case shows.
TEST_F(ParseTimeLogsTest, StampsAreReadInTheComputersZoneUnlessTheLogNamesOne) {
  struct Case {
    std::string zone;
    std::string log;
    std::string gmt, tz;
  };
  const std::vector<Case> cases{
      {"Europe/Stockholm", kSixtyMinutes, "2024-01-15 09:00", "Europe/Stockholm"},
      {"America/New_York", kSixtyMinutes, "2024-01-15 15:00", "America/New_York"},
      {"UTC", kSixtyMinutes, "2024-01-15 10:00", "UTC"},
      {"America/New_York", "|tz:Europe/Stockholm\nstart 2024-01-15 09:00\n10:00, a\n",
       "2024-01-15 09:00", "America/New_York"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zone + " " + c.log);
    log("zoned.md", c.log);
    // The first three cases write the same text under the same name. Without --force the later
    // ones would be skipped as unchanged, and the stamps of the first zone would be read again.
    auto result = run({vault().string(), "--force"}, {{"TZ", c.zone}});
    ASSERT_TRUE(result.ok) << result.err;
    auto file = time_data_json::parse(data_json("zoned"));
    ASSERT_TRUE(file) << file.error().display();
    // The start line makes no entry of its own, so one entry is expected; the assertion also
    // guards the indexing below.
    ASSERT_EQ(file->entries.size(), 1u);
    EXPECT_EQ(file->entries[0].gmt_timestamp, c.gmt);
    EXPECT_EQ(file->entries[0].tz, c.tz);
  }
}

// The entry is chosen for the awkward spots of the format: quotes, a tab and a control character
// that need escapes, a non-ASCII letter that stays raw UTF-8, an unset client written as null, and
// whole hours that keep their ".0" while ts stays an integer.
TEST(TimeDataJson, WritesTheFileByteForByte) {
  TimeLogParseEntry entry;
  entry.gmt_timestamp = "2024-01-15 10:00";
  entry.session_meta = {"start 2024-01-15 09:00", "UTC"};
  entry.category = "Dev \"core\"";
  entry.project = "Web";
  entry.date = "2024-01-15";
  entry.date_raw = "\t2024-01-15 10:00\x01";
  entry.hours = 1;
  entry.hours_rounded = 1;
  entry.line_without_date = " 1h0min a/b";
  entry.text = " a/b \xc3\xa5";
  entry.ts = 1705312800;
  entry.tz = "UTC";
  TimeLogDataWrittenMetadata metadata{"45h", "OK", "2025-03-14T09:26:53.589793+00:00",
                                      "time-logs/2024/acme.md", 0.8};
  // Both expected texts share this part, which stops just before the factor because that is the
  // value that changes.
  const std::string head = R"({
  "metadata": {
    "sourceHash": "45h",
    "parseStatus": "OK",
    "timestamp": "2025-03-14T09:26:53.589793+00:00",
    "sourcePath": "time-logs/2024/acme.md",
)";
  EXPECT_EQ(time_data_json::file_text(metadata, time_data_json::entry_values({entry})),
            head + R"(    "reportingFactor": 0.8
  },
  "entries": [
    {
      "category": "Dev \"core\"",
      "client": null,
      "date": "2024-01-15",
      "dateRaw": "\t2024-01-15 10:00\u0001",
      "gmtTimestamp": "2024-01-15 10:00",
      "hours": 1.0,
      "hoursRounded": 1.0,
      "lineWithoutDate": " 1h0min a/b",
      "project": "Web",
      "sessionMeta": {
        "session_ref": "start 2024-01-15 09:00",
        "tzFirst": "UTC"
      },
      "text": " a/b )" "\xc3\xa5" R"(",
      "ts": 1705312800,
      "tz": "UTC"
    }
  ]
})");
  // A whole factor is written as 1.0, and an empty list stays on one line as [].
  metadata.reporting_factor = 1;
  EXPECT_EQ(time_data_json::file_text(metadata, time_data_json::entry_values({})),
            head + R"(    "reportingFactor": 1.0
  },
  "entries": []
})");
}

// The fixed hashes pin the algorithm itself, since a data.json from an earlier run is only
// recognised while the same text gives the same hash.
TEST(TimeDataJson, HashesAndReadsFiles) {
  EXPECT_EQ(time_data_json::source_hash(""), "45h");
  EXPECT_EQ(time_data_json::source_hash("abc"), "3772q3");
  // A character beyond U+FFFF counts as its two surrogate units.
  EXPECT_NE(time_data_json::source_hash("\xf0\x9f\x98\x80"), time_data_json::source_hash("\xf0\x9f\x98\x81"));
  EXPECT_EQ(time_data_json::source_hash("\xf0\x9f\x98\x80"),
            time_data_json::source_hash("\xf0\x9f\x98\x80"));

  // An absent reportingFactor reads as 1.0, an integer is accepted for hours, and a null client
  // becomes an empty optional.
  auto read = time_data_json::parse(
      R"({"metadata": {"sourceHash": "x", "parseStatus": "OK"}, "entries": [{"date": "2024-01-15", "hours": 2, "client": null}]})");
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ(read->metadata.reporting_factor, 1.0);
  EXPECT_EQ(read->entries[0].hours, 2.0);
  EXPECT_FALSE(read->entries[0].client);
  // A null factor is refused although an absent one is fine, and an entry must have both date and
  // hours.
  for (const char* bad :
       {R"({"metadata": {"sourceHash": "x", "parseStatus": "OK", "reportingFactor": null}, "entries": []})",
        R"({"metadata": {"sourceHash": "x", "parseStatus": "OK"}, "entries": [{"date": "2024-01-15"}]})",
        R"({"metadata": {"sourceHash": "x", "parseStatus": "OK"}, "entries": [{"hours": 1}]})"})
    EXPECT_FALSE(time_data_json::parse(bad)) << bad;
  // Counting minutes is more lenient than parse: hours that are missing or not a number add
  // nothing, so only 1.5 * 60 = 90 remains.
  EXPECT_EQ(time_data_json::tracked_minutes(nlohmann::json::parse(R"([{"hours": 1.5}, {"hours": "x"}, {}])")),
            90.0);
}

TEST_F(ParseTimeLogsTest, SettingsFallBackToDefaults) {
  struct Case {
    // No value means that there is no settings file at all, which differs from an empty object.
    std::optional<std::string> file;
    std::string folder;
    double factor;
  };
  // In the case with a null factor the valid folder "x" is dropped too: one bad value sends both
  // settings back to their defaults.
  const std::vector<Case> cases{
      {std::nullopt, "time-logs", 1.0},
      {"{}", "time-logs", 1.0},
      {R"({"timeTracking": null})", "time-logs", 1.0},
      {R"({"timeTracking": {"logsFolder": "work/logs"}})", "work/logs", 1.0},
      {R"({"timeTracking": {"reportingFactor": 2}})", "time-logs", 2.0},
      {R"({"timeTracking": {"reportingFactor": null, "logsFolder": "x"}})", "time-logs", 1.0},
      {"not json", "time-logs", 1.0},
      // A folder leading out of the notes folder is refused.
      {R"({"timeTracking": {"logsFolder": "../elsewhere"}})", "time-logs", 1.0},
      {R"({"timeTracking": {"logsFolder": "/etc"}})", "time-logs", 1.0},
  };
  fs::create_directories(notes());
  // The folder exists, so "../elsewhere" is refused for where it leads and not because it is
  // missing.
  fs::create_directories(vault() / "elsewhere");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.value_or("(none)"));
    // Clearing the settings first keeps a case without a file from reading those of the case
    // before it.
    fs::remove_all(notes() / ".obsidian");
    if (c.file) write_file("vault/Notes/.obsidian/plugins/quillmere-ai/data.json", *c.file);
    EXPECT_EQ(time_log_generator::time_logs_folder(notes()), c.folder);
    EXPECT_EQ(time_log_generator::reporting_factor(notes()), c.factor);
  }
}

TEST_F(ParseTimeLogsTest, FrontMatterFactorsOrderAndLinkLoops) {
  log("b.md", "---\nreporting_factor: 0.8\n---\n" + std::string(kSixtyMinutes));
  // The first factor is not a number and the key occurs twice; the 0.5 is not picked up, and the
  // log gets the global factor.
  log("c.md", "---\nreporting_factor: lots\nreporting_factor: 0.5\n---\n" + std::string(kSixtyMinutes));
  // Infinity parses as a number in many readers, but here it must fall back to the global factor
  // like any other unusable value.
  log("d.md", "---\nreporting_factor: inf\n---\n" + std::string(kSixtyMinutes));
  log("a/b.md", kSixtyMinutes);
  log("a.md", kSixtyMinutes);
  // The link points back to the folder that contains it, so a walk that followed it blindly would
  // go round through a/loop/a/loop without end.
  fs::create_directory_symlink(notes() / "time-logs", notes() / "time-logs/a/loop");
  auto summary = time_log_generator::generate_all(notes() / "time-logs", notes() / "parsed-time-logs",
                                                  1.25, ParseMode::IfChanged);
  ASSERT_TRUE(summary) << summary.error().display();
  // The order goes by path parts, not by plain text: folder a comes before a.md, although "."
  // sorts before "/" and a plain string sort would put a.md first.
  std::vector<std::string> order;
  for (const auto& r : summary->results)
    order.push_back(r.source_path);
  // The loop is entered once; what lies beyond it is already listed.
  EXPECT_EQ(order, (std::vector<std::string>{"time-logs/a/b.md", "time-logs/a.md", "time-logs/b.md",
                                             "time-logs/c.md", "time-logs/d.md"}));
  auto factor = [&](const std::string& rel) {
    return time_data_json::parse(data_json(rel)).value().metadata.reporting_factor;
  };
  EXPECT_EQ(factor("b"), 0.8);
  EXPECT_EQ(factor("c"), 1.25);
  EXPECT_EQ(factor("d"), 1.25);
  EXPECT_EQ(factor("a/b"), 1.25);
  // An earlier file that is not JSON never matches.
  write_file("vault/Notes/parsed-time-logs/a/data.json", "garbage");
  // Only a.md lost its readable result, so it alone is parsed again and the other four are
  // skipped. Its earlier total can't be known, hence no previous minutes.
  auto again = time_log_generator::generate_all(notes() / "time-logs", notes() / "parsed-time-logs",
                                                1.25, ParseMode::IfChanged);
  ASSERT_TRUE(again);
  ASSERT_EQ(again->results.size(), 1u);
  EXPECT_EQ(again->results[0].source_path, "time-logs/a.md");
  EXPECT_FALSE(again->results[0].previous_minutes);
  EXPECT_EQ(again->skipped, 4u);
}

}  // namespace
}  // namespace qm
