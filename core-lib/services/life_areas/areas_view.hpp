#pragma once
// The life-areas view: the person's areas of life (from the edition's areas
// page), the workstreams working in them, the question cards waiting, the
// tabs (sets) they are grouped in, the areas other apps of the family run,
// and how far the first set-up came. Everything here reads the vault and
// never writes; an unreadable folder, note or page counts as absent.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "codec/describe.hpp"
#include "decisions/product_editions.hpp"
#include "records/workstream_records.hpp"

namespace qm::areas_view {

using product_editions::Edition;
using workstream_records::WorkstreamCard;
using workstream_records::WorkstreamSummary;

struct SetTab {
  std::string slug;
  std::string name;
  std::uint32_t waiting = 0;
};

struct AreaItem {
  std::string slug;
  std::string name;
  std::vector<std::string> tabs;
  std::vector<WorkstreamSummary> workstreams;
  std::uint32_t waiting = 0;
};

/// An app of the family that runs some of the tab's areas.
struct HandedTo {
  std::string app;  // its notes folder word
  std::string app_name;
  std::string bundle_id;
  std::vector<std::string> areas;
  std::optional<std::uint32_t> waiting;  // its vault's open cards, when found
};

struct FirstAnswer {
  std::string title;
  std::string sub;
  std::optional<std::string> left_out_line;
  std::vector<std::string> things;
  std::vector<std::string> left_out;
};

struct AreasView {
  std::vector<SetTab> sets;
  std::string set;
  std::vector<WorkstreamCard> needs_you;
  std::vector<AreaItem> run_here;
  std::vector<HandedTo> handed_to;
  std::vector<AreaItem> still_tabs;
  std::vector<WorkstreamSummary> unplaced;
  bool has_areas = false;
  std::optional<FirstAnswer> first_answer;
  std::optional<std::string> getting_ready;
  std::optional<std::string> setting_up;
  std::optional<std::uint64_t> help_ticked;
};

/// The view for `edition`, with the tab `set` chosen (the first tab,
/// Personal, when it names none of them). `home` is the person's home
/// folder, where the other apps of the family keep their vaults.
AreasView build(const std::filesystem::path& vault, Edition edition, const std::optional<std::filesystem::path>& home,
                std::string_view set);

/// The edition's workstreams by name, each with the set of its area.
std::vector<WorkstreamSummary> list_workstreams(const std::filesystem::path& vault, Edition edition);
/// (slug, text) of every question note whose status is open.
std::vector<std::pair<std::string, std::string>> open_question_notes(const std::filesystem::path& vault);
/// The open question notes of a vault folder; none when it has no Registry.
std::optional<std::uint32_t> open_question_count(const std::filesystem::path& vault);
/// Whether some identity's question note `slug` is answered.
bool question_answered(const std::filesystem::path& vault, std::string_view slug);
/// The set of the area the workstream's charter names; none when the charter
/// cannot be read, names no area on the page, or the area has no set.
std::optional<std::string> workstream_area_set(const std::filesystem::path& vault, Edition edition,
                                               std::string_view workstream);
/// Whether a workstream has work waiting: an open card names it, or its
/// queue holds a job (whatever the job's status).
bool workstream_has_work(const std::filesystem::path& vault, Edition edition, std::string_view workstream,
                         const std::vector<std::pair<std::string, std::string>>& open_cards);
/// "Setting up what you ticked: {} of {} ready. …" while some ticked line of
/// the help list is not ready; none otherwise.
std::optional<std::string> setting_up_line(const std::filesystem::path& vault, Edition edition);
/// An inline list value: brackets and quotes dropped, split at ",".
std::vector<std::string> parse_inline_list(std::optional<std::string_view> value);
/// "Here's what I heard: 3 things" (own words) or "Here's what you picked: …".
std::string first_answer_title(bool had_words, std::size_t things);

}  // namespace qm::areas_view

namespace qm::codec {

template <>
struct Describe<areas_view::SetTab> {
  using R = areas_view::SetTab;
  static constexpr std::string_view name = "SetTab";
  static constexpr auto fields =
      std::make_tuple(field("slug", &R::slug), field("name", &R::name), field("waiting", &R::waiting));
};

template <>
struct Describe<areas_view::AreaItem> {
  using R = areas_view::AreaItem;
  static constexpr std::string_view name = "AreaItem";
  static constexpr auto fields =
      std::make_tuple(field("slug", &R::slug), field("name", &R::name), field("tabs", &R::tabs),
                      field("workstreams", &R::workstreams), field("waiting", &R::waiting));
};

template <>
struct Describe<areas_view::HandedTo> {
  using R = areas_view::HandedTo;
  static constexpr std::string_view name = "HandedTo";
  static constexpr auto fields =
      std::make_tuple(field("app", &R::app), field("app_name", &R::app_name), field("bundle_id", &R::bundle_id),
                      field("areas", &R::areas), field("waiting", &R::waiting));
};

template <>
struct Describe<areas_view::FirstAnswer> {
  using R = areas_view::FirstAnswer;
  static constexpr std::string_view name = "FirstAnswer";
  static constexpr auto fields =
      std::make_tuple(field("title", &R::title), field("sub", &R::sub), field("left_out_line", &R::left_out_line),
                      field("things", &R::things), field("left_out", &R::left_out));
};

template <>
struct Describe<areas_view::AreasView> {
  using R = areas_view::AreasView;
  static constexpr std::string_view name = "AreasView";
  static constexpr auto fields = std::make_tuple(
      field("sets", &R::sets), field("set", &R::set), field("needs_you", &R::needs_you),
      field("run_here", &R::run_here), field("handed_to", &R::handed_to), field("still_tabs", &R::still_tabs),
      field("unplaced", &R::unplaced), field("has_areas", &R::has_areas), field("first_answer", &R::first_answer),
      field("getting_ready", &R::getting_ready), field("setting_up", &R::setting_up).skip_if_none(),
      field("help_ticked", &R::help_ticked).skip_if_none());
};

}  // namespace qm::codec
