#pragma once
// The page of life areas, "areas.md" in an edition's notes folder: one
// "## " heading per area, with key: value lines saying where its work runs
// ("runs"), its set of books ("set") and its tabs ("tabs"). Reading never
// fails; the set-up adds areas and sets an area's `runs: here`.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "decisions/product_editions.hpp"

namespace qm::areas_page {

using product_editions::Edition;

/// Where an area's work runs: here, handed to another edition, health (not
/// run here at all), or not decided yet (still in tabs).
enum class Runs { Here, HandedOff, Health, InTabs };

struct AreaEntry {
  std::string slug;
  std::string title;
  std::vector<std::string> tabs;
  std::optional<std::string> set;
  Runs runs = Runs::InTabs;
  /// The edition that runs it, when handed off.
  std::optional<Edition> handed_to;
};

/// "Notes/{edition folder}/areas.md", vault-relative.
std::string page_path(Edition edition);
/// The areas in page order; an unreadable page gives none.
std::vector<AreaEntry> list_areas(const std::filesystem::path& vault, Edition edition);
/// The first area whose slug is the slug of `area` or whose title equals it
/// (trimmed, ASCII case aside).
std::optional<AreaEntry> find_area(const std::vector<AreaEntry>& areas, std::string_view area);
/// Appends "## {title}" with "runs: here" (the page is started when empty).
/// Errors: "Could not create {}: {}", "Could not write {}: {}", "Could not
/// replace {}: {}".
Status add_area(const std::filesystem::path& vault, Edition edition, std::string_view title);
/// Sets the area's `runs: here`: its runs lines replaced, or one added at
/// the end of its section. The write's errors as above.
Status set_runs_here(const std::filesystem::path& vault, Edition edition, std::string_view title);

}  // namespace qm::areas_page
