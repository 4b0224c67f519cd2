/*
 * Specialises the codec's description templates for the map's records, so that the layout of the
 * JSON is fixed at compile time. A Describe gives a record's name and a tuple that pairs JSON keys
 * with member pointers; DescribeEnum pairs enumerators with their text. The keys are string
 * literals apart from the members, so renaming a member does not change the output, while editing
 * a literal does. Rules for leaving out a key are attached to the single field, not to the record.
 */
#pragma once
// How the records of a map's screen are written as JSON: the keys the
// screens and the daemon's map tool read, in the records' own order. An
// absent optional value is written as null with its key present, except the
// step keys of a party or a due step, the via and through of a path or a log
// line, and an empty `paths`, which are left out. The map's product is read
// by the drawings only and is not part of the screen.

#include "codec/describe.hpp"
#include "decisions/revenue_map.hpp"

// Written with its full name because it stands outside the codec namespace. It comes before the
// description of Count, as a specialisation must be declared before the first use that would
// instantiate it.
template <>
struct qm::codec::DescribeEnum<qm::revenue_map::CountState> {
  using CountState = qm::revenue_map::CountState;
  static constexpr std::string_view name = "CountState";
  // The text is what readers of the JSON compare against. A new state needs an entry here as well
  // as in the enum.
  static constexpr auto values = std::to_array<EnumValue<CountState>>({
      {CountState::Exact, "exact"},
      {CountState::AtLeast, "at_least"},
      {CountState::Unknown, "unknown"},
  });
};

