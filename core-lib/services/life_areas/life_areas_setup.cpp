/*
 * Turns the ticked lines of the help list into workstreams with a regular wake-up, and decides
 * when another round of first questions should run. run_setup_round drives it: it takes the status
 * of each ticked line, creates what is absent, takes the status again, and weighs the result
 * against the record in setting-up.md. That record holds the attempts and times between calls. The
 * round only returns an outcome: the attempt count rises in record_attempt, and the card for the
 * person is written by raise_setup_card, so both are separate calls for whoever acts on the
 * outcome.
 */
#include "services/life_areas/life_areas_setup.hpp"

#include <algorithm>
#include <charconv>

#include <date/tz.h>
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/log.hpp"
#include "base/utc_time.hpp"
#include "decisions/card_frontmatter.hpp"
#include "services/life_areas/areas_page.hpp"
#include "services/questions/consent_card.hpp"
#include "services/life_areas/help_list_setup.hpp"
#include "services/agents/wakeups.hpp"
#include "services/agents/week_ahead.hpp"
#include "services/life_areas/workstream_questions.hpp"
#include "services/life_areas/workstream_notes.hpp"
#include "services/life_areas/workstreams.hpp"
#include "utils/file_text.hpp"
#include "utils/local_zone.hpp"
#include "utils/vault_paths.hpp"

namespace qm::life_areas_setup {
namespace fs = std::filesystem;
using help_list::RunKind;
using namespace std::chrono;

namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("life_areas_setup");
  return l;
}

constexpr std::string_view kRecordFile = "setting-up.md";
constexpr std::uint32_t kRounds = 3;
// Ten minutes, measured from the last recorded attempt.
constexpr seconds kRoundSpacing{600};

// These words go into the new workstream's notes and the record, while next_regular_time works out
// the time that is booked. A changed hour must be changed in both.
std::optional<std::string_view> wake_text(RunKind kind) {
  switch (kind) {
    case RunKind::WeekAhead:
      return "weekly, Saturdays at 09:00";
    case RunKind::Weekly:
      return "weekly, Mondays at 08:00";
    case RunKind::Monthly:
      return "monthly, the 1st at 08:00";
    case RunKind::Daily:
      return "daily at 08:00";
    case RunKind::None:
      break;
  }
  return std::nullopt;
}

// WeekAhead falls to the default because it also repeats weekly.
std::string_view repeat_word(RunKind kind) {
  switch (kind) {
    case RunKind::Monthly:
      return "monthly";
    case RunKind::Daily:
      return "daily";
    default:
      return "weekly";
  }
}

// A missing or unreadable queue folder counts as empty; a note's content is not looked at.
bool queue_holds_a_job(const fs::path& queue) {
  std::error_code ec;
  for (fs::directory_iterator entry(queue, ec), end; !ec && entry != end; entry.increment(ec))
    if (entry->path().extension() == ".md") return true;
  return false;
}

fs::path record_path(const fs::path& vault) {
  return vault / help_list_setup::kFolder / kRecordFile;
}

// A time that cannot be parsed reads as not set, the same as a missing one.
std::optional<MinuteTime> minute_field(std::string_view text, std::string_view key) {
  const auto value = card_frontmatter::field(text, key);
  if (!value) return std::nullopt;
  auto parsed = minute_time::parse(*value);
  return parsed ? std::optional<MinuteTime>(*parsed) : std::nullopt;
}

// The record keeps whole minutes, so 10:07:45 becomes 10:07 and a ten-minute wait from it ends at
// 10:17:00.
MinuteTime minute_of(LocalTime now) {
  return MinuteTime{floor<minutes>(now)};
}

