#pragma once
// Workstreams read back: a standing piece of work of a life area, a folder
// "Notes/{edition word}/workstreams/{name}" with CHARTER.md, log.md and a
// "queue" of job notes. Nothing here writes to the vault.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "decisions/product_editions.hpp"
#include "records/workstream_records.hpp"

namespace qm::workstreams {

using product_editions::Edition;
using workstream_records::WorkstreamCard;
using workstream_records::WorkstreamSummary;

/// The workstream's folder: vault / "Notes" / edition word / "workstreams" / name.
std::filesystem::path edition_notes_path(const std::filesystem::path& vault, Edition edition, std::string_view name);
/// The first "# " line of the body, trimmed; none without one.
std::optional<std::string> note_title(std::string_view note);
/// The body's first paragraph, its lines joined with one space.
std::string first_paragraph(std::string_view note);
/// The workstream as the listing shows it (`set` left empty).
WorkstreamSummary summarise(const std::filesystem::path& vault, Edition edition, std::string_view name,
                            std::string_view charter);
/// One card item per (slug, note text), in order.
std::vector<WorkstreamCard> workstream_cards(const std::vector<std::pair<std::string, std::string>>& cards,
                                             const std::vector<WorkstreamSummary>& summaries);
/// Every workstream of the edition whose name is a slug and whose charter
/// reads, by name; empty when the folder cannot be listed.
std::vector<WorkstreamSummary> read_edition_setup(const std::filesystem::path& vault, Edition edition);

}  // namespace qm::workstreams
