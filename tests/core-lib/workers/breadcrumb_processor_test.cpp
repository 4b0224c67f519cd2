// The breadcrumb processor with an importer of the test's own: which sources
// a pass imports, the events of an import and of a failed one, the import
// time recorded, the written data.json indexed; and, without importers, a
// pass that indexes what is already there.

#include "workers/breadcrumb_processor.hpp"

#include <gtest/gtest.h>

#include "registry/queries.hpp"
#include "registry/slot.hpp"
#include "support/event_recorder.hpp"
#include "support/test_env.hpp"
#include "utils/config_service.hpp"

namespace qm::breadcrumb_processor {
namespace {
namespace fs = std::filesystem;

// Runs the breadcrumb pass with an importer supplied by the test, against a real config file and
// index in a temporary folder. The pass picks sources from the config and calls the importer for
// each. The importer writes a data.json, which the pass then indexes, and the import time goes
// back into the config. Events and the index slot are shared between the fixture and the
// processor, so the tests read the results there.
class BreadcrumbProcessorTest : public test::TempEnvTest {
 protected:
  void SetUp() override {
    TempEnvTest::SetUp();
    AppConfig config = app_config::default_app_config();
    config.quillmere_path = (root() / "vault").string();
    config.active_identity_id = "me";
    // The source type is left at its default, which the started event below reports as git.
    auto source = [](std::string id, std::string identity, bool enabled) {
      BreadcrumbSource s;
      s.id = std::move(id);
      s.identity_id = std::move(identity);
      s.enabled = enabled;
      s.label = "Label " + s.id;
      return s;
    };
    // Only the first and last of these belong to the active identity and are enabled. The order
    // matters: the imports follow it, and the checks at the end use positions 0 and 3.
    config.breadcrumb_sources = {source("abc", "me", true), source("off", "me", false),
                                 source("other", "you", true), source("bad", "me", true)};
    ASSERT_TRUE(config_service::write_config_file(config));
    auto opened = registry::open(root() / "vault/Registry", root() / "cache/index.sqlite");
    ASSERT_TRUE(opened) << opened.error().display();
    // An index has to be published before any test runs, because counting the entries dereferences
    // it.
    slot->publish(std::move(*opened));
  }
  fs::path notes() const { return root() / "vault/Notes"; }
  // Writes n entries one second apart, with a comma before each but the first, so n = 0 would
  // still give a valid empty list.
  void write_crumbs(const std::string& id, int n) {
    std::string entries;
    for (int i = 0; i < n; ++i)
      entries += fmt::format(R"({}{{"ts": {}, "source": "git", "text": "commit {}"}})", i ? "," : "", 1715644800 + i, i);
    write_file("vault/Notes/parsed-time-logs/breadcrumb-" + id + "/data.json",
               R"({"metadata": {"itemType": "breadcrumb"}, "entries": [)" + entries + "]}");
  }
  // Counts over a range open at both ends. A failed query also gives 0, so a wrong count can mean
  // either missing entries or a query error.
  size_t indexed() {
    size_t n = 0;
    slot->with_index([&](const RegistryIndex* index) {
      auto rows = registry::breadcrumbs_in_range(*index, std::nullopt, std::nullopt);
      n = rows ? rows->size() : 0;
    });
    return n;
  }
  Context context(worker_manager::ImportBreadcrumbSource importer) { return {events, slot, std::move(importer)}; }

  std::shared_ptr<RegistrySlot> slot = std::make_shared<RegistrySlot>();
  std::shared_ptr<test::EventRecorder> events = std::make_shared<test::EventRecorder>();
};

TEST_F(BreadcrumbProcessorTest, APassImportsTheActiveIdentitysEnabledSources) {
  std::vector<std::string> imported;
  auto importer = [&](const BreadcrumbSource& s, const fs::path&, const fs::path& notes_dir) -> Result<std::uint64_t> {
    imported.push_back(s.id);
    // Fails before writing anything, so this source adds neither a count nor an entry to the
    // index.
    if (s.id == "bad") return fail("Importer for browser not yet ported to core-lib (v0.11 work in progress)");
    EXPECT_EQ(notes_dir, notes());
    write_crumbs(s.id, 3);
    return 3;
  };
  auto total = sync_all(context(importer));
  ASSERT_TRUE(total) << total.error().display();
  // One failing source does not fail the pass; the total is the 3 entries from the source that
  // worked.
  EXPECT_EQ(*total, 3u);
  EXPECT_EQ(imported, (std::vector<std::string>{"abc", "bad"}));
  // Each source is finished, with its complete or error event, before the next one starts.
  EXPECT_EQ(events->names(),
            (std::vector<std::string>{"breadcrumb-import-abc-started", "breadcrumb-import-abc-complete",
                                      "breadcrumb-import-bad-started", "breadcrumb-import-bad-error"}));
  EXPECT_EQ(events->events()[0].second,
            nlohmann::json({{"label", "Label abc"}, {"source_id", "abc"}, {"source_type", "git"}}));
  EXPECT_EQ(events->events()[1].second["count"], 3);
  EXPECT_EQ(events->events()[3].second["error"],
            "Importer for browser not yet ported to core-lib (v0.11 work in progress)");
  EXPECT_EQ(indexed(), 3u);
  // The config is read again from disk, since the import time must be saved there. Only the
  // successful source gets one.
  auto config = config_service::load_config();
  ASSERT_TRUE(config);
  EXPECT_TRUE(config->breadcrumb_sources[0].last_imported_at);
  EXPECT_FALSE(config->breadcrumb_sources[3].last_imported_at);

  // By id, another identity's source is imported too; an unknown id is refused.
  imported.clear();
  EXPECT_TRUE(sync_source("other", context(importer)));
  EXPECT_EQ(imported, std::vector<std::string>{"other"});
  auto missing = sync_source("nope", context(importer));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "Source nope not found");
}

TEST_F(BreadcrumbProcessorTest, WithoutImportersAPassIndexesWhatIsThere) {
  write_crumbs("abc", 2);
  // The total counts imported entries and not indexed ones, so it is 0 while the two entries
  // already on disk are indexed.
  auto total = sync_all(context({}));
  ASSERT_TRUE(total);
  EXPECT_EQ(*total, 0u);
  EXPECT_EQ(indexed(), 2u);
  EXPECT_TRUE(events->events().empty());
}

}  // namespace
}  // namespace qm::breadcrumb_processor
