// What Codex reads before a round: the trusted projects of config.toml, the
// skills copy with its exclude line, and the launch line with its overrides.

#include <sys/stat.h>

#include <fstream>

#include "integrations/browser_automation.hpp"
#include "integrations/codex_command_line.hpp"
#include "integrations/codex_files.hpp"
#include "support/test_env.hpp"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::read_file;

// A carriage return goes through raw, and an apostrophe is left alone here, since quoting for the
// shell is a later step, done by command_line.
TEST(CodexToml, BasicStringsEscapeOnlyTabLineFeedQuoteAndBackslash) {
  EXPECT_EQ(codex_files::toml_basic_string("a\"b\\c\td\ne\rf"), "\"a\\\"b\\\\c\\td\\ne\rf\"");
  EXPECT_EQ(codex_files::toml_basic_string(""), "\"\"");
  EXPECT_EQ(codex_command_line::toml_array({}), "[]");
  EXPECT_EQ(codex_command_line::toml_array({"a", "O'Brien"}), "[\"a\",\"O'Brien\"]");
  // Keys of letters, digits, "-" and "_" can stand bare in TOML. "MY.KEY" would be read as a
  // dotted key, a table MY with a member KEY, and an empty key cannot stand bare, so both entries
  // are dropped and not quoted.
  EXPECT_EQ(codex_command_line::env_table_entries({{"MY.KEY", "x"}, {"A-b_1", "v"}, {"", "y"}}),
            std::vector<std::string>{"A-b_1=\"v\""});
}

// The fixture gives Codex a home under the test's root and creates just the vault. The codex
// folder is left out on purpose of SetUp's work: the first trust test needs trust_project to make
// it.
class CodexFiles : public test::TempEnvTest {
 protected:
  void SetUp() override {
    TempEnvTest::SetUp();
    codex_home_.emplace("CODEX_HOME", (root() / "codex").string());
    fs::create_directories(vault());
  }
  fs::path vault() const { return root() / "vault"; }
  fs::path config() const { return root() / "codex" / "config.toml"; }
  // The expected header names the resolved path, as trust_project does for a folder that exists.
  // fs::canonical throws on a missing path, so the vault has to be there first.
  std::string header() const {
    return "[projects." + codex_files::toml_basic_string(fs::canonical(vault()).string()) + "]";
  }

 private:
  std::optional<test::ScopedEnv> codex_home_;
};