namespace qm::codec {

template <>
struct Describe<revenue_map::Citation> {
  using R = revenue_map::Citation;
  static constexpr std::string_view name = "Citation";
  static constexpr auto fields = std::make_tuple(
      field("scheme", &R::scheme),
      field("reference", &R::reference),
      field("read", &R::read));
};

// `line` is empty for a finding about a whole file, such as a missing name, and then appears as
// null.
template <>
struct Describe<revenue_map::Problem> {
  using R = revenue_map::Problem;
  static constexpr std::string_view name = "Problem";
  static constexpr auto fields = std::make_tuple(
      field("file", &R::file),
      field("line", &R::line),
      field("message", &R::message));
};

// `file` and `line` follow the optional `via`, so a reader must go by key and not by position.
template <>
struct Describe<revenue_map::LogLine> {
  using R = revenue_map::LogLine;
  static constexpr std::string_view name = "LogLine";
  static constexpr auto fields = std::make_tuple(
      field("date", &R::date),
      field("event", &R::event),
      field("what", &R::what),
      field("source", &R::source),
      field("via", &R::via).skip_if_none(),
      field("file", &R::file),
      field("line", &R::line));
};

// `index` is the ring's position counted from zero. Names can be changed by a map, so the index is
// the steadier key for matching a ring.
template <>
struct Describe<revenue_map::Ring> {
  using R = revenue_map::Ring;
  static constexpr std::string_view name = "Ring";
  static constexpr auto fields = std::make_tuple(
      field("index", &R::index),
      field("name", &R::name),
      field("events", &R::events));
};

// `count` is a plain number here, not a Count record with a state.
template <>
struct Describe<revenue_map::Market> {
  using R = revenue_map::Market;
  static constexpr std::string_view name = "Market";
  static constexpr auto fields = std::make_tuple(
      field("count", &R::count),
      field("what", &R::what),
      field("source", &R::source));
};

// A lede does not say which view it belongs to; that is known only from where it is stored, as in
// ledes_by_view.
template <>
struct Describe<revenue_map::Lede> {
  using R = revenue_map::Lede;
  static constexpr std::string_view name = "Lede";
  static constexpr auto fields = std::make_tuple(
      field("date", &R::date),
      field("text", &R::text));
};

// `n` has to be read together with `state`: 12 with "exact" is a total, while 12 with "at_least"
// is a lower bound.
template <>
struct Describe<revenue_map::Count> {
  using R = revenue_map::Count;
  static constexpr std::string_view name = "Count";
  static constexpr auto fields = std::make_tuple(
      field("state", &R::state),
      field("n", &R::n));
};

// The amount is wrapped in an object with one key, so the period is named in the JSON and the
// value is not a bare number.
template <>
struct Describe<revenue_map::Money> {
  using R = revenue_map::Money;
  static constexpr std::string_view name = "Money";
  static constexpr auto fields = std::make_tuple(
      field("monthly", &R::monthly));
};

// No key is marked to be skipped, so cells have the same set of keys whether or not somebody is in
// them.
template <>
struct Describe<revenue_map::Cell> {
  using R = revenue_map::Cell;
  static constexpr std::string_view name = "Cell";
  static constexpr auto fields = std::make_tuple(
      field("sector", &R::sector),
      field("ring", &R::ring),
      field("parties", &R::parties),
      field("anonymous", &R::anonymous),
      field("count", &R::count),
      field("watched", &R::watched),
      field("free", &R::free),
      field("paying", &R::paying),
      field("value", &R::value),
      field("slugs", &R::slugs),
      field("by_owner", &R::by_owner),
      field("by_kind", &R::by_kind));
};

// The ring's name is written beside its number, so a reader can show a placement without looking
// the ring up.
template <>
struct Describe<revenue_map::Placement> {
  using R = revenue_map::Placement;
  static constexpr std::string_view name = "Placement";
  static constexpr auto fields = std::make_tuple(
      field("ring", &R::ring),
      field("ring_name", &R::ring_name),
      field("because", &R::because),
      field("since", &R::since));
};

// `via` and `through` are skipped independently, so either can occur without the other.
template <>
struct Describe<revenue_map::PathIn> {
  using R = revenue_map::PathIn;
  static constexpr std::string_view name = "PathIn";
  static constexpr auto fields = std::make_tuple(
      field("member", &R::member),
      field("network", &R::network),
      field("degree", &R::degree),
      field("via", &R::via).skip_if_none(),
      field("through", &R::through).skip_if_none(),
      field("source", &R::source));
};

// The four step keys are skipped one by one: a party with a next step but no date has `next_step`
// and lacks `due`. A reader must test for each key.
template <>
struct Describe<revenue_map::PlacedParty> {
  using R = revenue_map::PlacedParty;
  static constexpr std::string_view name = "PlacedParty";
  static constexpr auto fields = std::make_tuple(
      field("slug", &R::slug),
      field("name", &R::name),
      field("kind", &R::kind),
      field("sector", &R::sector),
      field("owner", &R::owner),
      field("value", &R::value),
      field("placement", &R::placement),
      field("members", &R::members),
      field("last_touch", &R::last_touch),
      field("days_in_ring", &R::days_in_ring),
      field("next_step", &R::next_step).skip_if_none(),
      field("due", &R::due).skip_if_none(),
      field("next_step_talk", &R::next_step_talk).skip_if_none(),
      field("next_step_by", &R::next_step_by).skip_if_none(),
      field("paths", &R::paths).default_value().skip_if_empty());
};

// Unlike in a placed party, `next_step` and `due` carry no skip here and are written in every
// entry; just the talk and the person can be missing.
template <>
struct Describe<revenue_map::Due> {
  using R = revenue_map::Due;
  static constexpr std::string_view name = "Due";
  static constexpr auto fields = std::make_tuple(
      field("file", &R::file),
      field("title", &R::title),
      field("next_step", &R::next_step),
      field("due", &R::due),
      field("overdue", &R::overdue),
      field("may_contact", &R::may_contact),
      field("next_step_talk", &R::next_step_talk).skip_if_none(),
      field("next_step_by", &R::next_step_by).skip_if_none());
};

template <>
struct Describe<revenue_map::Quiet> {
  using R = revenue_map::Quiet;
  static constexpr std::string_view name = "Quiet";
  static constexpr auto fields = std::make_tuple(
      field("slug", &R::slug),
      field("name", &R::name),
      field("ring", &R::ring),
      field("last_touch", &R::last_touch),
      field("days", &R::days));
};

template <>
struct Describe<revenue_map::Move> {
  using R = revenue_map::Move;
  static constexpr std::string_view name = "Move";
  static constexpr auto fields = std::make_tuple(
      field("slug", &R::slug),
      field("name", &R::name),
      field("sector", &R::sector),
      field("from", &R::from),
      field("to", &R::to),
      field("because", &R::because));
};

// `new` is a C++ keyword and cannot name a member, so this key differs from its member new_on_map.
template <>
struct Describe<revenue_map::SectorFlow> {
  using R = revenue_map::SectorFlow;
  static constexpr std::string_view name = "SectorFlow";
  static constexpr auto fields = std::make_tuple(
      field("sector", &R::sector),
      field("moved_in", &R::moved_in),
      field("moved_out", &R::moved_out),
      field("new", &R::new_on_map));
};

// `moves` and `flows` stay present when nothing moved, so a reader can walk them without testing
// for the keys.
template <>
struct Describe<revenue_map::Movement> {
  using R = revenue_map::Movement;
  static constexpr std::string_view name = "Movement";
  static constexpr auto fields = std::make_tuple(
      field("from", &R::from),
      field("to", &R::to),
      field("moves", &R::moves),
      field("flows", &R::flows));
};

// The board keeps the same eight keys when it has nothing to show.
template <>
struct Describe<revenue_map::Board> {
  using R = revenue_map::Board;
  static constexpr std::string_view name = "Board";
  static constexpr auto fields = std::make_tuple(
      field("today", &R::today),
      field("due", &R::due),
      field("yours", &R::yours),
      field("yours_late", &R::yours_late),
      field("quiet", &R::quiet),
      field("stuck", &R::stuck),
      field("past", &R::past),
      field("by_party", &R::by_party));
};

// `profile` is left out when it is absent, whereas `market` or `lede` without a skip rule keeps
// its key. The ledes of single views have no key here.
template <>
struct Describe<revenue_map::Summary> {
  using R = revenue_map::Summary;
  static constexpr std::string_view name = "Summary";
  static constexpr auto fields = std::make_tuple(
      field("map", &R::map),
      field("name", &R::name),
      field("as_of", &R::as_of),
      field("rings", &R::rings),
      field("sectors", &R::sectors),
      field("cells", &R::cells),
      field("ring_totals", &R::ring_totals),
      field("market_estimate", &R::market_estimate),
      field("market", &R::market),
      field("markets", &R::markets),
      field("lede", &R::lede),
      field("parties", &R::parties),
      field("maturity", &R::maturity),
      field("shared", &R::shared),
      field("problems", &R::problems),
      field("profile", &R::profile).skip_if_none());
};

// Joins the two halves of the screen under separate keys. It stands below Summary and Board, so
// their descriptions are already declared.
template <>
struct Describe<revenue_map::MapScreen> {
  using R = revenue_map::MapScreen;
  static constexpr std::string_view name = "MapScreen";
  static constexpr auto fields = std::make_tuple(
      field("summary", &R::summary),
      field("board", &R::board));
};

}  // namespace qm::codec
