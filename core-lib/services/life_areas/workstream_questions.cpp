/*
 * Keeps the business work streams going through question cards and queue notes.
 * set_up_work_streams asks which streams there are and gives the standing goal workstreams their
 * first job; keep_streams_moving acts on answered cards and returns the names of the workstreams
 * to start. Both read the cards once and decide from that snapshot through card_state.
 * mark_card_taken then writes to the card, so that the next call does not act on the same answer
 * again. What has to last between calls is in the vault's files.
 */
#include "services/life_areas/workstream_questions.hpp"

#include <algorithm>

#include <date/tz.h>
#include <fmt/chrono.h>
#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/log.hpp"
#include "base/unicode.hpp"
#include "base/utc_time.hpp"
#include "decisions/card_frontmatter.hpp"
#include "decisions/workstream_cards.hpp"
#include "services/questions/consent_card.hpp"
#include "services/life_areas/workstream_jobs.hpp"
#include "services/life_areas/workstreams.hpp"
#include "utils/file_text.hpp"
#include "utils/local_zone.hpp"
#include "utils/note_edit.hpp"
#include "utils/slug.hpp"

namespace qm::workstream_questions {
namespace fs = std::filesystem;

namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("workstream_questions");
  return l;
}

constexpr std::string_view kFrom = "setting up what was ticked";

// A first job for a workstream that does regular work. `workstream` is compared with the ticked
// line's slug and also used as the folder name, so the two must be the same text.
struct StandingGoalJob {
  std::string_view workstream;
  std::string_view title;
  std::string_view job;
};
constexpr StandingGoalJob kStandingGoalJobs[] = {
    {"biz-week-goals", "Each stream's goals, and a line a day",
     "Every morning at your wake-up: keep each work stream's `goals.md` as your context says (the "
     "week's goals on Mondays, a line a day). Regular work: set it `working` while you do it and leave "
     "it open for the next morning."},
    {"biz-month-year", "Each stream's goals for the month and the year",
     "On the 1st of each month: keep each work stream's `goals.md` for the month (and, at the year's "
     "turn, the year) as your context says. Regular work: leave it open for the next month."},
};

// Makes a missing field and an empty one look alike, so card_state can test for both with empty().
std::string field_or_empty(std::string_view card, std::string_view key) {
  return card_frontmatter::field(card, key).value_or("");
}

bool ticked(const help_list::HelpList& list, std::string_view slug) {
  return std::ranges::any_of(
      help_list::ticked_views(list),
      [&](const help_list::LineView& line) { return line.slug == slug; });
}

// The pointer aims into `cards` and lasts only as long as that vector is left unchanged. Null when
// no card has the slug.
const help_list_setup::CardFile* first_card(const std::vector<help_list_setup::CardFile>& cards,
                                      std::string_view slug) {
  const auto found = std::ranges::find(cards, slug, &help_list_setup::CardFile::slug);
  return found == cards.end() ? nullptr : &*found;
}

// Any .md file counts whatever its status, so a finished job also keeps the first one from being
// written again. A folder that is missing or cannot be read gives false. The loop steps with
// increment(ec) because a range-for would throw on an error.
bool queue_holds_a_job(const fs::path& queue) {
  std::error_code ec;
  for (fs::directory_iterator entry(queue, ec), end; !ec && entry != end; entry.increment(ec)) {
    std::error_code kind;
    if (entry->is_regular_file(kind) && entry->path().extension() == ".md") return true;
  }
  return false;
}

// The defaults are what a stream without a readable next-steps.md gets: not paused, and no open
// step.
struct NextSteps {
  bool paused = false;
  std::optional<std::string> first_open;
};

NextSteps read_next_steps(const fs::path& file) {
  NextSteps out;
  auto text = file_text::read_all(file);
  if (!text) return out;
  out.paused = workstream_cards::is_paused(*text);
  for (const auto line : card_frontmatter::lines(*text)) {
    const auto item = workstream_cards::checklist_line(line);
    // Done lines and unticked ones without text are passed over, so the first step still to do, in
    // file order, is the one offered on the card.
    if (item && !item->done && !unicode::trim_white_space(item->text).empty()) {
      out.first_open = std::string(unicode::trim_white_space(item->text));
      break;
    }
  }
  return out;
}

