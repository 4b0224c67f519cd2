/*
 * Builds the vault that the fault tests index, and offers the start-up pass and file helpers they
 * share. make_fault_vault copies the fixture, indexes it through startup_pass into a separate
 * file, and only then edits, adds and removes notes, so that index lags behind the vault. The
 * order matters: indexing after the edits would leave an update with nothing to do.
 */
#include "core-lib/faults/fault_vault.hpp"

#include <chrono>

#include "support/test_env.hpp"
#include "utils/atomic_write.hpp"

namespace qm::test {
namespace fs = std::filesystem;

namespace {

registry::ProgressSink quiet() {
  return [](uint32_t, const std::string&) {};
}

void put(const fs::path& file, const std::string& text, fs::file_time_type when) {
  ASSERT_TRUE(atomic_write::write_file_atomic(file, text));
  // Set after the write, which would itself stamp the file with the present time.
  fs::last_write_time(file, when);
}

}  // namespace

Status startup_pass(const RegistryIndex& index) {
  bool full = registry::needs_full_rebuild(index);
  // An index that needs no rebuild but holds no items is built in full as well; the count is
  // skipped when a rebuild is already due.
  if (!full) full = QM_TRY(registry::count_items(index)) == 0;
  if (full) {
    QM_TRY(registry::build_full_index(index, quiet()));
    return registry::complete_indexes(index);
  }
  QM_TRY(registry::incremental_update(index, quiet()));
  return {};
}

void remove_index_file(const fs::path& db) {
  // The empty suffix is the index file itself. Removing a file that isn't there is no error.
  for (const char* ext : {"", "-wal", "-shm", ".corrupt"}) fs::remove(db.string() + ext);
}

void copy_tree(const fs::path& from, const fs::path& to) {
  fs::remove_all(to);
  fs::copy(from, to, fs::copy_options::recursive);
  // A second walk, because the copied files don't keep their times by themselves.
  for (const auto& e : fs::recursive_directory_iterator(from))
    if (e.is_regular_file())
      fs::last_write_time(to / fs::relative(e.path(), from), e.last_write_time());
}

FaultVault make_fault_vault(const fs::path& root) {
  FaultVault v{root / "vault", root / "vault" / "Registry", root / "before.sqlite", {}};
  fs::copy(fs::path(QM_FIXTURES_DIR) / "registry_vault", v.vault, fs::copy_options::recursive);
  {
    auto index = registry::open(v.registry_dir, v.before_index);
    EXPECT_TRUE(index) << index.error().display();
    // On this early return the vault is unchanged and the batch empty; the failed expectation
    // tells the calling test.
    if (!index) return v;
    auto built = startup_pass(*index);
    EXPECT_TRUE(built) << built.error().display();
  }
  // Well after the times the index holds.
  const auto later = fs::file_time_type::clock::now() + std::chrono::seconds(5);
  for (const char* rel : {"me/photos/2024/beach.md", "me/media/clip.md"})
    put(v.registry_dir / rel, read_file(v.registry_dir / rel) + "\nlater words\n", later);
  put(v.registry_dir / "me/photos/2024/hill.md",
      "---\ncaptured_at: 2024-06-01T10:00:00Z\nstatus: done\ncaption: A hill\n---\nup\n", later);
  fs::remove(v.registry_dir / "me/voice/2024-05-01 Walk.md");
  v.batch = {v.registry_dir / "me/photos/2024/beach.md", v.registry_dir / "me/media/clip.md",
             v.registry_dir / "me/photos/2024/hill.md"};
  return v;
}

}  // namespace qm::test
