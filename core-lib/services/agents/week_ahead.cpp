/*
 * Prepares a week's calendar additions for the person's approval and later works out which of them
 * may be added. `propose_week_plan` splits the events into those already covered by a standing
 * approval and those that need a yes, writes a question card for the latter and saves the plan as
 * JSON. `settle_week_plan` reads that plan back, finds the card's answer and returns the events to
 * add, so a proposal has to come first. The two share no memory, just the plan, the card and the
 * standing-approvals note in the vault. Neither one changes a calendar; the caller acts on the
 * result.
 */
#include "services/agents/week_ahead.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/unicode.hpp"
#include "codec/codec.hpp"
#include "codec/yaml.hpp"
#include "decisions/card_frontmatter.hpp"
#include "decisions/life_periods.hpp"
#include "utils/atomic_write.hpp"
#include "utils/file_text.hpp"
#include "utils/frontmatter.hpp"

namespace qm::week_ahead {
namespace fs = std::filesystem;
using namespace std::chrono;
using vault_edition::Edition;

namespace {

// Written by `settle_week_plan` and searched for by `has_standing_approval`. Changing the words
// would make approvals already in people's notes unrecognised.
constexpr std::string_view kApprovalMark = "- calendar: school and daycare dates are added without asking";
constexpr std::string_view kApprovalsHeader =
    "# The week ahead: standing approvals\n\nWhat the person said yes to once, for good.\n\n";
// `settle_week_plan` compares the answer with these labels in lower case, and for the last one
// also with the words after "=>". A change here has to be matched there.
constexpr std::string_view kActions =
    "Add all|Not now|Always for school and daycare dates => Add the school and daycare dates now, and from now on "
    "without asking";

// The return after the switch covers a value outside the named editions.
std::string_view display_name(Edition e) {
  switch (e) {
    case Edition::Quillmere: return "Quillmere";
    case Edition::Scribewell: return "Scribewell";
    case Edition::Tallyhand: return "Tallyhand";
    case Edition::Tendwell: return "Tendwell";
    case Edition::Coinwise: return "Coinwise";
    case Edition::Leadloom: return "Leadloom";
    case Edition::Salesmith: return "The Salesmith";
  }
  return "Quillmere";
}

// These names are part of paths on disk. Changing one would cut an edition off from the approvals
// it has already stored.
std::string_view notes_folder(Edition e) {
  switch (e) {
    case Edition::Quillmere: return "quillmere";
    case Edition::Scribewell: return "scribewell";
    case Edition::Tallyhand: return "tallyhand";
    case Edition::Tendwell: return "tendwell";
    case Edition::Coinwise: return "coinwise";
    case Edition::Leadloom: return "leadloom";
    case Edition::Salesmith: return "salesmith";
  }
  return "quillmere";
}

// Decides which events a standing approval can cover; other kinds go on the card.
bool is_school_or_daycare(const CalendarEvent& e) { return e.kind == "school" || e.kind == "daycare"; }

// The length, dashes and digits are checked before `std::stoi` runs, so it is given nothing but
// digits and cannot throw. `ok()` then turns away dates that do not exist, such as 2026-02-30.
std::optional<year_month_day> read_date(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-' || !ascii::all_digits(text.substr(0, 4)) ||
      !ascii::all_digits(text.substr(5, 2)) || !ascii::all_digits(text.substr(8, 2)))
    return std::nullopt;
  const auto num = [&](std::size_t at, std::size_t n) { return std::stoi(std::string(text.substr(at, n))); };
  const year_month_day d{year(num(0, 4)), month(static_cast<unsigned>(num(5, 2))), day(static_cast<unsigned>(num(8, 2)))};
  return d.ok() ? std::optional(d) : std::nullopt;
}

// An empty `time` marks an all-day event.
struct Start {
  year_month_day date;
  std::optional<std::pair<int, int>> time;
};

// Takes the two forms an event may have: 2026-11-02 for all day, or 2026-11-02T09:00. Seconds or a
// zone suffix change the length and are refused, as is 24:00.
std::optional<Start> read_start(std::string_view text) {
  if (text.size() == 10) {
    if (auto d = read_date(text)) return Start{*d, std::nullopt};
    return std::nullopt;
  }
  if (text.size() != 16 || text[10] != 'T' || text[13] != ':' || !ascii::all_digits(text.substr(11, 2)) ||
      !ascii::all_digits(text.substr(14, 2)))
    return std::nullopt;
  auto d = read_date(text.substr(0, 10));
  const int h = std::stoi(std::string(text.substr(11, 2))), m = std::stoi(std::string(text.substr(14, 2)));
  if (!d || h > 23 || m > 59) return std::nullopt;
  return Start{*d, std::pair(h, m)};
}

// Gives the short form shown on the card, such as "Mon 2 Nov 09:00", without the hour for an
// all-day event. A start that does not parse is shown as it was written.
std::string event_time(const CalendarEvent& e) {
  auto start = read_start(e.start);
  if (!start) return e.start;
  // `iso_encoding` numbers Monday as 1, so one is taken off to get a zero-based weekday.
  const std::string day = fmt::format(
      "{} {} {}", life_periods::weekday_name(weekday(start->date).iso_encoding() - 1).substr(0, 3),
      static_cast<unsigned>(start->date.day()),
      life_periods::month_name(static_cast<unsigned>(start->date.month())).substr(0, 3));
  if (!start->time) return day;
  return fmt::format("{} {:02}:{:02}", day, start->time->first, start->time->second);
}

// None means the card is missing, unreadable or not UTF-8. An empty string means there is a card,
// but with no usable status. Callers compare with "answered", so both count as not answered.
std::optional<std::string> card_status(const fs::path& card) {
  auto text = file_text::read_all(card);
  if (!text || !unicode::is_valid_utf8(*text)) return std::nullopt;
  auto node = frontmatter::parse_frontmatter_node(*text);
  if (!node || !node->is_mapping()) return std::string();
  return frontmatter::yaml_string_field(*node, "status").value_or("");
}

// Builds an open question card. The question, note and actions go through `quote_value` because
// they hold free text, while the slug and `asked_at` are inserted as they are and so must be plain
// YAML values.
std::string card_text(std::string_view slug, std::string_view question, std::string_view note,
                      std::string_view asked_at) {
  return fmt::format(
      "---\nentity_type: question\nslug: {}\nquestion: {}\nstatus: open\nasked_by: dreamer:workstream\n"
      "asked_at: {}\nurgency: medium\nkind: judgment\nworkstream: week-ahead\nnote: {}\nsuggested_actions: {}\n"
      "---\n# Question\n\n{}\n",
      slug, card_frontmatter::quote_value(question), asked_at, card_frontmatter::quote_value(note),
      card_frontmatter::quote_value(kActions), question);
}

// `what` names the file's role in the error text, such as "the card" or "the plan".
Status write_whole(const fs::path& file, std::string_view text, std::string_view what) {
  if (auto written = atomic_write::write_file_atomic(file, text); !written)
    return fail("Could not write {}: {}", what, written.error().display());
  return {};
}

}  // namespace

