#pragma once
// The two views behind the life story pages: a piece (a month, a year, a
// chapter, a week, a day, a named piece) with its story, the trail of
// periods above it and the pieces inside it; and its back: what came into
// the archive since the dreamer wrote it, the answers and clues given since,
// and the piece's span row by row. Both read the life notes and, when there
// is one, the registry index; they write nothing.

#include <filesystem>
#include <optional>
#include <string_view>

#include "decisions/life_periods.hpp"
#include "records/life_records.hpp"
#include "registry/read_only.hpp"

namespace qm::life_piece_views {

/// The piece of a period key; none when the key does not resolve. Without
/// an index every count is zero and the photos carry no cloud identifiers.
std::optional<life_records::LifePieceAnswer> piece_view(const std::filesystem::path& notes_dir,
                                                        const registry::ReadOnlyIndex* index,
                                                        std::string_view key,
                                                        life_periods::CivilDate today);

/// The back of a period key's piece; none when the key does not resolve.
/// The question notes are read from `vault`'s Registry folder.
std::optional<life_records::LifePieceBackAnswer> look_back(const std::filesystem::path& vault,
                                                           const std::filesystem::path& notes_dir,
                                                           const registry::ReadOnlyIndex* index,
                                                           std::string_view key,
                                                           life_periods::CivilDate today);

}  // namespace qm::life_piece_views