// The person answered the set-up card at or after the set-up gave up.
bool try_again_since(const fs::path& vault, const MinuteTime& gave_up_at) {
  for (const auto& card : help_list_setup::question_cards(vault)) {
    if (card.slug != kCardSlug || card_frontmatter::field(card.text, "status") != "answered")
      continue;
    // The card's time is an instant in UTC but the record holds local time, so it is converted
    // before the two are compared.
    const auto at = utc_time::parse_rfc3339_seconds(
        card_frontmatter::field(card.text, "answered_at").value_or(""));
    if (!at) continue;
    // Looking up the time zone can throw; the card then does not count as a new try, and the round
    // goes on.
    try {
      const auto* zone = date::locate_zone(local_zone::name());
      const auto local = zone->to_local(date::sys_seconds{seconds{*at}});
      // The date library and std::chrono have separate local time types, so the value is rewrapped
      // through its count since the epoch. An answer in the same minute as giving up counts.
      if (local_seconds{local.time_since_epoch()} >= gave_up_at.time) return true;
    } catch (const std::exception&) {
    }
  }
  return false;
}

}  // namespace

// Works only from what is on disk, so it can be called again after a step to see what that step
// achieved. The result follows the order of the ticked lines.
std::vector<ItemStatus> help_items_status(const fs::path& vault, Edition edition,
                                          const help_list::HelpList& list) {
  const auto summaries = workstreams::read_edition_setup(vault, edition);
  const auto cards = help_list_setup::question_cards(vault);
  std::vector<ItemStatus> statuses;
  for (auto& line : help_list::ticked_views(list)) {
    ItemStatus status;
    status.line = line;
    // An exact match of slug and name comes first; the looser match on name and title is tried
    // only when that finds nothing.
    auto found =
        std::ranges::find(summaries, line.slug, &workstream_records::WorkstreamSummary::name);
    if (found == summaries.end())
      found = std::ranges::find_if(summaries, [&](const auto& s) {
        return help_list::workstream_matches_line(line, s.name, s.title);
      });
    if (found != summaries.end()) status.workstream = found->name;
    if (line.run_kind == RunKind::None)
      status.wake = Wake::NotApplicable;
    else if (status.workstream && wakeups::has_workstream_wakeup(vault, *status.workstream))
      status.wake = Wake::Set;
    if (status.workstream) {
      // A card naming the workstream counts whatever its status, so an answered question still
      // shows as asked. A job waiting in the queue counts as well.
      status.first_question_asked =
          std::ranges::any_of(cards,
                              [&](const help_list_setup::CardFile& c) {
                                return card_frontmatter::field(c.text, "workstream") ==
                                       *status.workstream;
                              }) ||
          queue_holds_a_job(workstreams::edition_notes_path(vault, edition, *status.workstream) /
                            "queue");
    }
    statuses.push_back(std::move(status));
  }
  return statuses;
}

// The result is later than now for the daily, weekly and monthly kinds: at exactly 08:00 the slot
// is taken as past and the next one is given.
LocalTime next_regular_time(RunKind kind, LocalTime now) {
  const auto today = floor<days>(now);
  const seconds eight{8h};
  switch (kind) {
    case RunKind::Daily:
      return now < today + eight ? today + eight : today + days{1} + eight;
    case RunKind::Weekly: {
      // The local day is relabelled as a system day only to use the calendar types; no zone shift
      // takes place.
      const weekday wd{sys_days{today.time_since_epoch()}};
      // Weekday subtraction wraps round the week: from Wednesday, 1 - 3 gives 5 days, which lands
      // on Monday. Monday itself gives 0, so from 08:00 on it is raised to 7.
      auto ahead = (weekday{1} - wd).count();  // days to Monday, 0..6
      if (ahead == 0 && now >= today + eight) ahead = 7;
      return today + days{ahead} + eight;
    }
    case RunKind::Monthly: {
      const year_month_day ymd{sys_days{today.time_since_epoch()}};
      if (ymd.day() == day{1} && now < today + eight) return today + eight;
      // Adding to a year_month carries into the year, so any time on 15 December gives 1 January
      // at 08:00.
      const year_month next = year_month{ymd.year(), ymd.month()} + months{1};
      return local_days{next / day{1}} + eight;
    }
    default:
      return week_ahead::next_saturday_nine(now);
  }
}

