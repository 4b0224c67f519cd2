#include "decisions/round_permission.hpp"

#include <gtest/gtest.h>

namespace qm::round_permission {
namespace {

RefusedRequest request(std::string tool, nlohmann::json input) {
  return {std::move(tool), std::move(input), {}};
}

struct RuleCase {
  std::string_view tool;
  std::string_view input;  // JSON
  std::optional<std::string_view> rule;
};

class NarrowestRule : public testing::TestWithParam<RuleCase> {};

TEST_P(NarrowestRule, AllowsNoMoreThanTheRequest) {
  const auto& c = GetParam();
  const auto rule = narrowest_rule(request(std::string(c.tool), nlohmann::json::parse(c.input)));
  if (c.rule) {
    EXPECT_EQ(rule, std::string(*c.rule)) << c.input;
  } else {
    EXPECT_FALSE(rule) << c.input << " gave " << *rule;
  }
}

constexpr std::optional<std::string_view> kNoRule = std::nullopt;

INSTANTIATE_TEST_SUITE_P(
    Shell, NarrowestRule,
    testing::Values(RuleCase{"Bash", R"j({"command":"git status"})j", "Bash(git status)"},
                    RuleCase{"Bash", R"j({"command":"git commit -m wip"})j", "Bash(git commit:*)"},
                    RuleCase{"Bash", R"j({"command":"npm run build --prod"})j", "Bash(npm run build:*)"},
                    RuleCase{"Bash", R"j({"command":"sudo -u deploy systemctl restart web now"})j",
                             "Bash(sudo -u deploy systemctl restart web:*)"},
                    RuleCase{"Bash", R"j({"command":"./build.sh fast"})j", "Bash(./build.sh fast)"},
                    RuleCase{"PowerShell", R"j({"command":"  Get-Item  x "})j", "PowerShell(Get-Item x)"},
                    RuleCase{"Bash", R"j({"command":"FOO=1 make"})j", kNoRule},
                    RuleCase{"Bash", R"j({"command":"make && make install"})j", kNoRule},
                    RuleCase{"Bash", R"j({"command":"make || true"})j", kNoRule},
                    RuleCase{"Bash", R"j({"command":"sleep 5 &"})j", kNoRule},
                    RuleCase{"Bash", R"j({"command":"echo $(id)"})j", kNoRule},
                    RuleCase{"Bash", R"j({"command":"echo `id`"})j", kNoRule},
                    RuleCase{"Bash", R"j({"command":"ls\nrm x"})j", kNoRule},
                    RuleCase{"Bash", R"j({"command":"   "})j", kNoRule}, RuleCase{"Bash", R"j({"command":5})j", kNoRule},
                    RuleCase{"Bash", R"j({"command":"ls"})j", "Bash(ls)"},
                    RuleCase{"Bash", R"j({"command":"ls -la"})j", "Bash(ls:*)"},
                    RuleCase{"Bash", R"j({"command":"cat ../x"})j", "Bash(cat:*)"},
                    RuleCase{"Bash", R"j({"command":"echo hi > f"})j", kNoRule},
                    RuleCase{"Bash", R"j({"command":"a; b"})j", kNoRule},
                    RuleCase{"Bash", R"j({"command":"sudo"})j", "Bash(sudo)"},
                    RuleCase{"Bash", R"j({"command":"sudo -E make"})j", "Bash(sudo:*)"},
                    RuleCase{"Bash", R"j({"command":"sudo -u"})j", "Bash(sudo:*)"},
                    RuleCase{"Bash", R"j({"command":"sudo -u deploy"})j", "Bash(sudo -u deploy)"},
                    RuleCase{"Bash", R"j({"command":"git log a b c"})j", "Bash(git log a:*)"}));

INSTANTIATE_TEST_SUITE_P(
    Others, NarrowestRule,
    testing::Values(
        RuleCase{"WebFetch", R"j({"url":" https://User@Docs.Example.com:8443/a?b#c "})j",
                 "WebFetch(domain:docs.example.com)"},
        RuleCase{"WebFetch", R"j({"url":"example.com/a"})j", kNoRule},
        RuleCase{"WebFetch", R"j({"url":"https://user@:80/path"})j", kNoRule},
        RuleCase{"WebFetch", R"j({})j", kNoRule}, RuleCase{"mcp__quillmere__ask", R"j({})j", "mcp__quillmere__ask"},
        RuleCase{"Read", R"j({"file_path":"/home/me/proj/a.md"})j", "Read(//home/me/proj/**)"},
        RuleCase{"Write", R"j({"file_path":"C:\\Users\\me\\proj\\a.md"})j", "Edit(/C:/Users/me/proj/**)"},
        RuleCase{"Edit", R"j({"file_path":"~/notes/a.md"})j", "Edit(~/notes/**)"},
        RuleCase{"NotebookEdit", R"j({"notebook_path":"/srv/nb/x.ipynb"})j", "Edit(//srv/nb/**)"},
        RuleCase{"LS", R"j({"path":"/home/me/proj/"})j", "Read(//home/me/proj/**)"},
        RuleCase{"Glob", R"j({"path":"/etc","pattern":"*"})j", "Read(//etc/**)"},
        RuleCase{"Read", R"j({"file_path":"/etc"})j", kNoRule},
        RuleCase{"Read", R"j({"file_path":"notes/a.md"})j", kNoRule},
        RuleCase{"Read", R"j({"file_path":"a.md"})j", kNoRule},
        RuleCase{"Read", R"j({"file_path":"  ","path":"/x/y/z"})j", "Read(//x/y/**)"},
        RuleCase{"Read", R"j({})j", kNoRule}, RuleCase{"TodoWrite", R"j({"path":"/x/y"})j", kNoRule},
        RuleCase{"read", R"j({"file_path":"/x/y/z"})j", kNoRule}));

TEST(RoundPermission, SplitsRules) {
  EXPECT_EQ(split_rule("Bash"), (SplitRule{"Bash", std::nullopt}));
  EXPECT_EQ(split_rule("Bash()"), (SplitRule{"Bash", ""}));
  EXPECT_EQ(split_rule("Bash(x"), (SplitRule{"Bash(x", std::nullopt}));
  EXPECT_EQ(split_rule("Bash(a (b))"), (SplitRule{"Bash", "a (b)"}));
  EXPECT_EQ(split_rule(""), (SplitRule{"", std::nullopt}));
  EXPECT_EQ(rule_shell_command("Bash(git status)"), "git status");
  EXPECT_EQ(rule_shell_command("PowerShell()"), "");
  EXPECT_FALSE(rule_shell_command("Bash"));
  EXPECT_FALSE(rule_shell_command("Read(//x/**)"));
}

TEST(RoundPermission, ShellCommandOnlyForShellTools) {
  EXPECT_EQ(shell_command(request("Bash", {{"command", " ls \n"}})), "ls");
  EXPECT_FALSE(shell_command(request("Read", {{"command", "ls"}})));
  EXPECT_FALSE(shell_command(request("Bash", {{"command", " \t"}})));
  EXPECT_FALSE(shell_command(request("Bash", nlohmann::json::array())));
}

TEST(RoundPermission, CardSlugIsTheDigestOfTheJoinedRules) {
  // SHA-256 of "Bash(ls) && Read(//x/**)" begins with these digits.
  const std::string slug = card_slug({"Bash(ls)", "Read(//x/**)"});
  EXPECT_EQ(slug.size(), std::string_view("round-permission-").size() + 10);
  EXPECT_TRUE(slug.starts_with("round-permission-"));
  EXPECT_EQ(slug, card_slug({"Bash(ls)", "Read(//x/**)"}));
  EXPECT_NE(slug, card_slug({"Read(//x/**)", "Bash(ls)"}));
  // SHA-256 of the empty text is e3b0c44298fc1c14...
  EXPECT_EQ(card_slug({}), "round-permission-e3b0c44298");
  // SHA-256 of "abc" is ba7816bf8f01cfea...
  EXPECT_EQ(card_slug({"abc"}), "round-permission-ba7816bf8f");
}

}  // namespace
}  // namespace qm::round_permission
