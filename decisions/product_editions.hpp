#pragma once
// The editions of the product family that one build can be: their names,
// folder words, daemon programs and default vault folders.

#include <cstddef>
#include <span>
#include <string_view>

namespace qm::product_editions {

enum class Edition : std::size_t { Quillmere, Scribewell, Tallyhand, Tendwell, Coinwise, Leadloom, Salesmith };

struct EditionRow {
  Edition edition;
  std::string_view display_name;   // "Quillmere"
  std::string_view folder_word;    // "quillmere": hidden folder, notes folder, command-line name
  std::string_view daemon_program; // "quillmered.exe", the Windows program
  std::string_view default_vault;  // the vault folder under the home folder
};

/// Every edition, in index order.
std::span<const EditionRow> editions();
/// The row of an edition.
const EditionRow& row(Edition edition);

}  // namespace qm::product_editions
