#pragma once
// Life films as the life screens show them: the sets of cuts that studios
// leave in "Media/studios" (one "films.json" per brief, and per filmed
// event), the month's event notes, the pick of a cut to keep, and the studio
// files the screens play. Blocking file work: callers run it as blocking
// work.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "records/film_records.hpp"

namespace qm::life_films {

/// "YYYY-MM" with a month from 01 to 12.
bool is_month_key(std::string_view text);

/// The path without the vault in front, with "/" separators; a path outside
/// the vault whole.
std::string vault_relative(const std::filesystem::path& vault, const std::filesystem::path& path);
/// The studio's folder name of a path under "Media/studios"; none outside it.
std::optional<std::string> studio_of(const std::filesystem::path& vault,
                                     const std::filesystem::path& path);

/// A cut's language, empty for the codes that mean no words.
std::string language_shown(const film_records::Film& film);
/// A cut's "made_with", empty for a free local make.
std::string made_with_shown(const film_records::Film& film);

/// The event notes under the Notes folder's "life/events" that belong to the
/// month, by start then path.
std::vector<film_records::EventPiece> events_of_period(const std::filesystem::path& vault,
                                                       const std::filesystem::path& notes,
                                                       std::string_view period);

/// The film sets of the month and of its events (their vault-relative
/// paths), with the picks of answered review cards merged in.
std::vector<film_records::FilmSetView> film_sets_of_period(const std::filesystem::path& vault,
                                                           std::string_view period,
                                                           const std::vector<std::string>& events);

/// Whether a studio brief for the month is open or being worked on and has no
/// films.json yet.
bool film_in_making(const std::filesystem::path& vault, std::string_view period);

/// Keeps the cut `film` of the set `set` (a vault-relative films.json) for
/// its audience: the films.json is rewritten under the note's lock and the
/// studio's lessons get a line. Errors are the texts the keep route answers.
Result<film_records::FilmSet> keep_cut(const std::filesystem::path& vault, std::string_view set,
                                       std::string_view film, std::string_view today);

/// The resolved file a path names when it lies inside "Media/studios"
/// (links followed); none otherwise or when it does not exist.
std::optional<std::filesystem::path> studio_file(const std::filesystem::path& vault,
                                                 std::string_view path);
/// The answer's content type by the path's extension.
std::string studio_content_type(const std::filesystem::path& path);

}  // namespace qm::life_films
