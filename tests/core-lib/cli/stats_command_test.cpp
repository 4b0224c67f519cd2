// The `stats` command over a real index: the text report and the JSON
// document, the rounding of a band's share and a missing Registry folder.

#include "cli/stats_command.hpp"

#include <sstream>

#include <gtest/gtest.h>

#include "codec/codec.hpp"
#include "registry/index.hpp"
#include "support/test_env.hpp"
#include "support/vault_config.hpp"

namespace qm::stats_command {
namespace {
namespace fs = std::filesystem;

class StatsCommandTest : public test::TempEnvTest {
 protected:
  // The base set-up comes first, and the configuration then names the vault, which is how run
  // finds the Registry without being given a path.
  void SetUp() override {
    TempEnvTest::SetUp();
    test::write_vault_config(root() / "vault");
  }
  // Writes a note with the given front matter and enters it in the index at once; name may hold a
  // subfolder, as in voice/c. The assertions end only this helper, not the test that called it.
  void item(const std::string& name, const std::string& type, const std::string& status,
            const std::string& captured) {
    auto note = write_file(root() / "vault/Registry/me" / (name + ".md"),
                           "---\nstatus: " + status + "\nmedia_type: " + type +
                               "\ncaptured_at: '" + captured + "'\n---\n");
    auto index = registry::open_default(root() / "vault/Registry");
    ASSERT_TRUE(index) << index.error().display();
    ASSERT_TRUE(registry::upsert_item(*index, note));
  }
};

// 2 of 3 is 66.7 and becomes 67. 1 of 8 is exactly 12.5 and becomes 13, where rounding to even
// would give 12. An empty band gives 0 instead of dividing by zero.
TEST(StatsShare, RoundsHalvesAwayFromZero) {
  EXPECT_EQ(percent_complete(2, 3), 67.0);
  EXPECT_EQ(percent_complete(1, 8), 13.0);
  EXPECT_EQ(percent_complete(0, 0), 0.0);
}

// In 2023 two of three items are done, which gives 67%, and in 2024 one of one. Bands run from the
// newest year down, so index 1 in the document is 2023.
TEST_F(StatsCommandTest, TheReportAndTheDocument) {
  item("a", "photo", "done", "2023-04-01T10:00:00Z");
  item("b", "photo", "done", "2023-05-01T10:00:00Z");
  item("voice/c", "audio", "pending", "2023-06-01T10:00:00Z");
  item("d", "video", "done", "2024-01-02T10:00:00Z");
  std::ostringstream text;
  ASSERT_TRUE(run({false}, text));
  const std::string registry = (root() / "vault/Registry").string();
  const std::string index_path = registry::default_index_path().string();
  EXPECT_EQ(text.str(), "Registry Index Statistics\n=========================\nRegistry path: " +
                            registry + "\nIndex path: " + index_path +
                            "\n\nItem Counts:\n  Photos:      2\n  Videos:      1\n  Voice Memos: 1\n"
                            "  Time Entries:0\n  Total:       4\n\nYear Bands (Progress Through "
                            "Time):\n  2024: 1 / 1 (100%)\n  2023: 2 / 3 (67%)\n");
  std::ostringstream json;
  ASSERT_TRUE(run({true}, json));
  // Key order, indentation and the ".0" are checked in the raw text, since parsing would hide
  // them.
  EXPECT_TRUE(json.str().starts_with("{\n  \"counts\": {\n    \"photos\": 2,")) << json.str();
  EXPECT_NE(json.str().find("\"percent_complete\": 67.0,"), std::string::npos) << json.str();
  auto document = codec::parse_json_value(json.str()).value();
  EXPECT_EQ(document["counts"]["total"], 4);
  EXPECT_EQ(document["year_bands"][1]["year"], 2023);
}

// No item is added here, so nothing has opened the index before run. An index file at the end
// could only come from the failed command.
TEST_F(StatsCommandTest, AMissingRegistryFailsBeforeAnIndexIsMade) {
  std::ostringstream out;
  auto ran = run({false}, out);
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().display(),
            "Registry path not found: " + (root() / "vault/Registry").string());
  EXPECT_FALSE(fs::exists(registry::default_index_path()));
}

}  // namespace
}  // namespace qm::stats_command