// `now` already holds wall-clock time; wrapping its count in sys_seconds prints it as it stands,
// with no zone shift. Seconds are left out: 09:05:10 and 09:05:50 both end in 0905.
std::string local_stamp(LocalTime now) {
  return fmt::format("{:%Y%m%d%H%M}", std::chrono::sys_seconds{now.time_since_epoch()});
}

}  // namespace

// `now` is local time, so the UTC instant is first moved by the zone's offset at that instant.
// With an offset of two hours, 10:00 UTC becomes 12:00, and a `now` of 12:05:59 gives 5, since the
// division drops the seconds. When the zone lookup throws, the offset stays 0.
std::int64_t minutes_since(LocalTime now, std::int64_t utc_unix_seconds) {
  std::chrono::seconds offset{0};
  try {
    const auto* zone = date::locate_zone(local_zone::name());
    offset = zone->get_info(date::sys_seconds{std::chrono::seconds{utc_unix_seconds}}).offset;
  } catch (const std::exception&) {
  }
  const std::int64_t local = utc_unix_seconds + offset.count();
  return (now.time_since_epoch().count() - local) / 60;
}

// Answered needs the status `answered`, an answered_by that is blank or `user`, no off_reasons,
// and an answer that does not begin with "Something's off". A card that is neither that nor open
// is SetAside, so nothing is started from it.
CardState card_state(const std::optional<std::string_view>& card, LocalTime now) {
  if (!card) return {};
  const auto status = card_frontmatter::field(*card, "status");
  if (status == "open") return {CardState::Kind::Open};
  const std::string by(unicode::trim_white_space(field_or_empty(*card, "answered_by")));
  if (status != "answered" || !(by.empty() || by == "user") ||
      !field_or_empty(*card, "off_reasons").empty() ||
      field_or_empty(*card, "answer").starts_with("Something's off"))
    return {CardState::Kind::SetAside};
  CardState state{CardState::Kind::Answered};
  state.taken = !field_or_empty(*card, "picked_up_at").empty();
  const auto at = utc_time::parse_rfc3339_seconds(field_or_empty(*card, "answered_at"));
  // An answered_at that does not parse is no failure; the answer gets kLongAgo as its age.
  state.minutes = at ? minutes_since(now, *at) : kLongAgo;
  return state;
}

// Compared as text: asked_at times written in one form sort by time, and the slug settles the
// order of cards with the same time.
std::string card_order_key(const help_list_setup::CardFile& card) {
  return fmt::format("{}|{}", field_or_empty(card.text, "asked_at"), card.slug);
}

std::vector<workstream_records::WorkstreamSummary> work_stream_list(const fs::path& vault,
                                                                    Edition edition) {
  const std::string area = slug::slugify(kStreamsArea);
  std::vector<workstream_records::WorkstreamSummary> out;
  // The maker is left out even when it sits in this area, so an empty list means that no stream
  // has been made yet. Both the asking and the starting of the maker depend on that.
  for (auto& summary : workstreams::read_edition_setup(vault, edition))
    if (summary.name != kStreamsMaker && summary.area == area) out.push_back(std::move(summary));
  return out;
}

std::vector<std::string> area_workstream_names(
    const std::vector<workstream_records::WorkstreamSummary>& workstreams,
    std::string_view area_slug) {
  std::vector<std::string> names;
  for (const auto& summary : workstreams)
    if (summary.area == area_slug) names.push_back(summary.name);
  return names;
}

std::vector<fs::path> open_asks(const fs::path& vault) {
  std::vector<fs::path> asks;
  std::error_code ec;
  for (fs::directory_iterator entry(vault / help_list_setup::kFolder / "asks", ec), end;
       !ec && entry != end; entry.increment(ec)) {
    std::error_code kind;
    if (entry->is_regular_file(kind) && entry->path().extension() == ".md")
      asks.push_back(entry->path());
  }
  // Directory order is not fixed, so sorting gives callers the same order each time. A missing
  // folder gives an empty list.
  std::ranges::sort(asks);
  return asks;
}

