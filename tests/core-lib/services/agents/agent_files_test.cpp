// Agent files in the vault: the settings edits keep the person's entries and
// their order, .mcp.json loses only our server, CLAUDE.md is repointed and
// otherwise kept, and files that do not parse are left alone.

#include "services/agents/agent_files.hpp"

#include <gtest/gtest.h>

#include "codec/ordered_json.hpp"
#include "decisions/using_the_app.hpp"
#include "services/agents/skill_installer.hpp"
#include "support/log_capture.hpp"
#include "support/test_env.hpp"

namespace qm::agent_files {
namespace {
namespace fs = std::filesystem;
using nlohmann::ordered_json;

// A text that does not parse is recorded as a failure without stopping the test; the null value
// returned lets the caller go on to its own checks.
ordered_json parse(std::string_view text) {
  auto v = codec::parse_ordered_json(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : ordered_json();
}

// Keeps the keys in the order the document holds them, so comparing this text also checks the
// order, which a comparison of parsed values could miss.
std::string compact(const ordered_json& v) {
  return codec::write_ordered_json(v);
}

// Each case gives the document before the edit, the home folder passed in, and the exact text
// expected afterwards. An empty home leaves out the grant on the automation folder's downloads.
TEST(AgentSettingsEdits, KeepThePersonsEntriesInOrder) {
  struct Case {
    std::string in, home, out;
  };
  // Grants that are missing are appended after the person's own, and one already there is not
  // repeated: "Bash(quillmered tool:*)" in the second case keeps its place. A list or object the
  // edit empties is dropped with its key, as with additionalDirectories in the fourth case and
  // enabledMcpjsonServers in the sixth. An allow that is no list is kept as it is while the rest
  // of the document is still edited, and null counts as absent.
  const std::vector<Case> cases = {
      {R"j({})j", "",
       R"j({"permissions":{"allow":["Bash(quillmered tool:*)","PowerShell(quillmered tool:*)","Bash(browser-automation:*)","Skill(browser-automation)","PowerShell(browser-automation:*)"]}})j"},
      // The person's keys stay where they were; a stale grant of ours goes.
      {R"j({"model":"x","permissions":{"deny":["Read(./secret)"],"allow":["Bash(ls:*)","mcp__quillmere","Bash(quillmered tool:*)"]},"zeta":1})j",
       "",
       R"j({"model":"x","permissions":{"deny":["Read(./secret)"],"allow":["Bash(ls:*)","Bash(quillmered tool:*)","PowerShell(quillmered tool:*)","Bash(browser-automation:*)","Skill(browser-automation)","PowerShell(browser-automation:*)"]},"zeta":1})j"},
      // With a home folder: the downloads grant moves to the automation folder.
      {R"j({"permissions":{"allow":["Read(~/Downloads/**)"],"additionalDirectories":["/h/Downloads","/other"]}})j",
       "/h",
       R"j({"permissions":{"allow":["Bash(quillmered tool:*)","PowerShell(quillmered tool:*)","Bash(browser-automation:*)","Skill(browser-automation)","PowerShell(browser-automation:*)","Read(~/.browser-automation/downloads/**)"],"additionalDirectories":["/other"]}})j"},
      // This computer's folders written by older versions leave the shared file.
      {R"j({"permissions":{"allow":[],"additionalDirectories":["/h/.browser-automation/downloads","/logs"]}})j",
       "/h",
       R"j({"permissions":{"allow":["Bash(quillmered tool:*)","PowerShell(quillmered tool:*)","Bash(browser-automation:*)","Skill(browser-automation)","PowerShell(browser-automation:*)","Read(~/.browser-automation/downloads/**)"]}})j"},
      {R"j({"enabledMcpjsonServers":["quillmere","other"],"permissions":{"allow":"not a list"}})j",
       "", R"j({"enabledMcpjsonServers":["other"],"permissions":{"allow":"not a list"}})j"},
      {R"j({"enabledMcpjsonServers":["quillmere"],"permissions":{"allow":[]}})j", "",
       R"j({"permissions":{"allow":["Bash(quillmered tool:*)","PowerShell(quillmered tool:*)","Bash(browser-automation:*)","Skill(browser-automation)","PowerShell(browser-automation:*)"]}})j"},
      {R"j({"enabledMcpjsonServers":null,"permissions":null})j", "",
       R"j({"permissions":{"allow":["Bash(quillmered tool:*)","PowerShell(quillmered tool:*)","Bash(browser-automation:*)","Skill(browser-automation)","PowerShell(browser-automation:*)"]}})j"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    ordered_json doc = parse(c.in);
    // The last argument is the folder "/logs", which the fourth case lists under
    // additionalDirectories and expects to be gone afterwards.
    ASSERT_TRUE(edit_agent_settings(doc, c.home, "/", "/logs"));
    EXPECT_EQ(compact(doc), c.out);
    // A second pass changes nothing.
    ordered_json again = doc;
    // The edit runs on a file that several computers share, so it has to settle: a second pass
    // that added or moved an entry would make the file change on each run.
    ASSERT_TRUE(edit_agent_settings(again, c.home, "/", "/logs"));
    EXPECT_EQ(compact(again), c.out);
  }
  // False means the document has a shape the edit cannot work on: a root that is no object, or
  // permissions given as an array. Compare the last case above, where permissions is null and gets
  // replaced by a fresh object.
  for (std::string_view odd : {R"j([1,2])j", R"j({"permissions":[]})j", R"j("text")j"}) {
    SCOPED_TRACE(odd);
    ordered_json doc = parse(odd);
    EXPECT_FALSE(edit_agent_settings(doc, "", "/", "/logs"));
  }
}

// The document is edited in place and the returned outcome tells the caller what to do with the
// file, so both are checked for each case.
TEST(AgentSettingsEdits, McpServerRemovalOutcomes) {
  struct Case {
    std::string in;
    McpCleanup outcome;
    std::string out;
  };
  // RemoveFile is for a document with nothing left besides an empty mcpServers. In the third case
  // mcpServers ends up just as empty, but "keep" is the person's, so the file has to be rewritten
  // instead. An mcpServers that is an array counts as having no server of ours.
  const std::vector<Case> cases = {
      {R"j({"mcpServers":{"quillmere":{"command":"q"}}})j", McpCleanup::RemoveFile,
       R"j({"mcpServers":{}})j"},
      {R"j({"mcpServers":{"quillmere":{},"other":{"a":1}}})j", McpCleanup::Rewrite,
       R"j({"mcpServers":{"other":{"a":1}}})j"},
      {R"j({"keep":true,"mcpServers":{"quillmere":{}}})j", McpCleanup::Rewrite,
       R"j({"keep":true,"mcpServers":{}})j"},
      {R"j({"mcpServers":{"other":{}}})j", McpCleanup::Unchanged,
       R"j({"mcpServers":{"other":{}}})j"},
      {R"j({"mcpServers":[]})j", McpCleanup::Unchanged, R"j({"mcpServers":[]})j"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    ordered_json doc = parse(c.in);
    EXPECT_EQ(remove_our_mcp_servers(doc, {"quillmere"}), c.outcome);
    EXPECT_EQ(compact(doc), c.out);
  }
}

// The name the settings grant and the skills tell agents to run is a
// program that exists: the build links it to the daemon program beside it.
TEST(AgentCommandLine, TheGrantedNameRunsTheDaemonProgram) {
  // Ties the first granted rule to kCommandLineName: if the name changed in one place alone,
  // agents would be told to run a command the settings do not allow.
  EXPECT_EQ(cli_allow_rules(skill_installer::kCommandLineName)[0], "Bash(quillmered tool:*)");
  // The comparison follows links and asks whether both paths reach the same file, so a link beside
  // the daemon passes and a separate copy would not. A missing name gives false, with the cause in
  // ec.
  const fs::path program = QM_DAEMON_BIN;
  std::error_code ec;
  EXPECT_TRUE(
      fs::equivalent(program.parent_path() / skill_installer::kCommandLineName, program, ec))
      << ec.message();
}

// Gives each test a vault folder that exists but is empty; the tests write into it the files they
// need.
class AgentFilesTest : public test::TempEnvTest {
 protected:
  // The base set-up goes first because data() is built on the root() it provides.
  void SetUp() override {
    TempEnvTest::SetUp();
    fs::create_directories(data());
  }
  fs::path data() const { return root() / "vault"; }
};

TEST_F(AgentFilesTest, McpJsonFileIsDeletedRewrittenOrLeftAlone) {
  write_file("vault/.mcp.json", R"j({"mcpServers":{"quillmere":{"command":"q"}}})j");
  // Our server was the sole content, so cleaning deletes the file rather than leaving an empty
  // mcpServers behind.
  ASSERT_TRUE(clean_mcp_json(data()));
  EXPECT_FALSE(fs::exists(data() / ".mcp.json"));

  write_file("vault/.mcp.json", R"j({"z":1,"mcpServers":{"quillmere":{},"b":{"x":1}}})j");
  ASSERT_TRUE(clean_mcp_json(data()));
  // The rewritten file has two-space indents and a final newline, and "z" still comes before
  // mcpServers, as in the input.
  EXPECT_EQ(test::read_file(data() / ".mcp.json"),
            "{\n  \"z\": 1,\n  \"mcpServers\": {\n    \"b\": {\n      \"x\": 1\n    }\n  }\n}\n");

  write_file("vault/.mcp.json", "{not json");
  test::LogCapture log("agent_files");
  // A file that does not parse still counts as success: the caller gets no error, the text stays
  // byte for byte, and the warning is the one sign of it.
  ASSERT_TRUE(clean_mcp_json(data()));
  EXPECT_EQ(test::read_file(data() / ".mcp.json"), "{not json");
  EXPECT_EQ(log.lines().back(), fmt::format("warning {} is not readable JSON; leaving it as it is",
                                            (data() / ".mcp.json").string()));
}

TEST_F(AgentFilesTest, SettingsFileThatDoesNotParseIsLeftAsItIs) {
  // The first text is cut off and is no JSON at all; the second parses but has an array as its
  // root. Both have to end the same way: success for the caller, an untouched file and a warning.
  for (std::string_view bad : {"{\"permissions\": ", "[1]"}) {
    SCOPED_TRACE(bad);
    write_file("vault/.claude/settings.json", std::string(bad));
    test::LogCapture log("agent_files");
    ASSERT_TRUE(update_agent_settings(data()));
    EXPECT_EQ(test::read_file(data() / ".claude/settings.json"), bad);
    EXPECT_TRUE(log.lines().back().starts_with("warning ")) << log.lines().back();
  }
}

TEST_F(AgentFilesTest, SettingsFileIsWrittenPrettyAndTheHomeFolderGrantsStayLocal) {
  write_file("vault/.claude/settings.json", R"j({"b":1,"a":{"y":2,"x":1}})j");
  // The person's own key in the local file, which has to survive when the folders of this computer
  // are added beside it.
  write_file("vault/.claude/settings.local.json", R"j({"mine":true})j");
  ASSERT_TRUE(update_agent_settings(data()));
  auto written = parse(test::read_file(data() / ".claude/settings.json"));
  // The first 23 characters run up to the value of "x" and stop before the brace that closes "a".
  // They show that b stays before a and y before x; sorted keys would fail here.
  EXPECT_EQ(compact(written).substr(0, 23), R"j({"b":1,"a":{"y":2,"x":1)j");
  // Nothing of this computer in the synced file, so two computers never
  // rewrite each other's copy.
  EXPECT_FALSE(written["permissions"].contains("additionalDirectories"));
  // Searches the raw text for the home path, so a grant spelled with the full path under some
  // other key would be noticed too.
  EXPECT_EQ(test::read_file(data() / ".claude/settings.json").find(home().string()),
            std::string::npos);
  EXPECT_TRUE(test::read_file(data() / ".claude/settings.json").ends_with("}\n"));
  // The folders named by full path go to the local file instead, with the downloads folder under
  // this test's home as the first of the two.
  auto local = parse(test::read_file(data() / ".claude/settings.local.json"));
  EXPECT_EQ(local["mine"], true);
  const auto& dirs = local["permissions"]["additionalDirectories"];
  ASSERT_EQ(dirs.size(), 2u);
  EXPECT_EQ(dirs[0], (home() / ".browser-automation/downloads").string());
}

TEST_F(AgentFilesTest, ClaudeMdIsCreatedOnceAndRepointed) {
  // No CLAUDE.md exists yet, so this call writes the built-in text. It starts out naming
  // .quillmere-reference.md, which the repointing below then has something to replace.
  ASSERT_TRUE(create_claude_md_if_missing(data()));
  std::string made = test::read_file(data() / "CLAUDE.md");
  EXPECT_TRUE(
      made.starts_with("# Claude Code Instructions\n\n**Before starting any task, read "
                       "`.quillmere-reference.md`.**\nThis file is for your custom "
                       "instructions. Edit freely - it won't be overwritten by Quillmere "
                       "app updates.\n"));
  // No placeholder of the template may be left in the text the person sees.
  EXPECT_EQ(made.find("{{"), std::string::npos);
  repoint_claude_md(data());
  made = test::read_file(data() / "CLAUDE.md");
  EXPECT_NE(made.find("read `.claude/skills/quillmere/SKILL.md`"), std::string::npos);

  // Now the file exists, so creating must leave it alone. Repointing replaces both reference names
  // with the same skill path and nothing else: the CRLF stays and no newline is added at the end.
  write_file("vault/CLAUDE.md",
             "see .tallyhandai-reference.md and .quillmere-reference.md\r\nkeep");
  ASSERT_TRUE(create_claude_md_if_missing(data()));
  repoint_claude_md(data());
  EXPECT_EQ(test::read_file(data() / "CLAUDE.md"),
            "see .claude/skills/quillmere/SKILL.md and .claude/skills/quillmere/SKILL.md\r\nkeep");

  // Neither old name is left in the file, so another pass has nothing to replace and logs nothing.
  test::LogCapture log("agent_files");
  repoint_claude_md(data());
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(AgentFilesTest, ReferenceSkillFollowsTheLifeDomains) {
  // Stands for the reference file that the skill folder takes over from; the install has to remove
  // it, or agents would find two references.
  write_file("vault/.quillmere-reference.md", "old");
  // The fields are name, description, check-in and icon. In the table the icon moves in front of
  // the name, and the rows and the closing list of names keep the order given here.
  const std::vector<LifeDomain> domains = {{"Health", "Body and mind", "weekly", "🫀"},
                                           {"Work", "Job", "daily", "💼"}};
  ASSERT_TRUE(install_reference_skill(data(), domains));
  EXPECT_FALSE(fs::exists(data() / ".quillmere-reference.md"));
  const fs::path skill = data() / ".claude/skills/quillmere";
  EXPECT_EQ(
      test::read_file(skill / "references/life-domains.md"),
      "# Your configured life domains\n\n_Edit them in the app's Settings > Life Domains._\n\n"
      "| Domain | Description | Check-in |\n|---|---|---|\n"
      "| 🫀 **Health** | Body and mind | weekly |\n| 💼 **Work** | Job | daily |\n\n"
      "When tagging assets, use these domain names: `Health`, `Work`\n");
  EXPECT_NE(test::read_file(skill / "references/commands.md").find("quillmered tool"),
            std::string::npos);
  // Without domains the file from the install before has to go, or agents would go on tagging with
  // names that are no longer configured. The rest of the skill is still written.
  ASSERT_TRUE(install_reference_skill(data(), {}));
  EXPECT_FALSE(fs::exists(skill / "references/life-domains.md"));
  EXPECT_EQ(test::read_file(skill / "references/using-the-app.md"),
            using_the_app::using_the_app_text(product_editions::Edition::Quillmere));

  test::LogCapture log("agent_files");
  // A vault folder that does not exist is no error, and the install must not create it: success is
  // returned and nothing appears on disk.
  ASSERT_TRUE(install_reference_skill(root() / "nowhere", {}));
  EXPECT_FALSE(fs::exists(root() / "nowhere"));
}

}  // namespace
}  // namespace qm::agent_files
