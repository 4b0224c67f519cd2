/*
 * Defines the arguments for creating or listing workstreams, handing one a job, the week-ahead
 * calendar and listing areas. Each record passes through three stages that share its type: the
 * struct holds the values, Describe binds JSON keys to its members, and FieldDocs explains the
 * same keys to the caller. Dates, repeat words and actions stay plain strings here, so their
 * format is documented but not checked by the types.
 */
#pragma once
// The parameters records of the tools for life areas, workstreams and the week ahead: one record
// per tool that takes arguments, read from the call's "arguments" object by the codec and published
// as the tool's input schema.

#include <array>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "codec/describe.hpp"
#include "mcp/param_schema.hpp"

namespace qm {

// All six members are optional because one tool does two jobs: without a `name` it lists the
// workstreams, with one it creates. The types therefore cannot say what creation needs, and the
// tool has to check that itself.
struct CreateWorkstreamParams {
  std::optional<std::string> name;
  std::optional<std::string> area;
  std::optional<std::string> purpose;
  std::optional<std::string> title;
  std::optional<std::string> wake_at;
  std::optional<std::string> wake_repeat;
};

// Nothing here is optional: a job needs its target, a short title and the full Markdown text.
struct WorkstreamJobParams {
  std::string workstream;
  std::string title;
  std::string job;
};

// `action` decides which members matter. `propose` uses `calendar` and `events`, while `approved`
// asks what may be added for the given week and needs neither.
struct WeekAheadCalendarParams {
  std::string action;
  std::string week;
  std::optional<std::string> calendar;
  // A default-constructed json is null, which is why null can mean "not given" without an
  // optional. An empty array is a different value: events were given, but there are none.
  nlohmann::json events;  // null: not given
};

struct ListAreasParams {
  std::optional<std::string> set;
};

}  // namespace qm

namespace qm::codec {

template <>
struct Describe<CreateWorkstreamParams> {
  static constexpr std::string_view name = "CreateWorkstreamParams";
  static constexpr auto fields =
      std::make_tuple(field("name", &CreateWorkstreamParams::name).default_value(),
                      field("area", &CreateWorkstreamParams::area).default_value(),
                      field("purpose", &CreateWorkstreamParams::purpose).default_value(),
                      field("title", &CreateWorkstreamParams::title).default_value(),
                      field("wake_at", &CreateWorkstreamParams::wake_at).default_value(),
                      field("wake_repeat", &CreateWorkstreamParams::wake_repeat).default_value());
};

template <>
struct Describe<WorkstreamJobParams> {
  static constexpr std::string_view name = "WorkstreamJobParams";
  static constexpr auto fields = std::make_tuple(
      field("workstream", &WorkstreamJobParams::workstream),
      field("title", &WorkstreamJobParams::title), field("job", &WorkstreamJobParams::job));
};

template <>
struct Describe<WeekAheadCalendarParams> {
  static constexpr std::string_view name = "WeekAheadCalendarParams";
  // null_as_default() on `events` makes an explicit null count the same as a missing key, so the
  // tool has one case to test. The elements stay raw JSON and their members have to be checked one
  // by one.
  static constexpr auto fields =
      std::make_tuple(field("action", &WeekAheadCalendarParams::action),
                      field("week", &WeekAheadCalendarParams::week),
                      field("calendar", &WeekAheadCalendarParams::calendar).default_value(),
                      field("events", &WeekAheadCalendarParams::events).null_as_default());
};

template <>
struct Describe<ListAreasParams> {
  static constexpr std::string_view name = "ListAreasParams";
  static constexpr auto fields =
      std::make_tuple(field("set", &ListAreasParams::set).default_value());
};

}  // namespace qm::codec

namespace qm::param_schema {

template <>
struct FieldDocs<CreateWorkstreamParams> {
  // Adjacent literals are joined without a separator, so the space after "Contracts:" in the
  // `area` row is what yields `Contracts: example`. The default of `once` for the repeat is text
  // only; the member stays unset.
  static constexpr auto fields = std::to_array<FieldDoc>({
      {"name",
       "The workstream's name, its folder under Notes/tendwell/workstreams/: lowercase\nletters, digits and dashes (`"
       "acme-studio"
       "`). Leave it out to list the workstreams."},
      {"area",
       "The area it belongs to, as named in Notes/tendwell/areas.md (`Contracts: "
       "example"
       "`\nor its slug `contracts-"
       "acme-studio"
       "`). The area must be run here."},
      {"purpose", "What it is for, in one or two sentences, written into its charter."},
      {"title", "Its title, shown in the app (defaults to its name in words)."},
      {"wake_at",
       "When it wakes on its own: the first time, local `YYYY-MM-DDTHH:MM` (`2026-12-01T08:00`).\nLeave out for a workstream started only by a job."},
      {"wake_repeat", "How its wake repeats: `monthly`, `weekly`, `daily` (default `once`)."},
  });
};

template <>
struct FieldDocs<WorkstreamJobParams> {
  static constexpr auto fields = std::to_array<FieldDoc>({
      {"workstream",
       "The workstream (its folder name). `create_workstream` with no name lists them."},
      {"title",
       "The job's title: what is to be done, in a few words (`Timesheet for October 2026`)."},
      {"job", "The job, Markdown: what to do, what to read, what to hand back."},
  });
};

template <>
struct FieldDocs<WeekAheadCalendarParams> {
  // The shape of one event is spelled out in this text because the member is raw JSON, which has
  // no described fields to build it from. Keep it in step with what the tool reads.
  static constexpr auto fields = std::to_array<FieldDoc>({
      {"action",
       "`propose` (list the events you want to add and ask the person on one card) or `approved` (what you\nmay add now: add exactly these, and nothing before the card is answered)."},
      {"week", "The Monday of the week, `YYYY-MM-DD`."},
      {"calendar",
       "`propose`: the calendar's name as the person knows it (`Family`). Defaults to \"the family calendar\"."},
      {"events",
       "`propose`: the events, each `{\"title\", \"start\": \"YYYY-MM-DDTHH:MM\" or \"YYYY-MM-DD\", \"end\"?, \"alarms\":\n[minutes before, …], \"kind\": \"school\" | \"daycare\" | \"health\" | \"family\" | \"work\" | \"other\"}`."},
  });
};

template <>
struct FieldDocs<ListAreasParams> {
  static constexpr auto fields = std::to_array<FieldDoc>({
      {"set",
       "Tendwell with sets: the set to show (its slug, `corvanta`). Leave out for the person's\nown life. The reply's `sets` lists the tabs; empty means one set."},
  });
};

}  // namespace qm::param_schema
