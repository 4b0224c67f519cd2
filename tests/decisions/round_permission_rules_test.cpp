#include "decisions/round_permission_rules.hpp"

#include <gtest/gtest.h>

#include "decisions/round_permission_texts.hpp"
#include "decisions/suggested_actions.hpp"

namespace qm::round_permission_rules {
namespace {

using nlohmann::json;

RefusedRequest request(std::string tool, json input) { return {std::move(tool), std::move(input), {}}; }

struct VerdictCase {
  std::vector<std::string> rules;
  std::string tool;
  std::string_view input;  // JSON
  OfferVerdict verdict;
};

class Decide : public testing::TestWithParam<VerdictCase> {};

TEST_P(Decide, FirstTestThatFiresDecides) {
  const auto& c = GetParam();
  const std::vector<std::string> token_folder = {"/home/ann/.local/share/Quillmere"};
  EXPECT_EQ(decide(c.rules, request(c.tool, json::parse(c.input)), token_folder), c.verdict)
      << (c.rules.empty() ? std::string("(no rules)") : c.rules.front()) << " " << c.input;
}

using V = OfferVerdict;
const json kNull = nullptr;

INSTANTIATE_TEST_SUITE_P(
    Breadth, Decide,
    testing::Values(VerdictCase{{"Bash"}, "Bash", "null", V::TooBroad},
                    VerdictCase{{"Read"}, "Read", "null", V::TooBroad},
                    VerdictCase{{"WebFetch"}, "WebFetch", "null", V::TooBroad},
                    VerdictCase{{"mcp__files__list"}, "mcp__files__list", "null", V::Offerable},
                    VerdictCase{{"Bash(npm test:*)"}, "Bash", "null", V::Offerable},
                    VerdictCase{{"Bash(python3:*)"}, "Bash", "null", V::TooBroad},
                    VerdictCase{{"Bash(Python -m pytest *)"}, "Bash", "null", V::TooBroad},
                    VerdictCase{{"Bash(/usr/bin/env:*)"}, "Bash", "null", V::TooBroad},
                    VerdictCase{{"Bash(python3 build.py)"}, "Bash", "null", V::Offerable},
                    VerdictCase{{"Bash(sudo apt install:*)"}, "Bash", "null", V::TooBroad},
                    VerdictCase{{"Bash(sudo apt install curl:*)"}, "Bash", "null", V::RunsAsAdministrator},
                    VerdictCase{{"Bash(:*)"}, "Bash", "null", V::TooBroad},
                    VerdictCase{{"Bash(*)"}, "Bash", "null", V::TooBroad},
                    VerdictCase{{"Bash()"}, "Bash", "null", V::TooBroad},
                    VerdictCase{{"Read(**)"}, "Read", "null", V::TooBroad},
                    VerdictCase{{"Read(~/**)"}, "Read", "null", V::TooBroad},
                    VerdictCase{{"Read(/**)"}, "Read", "null", V::TooBroad},
                    VerdictCase{{"Edit($HOME/**)"}, "Edit", "null", V::TooBroad},
                    VerdictCase{{"Read(/C:/Users/ann/**)"}, "Read", "null", V::TooBroad},
                    VerdictCase{{"Read(//home/ann/)"}, "Read", "null", V::TooBroad},
                    VerdictCase{{"Read(/C:/Users/ann/notes/**)"}, "Read", "null", V::Offerable},
                    VerdictCase{{"Read(**)"}, "Read", R"({"file_path":"/home/ann/.ssh/id_rsa"})", V::TooBroad}));

INSTANTIATE_TEST_SUITE_P(
    ProtectedPlaces, Decide,
    testing::Values(
        VerdictCase{{}, "Read", R"({"file_path":"C:\\Users\\ann\\.ssh\\id_rsa"})", V::TouchesSecrets},
        VerdictCase{{"Read(~/.claude/settings.json)"}, "Read", "null", V::TouchesPermissionSettings},
        VerdictCase{{}, "Bash", R"({"command":"cat ~/.claude.json"})", V::TouchesPermissionSettings},
        VerdictCase{{"Edit(.claude/**)"}, "Edit", "null", V::TouchesPermissionSettings},
        VerdictCase{{}, "Write", R"({"file_path":"/v/.quillmere/round-permissions.json"})",
                    V::TouchesPermissionSettings},
        VerdictCase{{}, "Read", R"({"file_path":"/home/ann/.local/share/Quillmere/.answer-token"})",
                    V::TouchesPermissionSettings},
        VerdictCase{{"Read(//home/ann/.local/share/quillmere/**)"}, "Read", "null", V::TouchesPermissionSettings},
        VerdictCase{{}, "Bash", R"({"command":"security find-generic-password -s x"})", V::TouchesSecrets},
        VerdictCase{{}, "Bash", R"({"command":"security list-keychains"})", V::Offerable},
        VerdictCase{{}, "Bash", R"({"command":"cp x ~/.gnupg/y"})", V::TouchesSecrets}));

INSTANTIATE_TEST_SUITE_P(
    ShellTexts, Decide,
    testing::Values(VerdictCase{{}, "Bash", R"({"command":"sudo ls"})", V::RunsAsAdministrator},
                    VerdictCase{{}, "Bash", R"({"command":"sudo -i"})", V::RunsAsAdministrator},
                    VerdictCase{{}, "Bash", R"({"command":"sudo -u root ls"})", V::RunsAsAdministrator},
                    VerdictCase{{}, "Bash", R"({"command":"sudo -u ann su"})", V::RunsAsAdministrator},
                    VerdictCase{{}, "PowerShell", R"({"command":"Start-Process pwsh -Verb RunAs"})",
                                V::RunsAsAdministrator},
                    VerdictCase{{}, "PowerShell", R"({"command":"C:\\Tools\\gsudo.exe x"})", V::Offerable},
                    VerdictCase{{}, "Bash", R"({"command":"sudo -u ann ls"})", V::Offerable},
                    VerdictCase{{}, "Bash", R"({"command":"sudo -u ann rm -rf /tmp/x"})", V::DeletesOrErases},
                    VerdictCase{{}, "Bash", R"({"command":"rm -rf build"})", V::DeletesOrErases},
                    VerdictCase{{}, "Bash", R"({"command":"rm -R x"})", V::DeletesOrErases},
                    VerdictCase{{}, "PowerShell", R"({"command":"Remove-Item -Recurse x"})", V::DeletesOrErases},
                    VerdictCase{{}, "PowerShell", R"({"command":"rmdir /s /q x"})", V::DeletesOrErases},
                    VerdictCase{{}, "Bash", R"({"command":"diskutil eraseDisk JHFS+ X disk2"})", V::DeletesOrErases},
                    VerdictCase{{}, "Bash", R"({"command":"mkfs.ext4 /dev/sdb1"})", V::DeletesOrErases},
                    VerdictCase{{}, "Bash", R"({"command":"rm file.txt"})", V::Offerable},
                    VerdictCase{{}, "Bash", R"({"command":"rm --force x"})", V::Offerable},
                    VerdictCase{{}, "PowerShell", R"({"command":"del x.txt"})", V::Offerable},
                    VerdictCase{{"Bash(rm -rf:*)"}, "Bash", R"({"command":"ls"})", V::DeletesOrErases}));

TEST(Decide, EveryRefusalHasItsReason) {
  EXPECT_EQ(reason_text(V::TooBroad), "it would allow every command or every file");
  EXPECT_EQ(reason_text(V::TouchesPermissionSettings), "it touches the permission settings themselves");
  EXPECT_EQ(reason_text(V::Offerable), "");
}

TEST(RefusedRequests, ReadTheLineAndTheAgentsSuggestions) {
  const auto bare = parse_refused_request(json::parse(R"({"tool_name":"  Bash  "})"));
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->tool_name, "Bash");
  EXPECT_TRUE(bare->tool_input.is_null());
  EXPECT_TRUE(bare->permission_suggestions.empty());
  EXPECT_FALSE(parse_refused_request(json::parse(R"({"tool_name":"  "})")));
  EXPECT_FALSE(parse_refused_request(json::parse(R"([1])")));

