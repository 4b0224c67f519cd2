// Who the people of a span are to the person, as a round's instruction
// carries it: from the People records, the month entries that name them and
// what the person said on the People map.

#include <gtest/gtest.h>

#include "services/life/life_map.hpp"
#include "support/test_env.hpp"
#include "workers/round_prompts.hpp"

namespace qm {
namespace {

bool has(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

class PeopleContextTest : public test::TempEnvTest {
 protected:
  void SetUp() override {
    TempEnvTest::SetUp();
    write_file("vault/Registry/me/people/anna.md", "---\nname: Anna\nrelationship_to_user: my sister\n---\n");
    write_file("vault/Registry/me/people/cy.md", "---\nname: Cy\nrelationship_to_user: neighbour\n---\n");
    write_file("vault/Notes/life/months/2026/12.md", "---\npeople:\n  - Anna\n  - {name: Bo, slug: bo}\n---\n");
    write_file("vault/Notes/life/months/2025/05.md", "---\npeople: [Cy]\n---\n");
    write_file("vault/Notes/quillmere/maps/life/parties/bo.md",
               "---\nrecord: party\nwho: bo\nkind: friend\n---\n\n## Log\n\n"
               "- 2026-12-20 \u00b7 friend \u00b7 we sail together \u2014 source: said:person 2026-12-20\n");
    write_file("vault/Notes/quillmere/who/bo.md", "---\nrecord: who\nname: Bo Berg\n---\n");
  }
  std::filesystem::path vault() const { return root() / "vault"; }
};

constexpr std::string_view kBo =
    "- Bo (`bo`): a friend; in their words: \"we sail together\" (they said so, 2026-12-20)";

TEST_F(PeopleContextTest, TheSpansPeopleWithWhatThePersonSaid) {
  const std::string section = round_prompts::people_context_section(vault(), std::pair{"2026-12", "2027-01"});
  EXPECT_TRUE(section.starts_with("\n\n### Who these people are to the person\nRead this before you write."))
      << section;
  // The one the person spoke of first; Cy, named only in another year, not
  // at all.
  EXPECT_TRUE(has(section, "\n" + std::string(kBo) + "\n- Anna (`anna`): my sister\nWhen the person tells you"))
      << section;
  EXPECT_FALSE(has(section, "Cy"));

  // The whole archive names everyone who has a line.
  const std::string all = round_prompts::people_context_section(vault(), std::nullopt);
  EXPECT_TRUE(has(all, std::string(kBo) + "\n- Anna (`anna`): my sister\n- Cy (`cy`): neighbour\n")) << all;

  // A span whose months name nobody has no context, not a blank line.
  EXPECT_EQ(round_prompts::people_context_section(vault(), std::pair{"2024-01", "2024-02"}), "");
  EXPECT_EQ(life_map::people_context(root() / "empty/Notes", root() / "empty/Registry", std::nullopt), "");
}

TEST_F(PeopleContextTest, ARoundsInstructionCarriesTheContextOfItsMonths) {
  const round_prompts::PromptInputs inputs{"2027-01-10T23:00:00+01:00", vault(), "2027-01-10", std::nullopt};
  const std::string narrative = round_prompts::cadence_prompt(round_cadence::Cadence::Narrative, inputs);
  EXPECT_TRUE(has(narrative, "\n\n### Who these people are to the person\n")) << narrative;
  EXPECT_TRUE(has(narrative, kBo));
  EXPECT_TRUE(has(round_prompts::life_entry_prompt(inputs, std::string("2026-12")), kBo));
  EXPECT_FALSE(has(round_prompts::life_entry_prompt(inputs, std::string("2025-05")), "Bo"));
}

}  // namespace
}  // namespace qm
