/*
 * Runs each edit in rounds under the note's mutex: read the note, let the caller build the new
 * text, read again, and write only if both reads match. The asset edits share rewrite_locked,
 * which parses the front matter; rewrite_note_text has its own loop over raw text and accepts a
 * missing note. The mutex orders threads of this process, while the second read notices changes
 * made by others. A callback can run several times in one edit, so it should build its result from
 * what it is handed.
 */
#include "utils/note_edit.hpp"

#include <fmt/format.h>
#include <array>

#include "base/debug_text.hpp"
#include "utils/atomic_write.hpp"
#include "utils/file_text.hpp"
#include "utils/frontmatter.hpp"

namespace qm::note_edit {
namespace {

// Striped: two notes may share a mutex, which only serialises them.
constexpr std::size_t kStripes = 64;

// The path is normalised as text only, so "a/./b.md" and "a/b.md" share a mutex, but links are not
// resolved. The mutexes are not recursive: a thread that holds one note's lock must not take
// another's, since both may fall on the same stripe and it would wait for itself.
std::mutex& stripe_for(const std::filesystem::path& note) {
  static std::array<std::mutex, kStripes> stripes;
  auto key = note.lexically_normal().native();
  return stripes[std::hash<std::string>{}(key) % kStripes];
}

Result<std::string> read_note(const std::filesystem::path& note) {
  auto text = file_text::read_all(note);
  if (!text) return fail(Error(fmt::format("Failed to read {}", quoted(note)), text.error()));
  return std::move(*text);
}

// Whether a failure to write the new text names the front-matter update.
enum class WriteContext { Plain, FrontMatterUpdate };

// The caller must already hold the note's lock. True means the note was written, false that the
// callback chose to leave it.
Result<bool> rewrite_locked(const std::filesystem::path& note, const RewriteFn& rewrite,
                            Durability durability = Durability::Synced,
                            WriteContext context = WriteContext::Plain) {
  auto text = QM_TRY(read_note(note));
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    // Parsed anew in each round, because the text may have been replaced and the callback may have
    // altered the previous record.
    auto fm = QM_TRY_CTX(frontmatter::parse_asset_frontmatter(text),
                         "Failed to parse frontmatter for {}", quoted(note));
    auto rewritten = QM_TRY(rewrite(fm, text));
    if (!rewritten) return false;
    // The record knows only its own keys: the others stay as they stood.
    *rewritten = frontmatter::keep_unowned_keys_of_note(text, std::move(*rewritten));
    // Another process may have written the note since we read it: start over
    // from its text rather than write over its change.
    auto now = QM_TRY(read_note(note));
    if (now != text) {
      // The text just read becomes the next round's input. If all five rounds see a change, the
      // loop ends in the error below with nothing written.
      text = std::move(now);
      continue;
    }
    atomic_write::WriteOptions options;
    options.sync = durability == Durability::Synced;
    auto written = atomic_write::write_file_atomic(note, *rewritten, options);
    // Only edits of the record get this context; a whole-note rewrite passes the write's error on
    // as it is.
    if (!written && context == WriteContext::FrontMatterUpdate)
      return fail(std::move(written.error())
                      .context(fmt::format("Failed to update frontmatter for {}", quoted(note))));
    QM_TRY(std::move(written));
    return true;
  }
  return fail(fmt::format("{} kept changing while it was being edited", quoted(note)));
}

}  // namespace

std::string quoted(const std::filesystem::path& path) {
  return debug_text::quoted(path.string());
}

std::unique_lock<std::mutex> lock_note(const std::filesystem::path& note) {
  return std::unique_lock<std::mutex>(stripe_for(note));
}

namespace {

Result<bool> edit_locked(const std::filesystem::path& note, const EditFn& edit,
                         Durability durability) {
  return rewrite_locked(
      note,
      [&](AssetFrontmatter& fm, std::string_view text) -> Result<std::optional<std::string>> {
        // The edit changes fm in place, and the changed record is then put into the text. Keep
        // becomes none, which rewrite_locked answers with false, so changes made to fm before a
        // Keep are dropped.
        if (QM_TRY(edit(fm, text)) == Decision::Keep) return std::nullopt;
        return QM_TRY_CTX(frontmatter::rewrite_asset_note(text, fm),
                          "Failed to update frontmatter for {}", quoted(note));
      },
      durability, WriteContext::FrontMatterUpdate);
}

}  // namespace

Result<bool> edit_asset_note(const std::filesystem::path& note, const EditFn& edit,
                             Durability durability) {
  auto held = lock_note(note);
  return edit_locked(note, edit, durability);
}

// Locking here again would block the caller on the mutex it already holds.
Result<bool> edit_asset_note_locked(const std::filesystem::path& note, const EditFn& edit) {
  return edit_locked(note, edit, Durability::Synced);
}

Result<bool> rewrite_asset_note(const std::filesystem::path& note, const RewriteFn& rewrite) {
  auto held = lock_note(note);
  return rewrite_locked(note, rewrite);
}

namespace {

// A missing note becomes an empty optional, distinct from an existing but empty note; any other
// read error is a failure.
Result<std::optional<std::string>> read_if_present(const std::filesystem::path& note) {
  auto text = file_text::read_all(note);
  if (text) return std::optional<std::string>(std::move(*text));
  if (text.error() == std::errc::no_such_file_or_directory) return std::optional<std::string>();
  return fail(Error(fmt::format("Failed to read {}", quoted(note)), text.error()));
}

}  // namespace

Result<bool> rewrite_note_text(const std::filesystem::path& note, const TextRewriteFn& rewrite) {
  auto held = lock_note(note);
  auto text = QM_TRY(read_if_present(note));
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    auto rewritten = QM_TRY(rewrite(text));
    if (!rewritten) return false;
    auto now = QM_TRY(read_if_present(note));
    // This compares optionals, so a note created or deleted since the first read counts as changed
    // too.
    if (now != text) {
      text = std::move(now);
      continue;
    }
    QM_TRY(atomic_write::write_file_atomic(note, *rewritten));
    return true;
  }
  return fail(fmt::format("{} kept changing while it was being edited", quoted(note)));
}

}  // namespace qm::note_edit