void mark_card_taken(const help_list_setup::CardFile& card) {
  auto written = note_edit::rewrite_note_text(
      card.path, [&](const std::optional<std::string>& now) -> Result<std::optional<std::string>> {
        // The callback sees the file as it is now. When the card is gone or no longer matches the
        // text the decision was based on, no new text is handed back, so a change made in the
        // meantime is not marked as taken.
        if (!now || *now != card.text) return std::optional<std::string>();
        return card_frontmatter::set_fields(
            *now, {{"picked_up_at", card_frontmatter::quote_value(utc_time::now_rfc3339(
                                        utc_time::Suffix::Z, utc_time::Precision::WholeSeconds))}});
      });
  if (!written)
    logger()->warn("Work streams: could not mark {} taken: {}", card.slug,
                   written.error().display());
}

void set_up_work_streams(const fs::path& vault, const help_list::HelpList& list,
                         const std::optional<fs::path>& questions, LocalTime now) {
  if (list.kind != help_list::ListKind::Business) return;
  const auto cards = help_list_setup::question_cards(vault);
  if (ticked(list, kStreamsMaker) &&
      workstream_jobs::workstream_exists(vault, Edition::Tendwell, kStreamsMaker)) {
    const auto* card = first_card(cards, kStreamsCard);
    const auto state =
        card_state(card ? std::optional<std::string_view>(card->text) : std::nullopt, now);
    // Any card with this slug, whether open, answered or set aside, keeps the question from being
    // asked a second time.
    if (work_stream_list(vault, Edition::Tendwell).empty() && state.kind == CardState::Kind::None &&
        questions) {
      const auto path = *questions / fmt::format("{}.md", kStreamsCard);
      if (auto failed = help_list_setup::write_via_tmp(
              path, workstream_cards::streams_card(utc_time::now_rfc3339(
                        utc_time::Suffix::Z, utc_time::Precision::WholeSeconds))))
        logger()->warn("Work streams: could not ask for the streams: {}", *failed);
      else
        logger()->info("Work streams: asked for the streams");
    }
  }
  // `now` is local, so this is the day on the person's own calendar; it becomes the job's
  // `created` date and the start of its file name.
  const std::string today =
      fmt::format("{:%Y-%m-%d}", std::chrono::sys_seconds{now.time_since_epoch()});
  for (const auto& goal : kStandingGoalJobs) {
    if (!ticked(list, goal.workstream) ||
        !workstream_jobs::workstream_exists(vault, Edition::Tendwell, goal.workstream))
      continue;
    const fs::path queue =
        workstreams::edition_notes_path(vault, Edition::Tendwell, goal.workstream) / "queue";
    if (queue_holds_a_job(queue)) continue;
    // A card that names the workstream shows it has already been at work, so an empty queue alone
    // does not bring the first job back.
    if (std::ranges::any_of(cards, [&](const help_list_setup::CardFile& c) {
          return card_frontmatter::field(c.text, "workstream") == goal.workstream;
        }))
      continue;
    auto written =
        workstream_jobs::write_job(vault, Edition::Tendwell,
                                   {std::string(goal.workstream), std::string(goal.title),
                                    std::string(goal.job), std::string(kFrom), today});
    if (!written)
      logger()->warn("Work streams: `{}`'s first job: {}", goal.workstream,
                     written.error().display());
  }
}