// Updates the statuses in place and returns the number of pieces made, where a workstream and its
// wake-up count separately, so one line can add 2. A failure is logged and ends the work on that
// line alone; what was made before it stays, and a later round picks up from there.
std::size_t set_up_ticked(const fs::path& vault, Edition edition, std::vector<ItemStatus>& statuses,
                          LocalTime now) {
  if (edition != Edition::Tendwell) return 0;
  // Local time is printed as if it were system time, which gives the person's own date without a
  // shift.
  const std::string today = fmt::format("{:%Y-%m-%d}", sys_seconds{now.time_since_epoch()});
  std::size_t made = 0;
  for (auto& status : statuses) {
    const auto& line = status.line;
    if (!status.workstream) {
      // The areas are read afresh for each line, because an earlier line may have added the area
      // this one needs or moved it out of the tabs.
      const auto area =
          areas_page::find_area(areas_page::list_areas(vault, edition), line.area_heading);
      // Starts as success, so an area that already runs here passes without a change to the page.
      Status page = {};
      if (!area)
        page = areas_page::add_area(vault, edition, line.area_heading);
      else if (area->runs == areas_page::Runs::InTabs)
        page = areas_page::set_runs_here(vault, edition, area->title);
      if (!page) {
        logger()->warn("Setting up `{}`: {}", line.slug, page.error().display());
        continue;
      }
      const auto wake = wake_text(line.run_kind);
      auto created = workstream_notes::create_workstream(
          vault, edition,
          {line.slug, line.title, line.line_text, line.area_heading,
           wake ? std::optional<std::string>(*wake) : std::nullopt, today});
      if (!created) {
        logger()->warn("Setting up `{}`: {}", line.slug, created.error().display());
        continue;
      }
      // The name that came back is used from here on, for the wake-up and the record, rather than
      // the line's slug.
      status.workstream = created->name;
      ++made;
    }
    // A workstream made just above goes on to its wake-up in the same pass. A wake-up already set
    // is not booked twice, and lines with no regular run stop here.
    if (status.wake != Wake::NotSet) continue;
    Status booked = {};
    // Only the workstream named week-ahead has its own set-up; a week-ahead line matched to
    // another name gets an ordinary weekly booking, first due on Saturday at nine.
    if (line.run_kind == RunKind::WeekAhead && *status.workstream == "week-ahead") {
      auto set_up = workstream_notes::set_up_week_ahead(vault, edition, today, now);
      if (!set_up) booked = fail(std::move(set_up.error()));
    } else {
      wakeups::BookingRequest request{
          minute_time::format(MinuteTime{next_regular_time(line.run_kind, now)}),
          std::string(repeat_word(line.run_kind)),
          std::string("workstream"),
          *status.workstream,
          "Your regular time: do this workstream's regular work now, as its charter says.",
          std::string("setting up what was ticked")};
      // The first rule accepts just the word "workstream", which the request carries; the second
      // turns nothing down.
      wakeups::BookingRules rules{[](std::string_view cadence) { return cadence == "workstream"; },
                                  [](std::string_view) { return true; }};
      auto wakeup = wakeups::book_wakeup(vault, edition, request, now, rules);
      if (!wakeup) booked = fail(std::move(wakeup.error()));
    }
    if (!booked) {
      // The wake-up stays NotSet but the workstream is kept, so the next round has only the
      // booking left to do.
      logger()->warn("Setting up `{}`: its wake-up: {}", *status.workstream,
                     booked.error().display());
      continue;
    }
    status.wake = Wake::Set;
    ++made;
  }
  return made;
}

