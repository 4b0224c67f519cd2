#pragma once
// Shared by the sources of entity_generator only: the module's logger, the
// folder and note helpers every step uses, and the one way a step saves a
// note (under its lock, keeping keys it does not own, indexed when it
// changed).

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/log.hpp"
#include "codec/record_yaml.hpp"
#include "registry/index.hpp"
#include "services/entities/entity_generator.hpp"
#include "services/entities/entity_notes.hpp"
#include "utils/file_text.hpp"
#include "utils/frontmatter.hpp"

namespace qm::entity_generator::detail {

std::shared_ptr<spdlog::logger> logger();

Status make_folder(const std::filesystem::path& folder);

/// The ".md" files (the extension exactly so) directly in `folder`; none
/// when it does not exist or cannot be listed.
std::vector<std::filesystem::path> note_files(const std::filesystem::path& folder);

/// Whole milliseconds since `start`.
long long ms_since(std::chrono::steady_clock::time_point start);

/// A note read back as its record and its body.
template <class T>
struct ParsedNote {
  T record;
  std::string body;
};
template <class T>
Result<ParsedNote<T>> parse_entity_note(std::string_view text) {
  auto parts = QM_TRY(frontmatter::split(text));
  auto record = QM_TRY(codec::from_yaml<T>(parts.yaml));
  return ParsedNote<T>{std::move(record), std::move(parts.body)};
}

/// The notes of `folder` that read as T, with their paths.
template <class T>
std::vector<std::pair<std::filesystem::path, T>> read_entity_folder(
    const std::filesystem::path& folder) {
  std::vector<std::pair<std::filesystem::path, T>> out;
  for (const auto& file : note_files(folder)) {
    auto text = file_text::read_all(file);
    if (!text) continue;
    if (auto note = parse_entity_note<T>(*text)) out.emplace_back(file, std::move(note->record));
  }
  return out;
}

/// Builds the record of a note from its current text (none when the note
/// does not exist); none leaves the note as it is. Answers the record and
/// the body to write.
template <class T>
using RecordBuilder =
    std::function<Result<std::optional<ParsedNote<T>>>(const std::optional<std::string>& current)>;

/// Saves the note `build` gives and lets the index take it in when it
/// changed; counts it in `counts`.
template <class T>
Result<entity_notes::Written> save_note(const RegistryIndex& index,
                                        const std::filesystem::path& note,
                                        const RecordBuilder<T>& build,
                                        CreatedUpdated* counts = nullptr) {
  static const auto owned = frontmatter_keys::owned_keys<T>();
  auto written = QM_TRY(entity_notes::rewrite_entity_note(
      note, owned,
      [&](const std::optional<std::string>& current) -> Result<std::optional<std::string>> {
        auto parsed = QM_TRY(build(current));
        if (!parsed) return std::nullopt;
        return entity_notes::render_entity_note(parsed->record, parsed->body);
      }));
  if (written == entity_notes::Written::Unchanged) return written;
  QM_TRY(registry::upsert_entity(index, note));
  if (counts) ++(written == entity_notes::Written::Created ? counts->created : counts->updated);
  return written;
}

}  // namespace qm::entity_generator::detail
