// The child of the crash tests: runs one of the daemon's write paths on a
// vault and its index, and dies by SIGKILL just before its Nth change to a
// file (a write, an fsync or a rename, under SQLite or the atomic write).
// Run to the end (N of 0) it prints how many changes the path made.
//
//   qm_crash_child PATH VAULT INDEX_FILE N

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core-lib/faults/crash_point.hpp"
#include "core-lib/faults/file_faults.hpp"
#include "core-lib/faults/sqlite_faults.hpp"
#include "registry/index.hpp"
#include "services/entities/entity_notes.hpp"
#include "utils/file_text.hpp"
#include "utils/note_edit.hpp"

namespace fs = std::filesystem;
using namespace qm;

namespace {

registry::ProgressSink quiet() {
  return [](uint32_t, const std::string&) {};
}

// The media notes of the crash vault: every asset note below photos and media.
std::vector<fs::path> media_notes(const fs::path& registry_dir) {
  std::vector<fs::path> out;
  for (const char* folder : {"me/photos", "me/media"})
    for (auto& note : registry::collect_note_files(registry_dir / folder, registry_dir))
      out.push_back(note);
  std::sort(out.begin(), out.end());
  return out;
}

Status rebuild(const RegistryIndex& index) {
  QM_TRY(registry::build_full_index(index, quiet()));
  return registry::complete_indexes(index);
}

Status update(const RegistryIndex& index) {
  QM_TRY(registry::incremental_update(index, quiet()));
  return {};
}

// The batch as the workers write it: a note that does not parse (the vault
// holds one) is left out alone; only the batch itself failing fails.
Status media_batch(const RegistryIndex& index) {
  QM_TRY(registry::upsert_items(index, media_notes(index.registry_dir())));
  return {};
}

// Front-matter edits of each media note, each indexed after its write, as
// the workers make them. A note whose front matter does not parse (the
// vault holds one) is refused by the edit and left as it is.
Status note_edits(const RegistryIndex& index) {
  for (const auto& note : media_notes(index.registry_dir())) {
    auto edited = note_edit::edit_asset_note(note, [](AssetFrontmatter& fm, std::string_view) {
      fm.caption = fm.caption.value_or("") + " (seen again)";
      fm.review_status = ReviewStatus::Reviewed;
      return Result<note_edit::Decision>(note_edit::Decision::Write);
    });
    if (!edited) {
      std::fprintf(stderr, "Left alone: %s\n", edited.error().display().c_str());
      continue;
    }
    QM_TRY(registry::upsert_item(index, note));
  }
  return {};
}

// A new person and a changed one, each indexed after its write.
Status entity_writes(const RegistryIndex& index) {
  const fs::path people = index.registry_dir() / "me/people";
  static constexpr std::string_view kOwned[] = {"entity_type", "name", "slug", "photo_count"};
  const fs::path bob = people / "bob.md";
  QM_TRY(entity_notes::write_entity_note(
      bob, "---\nentity_type: person\nname: Bob\nslug: bob\nphoto_count: 1\n---\n", kOwned));
  QM_TRY(registry::upsert_entity(index, bob));
  const fs::path ann = people / "ann.md";
  QM_TRY(entity_notes::rewrite_entity_note(
      ann, kOwned, [](const std::optional<std::string>&) -> Result<std::optional<std::string>> {
        return std::optional<std::string>(
            "---\nentity_type: person\nname: Ann\nslug: ann\nphoto_count: 4\n---\n");
      }));
  QM_TRY(registry::upsert_entity(index, ann));
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: qm_crash_child PATH VAULT INDEX_FILE N\n");
    return 2;
  }
  const std::string_view path = argv[1];
  const fs::path vault = argv[2], db = argv[3];
  test::SqliteFaults sqlite_layer;
  test::FileFaults file_layer;
  registry::configure_sqlite();
  test::crash_point::arm(std::atoi(argv[4]));
  auto index = registry::open(vault / "Registry", db);
  if (!index) {
    std::fprintf(stderr, "Error: %s\n", index.error().display().c_str());
    return 1;
  }
  Status done = path == "rebuild"         ? rebuild(*index)
                : path == "update"        ? update(*index)
                : path == "media-batch"   ? media_batch(*index)
                : path == "note-edits"    ? note_edits(*index)
                : path == "entity-writes" ? entity_writes(*index)
                                          : fail(Error(fmt::format("unknown path {}", path)));
  if (!done) {
    std::fprintf(stderr, "Error: %s\n", done.error().display().c_str());
    return 1;
  }
  std::printf("changes %d\n", test::crash_point::changes());
  return 0;
}