// Without a readable record this gives a default one, so set-up starts as if no round had run.
SetupRecord read_setup_record(const fs::path& vault) {
  SetupRecord record;
  auto text = file_text::read_all(record_path(vault));
  if (!text) return record;
  if (auto attempts = card_frontmatter::field(*text, "attempts")) {
    std::string_view digits = *attempts;
    // from_chars takes no plus sign, so one is dropped first: "+2" reads as 2.
    if (digits.starts_with('+')) digits.remove_prefix(1);
    std::uint32_t n = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // The whole value must be a number that fits; "3x" or an overflow leaves the default count.
    if (!digits.empty() && ec == std::errc() && ptr == digits.data() + digits.size())
      record.attempts = n;
  }
  record.last_round_at = minute_field(*text, "last_round_at");
  record.finished_at = minute_field(*text, "finished_at");
  record.gave_up_at = minute_field(*text, "gave_up_at");
  return record;
}

// The text depends only on its arguments, not on the clock, which lets write_setup_record tell
// whether anything changed. The keys must stay the ones read_setup_record looks for.
std::string setup_record_text(const SetupRecord& record, const std::vector<ItemStatus>& statuses) {
  std::string times;
  for (const auto& [key, at] :
       {std::pair{"last_round_at", record.last_round_at},
        std::pair{"finished_at", record.finished_at}, std::pair{"gave_up_at", record.gave_up_at}})
    if (at) times += fmt::format("{}: {}\n", key, minute_time::format(*at));
  std::string text =
      fmt::format("---\nrecord: setting-up\nattempts: {}\n{}---\n# Setting up what you ticked\n\n",
                  record.attempts, times);
  text +=
      "Each line in `what-i-help-with.md` that is ticked, and where its setup stands. Kept by the app.\n\n";
  for (const auto& status : statuses) {
    std::vector<std::string> parts;
    parts.push_back(status.workstream ? fmt::format("workstream `{}`", *status.workstream)
                                      : std::string("no workstream yet"));
    // The wake-up part is left out for lines with no regular run, so the note does not show them
    // as lacking one.
    if (status.wake != Wake::NotApplicable)
      parts.push_back(status.wake == Wake::Set
                          ? fmt::format("wakes {}", wake_text(status.line.run_kind).value_or(""))
                          : std::string("wake-up not set yet"));
    parts.push_back(status.first_question_asked ? "first question asked"
                                                : "first question not asked yet");
    text += fmt::format("- [{}] {} \xE2\x80\x94 {}\n", status.ready() ? "x" : " ",
                        status.line.title, fmt::join(parts, ", "));
  }
  return text;
}

void write_setup_record(const fs::path& vault, const SetupRecord& record,
                        const std::vector<ItemStatus>& statuses) {
  const std::string text = setup_record_text(record, statuses);
  // An unchanged record is not rewritten, so repeated rounds do not touch the file for nothing.
  if (auto current = file_text::read_all(record_path(vault)); current && *current == text) return;
  if (auto failed = help_list_setup::write_via_tmp(record_path(vault), text))
    logger()->warn("Setting up: could not write the record: {}", *failed);
}

// The file is named after kCardSlug, so raising the card again replaces the earlier one, answer
// included. try_again_since looks for this same slug. Without a questions folder no card is
// written.
void raise_setup_card(const fs::path& vault, const std::vector<std::string>& texts) {
  const auto questions = vault_paths::questions_dir_for_vault(vault);
  if (!questions) return;
  const std::string question = "Some of what you ticked isn't set up yet";
  const std::string note = fmt::format(
      "I tried {} times and these still have no first question: {}. Try again, or untick them in What I help with.",
      kRounds, fmt::join(texts, "; "));
  // The question and note are quoted in the frontmatter, as they carry titles and punctuation, but
  // stand plain in the body.
  const std::string text = fmt::format(
      "---\nentity_type: question\nslug: {}\nquestion: {}\nstatus: open\nasked_by: app:setting-up\nasked_at: {}\n"
      "kind: judgment\nnote: {}\nsuggested_actions: {}\n---\n# Question\n\n{}\n\n{}\n",
      kCardSlug, card_frontmatter::quote_value(question),
      utc_time::now_rfc3339(utc_time::Suffix::Z, utc_time::Precision::WholeSeconds),
      card_frontmatter::quote_value(note), card_frontmatter::quote_value("Try again"), question,
      note);
  if (auto failed = help_list_setup::write_via_tmp(*questions / fmt::format("{}.md", kCardSlug), text))
    logger()->warn("Setting up: could not raise the card: {}", *failed);
  else
    logger()->info("Setting up: {} part(s) not ready after {} rounds; asked the person",
                   texts.size(), kRounds);
}