// Looks at the maker first and then at each stream, all from one reading of the cards. A stream is
// either started from its latest answer or, when nothing stands in the way, given a new Keep
// working card. Without accepted terms the list comes back empty. Without a questions folder
// answers still start streams, but no new card is written.
std::vector<std::string> keep_streams_moving(const fs::path& vault, Edition edition,
                                             const std::optional<fs::path>& questions,
                                             LocalTime now, const MovingChecks& checks) {
  std::vector<std::string> start;
  if (edition != Edition::Tendwell || !checks.terms_accepted || !checks.terms_accepted())
    return start;
  const auto list = help_list_setup::read_help_list(vault);
  if (!list || list->kind != help_list::ListKind::Business || !ticked(*list, kStreamsMaker))
    return start;
  const auto cards = help_list_setup::question_cards(vault);
  const auto streams = work_stream_list(vault, edition);
  const auto running = [&](std::string_view target) {
    return checks.round_running && checks.round_running(target);
  };
  const bool maker_running = running(kStreamsMaker);
  if (workstream_jobs::workstream_exists(vault, edition, kStreamsMaker)) {
    if (const auto* card = first_card(cards, kStreamsCard)) {
      const auto state = card_state(card->text, now);
      // Two full minutes must have passed since the answer; 119 seconds still counts as 1. The
      // card is marked before the name is added, so a later call sees `taken` and does not start
      // the maker again.
      if (!maker_running && state.kind == CardState::Kind::Answered && streams.empty() &&
          !state.taken && state.minutes >= 2) {
        mark_card_taken(*card);
        start.emplace_back(kStreamsMaker);
      }
    }
  }
  for (const auto& stream : streams) {
    std::vector<const help_list_setup::CardFile*> own;
    for (const auto& card : cards)
      if (workstream_cards::is_keep_working_card(card.slug, stream.name)) own.push_back(&card);
    // Puts the newest card at own.back(). Only that one decides; answers on older cards no longer
    // count.
    std::ranges::stable_sort(own, {},
                             [](const help_list_setup::CardFile* c) { return card_order_key(*c); });
    // Counts every open card that names this stream, not just the Keep working ones, so a stream
    // with a question still waiting is not given another.
    const auto open_cards = std::ranges::count_if(cards, [&](const help_list_setup::CardFile& c) {
      return card_frontmatter::field(c.text, "status") == "open" &&
             card_frontmatter::field(c.text, "workstream") == stream.name;
    });
    const NextSteps steps = read_next_steps(
        workstreams::edition_notes_path(vault, edition, stream.name) / "next-steps.md");
    const help_list_setup::CardFile* latest = own.empty() ? nullptr : own.back();
    const auto state =
        card_state(latest ? std::optional<std::string_view>(latest->text) : std::nullopt, now);
    if (running(stream.name)) continue;
    if (state.kind == CardState::Kind::Answered) {
      // The age runs from the answer, not from the pick-up. A taken answer 9 minutes old leaves
      // the stream alone; from 10 minutes on, control goes past this block and a new card may be
      // asked.
      if (state.taken && state.minutes < 10) continue;
      if (!state.taken) {
        // The same wait as for the maker: an answer is acted on from 2 minutes on.
        if (state.minutes <= 1) continue;
        mark_card_taken(*latest);
        start.push_back(stream.name);
        continue;
      }
    }
    // Reached when the latest card is missing, set aside, still open, or was taken at least 10
    // minutes after its answer. While the maker runs, no stream gets a new card.
    if (maker_running || open_cards != 0 || steps.paused || !questions) continue;
    const std::string stamp = local_stamp(now);
    const std::string slug = workstream_cards::keep_working_slug(stream.name, stamp);
    // The slug is built from the stamp, which goes to the minute, so another call within the same
    // minute finds the card here and does not write it again.
    if (first_card(cards, slug)) continue;
    const std::string text = workstream_cards::keep_working_card(
        stream.name, stream.title, steps.first_open,
        utc_time::now_rfc3339(utc_time::Suffix::Z, utc_time::Precision::WholeSeconds), stamp);
    if (auto failed = help_list_setup::write_via_tmp(*questions / fmt::format("{}.md", slug), text))
      logger()->warn("Work streams: `{}`'s card: {}", stream.name, *failed);
    else
      logger()->info("Work streams: `{}` has its Keep working card", stream.name);
  }
  return start;
}

}  // namespace qm::workstream_questions