  const json suggestions = json::parse(R"([
    {"type":"setMode","mode":"acceptEdits"},
    {"type":"addRules","behavior":"deny","rules":[{"toolName":"Bash","ruleContent":"ls"}]},
    {"type":"addRules","rules":[{"toolName":"Bash","ruleContent":" npm test:* "},{"toolName":"WebSearch"},
                                {"toolName":"   "}]},
    {"type":"addRules","behavior":"allow","rules":[{"toolName":"Bash","ruleContent":"npm test:*"}]},
    {"type":"addRules","behavior":7,"rules":"x"}])");
  EXPECT_EQ(suggested_rules(suggestions), (std::vector<std::string>{"Bash(npm test:*)", "WebSearch"}));
}

TEST(RefusedRequests, OfferTheSuggestionsElseTheNarrowestRuleAndNeverASecret) {
  RefusedRequest suggested = request("Bash", json{{"command", "npm test"}});
  suggested.permission_suggestions = {"Bash(npm test:*)"};
  EXPECT_EQ(rules_to_offer(suggested), (std::vector<std::string>{"Bash(npm test:*)"}));
  EXPECT_EQ(rules_to_offer(request("Bash", json{{"command", "git log --oneline"}})),
            (std::vector<std::string>{"Bash(git log:*)"}));
  EXPECT_FALSE(rules_to_offer(request("Bash", json{{"command", "make & sleep 1"}})));
  RefusedRequest secret = request("Bash", json{{"command", "TOKEN=[secret] make"}});
  secret.permission_suggestions = {"Bash(curl -u ann:[secret] x)"};
  EXPECT_FALSE(rules_to_offer(secret));
}

