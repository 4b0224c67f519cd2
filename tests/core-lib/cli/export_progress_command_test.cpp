// `export-progress` over a real index: the folders it reads, the lines it
// prints, the file's shape, its refusals, and how its options parse.

#include "cli/export_progress_command.hpp"

#include <sstream>
#include <variant>

#include <gtest/gtest.h>

#include "cli/cli.hpp"
#include "codec/codec.hpp"
#include "registry/index.hpp"
#include "support/test_env.hpp"
#include "support/vault_config.hpp"

namespace qm::export_progress_command {
namespace {
namespace fs = std::filesystem;

// Gives each test a configured vault under the temporary root. The Registry folder is not there
// until item() adds a note, which the refusal test relies on.
class ExportProgressTest : public test::TempEnvTest {
 protected:
  void SetUp() override {
    // The base set-up runs first because the configuration written next points at a vault below
    // root().
    TempEnvTest::SetUp();
    test::write_vault_config(vault());
  }
  fs::path vault() const { return root() / "vault"; }
  void item(const std::string& name, const std::string& type, const std::string& status) {
    // The note must be on disk before upsert_item is given its path. The capture date is the same
    // for each item, so however many are added they fall into one year.
    auto note = write_file(vault() / "Registry/me" / (name + ".md"),
                           "---\nstatus: " + status + "\nmedia_type: " + type +
                               "\ncaptured_at: '2023-04-01T10:00:00Z'\n---\n");
    auto index = registry::open_default(vault() / "Registry");
    ASSERT_TRUE(index) << index.error().display();
    ASSERT_TRUE(registry::upsert_item(*index, note));
  }
};

TEST_F(ExportProgressTest, WritesTheTimelineWithItsStatistics) {
  item("a", "photo", "done");
  item("b", "photo", "pending");
  const fs::path output = root() / "out/progress.json";
  fs::create_directories(output.parent_path());
  std::ostringstream err;
  // The first field is the optional folder; without it the run takes the folder from the
  // configuration.
  auto ran = run({std::nullopt, output, {"photos"}}, err);
  ASSERT_TRUE(ran) << ran.error().display();
  const std::string registry = (vault() / "Registry").string();
  // The whole text is compared, so an added or reordered status line fails here. Two photos of
  // which one is done give "1 / 2", and their shared date gives one year band.
  EXPECT_EQ(err.str(), "Exporting Progress Through Time data...\nAssets: [\"photos\"]\nOutput: " + output.string() +
                           "\nRegistry: " + registry + "\nNotes: " + (vault() / "Notes").string() +
                           "\nLoading timeline data...\nTimeline data loaded:\n  - Items: 2\n  - Total count: 2\n"
                           "  - Year bands: 1\n  - Photos: 1 / 2\n  - Voice memos: 0 / 0\n  - Videos: 0 / 0\n\n"
                           "Success! Exported to: " + output.string() + "\n");
  const std::string text = test::read_file(output);
  EXPECT_TRUE(text.starts_with("{\n  \"items\": [\n")) << text;
  EXPECT_NE(text.find("\"stats\": {\n    \"photos_total\": 2,\n    \"photos_processed\": 1,"), std::string::npos) << text;
  // The file ends at its last brace, without a line break.
  EXPECT_FALSE(text.ends_with("\n"));
  auto document = codec::parse_json_value(text).value();
  EXPECT_EQ(document["total_count"], 2);
  // The pending photo counts in the total but is not a skipped one.
  EXPECT_EQ(document["stats"]["skipped_count"], 0);
}

TEST_F(ExportProgressTest, TheFoldersItReadsAndItsRefusals) {
  const fs::path output = root() / "progress.json";
  std::ostringstream err;
  // No item was added, so the configured Registry folder does not exist, and the run must stop
  // before it starts loading.
  auto missing = run({std::nullopt, output, {}}, err);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "Registry path not found: " + (vault() / "Registry").string());
  EXPECT_EQ(err.str().find("Loading timeline data"), std::string::npos);

