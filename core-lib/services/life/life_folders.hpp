#pragma once
// The life folder as the life pieces and the dreamer's life entries read it:
// the chapters of Notes/life/eras.md, the event pieces under
// Notes/life/events/, the entry file of each kind of period, and the piece a
// period key stands for with its note. They read only; the dreamer's agent
// writes these files.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "decisions/life_periods.hpp"
#include "services/life/life_pieces.hpp"

namespace qm::life_folders {

/// One chapter of eras.md: "era-<n>" from 1 January of its first year to 31
/// December of its last, n counting the dated chapters from the oldest.
struct LifeEra {
  life_periods::LifePeriod period;
  std::string title;
  std::string text;
};

/// One note of the events folder: the span from its `start` to its `end`
/// (key "<start>..<end>").
struct EventNote {
  life_periods::LifePeriod period;
  std::filesystem::path path;
  std::string front_matter;
  std::string body;
  std::optional<std::string> title;
};

/// The chapters of life/eras.md, newest first; none when the file is missing
/// or unreadable. `today` gives the year that "present" or "now" means.
std::vector<LifeEra> read_eras(const std::filesystem::path& notes_dir, life_periods::CivilDate today);

/// The event notes, latest first day first; notes without a valid span are
/// passed over.
std::vector<EventNote> list_event_pieces(const std::filesystem::path& notes_dir);

/// The entry file of a period; none for the whole life and for an era.
std::optional<std::filesystem::path> life_span_path(const std::filesystem::path& notes_dir,
                                                    const life_periods::LifePeriod& period);

/// The piece a key stands for with its note: an era of `eras`, an event
/// note of the same range, or the period's own entry file (the note may be
/// missing: then its texts are empty and it has no path). None when the key
/// is no period or no era of that number.
std::optional<life_pieces::LifePieceNote> resolve_period(const std::filesystem::path& notes_dir,
                                                         std::string_view key,
                                                         const std::vector<EventNote>& events,
                                                         const std::vector<LifeEra>& eras);

}  // namespace qm::life_folders
