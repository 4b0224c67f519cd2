#include "workers/note_update.hpp"

#include "utils/atomic_write.hpp"
#include "utils/file_text.hpp"
#include "utils/frontmatter.hpp"
#include "utils/note_edit.hpp"
#include "utils/note_lock.hpp"

namespace qm::note_update {
namespace fs = std::filesystem;

Result<Outcome> update_front_matter(const fs::path& note,
                                    const std::function<void(AssetFrontmatter&)>& change) {
  // The same lock as every other writer of this note in the process, so a
  // transcription or caption written meanwhile is never overwritten.
  auto held = note_edit::lock_note(note);
  std::error_code ec;
  const auto before = fs::last_write_time(note, ec);
  if (ec) return Outcome::Gone;
  auto text = file_text::read_all(note);
  if (!text) return fail("could not read {}: {}", note.string(), text.error().message());
  auto fm = QM_TRY(frontmatter::parse_asset_note(*text));
  if (fm.lock && !note_lock::is_lock_stale(fm)) return Outcome::Busy;
  change(fm);
  const std::string updated = QM_TRY(frontmatter::rewrite_asset_note(*text, fm));
  if (updated == *text) return Outcome::Unchanged;
  // Someone wrote the note while we worked on it: theirs stands.
  if (fs::last_write_time(note, ec) != before || ec) return Outcome::Busy;
  QM_TRY(atomic_write::write_file_atomic(note, updated));
  return Outcome::Written;
}

}  // namespace qm::note_update
