// Session names, the typed command line and its quoting, and the settings of
// unattended rounds.

#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "integrations/agent_command_line.hpp"
#include "integrations/session_naming.hpp"
#include "support/test_env.hpp"
#include "utils/process.hpp"

namespace qm {
namespace {

namespace cmd = agent_command_line;
using session_naming::RoundSession;

TEST(SessionNaming, VaultTagUsesItsOwnMultiplier) {
  // Tags are part of the names of running sessions, so the hash must stay the same between builds.
  // The fixed value catches a change that comparing two computed tags would miss.
  EXPECT_EQ(session_naming::vault_tag(""), "v4fd0bfc1");
  const auto tag = session_naming::vault_tag("/home/me/Vault");
  EXPECT_TRUE(session_naming::is_vault_tag(tag));
  // The path is hashed with its case kept, so two folders that differ only in one capital letter
  // get different tags.
  EXPECT_NE(tag, session_naming::vault_tag("/home/me/vault"));
  // A tag is a small v and exactly eight lowercase hex digits. The bad ones have, in turn, a
  // capital V, capital digits, one digit too few, one character too many and a wrong first letter.
  for (std::string_view bad : {"V0f3a9c21", "v0F3A9C21", "v0f3a9c2", "v0f3a9c21x", "x0f3a9c21"})
    EXPECT_FALSE(session_naming::is_vault_tag(bad)) << bad;
}

// The refused names show the limits: a session that is no round, a start time that is missing, is
// not a number or does not fit 64 bits, a name without a round, and a map that is capitalised,
// doubled or ends in a hyphen. A last part of 2026 is refused too, although 1 is accepted as a
// time.
TEST(SessionNaming, ParsesRoundNames) {
  struct Case {
    std::string name;
    std::optional<RoundSession> expected;
  };
  // The expected fields are round, period, tag, map and start time. Round names may contain
  // hyphens themselves, so the period is told apart by its form: "period-close-2026-03" splits
  // into "period-close" and "2026-03". A map follows a double hyphen, "map_scan" is reported as
  // "growth-round", and a name without a tag is still accepted.
  const Case cases[] = {
      {"qm-dreamer-period-close-2026-03-v0f3a9c21-1767225600",
       RoundSession{"period-close", "2026-03", "v0f3a9c21", std::nullopt, 1767225600}},
      {"qm-dreamer-weekly-2026-v0f3a9c21-1767225600",
       RoundSession{"weekly", "2026", "v0f3a9c21", std::nullopt, 1767225600}},
      {"qm-dreamer-map_scan--north-shop-v0f3a9c21-1767225600",
       RoundSession{"growth-round", std::nullopt, "v0f3a9c21", "north-shop", 1767225600}},
      {"qm-dreamer-nightly-check-1767225600",
       RoundSession{"nightly-check", std::nullopt, std::nullopt, std::nullopt, 1767225600}},
      {"qm-dreamer-Weekly-v0f3a9c21-1", RoundSession{"Weekly", std::nullopt, "v0f3a9c21", std::nullopt, 1}},
      {"qm-yours-v0f3a9c21-1767225600", std::nullopt},
      {"qm-dreamer-weekly-v0f3a9c21-2026", std::nullopt},
      {"qm-dreamer-weekly-v0f3a9c21-", std::nullopt},
      {"qm-dreamer-weekly-v0f3a9c21-+", std::nullopt},
      {"qm-dreamer-weekly-v0f3a9c21-99999999999999999999", std::nullopt},
      {"qm-dreamer-v0f3a9c21-1767225600", std::nullopt},
      {"qm-dreamer-weekly--North-v0f3a9c21-1", std::nullopt},
      {"qm-dreamer-weekly--a--b-v0f3a9c21-1", std::nullopt},
      {"qm-dreamer-weekly--a--v0f3a9c21-1", std::nullopt},
      {"qm-dreamer--2026-03-v0f3a9c21-1767225600", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(session_naming::parse_round_session(c.name), c.expected) << c.name;
}

TEST(SessionNaming, NamesTheDaemonMayActOn) {
  // A tag can be read from any of the app's session names, including those that do not parse as a
  // round.
  EXPECT_EQ(session_naming::vault_tag_of("qm-yours-v0f3a9c21-1767225600"), "v0f3a9c21");
  EXPECT_EQ(session_naming::vault_tag_of("qm-troubleshoot-1767225600"), std::nullopt);
  EXPECT_TRUE(session_naming::is_session_name("qm-dreamer-weekly-2026-Q1-v0f3a9c21-1"));
  // The name ends up in tmux targets, where a colon and a dot separate session, window and pane,
  // and in file names, where a slash would lead to another folder. The bare prefix is refused as
  // well.
  for (std::string_view bad : {"qm-", "qm-a:b", "qm-a.b", "qm-a b", "qm-../x", "xm-a", "qm-a'b"})
    EXPECT_FALSE(session_naming::is_session_name(bad)) << bad;
  // A person sits in front of the first two kinds of session; only the round counts as unwatched.
  EXPECT_FALSE(session_naming::is_unwatched_session("qm-yours-v0f3a9c21-1767225600"));
  EXPECT_FALSE(session_naming::is_unwatched_session("qm-troubleshoot-1767225600"));
  EXPECT_TRUE(session_naming::is_unwatched_session("qm-dreamer-weekly-v0f3a9c21-1767225600"));
  // The filter goes by the prefix alone, so it keeps "qm-", which is_session_name refuses.
  // Repeated names are dropped and the order stays.
  EXPECT_EQ(session_naming::our_session_names({"qm-a", "other", "qm-a", "qm-"}),
            (std::vector<std::string>{"qm-a", "qm-"}));
}

TEST(SessionNaming, RoundsAreFoundByMapAndDescribedForTheStatus) {
  const std::string growth = "qm-dreamer-map_scan--north-shop-v0f3a9c21-1767225600";
  const std::string close = "qm-dreamer-period-close-2026-03-v0f3a9c21-1767225600";
  const std::string own = "qm-yours-v0f3a9c21-1767225600";
  EXPECT_EQ(session_naming::cadence_of(growth), "growth-round");
  EXPECT_EQ(session_naming::map_of(growth), "north-shop");
  EXPECT_EQ(session_naming::map_of(close), std::nullopt);
  EXPECT_EQ(session_naming::cadence_of(own), std::nullopt);
  EXPECT_TRUE(session_naming::session_is_for_map(growth, "north-shop"));
  // Asking without a map means sessions that have none, not all sessions. The growth round for
  // north-shop therefore does not match, while the period close and the person's own session do.
  EXPECT_FALSE(session_naming::session_is_for_map(growth, std::nullopt));
  EXPECT_TRUE(session_naming::session_is_for_map(close, std::nullopt));
  EXPECT_TRUE(session_naming::session_is_for_map(own, std::nullopt));
  EXPECT_FALSE(session_naming::session_is_for_map(own, "north-shop"));
  // The first growth round in list order wins. The two sessions before it are skipped, and the one
  // with a map comes too late; the underscore spelling counts as a growth round too.
  EXPECT_EQ(session_naming::first_growth_round_session({own, close, "qm-dreamer-growth_round-v0f3a9c21-5", growth}),
            (session_naming::GrowthRound{"qm-dreamer-growth_round-v0f3a9c21-5", std::nullopt}));
  EXPECT_EQ(session_naming::first_growth_round_session({own, close}), std::nullopt);

  // Start times are shown in local time, so the zone is fixed. In UTC, 1767225600 is midnight on 1
  // January 2026.
  test::ScopedTimeZone zone("UTC");
  using session_naming::RoundState;
  EXPECT_EQ(session_naming::describe_running_round(growth, RoundState::Running),
            "- growth-round · map `north-shop` · started 2026-01-01 00:00 (" + growth + ")");
  EXPECT_EQ(session_naming::describe_running_round(close, RoundState::Finishing),
            "- period-close · period 2026-03 · started 2026-01-01 00:00, finishing (" + close + ")");
  // A growth round without a map covers all of them, so it is described as "every map". Its start
  // time of 60 is one minute after the epoch.
  EXPECT_EQ(session_naming::describe_running_round("qm-dreamer-growth-round-v0f3a9c21-60", RoundState::Running),
            "- growth-round · every map · started 1970-01-01 00:01 (qm-dreamer-growth-round-v0f3a9c21-60)");
  // The largest signed 64-bit number still parses as a start time but cannot be shown as a date.
  // The time stays empty, which leaves two spaces in the text.
  EXPECT_EQ(session_naming::describe_running_round("qm-dreamer-weekly-v0f3a9c21-9223372036854775807", RoundState::Running),
            "- weekly · no map or period · started  (qm-dreamer-weekly-v0f3a9c21-9223372036854775807)");
  EXPECT_EQ(session_naming::describe_running_round(own, RoundState::Running), std::nullopt);
}

// The words a shell line hands to a program, as printf shows them.
std::vector<std::string> words_of(const std::string& line) {
  // printf repeats its format for each argument, so every word comes back followed by a zero byte.
  // That is the one byte a word cannot contain, so spaces and newlines inside words stay
  // recognisable.
  auto out = process::run("/bin/sh", {"-c", "printf '%s\\0' " + line});
  EXPECT_TRUE(out && out->status.success()) << line;
  std::vector<std::string> words;
  if (!out) return words;
  std::string current;
  for (char c : out->stdout_text) {
    // A word is added only when its zero byte arrives, so an empty word still counts and anything
    // after the last zero byte is left out.
    if (c == '\0') {
      words.push_back(current);
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  return words;
}

class CommandLineQuoting : public test::TempEnvTest {};

TEST_F(CommandLineQuoting, EveryTextSurvivesTheShell) {
  const std::string texts[] = {
      "",
      "plain",
      "it's",
      "''",
      "$(touch /tmp/should-not-exist) `id` $HOME",
      "line one\nline two\r\n",
      "back\\slash \"quoted\" !bang *glob ?",
      std::string(20 * 1024, 'x') + "'tail'",
  };
  for (const auto& text : texts) {
    EXPECT_EQ(words_of(cmd::quote(text)), std::vector<std::string>{text});
    // The same through the prompt file the typed line reads.
    const auto file = write_file("prompt.txt", text + "end");
    EXPECT_EQ(words_of(cmd::file_content_word(file.string())), std::vector<std::string>{text + "end"});
  }
  // The text with the substitution went through the shell twice, quoted and through the file, and
  // must not have run either time.
  EXPECT_FALSE(std::filesystem::exists("/tmp/should-not-exist"));
}

TEST_F(CommandLineQuoting, TheTypedLineExportsAndKeepsThePathPrefix) {
  // The value and the path prefix contain an apostrophe, and the prefix a space as well, so the
  // line works only if both are quoted. The command prints the two variables with a zero byte
  // after each.
  const std::string line = cmd::typed_line({{"QM_UNATTENDED_SESSION", "1"}, {"QM_COMPLETION_SENTINEL", "/t/it's.done"}},
                                           "/opt/a b:/opt/c'd", "printf '%s\\0' \"$QM_COMPLETION_SENTINEL\" \"$PATH\"");
  auto out = process::run("/bin/sh", {"-c", line});
  ASSERT_TRUE(out && out->status.success());
  const auto zero = out->stdout_text.find('\0');
  EXPECT_EQ(out->stdout_text.substr(0, zero), "/t/it's.done");
  // The colon after the prefix shows that the shell's earlier PATH still follows it and was not
  // replaced.
  EXPECT_TRUE(out->stdout_text.substr(zero + 1).starts_with("/opt/a b:/opt/c'd:"));
  // With nothing to export and no prefix, the command is typed as it is.
  EXPECT_EQ(cmd::typed_line({}, "", "claude"), "claude");
}

TEST(ClaudeCommands, ByBackend) {
  // The same spec is changed step by step, so each expectation below also depends on the values
  // set before it. The models and the address stay set throughout, to show that backends which do
  // not need them ignore them.
  cmd::ClaudeLaunchSpec spec;
  spec.agent_command = "/usr/bin/claude";
  spec.permission_mode = "auto";
  spec.extra_arguments = " --session-id 1";
  // This is already a finished shell word and goes into the line unchanged. Quoting it again would
  // hand the agent the text of the cat command instead of the prompt.
  spec.prompt_word = "\"$(cat '/t/p')\"";
  spec.ollama_model = "qwen";
  spec.swiftlm_model = "m";
  spec.base_url = "http://127.0.0.1:5413";
  EXPECT_EQ(cmd::claude_round_command(spec),
            "'/usr/bin/claude' --permission-mode 'auto' --session-id 1 \"$(cat '/t/p')\"");
  spec.backend = ClaudeBackend::OllamaCloud;
  // A program name of nothing but spaces counts as not set, so the plain name "ollama" is used.
  spec.ollama_program = "  ";
  EXPECT_EQ(cmd::claude_round_command(spec),
            "OLLAMA_HOST=127.0.0.1:21434 ollama launch claude --model 'qwen' -- --permission-mode 'auto' "
            "--session-id 1 \"$(cat '/t/p')\"");
  // A configured program is quoted, because its path may contain a space. The interactive command
  // also leaves out the permission mode and the prompt, and what follows the double hyphen goes to
  // the agent.
  spec.ollama_program = "/opt/my ollama";
  EXPECT_EQ(cmd::claude_interactive_command(spec),
            "OLLAMA_HOST=127.0.0.1:21434 '/opt/my ollama' launch claude --model 'qwen' -- --session-id 1");
  spec.backend = ClaudeBackend::SwiftlmLocal;
  EXPECT_EQ(cmd::claude_interactive_command(spec),
            "ANTHROPIC_BASE_URL='http://127.0.0.1:5413' CLAUDE_LOCAL_MODEL='m' '/usr/bin/claude' --session-id 1");
  // Back on the first backend and without extra arguments, only the quoted program remains, with
  // no trailing space.
  spec.backend = ClaudeBackend::Anthropic;
  spec.extra_arguments.clear();
  EXPECT_EQ(cmd::claude_interactive_command(spec), "'/usr/bin/claude'");
  EXPECT_EQ(cmd::settings_argument(""), "");
  EXPECT_EQ(cmd::path_prefix({std::nullopt, "", "/a"}), "/a");
  // With an empty path no colon is added. An empty entry in PATH means the current folder, so a
  // stray colon would let programs be picked up from there.
  EXPECT_EQ(cmd::prepend_path("", "/d"), "/d");
  EXPECT_EQ(cmd::prepend_path("/a", "/d"), "/d:/a");
}

TEST(UnattendedSettings, InstallTheRefusingHook) {
  const auto empty = nlohmann::json::parse(cmd::unattended_settings("", "/opt/it's/quillmere_daemon"));
  // Starting from empty settings, the result holds just the two keys read below.
  ASSERT_EQ(empty.size(), 2u);
  EXPECT_EQ(empty["crossSessionInbound"], "accept");
  const auto& entry = empty["hooks"]["PermissionRequest"][0]["hooks"][0];
  EXPECT_EQ(empty["hooks"]["PermissionRequest"][0]["matcher"], "*");
  EXPECT_EQ(entry["type"], "command");
  // The hook command runs under a shell: the program, then the echoed refusal.
  const std::string command = entry["command"];
  // The apostrophe in the program's path is written by closing the quotes, adding an escaped one
  // and opening them again. The semicolon means that the refusal is printed even if the program
  // before it fails.
  EXPECT_TRUE(command.starts_with("'/opt/it'\\''s/quillmere_daemon' round-refused-hook; echo '"));
  // Only the part from echo onwards is run, since no program exists at the path used here. Parsing
  // the output proves that the JSON survives the shell.
  auto echoed = process::run("/bin/sh", {"-c", command.substr(command.find("echo "))});
  ASSERT_TRUE(echoed);
  const auto refusal = nlohmann::json::parse(echoed->stdout_text);
  EXPECT_EQ(refusal["hookSpecificOutput"]["decision"]["behavior"], "deny");
  EXPECT_EQ(refusal["hookSpecificOutput"]["hookEventName"], "PermissionRequest");

  // Other settings are kept, but the hooks are replaced as a whole, so the "Stop" entry
  // disappears. Without a recorder program the command consists of the refusal alone.
  const auto kept = nlohmann::json::parse(cmd::unattended_settings(R"({"model":"x","hooks":{"Stop":[]}})", std::nullopt));
  EXPECT_EQ(kept["model"], "x");
  EXPECT_FALSE(kept["hooks"].contains("Stop"));
  EXPECT_FALSE(kept["hooks"]["PermissionRequest"][0]["hooks"][0]["command"].get<std::string>().contains("round-refused-hook"));
  // Valid JSON that is not an object comes back unchanged, whereas text that does not parse is
  // treated like empty settings.
  EXPECT_EQ(cmd::unattended_settings("[1,2]", std::nullopt), "[1,2]");
  EXPECT_EQ(cmd::unattended_settings("not json", std::nullopt), cmd::unattended_settings("", std::nullopt));
}

TEST(RoundPrompt, EndsWithTheTwoSections) {
  const std::string prompt = cmd::round_prompt("", "/t/qm-x.done", false);
  EXPECT_TRUE(prompt.starts_with("\n\n### Inspecting the vault\n"));
  // The marker's path is quoted in the line the agent is asked to run, so it also works for
  // folders with spaces.
  EXPECT_NE(prompt.find("\n    touch '/t/qm-x.done'\n"), std::string::npos);
  EXPECT_EQ(prompt.find("list_people_entities"), std::string::npos);
  // The last argument decides whether the section mentions the entity tools; with false, as above,
  // they are left out.
  EXPECT_NE(cmd::round_prompt("do it", "/m", true).find("`list_people_entities` / "), std::string::npos);
}

}  // namespace
}  // namespace qm