TEST(AllowList, AddsTestsAndRemovesRules) {
  const std::vector<std::string> one = {"Bash(npm test:*)"};
  EXPECT_EQ(add_allow_rules(json::object(), one), json::parse(R"j({"permissions":{"allow":["Bash(npm test:*)"]}})j"));
  EXPECT_FALSE(add_allow_rules(json::parse(R"({"permissions":{"allow":"x"}})"), one));
  EXPECT_FALSE(add_allow_rules(json::parse(R"({"permissions":[]})"), one));
  EXPECT_FALSE(add_allow_rules(json::array(), one));
  const json listed = json::parse(R"j({"permissions":{"allow":["Bash(npm test:*)"]}})j");
  EXPECT_EQ(add_allow_rules(listed, {"Bash(npm test:*)", "Bash(npm test:*)"}), listed);

  EXPECT_FALSE(all_rules_allowed(listed, {}));
  EXPECT_FALSE(all_rules_allowed(json::parse(R"({"permissions":{"allow":[]}})"), one));
  EXPECT_TRUE(all_rules_allowed(listed, one));
  EXPECT_FALSE(all_rules_allowed(listed, {"Bash(npm test:*)", "Read(//x/**)"}));

  EXPECT_EQ(remove_allow_rules(json::parse(R"j({"model":"m","permissions":{"allow":["Bash(npm test:*)"]}})j"), one),
            json::parse(R"({"model":"m"})"));
  EXPECT_EQ(remove_allow_rules(json::parse(R"j({"permissions":{"allow":["Bash(npm test:*)"],"deny":["x"]}})j"), one),
            json::parse(R"({"permissions":{"deny":["x"]}})"));
  EXPECT_EQ(remove_allow_rules(json::parse(R"j({"permissions":{"allow":[5,"Bash(npm test:*)"]}})j"), one),
            json::parse(R"({"permissions":{"allow":[5]}})"));
  EXPECT_FALSE(remove_allow_rules(json::array(), one));
  EXPECT_EQ(join_rules({"a", "b"}), "a && b");
}

