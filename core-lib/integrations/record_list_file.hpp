#pragma once
// Reading a file that holds a JSON list of records (the note queue, the held
// rounds): every record that reads is kept; a record that does not, or a
// file that is not a JSON list, is set aside beside the file
// ("<name>.set-aside-<unix seconds>.json") with a warning, so that one bad
// record never costs the others.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "codec/codec.hpp"

namespace qm::record_list_file {

/// The elements of the list as texts; none for a missing file. A file that
/// is not a JSON list is set aside whole.
std::optional<std::vector<std::string>> read_elements(const std::filesystem::path& file);

/// Writes the texts that did not read (a JSON list) beside the file and warns.
void set_aside(const std::filesystem::path& file, const std::vector<std::string>& rejected,
               const std::vector<std::string>& reasons);

template <class T>
std::vector<T> load(const std::filesystem::path& file) {
  std::vector<T> out;
  auto elements = read_elements(file);
  if (!elements) return out;
  std::vector<std::string> rejected, reasons;
  for (const auto& text : *elements) {
    if (auto record = codec::from_json<T>(text))
      out.push_back(std::move(*record));
    else {
      rejected.push_back(text);
      reasons.push_back(record.error().display());
    }
  }
  if (!rejected.empty()) set_aside(file, rejected, reasons);
  return out;
}

}  // namespace qm::record_list_file
