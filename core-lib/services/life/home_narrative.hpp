#pragma once
// The home screen's five running notes about the person's life, read from
// the life folder: the current context, the long horizon, what may need
// attention, the eras and the biography.

#include <filesystem>
#include <optional>

#include "records/life_records.hpp"

namespace qm::home_narrative {

/// One note: its trimmed text, its modification time (UTC, whole seconds,
/// "+00:00"; empty when it cannot be read) and its path; none when it cannot
/// be read as text or is blank.
std::optional<life_records::NarrativeDoc> read_note(const std::filesystem::path& note);

/// The five notes of the configured Notes folder's "life" folder (the
/// defaults' when the configuration cannot be loaded). Never fails.
life_records::HomeNarrative load();

}  // namespace qm::home_narrative
