// The caption scanner's passes over an index of pending notes: the per-pass
// limits (40 looked at, 20 queued, queued paths skipped), the circuit, the
// hold and the feature switch, the file scan that stands in while the index
// is not open, and the file scan's order and lock rules.

#include <fstream>

#include <gtest/gtest.h>

#include "daemon/caption_scanner.hpp"
#include "support/test_env.hpp"
#include "utils/config_service.hpp"
#include "utils/frontmatter.hpp"
#include "utils/note_lock.hpp"
#include "utils/system.hpp"
#include "workers/caption_file_scan.hpp"

namespace qm {
namespace {
namespace fs = std::filesystem;

// Drives the caption scanner inside the test process, with a real index and scheduler but no
// daemon and no model server. pending() writes a note and records it in the index, run_pass()
// turns waiting notes into jobs and returns how many it queued, and the scheduler shows what was
// queued. Nothing here works through the jobs, so they stay queued from one pass to the next, and
// later passes are judged against them. The configuration reaches a pass only through save(),
// while the index and the circuit flags are changed directly in the shared daemon state.
class VlmScannerTest : public test::TempEnvTest {
 protected:
  void SetUp() override {
    TempEnvTest::SetUp();
    config_.quillmere_path = (root() / "vault").string();
    config_.identities.push_back(Identity{"me", "Me", "2024-01-01T00:00:00Z", true, std::nullopt});
    config_.active_identity_id = "me";
    config_.vlm_model = "vision";
    // SwiftLM is never listed, so a pass needs no model server.
    config_.vlm_backend = VlmBackend::Swiftlm;
    AppFeatures features;
    features.caption_photos = true;
    config_.features = features;
    save();
    state_ = DaemonState::create();
    // The scanner shares the registry and state objects with the fixture, so an index opened,
    // closed or flagged later is seen by the next pass without building the inputs again.
    inputs_ = {registry(), gpu_scheduler::create(), state_->registry, state_};
    auto index = registry::open(registry(), root() / "index.sqlite");
    ASSERT_TRUE(index) << index.error().display();
    state_->registry->index.emplace(std::move(*index));
  }

  // Changing config_ alone has no effect on a pass, because ScannerInputs carries no
  // configuration; it has to be saved first.
  void save() { ASSERT_TRUE(config_service::save_config(config_)); }
  fs::path registry() const { return root() / "vault/Registry"; }

  // An empty capture time leaves the field unset, which gives an undated note. The index must be
  // open, since the note is added to it right after the file is written.
  fs::path pending(const std::string& rel, const std::string& captured,
                   std::optional<std::string> lock = std::nullopt,
                   VisualStatus status = VisualStatus::Pending) {
    AssetFrontmatter fm;
    fm.visual_status = status;
    if (!captured.empty()) fm.captured_at = captured;
    fm.lock = std::move(lock);
    auto path = registry() / "me/local" / system::host_name() / rel;
    fs::create_directories(path.parent_path());
    // The temporary stream closes at the end of this statement, so the file is complete when the
    // index reads it below.
    std::ofstream(path) << *frontmatter::render_asset_note(fm, "");
    EXPECT_TRUE(registry::upsert_item(*state_->registry->index, path));
    return path;
  }

  std::uint64_t queued() { return inputs_.scheduler->queue_summary().vlm; }

