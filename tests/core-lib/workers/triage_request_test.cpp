// What triage asks the model and how it reads the answer: the prompt and the
// schema against fixture files written from the wording the model is given,
// the lenient reading of answers, and the task list and overall urgency.

#include "workers/triage_request.hpp"

#include <gtest/gtest.h>

#include "codec/codec.hpp"
#include "support/test_env.hpp"

namespace qm::triage_request {
namespace {

// QM_FIXTURES_DIR must be defined by the build as a string literal, since it is used here to
// construct a path.
const std::filesystem::path kFixtures = std::filesystem::path(QM_FIXTURES_DIR) / "triage";

// Sets the name and leaves the other fields at their defaults, so the prompt tests depend on names
// alone.
LifeDomain domain(std::string name) {
  LifeDomain d;
  d.name = std::move(name);
  return d;
}

TEST(TriagePrompt, MatchesTheFixtureByteForByte) {
  // The fixture pins the whole prompt, so a change of wording, spacing or domain formatting has to
  // be made in both places. An empty read stops the test before the comparison.
  const std::string expected = test::read_file(kFixtures / "prompt_qwen3.txt");
  ASSERT_FALSE(expected.empty());
  // Quotes and a line feed in the text go in unchanged.
  EXPECT_EQ(build_triage_prompt("I said \"call Ada\" today.\nThen: nothing.",
                                {domain("Health"), domain("Work & Money")}, "qwen3:4b"),
            expected);
}

// The "/no_think" suffix depends on the model name beginning with lower-case "qwen3", with or
// without a tag: "qwen3" and "qwen3:4b" get it, while "Qwen3:4b", "qwen2.5:7b" and the shorter
// "qwen" do not.
TEST(TriagePrompt, SuffixAndDomainList) {
  struct Case {
    const char* model;
    bool no_think;
  };
  for (auto c : {Case{"qwen3:4b", true}, Case{"qwen3", true}, Case{"Qwen3:4b", false},
                 Case{"qwen2.5:7b", false}, Case{"qwen", false}, Case{"", false}}) {
    SCOPED_TRACE(c.model);
    auto prompt = build_triage_prompt("x", {}, c.model);
    EXPECT_EQ(prompt.ends_with("Respond with JSON only. /no_think"), c.no_think);
    if (!c.no_think) {
      EXPECT_TRUE(prompt.ends_with("Respond with JSON only."));
    }
    // An empty domain list still prints its line, as "[]", and the prompt ends without a line
    // feed.
    EXPECT_NE(prompt.find("\nAvailable life domains: []\n"), std::string::npos);
    EXPECT_NE(prompt.back(), '\n');
  }
}

TEST(TriageSchema, MatchesTheFixture) {
  auto expected = codec::parse_json_value(test::read_file(kFixtures / "schema.json"));
  ASSERT_TRUE(expected) << expected.error().display();
  // Parsed values are compared, so the fixture's spacing and line breaks do not matter.
  EXPECT_EQ(triage_schema(), *expected);
  // The order of the required keys is part of the schema.
  EXPECT_EQ(triage_schema()["required"].dump(),
            R"(["is_task","needs_claude","life_domains","extracted_tasks"])");
}

TEST(TriageAnswer, LenientReading) {
  // Filled by position: is_task, needs_claude, life_domains, extracted_tasks, urgency,
  // extracted_task. Reordering the two trailing strings in the struct would still compile but
  // change what these tests mean.
  const TriageResponse full{true, false, {"Health"}, {{"Call the dentist today", "now"}}, "", ""};
  const std::string full_json =
      R"({"is_task":true,"needs_claude":false,"life_domains":["Health"],"extracted_tasks":[{"task":"Call the dentist today","urgency":"now"}]})";
  struct Case {
    std::string text;
    std::optional<TriageResponse> expected;  // none: the non-task answer
  };
  // JSON is found inside a code fence or between sentences, unknown keys are ignored, and left-out
  // fields keep their defaults. A missing is_task, a null urgency or a value of the wrong type
  // rejects the whole answer. In "} nothing here {" the closing brace comes first, so a cut from
  // the first "{" to the last "}" would have its end before its start.
  const std::vector<Case> cases = {
      {full_json, full},
      {"```json\n" + full_json + "\n```", full},
      {"Here is the answer: " + full_json + " Hope it helps.", full},
      {R"({"is_task": false, "extra": 1})", TriageResponse{}},
      {R"({"is_task": true, "extracted_task": "Send the biography", "urgency": ""})",
       TriageResponse{true, false, {}, {}, "", "Send the biography"}},
      {"} nothing here {", std::nullopt},
      {R"({"needs_claude": false})", std::nullopt},
      {R"({"is_task": true, "urgency": null})", std::nullopt},
      {R"({"is_task": "yes"})", std::nullopt},
      {"", std::nullopt},
      {"  \n ", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = parse_triage_response(c.text);
    EXPECT_EQ(got, c.expected.value_or(non_task_response()));
  }
  // The fallback for an unreadable answer is pinned field by field, because the loop above
  // compares against the same function and would not notice a change in it.
  EXPECT_TRUE(non_task_response().needs_claude);
  EXPECT_FALSE(non_task_response().is_task);
  EXPECT_EQ(non_task_response().urgency, "someday");
}

// Listed tasks are returned even when is_task is false, and the most urgent of them decides:
// "soon" and "now" give "now". Without a list, the single extracted_task counts only if is_task is
// true, and takes the response's urgency, or "someday" if that is empty. With no tasks at all the
// response's urgency passes through unchecked, as "whenever" shows. An unknown task urgency such
// as "NOW" ranks as "someday", even beside a response urgency of "now".
TEST(TriageAnswer, TasksAndOverallUrgency) {
  struct Case {
    TriageResponse response;
    std::vector<ExtractedTask> tasks;
    std::string urgency;
  };
  const std::vector<Case> cases = {
      {{true, false, {}, {}, "", ""}, {}, "someday"},
      {{true, false, {}, {}, "soon", ""}, {}, "soon"},
      {{false, false, {}, {}, "whenever", ""}, {}, "whenever"},
      {{false, false, {}, {{"a b c", "soon"}, {"d e f", "now"}}, "", ""},
       {{"a b c", "soon"}, {"d e f", "now"}},
       "now"},
      {{true, false, {}, {{"a b c", "NOW"}}, "now", ""}, {{"a b c", "NOW"}}, "someday"},
      {{true, false, {}, {{"a b c", "soon"}}, "", ""}, {{"a b c", "soon"}}, "soon"},
      {{true, false, {}, {}, "", "Send biography to Kelvorn"},
       {{"Send biography to Kelvorn", "someday"}},
       "someday"},
      {{true, false, {}, {}, "now", "Send biography to Kelvorn"},
       {{"Send biography to Kelvorn", "now"}},
       "now"},
      {{false, false, {}, {}, "", "Send biography to Kelvorn"}, {}, "someday"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(codec::to_json(c.response));
    EXPECT_EQ(collect_tasks(c.response), c.tasks);
    EXPECT_EQ(overall_urgency(c.response), c.urgency);
  }
}

}  // namespace
}  // namespace qm::triage_request
