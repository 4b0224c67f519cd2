#pragma once
// Rewriting the front matter of an asset note on behalf of a worker, under
// the note's lock (`note_edit::lock_note`): the body is kept byte for byte,
// a note held by another worker's lock is left alone, a note changed while
// we worked on it is not overwritten, and an identical text is not written
// again.

#include <filesystem>
#include <functional>

#include "base/error.hpp"
#include "models/asset_frontmatter.hpp"

namespace qm::note_update {

enum class Outcome { Written, Unchanged, Busy, Gone };

/// Reads the note, lets `change` edit its front matter and writes it back.
/// Gone: the note does not exist. Busy: another holder's lock binds, or the
/// file changed between our read and our write (try again later).
Result<Outcome> update_front_matter(const std::filesystem::path& note,
                                    const std::function<void(AssetFrontmatter&)>& change);

}  // namespace qm::note_update