// Creating workstreams and wake-ups happens on each call that gets past the two early returns,
// even on hold or after giving up; hold and the record govern only the outcome.
RoundResult run_setup_round(const fs::path& vault, Edition edition, const RoundInputs& in,
                            LocalTime now) {
  if (edition != Edition::Tendwell || !in.accepted) return {};
  const auto list = help_list_setup::ensure_help_list(vault);
  if (!list) return {};
  auto statuses = help_items_status(vault, edition, *list);
  set_up_ticked(vault, edition, statuses, now);
  workstream_questions::set_up_work_streams(vault, *list, in.questions, now);
  // Read again because the two steps above may have added workstreams, wake-ups or questions; the
  // old statuses would understate what is ready.
  statuses = help_items_status(vault, edition, *list);
  SetupRecord record = read_setup_record(vault);
  // A fresh record gives the person a full set of rounds. It also drops gave_up_at, so a later
  // giving up is compared with a newer answer.
  if (record.gave_up_at && try_again_since(vault, *record.gave_up_at)) record = SetupRecord{};
  const bool pending =
      std::ranges::any_of(statuses, [](const ItemStatus& s) { return !s.ready(); });
  const bool asks_open = !workstream_questions::open_asks(vault).empty();
  if (pending || asks_open) {
    // Something became unready after set-up had finished, such as a newly ticked line, so counting
    // starts over.
    if (record.finished_at) record = SetupRecord{};
  } else if (!record.finished_at && !statuses.empty()) {
    // An empty list never gets here, so it is not recorded as finished.
    record.finished_at = minute_of(now);
    record.attempts = 0;
    logger()->info("Setting up: finished, {} part(s) ready", statuses.size());
  }
  std::vector<std::string> not_ready;
  for (const auto& status : statuses)
    if (!status.ready()) not_ready.push_back(status.line.title);
  RoundResult result;
  // The order of these cases matters. Spacing is checked before the count, so the last round also
  // gets its ten minutes: attempts at 10:00, 10:10 and 10:20 lead to giving up from 10:30, not
  // straight after the third.
  if (in.hold || (!pending && !asks_open)) {
    result.outcome = pending || asks_open ? RoundOutcome::Wait : RoundOutcome::Nothing;
  } else if (record.last_round_at && now - record.last_round_at->time < kRoundSpacing) {
    result.outcome = RoundOutcome::Wait;
  } else if (record.attempts < kRounds) {
    result.outcome = RoundOutcome::RunRound;
  } else if (record.gave_up_at) {
    // Once given up, it stays quiet until the person answers the card or everything becomes ready.
    result.outcome = RoundOutcome::Nothing;
  } else {
    // Set once and saved below, so GiveUp is returned a single time if the record can be written.
    // The titles go along for the card, and can be empty when only open asks remain.
    record.gave_up_at = minute_of(now);
    result = {RoundOutcome::GiveUp, std::move(not_ready)};
  }
  write_setup_record(vault, record, statuses);
  return result;
}

// Belongs after a RunRound outcome; without it the count and the time stand still, and the next
// call would ask for another round at once.
void record_attempt(const fs::path& vault, Edition edition, LocalTime now) {
  SetupRecord record = read_setup_record(vault);
  ++record.attempts;
  record.last_round_at = minute_of(now);
  // Reads the list without creating or extending it. When there is none, the attempt is still
  // saved, with no lines beneath it.
  const auto list = help_list_setup::read_help_list(vault);
  write_setup_record(vault, record,
                     list ? help_items_status(vault, edition, *list) : std::vector<ItemStatus>{});
}

}  // namespace qm::life_areas_setup