fs::path calendar_adds_path(const fs::path& vault, std::string_view week) {
  // The week is the folder name, so proposing the same week again replaces its earlier plan.
  return vault / "Media/workstreams/week-ahead" / std::string(week) / "calendar-adds.json";
}

fs::path standing_approvals_path(const fs::path& vault, Edition edition) {
  return vault / "Notes" / std::string(notes_folder(edition)) / "week-ahead" / "standing-approvals.md";
}

// A missing or unreadable note means no approval, so the events are asked about. The mark is
// compared as a prefix, which lets the date after it vary.
bool has_standing_approval(const fs::path& vault, Edition edition) {
  auto text = file_text::read_all(standing_approvals_path(vault, edition));
  if (!text) return false;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = unicode::trim_white_space(rest.substr(0, end));
    if (line.starts_with(kApprovalMark)) return true;
    // The last line may lack a line break; it has been checked by this point, so the search can
    // end.
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return false;
}

// Gives the coming Saturday at 09:00, strictly after `now`. On Saturday at 08:59 that is the same
// day; at 09:00 it is a week later.
local_seconds next_saturday_nine(local_seconds now) {
  const local_days today = floor<days>(now);
  const unsigned from_monday = weekday(today).iso_encoding() - 1;
  // `from_monday` runs from 0 for Monday to 6 for Sunday. Wednesday is 2 and gives 3 days, while
  // Sunday has passed its week's Saturday and needs 6.
  local_days target = today + days(from_monday == 6 ? 6 : 5 - static_cast<int>(from_monday));
  if (target == today && now - today >= hours(9)) target += days(7);
  return target + hours(9);
}

