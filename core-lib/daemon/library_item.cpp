/*
 * Resolves the file to its real path, hashes its content, and hands both, with the configured
 * Media folder and the index, to the transcription workflow's search for the note.
 */
#include "daemon/library_item.hpp"

#include <fmt/format.h>

#include "services/media/transcription_workflow.hpp"
#include "utils/config_service.hpp"
#include "utils/xxhash.hpp"

namespace qm::library_item {
namespace fs = std::filesystem;

Result<std::optional<fs::path>> find_library_item_for_file(const fs::path& file,
                                                           const RegistryIndex* index) {
  std::error_code ec;
  // Comes first because canonicalising needs an existing file: a missing one ends here, before
  // anything is hashed.
  const fs::path real = fs::canonical(file, ec);
  if (ec) return fail(Error(fmt::format("{} does not exist", file.string()), ec));
  auto config = QM_TRY_CTX(config_service::load_config(), "Failed to load config");
  const fs::path media = fs::path(config.quillmere_path) / "Media";
  auto hash = QM_TRY_CTX(xxhash::file_hex(real), "Failed to read {}", real.string());
  return transcription_workflow::find_note_for_source(real, hash, media, index);
}

}  // namespace qm::library_item