// The cases differ in how the old text ends. With or without a final line feed, exactly one blank
// line comes before the new table; a new file starts with the header itself.
TEST_F(CodexFiles, TrustAppendsOneTableAndKeepsWhatStands) {
  struct Case {
    std::optional<std::string> before;
    std::string after_prefix;  // what comes before the header
  };
  const std::vector<Case> cases = {
      {std::nullopt, ""},
      {"model = \"o3\"", "model = \"o3\"\n\n"},
      {"model = \"o3\"\n", "model = \"o3\"\n\n"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    // Removes the folder too, so the case without a file also covers creating it.
    fs::remove_all(root() / "codex");
    if (cases[i].before) write_file("codex/config.toml", *cases[i].before);
    ASSERT_TRUE(codex_files::trust_project(vault()));
    // The second call has to find the table the first one wrote. A second copy of the header would
    // make the file invalid, as TOML lets a table be defined once.
    ASSERT_TRUE(codex_files::trust_project(vault()));
    EXPECT_EQ(read_file(config()), cases[i].after_prefix + header() + "\ntrust_level = \"trusted\"\n");
    struct stat st {};
    ::stat(config().c_str(), &st);
    // The mode is checked just for a file that trust_project made itself: readable and writable by
    // its owner alone.
    if (!cases[i].before) {
      EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
  }
  struct stat st {};

  // A header with blanks around it counts; the file's mode stays.
  const std::string standing = "  " + header() + "  \ntrust_level = \"trusted\"\n";
  // The header is matched with the blanks around it ignored, and a match means that not one byte
  // of the file changes.
  write_file("codex/config.toml", standing);
  ::chmod(config().c_str(), 0640);
  ASSERT_TRUE(codex_files::trust_project(vault()));
  EXPECT_EQ(read_file(config()), standing);
  // Text without the table forces a real write, so the mode check below covers changing the file
  // and not just leaving it alone.
  write_file("codex/config.toml", "x = 1\n");
  ASSERT_TRUE(codex_files::trust_project(vault()));
  ::stat(config().c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  // A folder that does not exist is keyed as given.
  ASSERT_TRUE(codex_files::trust_project(root() / "nowhere"));
  // Such a path cannot be resolved, so the header carries the spelling of the argument.
  EXPECT_NE(read_file(config()).find("[projects.\"" + (root() / "nowhere").string() + "\"]"), std::string::npos);
}

TEST_F(CodexFiles, AnUnreadableConfigIsLeftAloneAndABlankHomeVariableIgnored) {
  // The byte 0xff occurs in no valid UTF-8 text, and TOML has to be UTF-8. The call reports an
  // error and keeps the bytes, so a user's settings are not overwritten by a file that could not
  // be read.
  write_file("codex/config.toml", std::string("a = \"\xff\"\n"));
  auto refused = codex_files::trust_project(vault());
  ASSERT_FALSE(refused);
  EXPECT_EQ(read_file(config()), std::string("a = \"\xff\"\n"));
  // A blank CODEX_HOME is not a folder: the home's ".codex" is.
  test::ScopedEnv blank("CODEX_HOME", "   ");
  // The vault's table must land in the other file: the config.toml under CODEX_HOME was refused a
  // moment ago, so success here already shows that the blank value was not used.
  ASSERT_TRUE(codex_files::trust_project(vault()));
  EXPECT_NE(read_file(home() / ".codex" / "config.toml").find(header()), std::string::npos);
}

// Skills go from .claude/skills to .agents/skills in the vault, and the copy is kept out of git
// through .git/info/exclude. The steps share one vault, so each builds on the files the earlier
// ones left.
TEST_F(CodexFiles, SkillsAreCopiedRefreshedNeverPrunedAndExcludedOnce) {
  // Without a skills folder the call succeeds and does nothing, not even creating an empty
  // .agents.
  ASSERT_TRUE(codex_files::install_skills(vault()));
  EXPECT_FALSE(fs::exists(vault() / ".agents"));

  write_file("vault/.claude/skills/a/SKILL.md", "one");
  write_file("vault/.claude/skills/b.md", "two");
  // The line is already there, with blanks around it and no line feed at the end. It must be
  // recognised as it stands, and the file left byte for byte.
  write_file("vault/.git/info/exclude", "# git ls-files --others\n  /.agents/  ");
  ASSERT_TRUE(codex_files::install_skills(vault()));
  EXPECT_EQ(read_file(vault() / ".agents/skills/a/SKILL.md"), "one");
  EXPECT_EQ(read_file(vault() / ".git/info/exclude"), "# git ls-files --others\n  /.agents/  ");

  fs::remove(vault() / ".git/info/exclude");
  write_file("vault/.claude/skills/a/SKILL.md", "one, again");
  // The source is gone, but its copy must stay: a refresh overwrites and adds, and does not
  // delete.
  fs::remove(vault() / ".claude/skills/b.md");
  ASSERT_TRUE(codex_files::install_skills(vault()));
  // Run twice with no exclude file at the start: the first call creates it with the one line, the
  // second must not add the line again.
  ASSERT_TRUE(codex_files::install_skills(vault()));
  EXPECT_EQ(read_file(vault() / ".agents/skills/a/SKILL.md"), "one, again");
  EXPECT_EQ(read_file(vault() / ".agents/skills/b.md"), "two");
  EXPECT_EQ(read_file(vault() / ".git/info/exclude"), "/.agents/\n");
}

TEST_F(CodexFiles, McpServersAreReadInNameOrderAndBadMembersLeftOut) {
  // A missing file, broken JSON and a server list of the wrong type all give an empty list and no
  // error.
  EXPECT_TRUE(codex_command_line::read_mcp_servers(vault()).empty());
  write_file("vault/.mcp.json", "{not json");
  EXPECT_TRUE(codex_command_line::read_mcp_servers(vault()).empty());
  write_file("vault/.mcp.json", R"({"mcpServers": []})");
  EXPECT_TRUE(codex_command_line::read_mcp_servers(vault()).empty());
  // Bad values are dropped at the smallest level that works. Server "b" loses the argument 1 and
  // the variable N but stays, while "c" has no usable command and "d" is no object, so they go
  // entirely. "b" is written first to show that the result is sorted by name.
  write_file("vault/.mcp.json", R"({"mcpServers": {
      "b": {"command": "/opt/b", "args": [1, "x"], "env": {"K": "v", "N": 2}},
      "a": {"command": "/opt/a"},
      "c": {"command": 5},
      "d": "no"}})");
  using S = codex_command_line::McpServer;
  EXPECT_EQ(codex_command_line::read_mcp_servers(vault()),
            (std::vector<S>{{"a", "/opt/a", {}, {}}, {"b", "/opt/b", {"x"}, {{"K", "v"}}}}));
}

// Each override is a "-c" followed by one shell word in single quotes, with TOML inside. The whole
// line is compared, so a change in order or quoting shows up here.
TEST(CodexLine, OverridesComeInTheirOrderAsSingleQuotedWords) {
  codex_command_line::CodexLaunchOptions bare;
  bare.program = "codex";
  EXPECT_EQ(codex_command_line::command_line(bare),
            "'codex' -s workspace-write -a never -c 'project_doc_fallback_filenames=[\"CLAUDE.md\"]'");

  codex_command_line::CodexLaunchOptions full;
  full.program = "/opt/my tools/codex";
  full.network_access = true;
  // A single quote cannot be escaped inside single quotes, so the one in o'brien becomes '\'':
  // close the word, add an escaped quote, open it again.
  full.writable_roots = {"/tmp/quillmere-sessions", "/home/o'brien/.cache"};
  // Servers named "my server" and "" are left out whole, as their names cannot stand bare in a
  // dotted key like mcp_servers.app.command. BAD.KEY is dropped from the env of "app", but the
  // server itself stays.
  full.mcp_servers = {{"app", "/opt/app", {"tool"}, {{"QM_UNATTENDED_SESSION", "0"}, {"BAD.KEY", "x"}}},
                      {"my server", "/opt/x", {}, {}},
                      {"", "/opt/y", {}, {}}};
  // These variables win over the server's own: "app" asks for "0" and the line carries "1".
  full.mcp_env = {{"QM_UNATTENDED_SESSION", "1"}};
  // The prompt word comes already quoted and is added as it is; quoting it again would make the
  // quotes part of the prompt.
  full.prompt_word = "'Hi'";
  EXPECT_EQ(codex_command_line::command_line(full),
            "'/opt/my tools/codex' -s workspace-write -a never"
            " -c 'project_doc_fallback_filenames=[\"CLAUDE.md\"]'"
            " -c 'sandbox_workspace_write.network_access=true'"
            " -c 'sandbox_workspace_write.writable_roots=[\"/tmp/quillmere-sessions\",\"/home/o'\\''brien/.cache\"]'"
            " -c 'mcp_servers.app.command=\"/opt/app\"'"
            " -c 'mcp_servers.app.args=[\"tool\"]'"
            " -c 'mcp_servers.app.env={QM_UNATTENDED_SESSION=\"1\"}'"
            " -c 'mcp_servers.app.default_tools_approval_mode=\"approve\"'"
            " 'Hi'");

  // An env whose every key is left out still writes the (empty) table.
  codex_command_line::CodexLaunchOptions odd;
  odd.program = "codex";
  odd.mcp_servers = {{"s", "c", {}, {{"MY.KEY", "x"}}}};
  EXPECT_NE(codex_command_line::command_line(odd).find(" -c 'mcp_servers.s.env={}'"), std::string::npos);
}

// Each test step swaps in a small shell script under the name browser-automation, so the launch
// runs a real process whose exit code, output and duration the test decides.
class BrowserAutomation : public test::TempEnvTest {
 protected:
  // A browser-automation program of the test's own, alone on PATH.
  void program(const std::string& body) {
    const fs::path bin = root() / "bin";
    fs::create_directories(bin);
    write_file("bin/browser-automation", "#!/bin/sh\n" + body + "\n");
    // Without the execute bit the script could not be started at all, which would look like a
    // different outcome from the one under test.
    fs::permissions(bin / "browser-automation", fs::perms::owner_all);
    // The test's folder comes first, so its script wins over an installed program of the same
    // name. The system folders stay behind it because a script here calls sleep.
    path_.emplace("PATH", bin.string() + ":/usr/bin:/bin");
  }

 private:
  std::optional<test::ScopedEnv> path_;
};

TEST_F(BrowserAutomation, TheLaunchAnswersEachOutcomeInItsWords) {
  // PATH names a folder that does not exist, so the lookup finds no program and nothing is
  // started.
  test::ScopedEnv empty_path("PATH", (root() / "none").string());
  auto missing = browser_automation::start_browser_automation();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "browser-automation is not installed");

  // The script exits with 3 unless its first argument is "launch", so success also proves which
  // argument was passed.
  program("[ \"$1\" = launch ] || exit 3; echo started; exit 0");
  EXPECT_TRUE(browser_automation::start_browser_automation());
  program("echo 'no Chrome here' >&2; exit 1");
  auto failed = browser_automation::start_browser_automation();
  ASSERT_FALSE(failed);
  // What the program wrote to its error output ends the message, with its line feed kept.
  EXPECT_EQ(failed.error().message(), "browser-automation launch exited exit code: 1: no Chrome here\n");
  // 127 is the shell's code for a command it could not find, so it gets the same words as a
  // program missing from PATH.
  program("exit 127");
  EXPECT_EQ(browser_automation::start_browser_automation().error().message(), "browser-automation is not installed");
  // With exec, sleep takes the place of the shell, so the process that was started is the one that
  // hangs, with no child of its own left behind when it is ended.
  program("exec sleep 30");
  const auto started = std::chrono::steady_clock::now();
  auto hung = browser_automation::start_browser_automation(std::chrono::seconds(1));
  ASSERT_FALSE(hung);
  EXPECT_EQ(hung.error().message(), "browser-automation launch did not finish within 1 s");
  // The bound is loose for slow machines but well under the script's 30 s, so it can hold just
  // when the timeout ended the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

}  // namespace
}  // namespace qm