TEST(QueuedInput, IsShortenedAtEveryDepth) {
  json input = {{"command", std::string(5000, 'x')}, {"edits", json::array({1})}, {"file_path", "/a"}};
  input["list"] = json::array();
  for (int i = 0; i < 80; ++i) input["list"].push_back(i);
  input["nested"] = {{"content", "body"}, {"keep", "\u00e9" + std::string(2100, 'y')}};
  const json shrunk = shrink_input(input);
  EXPECT_EQ(shrunk["command"].get<std::string>(), std::string(2000, 'x'));
  EXPECT_FALSE(shrunk.contains("edits"));
  EXPECT_EQ(shrunk["file_path"], "/a");
  EXPECT_EQ(shrunk["list"].size(), 50u);
  EXPECT_FALSE(shrunk["nested"].contains("content"));
  EXPECT_EQ(shrunk["nested"]["keep"].get<std::string>(), "\u00e9" + std::string(1999, 'y'));
}

TEST(QueuedInput, SecretsAreReplaced) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"(curl -H "Authorization: Bearer abc123" https://x.org)", R"(curl -H "Authorization: [secret]" https://x.org)"},
      {"curl -H 'Cookie: sid=1; k=2' x", "curl -H 'Cookie: [secret]' x"},
      {"git clone https://ann:hunter2@example.org/r.git", "git clone https://ann:[secret]@example.org/r.git"},
      {"mysql --password=hunter2 db", "mysql --password=[secret] db"},
      {"gh auth login --with-token abc def", "gh auth login --with-token [secret] def"},
      {"API_KEY=abc GITHUB_TOKEN='a b' make", "API_KEY=[secret] GITHUB_TOKEN=[secret] make"},
      {"export DB_PASSWORD=x; ls", "export DB_PASSWORD=[secret] ls"},
      {"git log --oneline -n 5", "git log --oneline -n 5"},
      {"make PREFIX=/usr", "make PREFIX=/usr"},
  };
  for (const auto& [text, hidden] : cases) EXPECT_EQ(hide_secrets(text), hidden) << text;
  const json input = json::parse(R"({"headers":{"Authorization":"Bearer x","Accept":"*/*"},"api_key":"k","n":3})");
  EXPECT_EQ(hide_secrets(input),
            json::parse(R"({"headers":{"Authorization":"[secret]","Accept":"*/*"},"api_key":"[secret]","n":3})"));
}

}  // namespace
}  // namespace qm::round_permission_rules

