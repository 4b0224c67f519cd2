#pragma once
// Links to an earlier address of the photo server, rewritten in every note
// below a folder (the blocking work of the photo-link start-up migration).

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/error.hpp"

namespace qm::photo_url_migration {

struct RewriteCounts {
  uint64_t scanned = 0;
  uint64_t changed = 0;
};

/// Walks `root` (symbolic links not followed) and, in every regular ".md"
/// file holding `old_a` or `old_b`, replaces every `old_a` and then every
/// `old_b` by `new_prefix`. A file that fails costs a warning naming `label`
/// and is not counted as changed. Never fails. Blocking.
RewriteCounts rewrite_note_links(const std::filesystem::path& root, std::string_view label,
                                 std::string_view old_a, std::string_view old_b,
                                 std::string_view new_prefix);

/// The start-up migration of one identifier ("photo_url_v1", "photo_url_v2"):
/// once recorded in the configuration's completed migrations it does nothing.
/// On port 21435 it only records itself; on any other port it rewrites the
/// links "http://localhost:21435/" and "http://127.0.0.1:21435/" below
/// `registry_dir` to the bound port on the blocking pool, prints its two
/// "Registry migration [...]" lines and records itself. Blocks its caller.
Status run_photo_url_migration(const std::filesystem::path& registry_dir, std::string_view id,
                               std::uint16_t port);

}  // namespace qm::photo_url_migration
