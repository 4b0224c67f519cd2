#pragma once
// The life-areas list "what-i-help-with.md": the built-in lines of the
// personal, business and team lists, the note read and written, the first
// list made from what was ticked on the first screen, the lines a newer
// program adds, each ticked line's view on the screens, which workstream
// belongs to a line, and the set-up progress sentence.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::help_list {

enum class ListKind { Personal, Business, Team };

/// How a line's workstream wakes up regularly.
enum class RunKind { WeekAhead, Weekly, Monthly, Daily, None };

struct CatalogItem {
  std::string_view slug;
  std::string_view area;
  std::string_view cadence;  // "monthly", "weekly", "ongoing", "as-it-comes", "seasonal", "once"
  std::string_view title;
  std::string_view description;     // empty: none
  std::string_view serving_edition;  // empty: none
};

struct HelpEntry {
  std::string title;
  std::optional<std::string> slug;
  bool ticked = false;
  bool is_new = false;  // under "New in this version" and not ticked
  friend bool operator==(const HelpEntry&, const HelpEntry&) = default;
};

struct HelpList {
  std::vector<HelpEntry> entries;
  std::vector<std::string> offered;
  ListKind kind = ListKind::Personal;
  friend bool operator==(const HelpList&, const HelpList&) = default;
};

struct LineView {
  std::string title;
  std::string slug;
  std::string area_heading;
  std::string line_text;
  bool from_catalog = false;
  RunKind run_kind = RunKind::None;
  friend bool operator==(const LineView&, const LineView&) = default;
};

/// The set-up state of one ticked line, as the set-up service found it.
struct SetupStatus {
  bool has_workstream = false;
  bool wake_up_set_or_not_needed = false;
  bool first_question_asked = false;
};

/// The words joined by single spaces, lower-cased: how titles compare.
std::string normalise_title(std::string_view text);
/// "work", "company", "business" give business; "team", "project" team.
ListKind list_kind(std::string_view text);
/// The word the note writes for a kind.
std::string_view list_kind_word(ListKind kind);
/// The built-in lines of one list, in order.
std::vector<CatalogItem> catalog(ListKind kind);
/// The built-in line whose title or slug the text names.
std::optional<CatalogItem> find_catalog_item(std::string_view text);
HelpList parse_help_list(std::string_view note);
std::string render_help_list(const HelpList& list);
/// Every line of the kind's list, ticked where the first answer ticked it.
HelpList help_list_from_first_screen(ListKind kind, std::string_view first_answer);
/// Appends the built-in lines not offered yet as new lines; whether any was.
bool add_new_catalog_items(HelpList& list);
std::optional<LineView> line_view(const HelpEntry& entry);
std::vector<LineView> ticked_views(const HelpList& list);
std::size_t count_marked(const HelpList& list);
std::size_t count_ready(const std::vector<SetupStatus>& statuses);
std::string setup_progress_text(std::size_t ready, std::size_t total);
bool workstream_matches_line(const LineView& line, std::string_view workstream_slug,
                             std::string_view workstream_title);
/// Lower-case ASCII letters, digits and "_" kept, the rest one "-", trimmed.
std::string slugify(std::string_view text);
/// The slug of a line of the person's own: slugify, at most 40 bytes.
std::string own_line_slug(std::string_view title);

}  // namespace qm::help_list