// Puts each alarm in the largest unit that divides it evenly: 1440 is "1 d before", 120 is "2 h
// before" and 90 stays "90 min before". Zero is handled first, because it would otherwise count as
// 0 days.
std::string alarm_text(const std::vector<std::uint32_t>& alarms) {
  if (alarms.empty()) return "no alarm";
  std::string out = "alarm ";
  for (std::size_t i = 0; i < alarms.size(); ++i) {
    const std::uint32_t m = alarms[i];
    if (i) out += ", ";
    if (m == 0) out += "at the start";
    else if (m % 1440 == 0) out += fmt::format("{} d before", m / 1440);
    else if (m % 60 == 0) out += fmt::format("{} h before", m / 60);
    else out += fmt::format("{} min before", m);
  }
  return out;
}

// Returns the plan and, when something has to be asked, the card's path. `card` stays unset when
// the standing approval covers all the events or there are none.
Result<Proposal> propose_week_plan(const fs::path& vault, Edition edition, const fs::path& questions_dir,
                                   std::string_view week, std::string_view calendar, std::vector<CalendarEvent> events,
                                   std::string_view asked_at) {
  if (edition != Edition::Tendwell) return fail("{} does not run workstreams.", display_name(edition));
  if (!read_date(week)) return fail("`week: {}` is the Monday of the week, YYYY-MM-DD", week);
  // All events are checked before anything is written, so one bad event refuses the whole proposal
  // and leaves no card or plan behind.
  for (const auto& e : events) {
    if (unicode::trim_white_space(e.title).empty()) return fail("every event needs its `title`");
    if (!read_start(e.start)) return fail("`start: {}` is local YYYY-MM-DDTHH:MM, or YYYY-MM-DD for all day", e.start);
  }
  const bool standing = has_standing_approval(vault, edition);
  Proposal out;
  out.plan.week = std::string(week);
  const std::string_view name = unicode::trim_white_space(calendar);
  out.plan.calendar = name.empty() ? "the family calendar" : std::string(name);
  // An event skips the card when it is a school or daycare date and the approval is already on
  // file. The events are moved out, so `events` must not be read after this.
  for (auto& e : events) (standing && is_school_or_daycare(e) ? out.plan.preapproved : out.plan.events).push_back(std::move(e));

  if (!out.plan.events.empty()) {
    std::error_code ec;
    fs::create_directories(questions_dir, ec);
    if (ec) return fail("Could not create {}: {}", questions_dir.string(), ec.message());
    const std::string base = fmt::format("week-ahead-calendar-{}", week);
    std::string slug = base;
    // An answered card is kept as a record, and the new question takes the first free number from
    // 2, as in week-ahead-calendar-2026-11-02-2. A card not yet answered keeps its name and is
    // overwritten with the new events.
    if (card_status(questions_dir / (base + ".md")) == "answered")
      for (int n = 2;; ++n) {
        slug = fmt::format("{}-{}", base, n);
        if (!fs::exists(questions_dir / (slug + ".md"), ec)) break;
      }
    const std::size_t n = out.plan.events.size();
    const std::string question =
        fmt::format("Add {} to {}?", n == 1 ? std::string("this event") : fmt::format("these {} events", n),
                    out.plan.calendar);
    std::string note;
    for (const auto& e : out.plan.events)
      note += fmt::format("\u2022 {} {} ({})\n", event_time(e), e.title, alarm_text(e.alarms));
    note += "Nothing is added before you answer. To add only some, say which.";
    const fs::path card = questions_dir / (slug + ".md");
    // The card is written before the plan that names it, so a failure here leaves no plan pointing
    // to a card that was never made.
    QM_TRY(write_whole(card, card_text(slug, question, note, asked_at), "the card"));
    out.plan.card = slug;
    out.card = card;
  }
  const fs::path plan_file = calendar_adds_path(vault, week);
  std::error_code ec;
  fs::create_directories(plan_file.parent_path(), ec);
  if (ec) return fail("Could not create {}: {}", plan_file.parent_path().string(), ec.message());
  QM_TRY(write_whole(plan_file, codec::to_json(out.plan, codec::JsonStyle::Pretty), "the plan"));
  return out;
}