  AppConfig config_;
  std::shared_ptr<DaemonState> state_;
  caption_scanner::ScannerInputs inputs_;
};

TEST_F(VlmScannerTest, APassQueuesAtMostTwentyOfTheFirstFortyNotYetQueued) {
  // The capture times run one second apart from p00 to p49. Newest first, the first pass takes p49
  // to p30 and the second p29 to p10; p09 to p00 lie outside the forty looked at, so the third
  // pass queues nothing.
  for (int i = 0; i < 50; ++i)
    pending(fmt::format("photos/p{:02}.md", i), fmt::format("2024-01-01T00:00:{:02}Z", i));
  EXPECT_EQ(caption_scanner::run_pass(inputs_), 20u);
  // The first twenty wait: the next twenty of the first forty are queued.
  EXPECT_EQ(caption_scanner::run_pass(inputs_), 20u);
  EXPECT_EQ(queued(), 40u);
  // The first forty wait: the last ten are beyond what a pass looks at.
  EXPECT_EQ(caption_scanner::run_pass(inputs_), 0u);
  // The limit of 100 is above the 40 jobs expected, so surplus jobs would show up in the size.
  auto items = inputs_.scheduler->queue_positions(100);
  ASSERT_EQ(items.size(), 40u);
  EXPECT_EQ(items.front().model_name, "vision");
  EXPECT_EQ(items.front().priority, gpu_queue_records::Priority::Low);
  // Newest first: p49 was captured last.
  EXPECT_EQ(fs::path(items.front().asset_path).filename(), "p49.md");
}

TEST_F(VlmScannerTest, TheCircuitTheHoldAndTheSwitchStopAPass) {
  // One note stays eligible throughout, and each obstacle is set and removed on its own. The final
  // pass that queues it proves that the zeros came from the obstacles and not from a note that
  // could never be queued.
  pending("photos/a.md", "2024-01-01T00:00:00Z");
  state_->vlm_circuit_open = true;
  EXPECT_EQ(caption_scanner::run_pass(inputs_), 0u);
  state_->vlm_circuit_open = false;
  state_->local_llm.hold(daemon_state::unix_now_secs(), 60);
  EXPECT_EQ(caption_scanner::run_pass(inputs_), 0u);
  state_->local_llm.release();
  config_.features->caption_photos = false;
  save();
  EXPECT_EQ(caption_scanner::run_pass(inputs_), 0u);
  config_.features->caption_photos = true;
  save();
  state_->swiftlm_warming = true;  // a SwiftLM that still loads its model
  EXPECT_EQ(caption_scanner::run_pass(inputs_), 0u);
  state_->swiftlm_warming = false;
  EXPECT_EQ(caption_scanner::run_pass(inputs_), 1u);
}

TEST_F(VlmScannerTest, OtherIdentitiesAreLeftOutAndTheFileScanStandsInWithoutAnIndex) {
  pending("photos/mine.md", "2024-01-01T00:00:00Z");
  auto theirs = registry() / "other/photos/theirs.md";
  fs::create_directories(theirs.parent_path());
  // The copy has the same content as the first note, so only its folder below the registry marks
  // it as another identity's.
  fs::copy_file(registry() / "me/local" / system::host_name() / "photos/mine.md", theirs);
  ASSERT_TRUE(registry::upsert_item(*state_->registry->index, theirs));
  auto found = caption_scanner::find_pending_visual_assets(registry(), *state_->registry);
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ(found->front().path, registry() / "me/local" / system::host_name() / "photos/mine.md");

  // With the index gone the pass has to read the folders. Both notes are still on disk, so a
  // result of 1 shows that the file scan leaves out the other identity as well.
  state_->registry->index.reset();
  EXPECT_EQ(caption_scanner::run_pass(inputs_), 1u);
}

TEST_F(VlmScannerTest, TheFileScanOrdersMediaFirstThenNewestAndSkipsLiveLocks) {
  const auto host = note_lock::host_name().value_or("unknown");
  const auto now = std::to_string(std::time(nullptr));
  pending("photos/old.md", "2020-01-01T00:00:00Z");
  pending("photos/new.md", "2023-01-01T00:00:00Z");
  pending("photos/undated.md", "");
  pending("media/older_media.md", "2019-01-01T00:00:00Z");
  // The lock reads host, pid and time in seconds. This one names the running test process, so its
  // holder is alive and the note is skipped, although it is the newest photo with a free status.
  pending("photos/live.md", "2024-01-01T00:00:00Z",
          host + ":" + std::to_string(::getpid()) + ":" + now);
  // This lock is just as recent, but its pid is taken to belong to no running process, so the note
  // is still offered.
  pending("photos/gone.md", "2022-01-01T00:00:00Z", host + ":2147483:" + now);
  pending("photos/working.md", "2024-01-01T00:00:00Z", std::nullopt, VisualStatus::Processing);
  std::vector<std::string> names;
  for (const auto& asset : caption_file_scan::scan_pending_visual_files(registry())) {
    names.push_back(asset.path.filename().string());
    EXPECT_FALSE(asset.captured_at);
  }
  // The media note leads although it is the oldest of all. The photos follow from 2023 through
  // 2022 to 2020, and the undated one comes last. live.md and working.md are absent, one for its
  // lock and the other for its Processing status.
  EXPECT_EQ(names, (std::vector<std::string>{"older_media.md", "new.md", "gone.md", "old.md",
                                             "undated.md"}));
}

}  // namespace
}  // namespace qm
