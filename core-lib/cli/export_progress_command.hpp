#pragma once
// `export-progress`: the "Progress Through Time" data of a vault (the loaded
// timeline with its statistics and year bands) written to one JSON file, for
// debugging. Changes nothing in the vault; progress lines go to `err`.

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace qm::export_progress_command {

struct ExportProgressArgs {
  std::optional<std::filesystem::path> path;  // the Quillmere folder; none: from the config
  std::filesystem::path output;
  std::vector<std::string> assets{"photos", "voicememos", "journal"};
};

/// Errors: "Failed to load config", "No Quillmere folder configured. Run the
/// app first to set up.", "Registry path not found: {}", "Failed to write
/// output file".
Status run(const ExportProgressArgs& args, std::ostream& err);

}  // namespace qm::export_progress_command
