/*
 * Checks the guard that closes folders to agents by writing deny rules and a hook into a vault's
 * .claude/settings.json. The central call either applies the guard, when the inputs list closed
 * folders, or withdraws it, when they list none. A marker file beside the settings records the
 * applied rules, and withdrawal reads it to know which ones to take out, so the two files have to
 * stay in step. The later tests cover what the guard rests on: replacing a file through a
 * temporary one, choosing the folders, spelling the rules and recognising its own hook entry.
 */
#include "services/agents/home_guard.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "codec/codec.hpp"
#include "support/test_env.hpp"

namespace qm::home_guard {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using test::read_file;

// Parsed values compare without regard to spacing or key order, so tests that care about the
// layout look at the raw text as well.
json parse(const std::string& text) {
  auto v = codec::parse_json_value(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json();
}

// Tells a rewrite from no write. Replacing goes through a temporary file that exists beside the
// old one, so a replaced file has another inode, while equal contents alone would not show that a
// write took place.
ino_t inode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_ino;
}

// Paths, guard inputs and hook entries the tests share. Nothing is created up front, so a test can
// also check that .claude does not come into being.
class HomeGuardTest : public test::TempEnvTest {
 protected:
  fs::path vault() const { return root() / "vault"; }
  fs::path settings() const { return vault() / ".claude/settings.json"; }
  // Lists the deny rules the guard has applied. It exists while the guard is in force and is
  // deleted once the withdrawal has succeeded.
  fs::path marker() const { return vault() / ".claude/never-read-applied.json"; }

  // Lists no closed folder, so applying with these inputs means withdrawing whatever an earlier
  // call put in place.
  GuardInputs windows() const {
    return {{}, fs::path("C:/Program Files/q/q.exe"), Platform::Windows};
  }
  // The program path can be changed to show what happens to the hook when the daemon moves.
  GuardInputs linux_with(std::vector<ClosedFolder> closed,
                         fs::path exe = "/opt/quillmere/quillmere_daemon") const {
    return {{std::move(closed)}, std::move(exe), Platform::Linux};
  }
  static std::vector<ClosedFolder> ssh() { return {{".ssh", "/home/me/.ssh"}}; }

  // Names another program path than windows() does, so it can be recognised as the guard's own
  // just by the subcommand its command ends in.
  const std::string own_hook =
      R"j({"hooks": [{"command": "& 'C:\\old\\q.exe' never-read-hook", "type": "command"}], "matcher": "Bash"})j";
  const std::string person_hook =
      R"j({"hooks": [{"command": "my-linter", "type": "command"}], "matcher": "Write"})j";
};

// Without a marker there is nothing to take back, so even a settings file that is not JSON causes
// no error: the call returns 0 and leaves the text as it is. A vault without .claude does not get
// one either.
TEST_F(HomeGuardTest, NothingClosedAndNoMarkerTouchesNothing) {
  write_file("vault/.claude/settings.json", "{ not json");
  auto r = apply_home_guard(vault(), windows());
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 0u);
  EXPECT_EQ(read_file(settings()), "{ not json");

  fs::create_directories(root() / "empty");
  ASSERT_TRUE(apply_home_guard(root() / "empty", windows()));
  EXPECT_FALSE(fs::exists(root() / "empty" / ".claude"));
}