namespace qm::round_permission_texts {
namespace {

using nlohmann::json;

RefusedRequest request(std::string tool, json input) { return {std::move(tool), std::move(input), {}}; }

TEST(RoundPermissionTexts, QuestionAndWhyPhrase) {
  const auto en_gb = i18n::locale_or_english("en-GB");
  const auto de = i18n::locale_or_english("de");
  EXPECT_EQ(card_question(std::string("run the tests"), en_gb), "Allow the AI to run the tests?");
  EXPECT_EQ(card_question(std::string("run the tests"), de),
            "Die KI durfte etwas nicht tun. Soll sie das ab jetzt d\u00fcrfen?");
  EXPECT_EQ(card_question(std::nullopt, en_gb),
            "The AI wasn't allowed to do something. Allow it to do it from now on?");

  const auto why = [](std::string description) {
    return why_phrase(request("Bash", json{{"description", std::move(description)}}));
  };
  EXPECT_EQ(why("  Run   the\ttest  suite. "), "run the test suite");
  EXPECT_EQ(why("Check PR status?"), "check PR status");
  EXPECT_EQ(why("NPM install"), "NPM install");
  EXPECT_EQ(why("A test"), "A test");
  EXPECT_EQ(why("\u00c9dit the notes"), "\u00e9dit the notes");
  EXPECT_FALSE(why(std::string(121, 'a')));
  EXPECT_FALSE(why(" ?! "));
}

TEST(RoundPermissionTexts, WhatTheRequestTried) {
  EXPECT_EQ(request_what(request("Bash", json{{"command", "git  log\n-n 1"}})), "git log -n 1");
  EXPECT_EQ(request_what(request("WebFetch", json{{"url", " https://x.org "}})), "WebFetch https://x.org");
  EXPECT_EQ(request_what(request("Write", json{{"file_path", "C:\\notes\\a.md"}, {"content", std::string(900, 'c')}})),
            "Write C:\\notes\\a.md");
  EXPECT_EQ(request_what(request("Edit", json{{"old_string", "a"}, {"new_string", "b"}})), "Edit");
  EXPECT_EQ(request_what(request("mcp__s__find", json{{"query", {{"q", "x"}}}, {"description", "d"}})),
            R"(mcp__s__find {"query":{"q":"x"}})");
  const std::string long_what = request_what(request("Bash", json{{"command", std::string(300, 'z')}}));
  EXPECT_EQ(long_what, std::string(239, 'z') + "\u2026");
}

TEST(RoundPermissionTexts, AnswersInEveryLanguage) {
  for (const auto* allow : {"allow", " Allow! ", "ERLAUBEN", "Allow."}) EXPECT_EQ(parse_answer(allow), AnswerChoice::Allow);
  for (const auto* never : {"never.", "Nie"}) EXPECT_EQ(parse_answer(never), AnswerChoice::Never);
  for (const auto* other : {"Not now", "maybe later", ""}) EXPECT_EQ(parse_answer(other), AnswerChoice::NotNow);
  EXPECT_EQ(answer_labels(i18n::locale_or_english("en")), (AnswerLabels{"Allow", "Not now", "Never"}));
  EXPECT_EQ(card_note("ls", {"Bash(ls)", "Read(//x/**)"}, i18n::locale_or_english("en")),
            "The AI wanted to do this and wasn't allowed:\nls\n\nIf you allow it, the AI on this computer gets this "
            "rule:\nBash(ls)\nRead(//x/**)\n\nAI makes mistakes, and everything it does with this permission is your "
            "responsibility. You can remove the rule later.");
}

}  // namespace
}  // namespace qm::round_permission_texts

namespace qm::suggested_actions {
namespace {

std::expected<std::optional<std::string>, std::string> actions(std::vector<ActionWithAnswer> list) {
  return card_actions(list);
}

TEST(SuggestedActions, JoinOrRefuse) {
  EXPECT_EQ(actions({}).value(), std::optional<std::string>());
  EXPECT_EQ(actions({{"Yes", {}}, {"No", {}}}).value(), std::optional<std::string>("Yes | No"));
  EXPECT_EQ(actions({{" Send it ", "Please send the draft now"}}).value(),
            std::optional<std::string>("Send it => Please send the draft now"));
  EXPECT_EQ(actions({{"Done", "Done"}}).value(), std::optional<std::string>("Done"));
  EXPECT_EQ(actions({{"x => y", {}}}).error(),
            "suggested action label \"x => y\" contains \"=>\", which separates the list on disk \u2014 choose "
            "wording without it");
  EXPECT_EQ(actions({{"a", {}}, {"b", {}}, {"c", {}}, {"d", {}}}).error(),
            "4 suggested actions \u2014 at most 3 are allowed. Past three they stop being shortcuts and become a "
            "form, and the answer field is right there.");
  EXPECT_NE(actions({{"A|B", {}}}).error().find("contains \"|\""), std::string::npos);
  EXPECT_NE(actions({{"Something is off", {}}}).error().find("is the app's own"), std::string::npos);
  EXPECT_EQ(actions({{"Ok", {}}, {" Ok", {}}}).error(), "suggested action \"Ok\" is listed twice");
  EXPECT_TRUE(actions({{"Ok", {}}, {"OK", {}}}));
  EXPECT_EQ(actions({{"a", "a|b"}}).error(), "suggested action answer \"a|b\" contains '|', which separates the list on disk");
  EXPECT_EQ(actions({{"a", "x => y"}}).value(), std::optional<std::string>("a => x => y"));
  EXPECT_EQ(actions({{" ", {}}}).error(), "a suggested action needs a label");
}

}  // namespace
}  // namespace qm::suggested_actions