  // A path given wins; the configuration is not read.
  write_file(config_dir() / "config.json", "{ broken");
  // The file was changed without going through the service, so a cached configuration would hide
  // the change. The later edits are each followed by this call as well.
  config_service::invalidate_cache();
  fs::create_directories(root() / "other/Registry");
  std::ostringstream given;
  // The given folder is the parent of Registry, and Notes is expected beside it. That Notes folder
  // was never made, and the run still succeeds.
  ASSERT_TRUE(run({root() / "other", output, {}}, given));
  EXPECT_NE(given.str().find("Notes: " + (root() / "other/Notes").string()), std::string::npos);
  // The same broken file stops a run without a path, which shows that the run above did not depend
  // on it.
  auto broken = run({std::nullopt, output, {}}, err);
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().display().starts_with("Failed to load config: ")) << broken.error().display();

  // An older configuration with only the vault: its "life-assets" folder.
  auto config = app_config::default_app_config();
  // With this path empty the vault path takes over. Its "life-assets" folder is not created, so
  // the refusal's text shows which folder was chosen.
  config.quillmere_path.clear();
  config.vault_path = (root() / "old").string();
  ASSERT_TRUE(config_service::write_config_file(config));
  config_service::invalidate_cache();
  std::ostringstream old;
  auto from_vault = run({std::nullopt, output, {}}, old);
  ASSERT_FALSE(from_vault);
  EXPECT_EQ(from_vault.error().display(), "Registry path not found: " + (root() / "old/life-assets").string());
  // With both paths empty there is nothing left to fall back to, and the message changes from a
  // missing folder to a missing set-up.
  config.vault_path.clear();
  ASSERT_TRUE(config_service::write_config_file(config));
  config_service::invalidate_cache();
  EXPECT_EQ(run({std::nullopt, output, {}}, old).error().display(),
            "No Quillmere folder configured. Run the app first to set up.");

  std::ostringstream unwritable;
  // "a-file" is an ordinary file, so no path below it can be opened, whatever rights the user
  // running the test has.
  auto cannot = run({root() / "other", write_file("a-file", "") / "out.json", {}}, unwritable);
  ASSERT_FALSE(cannot);
  EXPECT_TRUE(cannot.error().display().starts_with("Failed to write output file")) << cannot.error().display();
  EXPECT_EQ(unwritable.str().find("Success!"), std::string::npos);
}

TEST(ExportProgressOptions, AssetsJoinAcrossOccurrencesAndTheOutputIsRequired) {
  // There is no -o here, so parsing ends with exit code 2 instead of a command line.
  const char* without[] = {"quillmere_daemon", "export-progress"};
  auto refused = cli::parse_args(2, without);
  ASSERT_TRUE(std::holds_alternative<cli::ParseExit>(refused));
  EXPECT_EQ(std::get<cli::ParseExit>(refused).code, 2);
  const char* with[] = {"quillmere_daemon", "export-progress", "-o", "x.json", "-a", "photos,journal", "-a", "voicememos"};
  // The count includes the program name and must match the array.
  auto parsed = cli::parse_args(8, with);
  ASSERT_TRUE(std::holds_alternative<cli::CommandLine>(parsed));
  // Commas split one value and a repeated -a appends: "photos,journal" and then "voicememos" give
  // three entries in the order typed.
  EXPECT_EQ(std::get<cli::CommandLine>(parsed).export_progress.assets,
            (std::vector<std::string>{"photos", "journal", "voicememos"}));
  const char* plain[] = {"quillmere_daemon", "export-progress", "-o", "x.json"};
  // Without -a a default list applies, in an order of its own.
  EXPECT_EQ(std::get<cli::CommandLine>(cli::parse_args(4, plain)).export_progress.assets,
            (std::vector<std::string>{"photos", "voicememos", "journal"}));
}

}  // namespace
}  // namespace qm::export_progress_command
