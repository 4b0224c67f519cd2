#pragma once
// The week ahead's family-calendar plan: the agent files the week's events as
// a plan and, where the person must decide, one question card; the answer
// reader then says exactly which events may be added. Nothing here touches a
// calendar. The plan lies at <vault>/Media/workstreams/week-ahead/<week>/
// calendar-adds.json; the standing approval of school and daycare dates in
// <vault>/Notes/<edition>/week-ahead/standing-approvals.md.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "codec/describe.hpp"
#include "utils/vault_edition.hpp"

namespace qm::week_ahead {

struct CalendarEvent {
  std::string title;
  std::string start;  // local "YYYY-MM-DDTHH:MM", or "YYYY-MM-DD" all day
  std::optional<std::string> end;
  std::vector<std::uint32_t> alarms;  // minutes before the start
  std::string kind;                   // "school" and "daycare" may be preapproved
  friend bool operator==(const CalendarEvent&, const CalendarEvent&) = default;
};

struct CalendarPlan {
  std::string week;
  std::string calendar;
  std::optional<std::string> card;  // the question card's slug; null without one
  std::vector<CalendarEvent> events;
  std::vector<CalendarEvent> preapproved;
  friend bool operator==(const CalendarPlan&, const CalendarPlan&) = default;
};

struct Approved {
  std::vector<CalendarEvent> add;
  std::optional<std::string> their_words;
  std::vector<CalendarEvent> choose_from;
  std::string said;
  friend bool operator==(const Approved&, const Approved&) = default;
};

/// The plan file of a week.
std::filesystem::path calendar_adds_path(const std::filesystem::path& vault, std::string_view week);
/// The standing-approvals note of an edition.
std::filesystem::path standing_approvals_path(const std::filesystem::path& vault, vault_edition::Edition edition);
/// Whether the note holds the calendar approval of school and daycare dates.
bool has_standing_approval(const std::filesystem::path& vault, vault_edition::Edition edition);
/// The next week-ahead run: the coming Saturday at 09:00 local time.
std::chrono::local_seconds next_saturday_nine(std::chrono::local_seconds now);

/// "alarm at the start, 30 min before, 2 h before" or "no alarm".
std::string alarm_text(const std::vector<std::uint32_t>& alarms);

struct Proposal {
  CalendarPlan plan;
  std::optional<std::filesystem::path> card;
};
/// Files the week's events: the plan file and, when some wait for the
/// person, one question card. Errors are the texts the agent is answered.
Result<Proposal> propose_week_plan(const std::filesystem::path& vault, vault_edition::Edition edition,
                                   const std::filesystem::path& questions_dir, std::string_view week,
                                   std::string_view calendar, std::vector<CalendarEvent> events,
                                   std::string_view asked_at);

/// What may be added now, from the plan and the person's answer on its card
/// (`today` "YYYY-MM-DD" goes into a standing approval given now).
Result<Approved> settle_week_plan(const std::filesystem::path& vault, vault_edition::Edition edition,
                                  std::string_view week, std::string_view today);

}  // namespace qm::week_ahead

template <>
struct qm::codec::Describe<qm::week_ahead::CalendarEvent> {
  using R = qm::week_ahead::CalendarEvent;
  static constexpr std::string_view name = "CalendarEvent";
  static constexpr auto fields = std::make_tuple(field("title", &R::title), field("start", &R::start),
                                                 field("end", &R::end).skip_if_none(),
                                                 field("alarms", &R::alarms).default_value(),
                                                 field("kind", &R::kind).default_value());
};

template <>
struct qm::codec::Describe<qm::week_ahead::CalendarPlan> {
  using R = qm::week_ahead::CalendarPlan;
  static constexpr std::string_view name = "CalendarPlan";
  static constexpr auto fields =
      std::make_tuple(field("week", &R::week), field("calendar", &R::calendar), field("card", &R::card),
                      field("events", &R::events), field("preapproved", &R::preapproved).default_value());
};

template <>
struct qm::codec::Describe<qm::week_ahead::Approved> {
  using R = qm::week_ahead::Approved;
  static constexpr std::string_view name = "Approved";
  static constexpr auto fields =
      std::make_tuple(field("add", &R::add), field("their_words", &R::their_words).skip_if_none(),
                      field("choose_from", &R::choose_from).default_value().skip_if_empty(), field("said", &R::said));
};
