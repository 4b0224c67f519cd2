#pragma once
// Changes to an asset note's front matter, one writer at a time. Every edit
// of a note by this process goes through here: it holds the note's lock (one
// mutex per note path, in this process), reads the note, lets the caller
// change the record, and replaces the front matter with the body kept byte
// for byte (the line-anchored fences of `frontmatter`) and the front
// matter's keys that the record does not own kept in place. Just before the
// atomic write the note is read once more; when someone else changed it in
// between, the edit starts again from the new text instead of overwriting it.

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "models/asset_frontmatter.hpp"

namespace qm::note_edit {

/// What an edit function decided.
enum class Decision { Write, Keep };

/// Changes the record read from the note (`text` is the note as read).
using EditFn = std::function<Result<Decision>(AssetFrontmatter& fm, std::string_view text)>;

/// Whether a write must be on disk before it returns. A write left to the
/// system's own flush may be lost in a crash, leaving the note as it was
/// before: only for writes a later one supersedes anyway (a growing partial
/// transcript).
enum class Durability { Synced, Unsynced };

/// How many times an edit is started again when the note keeps changing.
inline constexpr int kMaxAttempts = 5;

/// The lock of one note path; held for the whole edit.
std::unique_lock<std::mutex> lock_note(const std::filesystem::path& note);

/// Reads the note, applies `edit`, writes when it says so. Answers whether the
/// note was written. Errors: "Failed to read {}" (with the read error below
/// it), "Failed to parse frontmatter for {}" (the reader's error below it),
/// the edit function's own, the write's own, and "{} kept changing while it
/// was being edited" after kMaxAttempts rounds. A failed edit leaves the note
/// unchanged.
Result<bool> edit_asset_note(const std::filesystem::path& note, const EditFn& edit,
                             Durability durability = Durability::Synced);

/// edit_asset_note for a caller that already holds the note's lock.
Result<bool> edit_asset_note_locked(const std::filesystem::path& note, const EditFn& edit);

/// Builds a note's whole new text from its current front matter and text;
/// none leaves the note as it is.
using RewriteFn =
    std::function<Result<std::optional<std::string>>(AssetFrontmatter& fm, std::string_view text)>;

/// Like edit_asset_note, for a rewrite of the whole note (front matter and
/// body): the same lock, the same re-read of a note changed meanwhile, the
/// same keys kept that the record does not own.
Result<bool> rewrite_asset_note(const std::filesystem::path& note, const RewriteFn& rewrite);

/// Builds a note's whole new text from its current text (none while the
/// note does not exist); none leaves the note as it is.
using TextRewriteFn =
    std::function<Result<std::optional<std::string>>(const std::optional<std::string>& text)>;
/// A rewrite of a note of any kind (its front matter is not read as an
/// asset's): under the note's lock, read (a missing note is none; a note that
/// exists but cannot be read fails with "Failed to read {}"), rewritten, read
/// once more and started again when it changed meanwhile, then written
/// atomically (missing folders created). Answers whether it was written.
Result<bool> rewrite_note_text(const std::filesystem::path& note, const TextRewriteFn& rewrite);

/// The path in its quoted form, as messages show it.
std::string quoted(const std::filesystem::path& path);

}  // namespace qm::note_edit
