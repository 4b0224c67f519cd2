// The enrichment score that decides which duplicate asset note is kept.

#include "services/media/cloud_id_dedup.hpp"

#include <gtest/gtest.h>

#include "support/test_env.hpp"

namespace qm::cloud_id_dedup {
namespace {

class EnrichmentScore : public test::TempEnvTest {
 protected:
  // Each call overwrites the same note.md, so a case sees nothing of the one before.
  std::uint32_t score(const std::string& text) { return enrichment_score(write_file("note.md", text)); }
};

TEST_F(EnrichmentScore, EachRuleAtTheStartOfItsLine) {
  // A blank caption earns nothing and " caption:" is not at the line start. The long case gets 40
  // for the caption, 25 for triage and 20 for the visual status; the other lines add 25, making
  // 110. Two captions score twice, 80.
  const std::pair<std::string, std::uint32_t> cases[] = {
      {"caption: \n", 0},
      {"caption: ab\n", 40},
      {"visual_status: done \n", 0},
      {"visual_status: done\n", 20},
      {" caption: a long one\n", 0},
      {"triage_status:\n", 25},
      {"caption: a dog\r\nvisual_status: done\r\n", 60},
      {"---\ncaption: a dog\ntriage_status: done\nvisual_status: done\naudio_status: done\ntranscription: hi\n"
       "people: [ann]\nlocation_name: Oslo\n---\n",
       110},
      {"caption: ab\ncaption: cd\n", 80},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(score(text), expected) << text;
  std::string late;
  for (int i = 0; i < 50; ++i) late += "x: y\n";
  EXPECT_EQ(score(late + "caption: a dog\n"), 0u);
  EXPECT_EQ(enrichment_score(root() / "missing.md"), 0u);
}

}  // namespace
}  // namespace qm::cloud_id_dedup