// Can be called before the person has answered; the result then holds none of the card's events.
// `today` is used just to date a new standing approval.
Result<Approved> settle_week_plan(const fs::path& vault, Edition edition, std::string_view week, std::string_view today) {
  auto text = file_text::read_all(calendar_adds_path(vault, week));
  if (!text) return fail("No additions were proposed for the week of {}.", week);
  auto plan = codec::from_json<CalendarPlan>(*text);
  if (!plan) return fail("The plan for {} does not read: {}", week, plan.error().display());

  // Starting from `NotAnswered` means that a card that is missing, still open or answered with
  // blank text adds none of its events.
  enum class Outcome { NotAnswered, AddAll, NotNow, Always, OwnWords } outcome = Outcome::NotAnswered;
  std::string words;
  if (plan->card) {
    std::error_code ec;
    // The plan stores the card's slug but not its folder, so the folders under "Registry" are
    // searched. A folder without a readable copy is passed over, and the first readable one
    // decides.
    for (fs::directory_iterator it(vault / "Registry", ec), end; !ec && it != end; it.increment(ec)) {
      const fs::path card = it->path() / "questions" / (*plan->card + ".md");
      auto card_text = file_text::read_all(card);
      if (!card_text || !unicode::is_valid_utf8(*card_text)) continue;
      if (card_status(card) == "answered") {
        auto node = frontmatter::parse_frontmatter_node(*card_text);
        const std::string answer =
            node && node->is_mapping() ? frontmatter::yaml_string_field(*node, "answer").value_or("") : "";
        // Lower case lets "Yes" or "ADD ALL" match. The "always" answers are matched by their
        // beginning, so either the label or the sentence behind it will do, with or without
        // further words.
        const std::string lower = unicode::to_lower(answer);
        if (answer.empty()) outcome = Outcome::NotAnswered;
        else if (lower == "add all" || lower == "yes" || lower == "add them") outcome = Outcome::AddAll;
        else if (lower == "not now" || lower == "no") outcome = Outcome::NotNow;
        else if (lower.starts_with("always for school and daycare dates") ||
                 lower.starts_with("add the school and daycare dates now"))
          outcome = Outcome::Always;
        else {
          // Any other answer is kept word for word rather than guessed at, since it may name just
          // some of the events.
          outcome = Outcome::OwnWords;
          words = answer;
        }
      }
      break;
    }
  }

  // Checking first keeps a repeated settle from adding the same mark twice.
  if (outcome == Outcome::Always && !has_standing_approval(vault, edition)) {
    const fs::path note = standing_approvals_path(vault, edition);
    std::string body;
    if (auto old = file_text::read_all(note)) {
      body = std::move(*old);
      // The mark has to begin its own line, because `has_standing_approval` looks at the start of
      // lines.
      if (body.empty() || body.back() != '\n') body += '\n';
    } else {
      body = std::string(kApprovalsHeader);
    }
    body += fmt::format("{} (said {})\n", kApprovalMark, today);
    // The note's folder is not created here. If it is missing, the call fails with the system's
    // "no such file" text before any events are returned.
    if (!fs::is_directory(note.parent_path())) return fail("{}", std::strerror(ENOENT));
    if (auto written = atomic_write::write_file_atomic(note, body); !written) return fail(written.error().display());
  }

  Approved out;
  // Pre-approved events are added whatever the card's answer, but the approval is read again
  // first: if the person has deleted the mark since the proposal, they are left out. The kind is
  // checked again too, as the plan comes from a file.
  if (has_standing_approval(vault, edition))
    for (const auto& e : plan->preapproved)
      if (is_school_or_daycare(e)) out.add.push_back(e);
  switch (outcome) {
    case Outcome::NotAnswered:
      out.said = plan->events.empty()
                     ? "No card was needed."
                     : fmt::format("The card is not answered: add none of its {} events yet.", plan->events.size());
      break;
    case Outcome::AddAll:
      out.add.insert(out.add.end(), plan->events.begin(), plan->events.end());
      out.said = "Add all, as answered.";
      break;
    case Outcome::NotNow: out.said = "Not now: add none of the card's events."; break;
    case Outcome::Always:
      // Takes just the school and daycare dates from the card. The other events are not added, and
      // `said` tells the caller to ask about them again.
      for (const auto& e : plan->events)
        if (is_school_or_daycare(e)) out.add.push_back(e);
      out.said = "The school and daycare dates, as answered; ask again about the rest if they still matter.";
      break;
    case Outcome::OwnWords:
      // The card's events go into `choose_from` rather than `add`, so the caller has to pick them
      // by the person's words.
      out.their_words = words;
      out.choose_from = plan->events;
      out.said = "They answered in words: add only the events they name.";
      break;
  }
  return out;
}

}  // namespace qm::week_ahead
