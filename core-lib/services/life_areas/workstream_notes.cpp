/*
 * Makes workstream folders, and on top of that the standing week-ahead workstream with its
 * wake-up. create_workstream runs all its checks before it writes the folder, so a refused request
 * leaves no half-made workstream behind. set_up_week_ahead goes from area to workstream to
 * wake-up, because each step needs the one before, and it skips what it finds already there.
 * CHARTER.md is the mark both go by: a workstream exists when that file does.
 */
#include "services/life_areas/workstream_notes.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "decisions/revenue_map_review.hpp"
#include "services/life_areas/areas_page.hpp"
#include "services/agents/wakeups.hpp"
#include "services/agents/week_ahead.hpp"
#include "services/life_areas/workstreams.hpp"
#include "utils/file_text.hpp"
#include "utils/slug.hpp"

namespace qm::workstream_notes {
namespace fs = std::filesystem;

namespace {

// Relative to the vault, so the same text serves for building paths and for naming the place in an
// error message.
std::string workstreams_folder(Edition edition) {
  return fmt::format("Notes/{}/workstreams", product_editions::row(edition).folder_word);
}

Status write_plain(const fs::path& file, std::string_view text) {
  // The "x" makes fopen fail when the file exists, so a note already there is never replaced.
  std::FILE* out = std::fopen(file.c_str(), "wbx");
  const bool written =
      out != nullptr && std::fwrite(text.data(), 1, text.size(), out) == text.size();
  // Saved before fclose can change it. A short write may leave errno at 0, and the message then
  // falls back to EIO.
  const int err = errno;
  const bool closed = out != nullptr && std::fclose(out) == 0;
  if (!written || !closed)
    return fail("Could not write {}: {}", file.filename().string(),
                std::error_code(err == 0 ? EIO : err, std::generic_category()).message());
  return {};
}

}  // namespace

std::string title_from_slug(std::string_view name) {
  std::string title(name);
  for (char& c : title)
    if (c == '-') c = ' ';
  // Only a plain a to z is raised, by arithmetic and without the locale; "3-day-plan" becomes "3
  // day plan" with its first character as it was.
  if (!title.empty() && title[0] >= 'a' && title[0] <= 'z')
    title[0] = static_cast<char>(title[0] - 'a' + 'A');
  return title;
}

std::string charter_text(std::string_view name, std::string_view area_slug,
                         const std::optional<std::string>& wake, std::string_view started,
                         std::string_view title, std::string_view purpose) {
  std::string text = fmt::format("---\nrecord: workstream\nname: {}\narea: {}\n", name, area_slug);
  // A wake of only white space counts as none, so the charter gets no empty `wake:` line. The line
  // is text for the reader; a wake-up itself is booked elsewhere, as set_up_week_ahead does.
  if (wake && !unicode::trim_white_space(*wake).empty())
    text += fmt::format("wake: {}\n", unicode::trim_white_space(*wake));
  text += fmt::format("started: {}\n---\n# {}\n\n{}\n\n", started, title, purpose);
  text += "## What it owns\n- This folder: `queue/`, `lessons.md`, `log.md`.\n";
  text += fmt::format("- `Media/workstreams/{}/` (outside git): drafts and working files.\n", name);
  text +=
      "\n## What it never does\n"
      "- Send, submit, publish, pay or sign anything. It prepares; the person says yes on a card; what goes out goes\n"
      "  out from the person's own account, exactly as approved.\n"
      "- Invent an hour, an amount, a date or a name. Unknown stays unknown and becomes a card.\n"
      "\n## How it works a job\n"
      "1. Set the job `working` and say so in `log.md`.\n";
  text += fmt::format(
      "2. Do the work, then ask one card (`workstream: {}`) with what it made as the card's review page.\n",
      name);
  text +=
      "3. On the answer, keep what was corrected in `lessons.md`, finish, and set the job `done` with its outputs.\n";
  return text;
}

Result<workstream_records::WorkstreamSummary> create_workstream(const fs::path& vault,
                                                                Edition edition,
                                                                const NewWorkstream& request) {
  if (edition != Edition::Tendwell)
    return fail("{} does not run workstreams.", product_editions::row(edition).display_name);
  // The name is used as a folder name in both Notes and Media, so it has to be in its final form
  // already; it is refused rather than quietly changed.
  if (slug::validate(request.name) != request.name)
    return fail(
        "`{}` is not a workstream name: lowercase letters, digits and dashes, such as `kestrel-timesheet`",
        request.name);
  const std::string purpose = revenue_map_review::one_line(request.purpose);
  if (purpose.empty())
    return fail("purpose is empty: say what the workstream is for, in one or two sentences");
  const std::string page = areas_page::page_path(edition);
  const auto areas = areas_page::list_areas(vault, edition);
  const auto area = areas_page::find_area(areas, request.area);
  if (!area) {
    std::vector<std::string> slugs;
    // Health areas are kept out of the names offered, since the switch below refuses them.
    for (const auto& entry : areas)
      if (entry.runs != areas_page::Runs::Health) slugs.push_back(entry.slug);
    return fail(
        "There is no area `{}` in {} (areas: {}).", request.area, page,
        slugs.empty() ? std::string("none yet") : fmt::format("{}", fmt::join(slugs, ", ")));
  }
  // Only Here goes on. There is no default, so a new Runs value without its own case would pass
  // the switch and be treated like Here.
  switch (area->runs) {
    case areas_page::Runs::HandedOff:
      return fail("`{}` is handed to {}, which runs its own work.", area->title,
                  product_editions::row(*area->handed_to).display_name);
    case areas_page::Runs::Health:
      return fail("Health is not run here.");
    case areas_page::Runs::InTabs:
      return fail("`{}` is still in tabs: set its `runs: here` in {} first.", area->title, page);
    case areas_page::Runs::Here:
      break;
  }
  const std::string folder_text = workstreams_folder(edition);
  const fs::path folder = vault / folder_text / request.name;
  // The test is for the charter, not the folder: a folder without a charter does not count as a
  // workstream.
  if (!file_text::is_missing(folder / "CHARTER.md"))
    return fail("A workstream `{0}` already exists ({1}/{0}/CHARTER.md).", request.name,
                folder_text);

  const std::string trimmed_title(unicode::trim_white_space(request.title));
  const std::string title = trimmed_title.empty() ? title_from_slug(request.name) : trimmed_title;
  std::error_code ec;
  fs::create_directories(folder / "queue", ec);
  if (ec) return fail("Could not create {}: {}", folder.string(), ec.message());
  // Takes the slug of the area that was found, not the request's wording, so that later
  // comparisons by area slug match.
  const std::string charter =
      charter_text(request.name, area->slug, request.wake, request.started, title, purpose);
  QM_TRY(write_plain(folder / "CHARTER.md", charter));
  QM_TRY(write_plain(
      folder / "lessons.md",
      fmt::format("# {}: lessons\n\nWhat the person corrected, and why, newest first.\n", title)));
  // \xC2\xB7 is a middle dot in UTF-8; the space after it also ends the hex escape.
  QM_TRY(write_plain(folder / "log.md", fmt::format("# {}: log\n\n- {} \xC2\xB7 workstream made.\n",
                                                    title, request.started)));
  // The result is not looked at: the workstream stands even when its Media folder could not be
  // made.
  fs::create_directories(vault / "Media" / "workstreams" / request.name, ec);
  // The summary is made from the charter as it is on disk, so it agrees with what a later reading
  // of the same file gives. `set` is not taken from the charter but from the area's entry, and is
  // empty when the area has none.
  auto written = file_text::read_all(folder / "CHARTER.md");
  auto summary =
      workstreams::summarise(vault, edition, request.name, written ? *written : std::string());
  summary.set = area->set.value_or("");
  return summary;
}

// Can be called again at any time: a second call finds the charter and the wake-up and changes
// nothing. The flags in the answer tell what this call made, and each is set only after its step
// succeeded.
Result<WeekAheadSetUp> set_up_week_ahead(const fs::path& vault, Edition edition,
                                         std::string_view started, std::chrono::local_seconds now) {
  constexpr std::string_view kName = "week-ahead";
  constexpr std::string_view kArea = "The week ahead";
  constexpr std::string_view kBoard = "Notes/orientation-board.md";
  if (edition != Edition::Tendwell)
    return fail("{} does not run workstreams.", product_editions::row(edition).display_name);
  WeekAheadSetUp out;
  const fs::path charter = vault / workstreams_folder(edition) / kName / "CHARTER.md";
  // With the charter in place the area is not looked at again, so a later change to the areas page
  // does not stop the wake-up from being checked.
  if (file_text::is_missing(charter)) {
    const auto areas = areas_page::list_areas(vault, edition);
    const auto area = std::ranges::find(areas, slug::slugify(kArea), &areas_page::AreaEntry::slug);
    if (area == areas.end()) {
      // Has to come before create_workstream, which reads the areas page anew and refuses an area
      // that is not on it.
      QM_TRY(areas_page::add_area(vault, edition, kArea));
      out.area_added = true;
    } else if (area->runs != areas_page::Runs::Here) {
      return fail("`{}` is in {} but not run here: set its `runs: here` first.", area->title,
                  areas_page::page_path(edition));
    }
    // The values go by position, in the order name, title, purpose, area, wake, started.
    NewWorkstream request{
        std::string(kName),
        std::string(kArea),
        "Every Saturday, the coming week put together on the orientation board: what happened, the "
        "week day by day, promises both ways and what is coming. Its questions are cards; the family "
        "calendar is filled after a yes on a card, and the week is printed.",
        std::string(kArea),
        std::string("weekly, Saturdays at 09:00"),
        std::string(started)};
    QM_TRY(create_workstream(vault, edition, request));
    out.workstream_made = true;
  }
  for (const auto& booked : wakeups::load_wakeups(vault)) {
    // Matched by cadence and name, not by time, so a wake-up that was moved to another day or hour
    // is kept and no second one is booked.
    if (booked.cadence == "workstream" && booked.map == kName) {
      out.wakeup = booked;
      return out;
    }
  }
  const MinuteTime at{week_ahead::next_saturday_nine(now)};
  wakeups::BookingRequest booking{
      minute_time::format(at),
      "weekly",
      std::string("workstream"),
      std::string(kName),
      fmt::format(
          "Saturday's run: put the coming week together on the orientation board ({}) as your charter and the "
          "week-ahead instructions say, with its questions as cards.",
          kBoard),
      std::string("week-ahead set-up")};
  const fs::path workstreams = vault / workstreams_folder(edition);
  // The booking may only use the cadence "workstream" and a map whose charter exists, which is why
  // the workstream is made first. The second rule refers to the local `workstreams` path, so
  // `rules` must not outlive this call.
  wakeups::BookingRules rules{[](std::string_view cadence) { return cadence == "workstream"; },
                              [&](std::string_view map) {
                                return !file_text::is_missing(workstreams / map / "CHARTER.md");
                              }};
  out.wakeup = QM_TRY(wakeups::book_wakeup(vault, edition, booking, now, rules));
  out.wakeup_added = true;
  return out;
}

}  // namespace qm::workstream_notes