TEST_F(HomeGuardTest, WithdrawalKeepsThePersonsEntries) {
  // Just the two rules listed here are the guard's. "Bash(rm:*)" is in the same deny list but not
  // in the marker, so it has to stay.
  write_file("vault/.claude/never-read-applied.json",
             R"j({"deny": ["Read(//x/.ssh/**)", "Edit(//x/.ssh/**)"]})j");
  // The 7 is no rule at all and still has to survive, since the withdrawal removes matches and
  // does not tidy up. The hook list mixes the person's entry with the guard's, and "zeta" comes
  // first so that the sorted output can be told from the input.
  write_file("vault/.claude/settings.json",
             R"j({"zeta": 1, "permissions": {"deny": ["Read(//x/.ssh/**)", "Bash(rm:*)", )j"
             R"j("Edit(//x/.ssh/**)", 7], "allow": ["Read"]}, "hooks": {"PreToolUse": [)j" +
                 person_hook + ", " + own_hook + R"j(]}, "alpha": {"b": 1, "a": 2}})j");
  ASSERT_TRUE(apply_home_guard(vault(), windows()));
  EXPECT_EQ(
      parse(read_file(settings())),
      parse(R"j({"alpha": {"a": 2, "b": 1}, "hooks": {"PreToolUse": [)j" + person_hook +
            R"j(]}, "permissions": {"allow": ["Read"], "deny": ["Bash(rm:*)", 7]}, "zeta": 1})j"));
  // Written pretty, keys sorted at every level, one final newline.
  EXPECT_TRUE(read_file(settings()).starts_with("{\n  \"alpha\": {\n    \"a\": 2,"));
  EXPECT_TRUE(read_file(settings()).ends_with("}\n"));
  EXPECT_FALSE(fs::exists(marker()));
}

TEST_F(HomeGuardTest, WithdrawalRemovesEmptiedHooksButKeepsPermissions) {
  write_file("vault/.claude/never-read-applied.json", R"j({"deny": ["Read(//x/**)"]})j");
  write_file("vault/.claude/settings.json",
             R"j({"permissions": {"deny": ["Read(//x/**)"]}, "hooks": {"PreToolUse": [)j" +
                 own_hook + "]}}");
  // Taking out the one hook empties PreToolUse, and hooks goes with it. The emptied deny list goes
  // too, but permissions stays as an empty object.
  ASSERT_TRUE(apply_home_guard(vault(), windows()));
  EXPECT_EQ(parse(read_file(settings())), parse(R"j({"permissions": {}})j"));
}

TEST_F(HomeGuardTest, AppliesRulesAndHookAndIsStableOnReapplication) {
  // The person already has the Read rule for the folder, so of the folder's two rules just the
  // Edit rule has to be added.
  write_file("vault/.claude/settings.json",
             R"j({"permissions": {"deny": ["Bash(curl:*)", "Read(//home/me/.ssh/**)"]}})j");
  auto r = apply_home_guard(vault(), linux_with(ssh()));
  ASSERT_TRUE(r) << r.error().display();
  // Counts closed folders and not rules: one folder gives 1, although it stands for two deny
  // rules.
  EXPECT_EQ(*r, 1u);
  auto doc = parse(read_file(settings()));
  // The existing entries keep their places and the missing rule is appended at the end.
  EXPECT_EQ(doc["permissions"]["deny"],
            json({"Bash(curl:*)", "Read(//home/me/.ssh/**)", "Edit(//home/me/.ssh/**)"}));
  // In nlohmann's brace lists, pairs that start with a string become an object, so json::array is
  // spelled out where a list with one entry is meant.
  EXPECT_EQ(doc["hooks"]["PreToolUse"],
            json::array({{{"hooks", json::array({{{"command",
                                                   "'/opt/quillmere/quillmere_daemon' "
                                                   "never-read-hook"},
                                                  {"type", "command"}}})},
                          {"matcher", std::string(kHookMatcher)}}}));
  // The marker holds both rules, including the Read rule that was there before. This is what makes
  // the withdrawal at the end of the test remove that one as well.
  EXPECT_EQ(parse(read_file(marker())),
            parse(R"j({"deny": ["Read(//home/me/.ssh/**)", "Edit(//home/me/.ssh/**)"]})j"));

  // A rule the person had written is listed once. Applying again changes
  // nothing, so the settings file is not rewritten.
  auto before = inode_of(settings());
  ASSERT_TRUE(apply_home_guard(vault(), linux_with(ssh())));
  EXPECT_EQ(inode_of(settings()), before);

  // The program moved: its hook entry is replaced, not doubled.
  ASSERT_TRUE(apply_home_guard(vault(), linux_with(ssh(), "/usr/bin/quillmere_daemon")));
  // The old entry is found by its subcommand and not by its path, so the new program path takes
  // its place. Two entries would leave a hook that calls a program no longer there.
  doc = parse(read_file(settings()));
  ASSERT_EQ(doc["hooks"]["PreToolUse"].size(), 1u);
  EXPECT_EQ(doc["hooks"]["PreToolUse"][0]["hooks"][0]["command"],
            "'/usr/bin/quillmere_daemon' never-read-hook");

  // Withdrawal takes out every rule the marker lists, the one the person had
  // also written included, and keeps the person's other rule.
  ASSERT_TRUE(apply_home_guard(vault(), windows()));
  doc = parse(read_file(settings()));
  // With no hook of the person's left, the hooks key is gone altogether, and the deny list is back
  // to the one rule the guard never listed.
  EXPECT_EQ(doc, parse(R"j({"permissions": {"deny": ["Bash(curl:*)"]}})j"));
  EXPECT_FALSE(fs::exists(marker()));
}

TEST_F(HomeGuardTest, NeverReplacesASettingsFileItCannotUse) {
  struct Case {
    const char* text;
    const char* message_part;
  };
  // Four ways to be unusable: no JSON, an array, a plain string, and a byte that is not valid
  // UTF-8. Each has its own message, but all end by saying that the guard cannot be enforced.
  for (const Case& c : {Case{"{ not json", "is not JSON ("}, Case{"[1, 2]", "is not a JSON object"},
                        Case{"\"text\"", "is not a JSON object"},
                        Case{"{\"a\": \"\xff\"}", "cannot be read (not valid UTF-8 text)"}}) {
    write_file("vault/.claude/settings.json", c.text);
    auto r = apply_home_guard(vault(), linux_with(ssh()));
    ASSERT_FALSE(r) << c.text;
    EXPECT_NE(r.error().message().find(c.message_part), std::string::npos) << r.error().message();
    EXPECT_TRUE(r.error().message().ends_with(", so the home guard cannot be enforced"));
    // Failing must change nothing. A marker written here would claim rules that the settings file
    // does not contain.
    EXPECT_EQ(read_file(settings()), c.text);
    EXPECT_FALSE(fs::exists(marker()));
  }
  // Without closed folders such a file is left alone, and so is the marker.
  write_file("vault/.claude/never-read-applied.json", R"j({"deny": []})j");
  write_file("vault/.claude/settings.json", "[1]");
  // The rules cannot be taken out of an array, yet this is a success and not an error. The marker
  // stays, so the record of what was applied is not lost.
  ASSERT_TRUE(apply_home_guard(vault(), windows()));
  EXPECT_EQ(read_file(settings()), "[1]");
  EXPECT_TRUE(fs::exists(marker()));
}

TEST_F(HomeGuardTest, RefusesAProgramPathWithAQuoteBeforeWriting) {
  // The hook command puts the path between single quotes, and the one in "it's" would end them
  // early. The refusal comes before the first write, so not even the .claude folder is created.
  auto r = apply_home_guard(vault(), linux_with(ssh(), "/opt/it's/quillmere_daemon"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "the binary's path contains a quote; the home-guard hook cannot name it safely");
  EXPECT_FALSE(fs::exists(vault() / ".claude"));
}

// The temporary file sits beside the target as "{name}.{pid}-{n}.tmp"; each
// failure names the file it failed on.
TEST_F(HomeGuardTest, ReplaceFileNamesTheFileItFailedOn) {
  // The number after the pid is not known to the test, so temporary names are compared up to
  // "settings.json.{pid}-" only.
  const std::string pid = std::to_string(::getpid());
  struct Case {
    const char* target;   // below the vault; "taken/" targets are folders
    std::string failure;  // the verb and the path below the vault it names; empty: success
    const char* cause;
    bool temporary_left;
  };
  // In the first case the parent folder is missing, so the temporary file cannot be created. In
  // the second it is written, but a folder stands where the target should go, so the replacement
  // fails and the temporary file stays behind. In the last case the temporary file becomes the
  // target and none is left.
  const Case cases[] = {
      {"none/settings.json", "cannot write none/settings.json." + pid + "-",
       "No such file or directory", false},
      {"taken/settings.json", "cannot replace taken/settings.json", "Is a directory", true},
      {"ok/settings.json", "", "", false},
  };
  write_file("vault/ok/settings.json", "old");
  // The folder inside keeps the target from being empty, so it cannot be replaced.
  fs::create_directories(vault() / "taken/settings.json/inside");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const fs::path target = vault() / c.target;
    auto r = replace_file(target, "{}\n");
    std::vector<std::string> temporaries;
    std::error_code ec;
    // For the missing "none" folder the error code makes this an empty walk instead of an
    // exception, which gives the expected count of zero.
    for (const auto& e : fs::directory_iterator(target.parent_path(), ec))
      if (e.path().extension() == ".tmp") temporaries.push_back(e.path().filename().string());
    ASSERT_EQ(temporaries.size(), c.temporary_left ? 1u : 0u);
    if (c.temporary_left) {
      EXPECT_EQ(temporaries[0].rfind("settings.json." + pid + "-", 0), 0u);
    }
    if (c.failure.empty()) {
      ASSERT_TRUE(r) << r.error().display();
      EXPECT_EQ(read_file(target), "{}\n");
      continue;
    }
    ASSERT_FALSE(r);
    // Finds the second space, which parts the verb from the path. In "cannot replace
    // taken/settings.json" it is at index 14: the first 15 characters are kept, and the rest is
    // put below the vault to form the full path the message names.
    const auto space = c.failure.find(' ', c.failure.find(' ') + 1);
    const std::string start =
        c.failure.substr(0, space + 1) + (vault() / c.failure.substr(space + 1)).string();
    EXPECT_TRUE(r.error().message().starts_with(start)) << r.error().message();
    // The message names the action and the file; display adds the system's cause after a colon.
    EXPECT_EQ(r.error().display(), r.error().message() + ": " + c.cause);
    if (c.failure.starts_with("cannot write")) {
      // A failed write names the temporary file, while a failed replacement names the target.
      EXPECT_TRUE(r.error().message().ends_with(".tmp"));
    }
  }
}

TEST(HomeGuardRulesTest, ScopeAndRules) {
  // Windows has no closed folders, and an empty home gives none either, since there is nothing to
  // build the paths on.
  EXPECT_TRUE(closed_folders_for(Platform::Windows, "C:/Users/me").empty());
  EXPECT_TRUE(closed_folders_for(Platform::Linux, "").empty());
  // The home folder ends in a slash here, and the resulting path still has a single one before
  // ".ssh".
  auto closed = closed_folders_for(Platform::Linux, "/home/me/");
  ASSERT_FALSE(closed.empty());
  EXPECT_EQ(closed.front().path, "/home/me/.ssh");
  EXPECT_EQ(closed_folder_rules(true, {closed.front()}),
            (std::vector<std::string>{"Read(//home/me/.ssh/**)", "Edit(//home/me/.ssh/**)"}));
  // With false as the first argument there are no rules, even though folders are passed in.
  EXPECT_TRUE(closed_folder_rules(false, closed).empty());

  // For Windows the command starts with PowerShell's call operator, since a quoted path alone
  // would be a string and not a call, and the entry names the shell that has to run it.
  auto win = hook_entry("C:/q/q.exe", Platform::Windows);
  ASSERT_TRUE(win);
  EXPECT_EQ((*win)["hooks"][0]["command"], "& 'C:/q/q.exe' never-read-hook");
  EXPECT_EQ((*win)["hooks"][0]["shell"], "powershell");

  // Only entries whose command ends in the subcommand are the guard's own.
  std::vector<json> entries = {
      json(1),
      json{{"hooks", "x"}},
      json{{"hooks", {{{"command", "never-read-hook --x"}}}}},
      json{{"hooks", {{{"command", "/x/q never-read-hook"}}}}},
  };
  // Just the last of the four goes. A number, a hooks value that is no list, and a command with
  // "--x" after the subcommand are not the guard's and must pass through without an error.
  EXPECT_EQ(drop_own_hook_entries(entries).size(), 3u);
}

}  // namespace
}  // namespace qm::home_guard
