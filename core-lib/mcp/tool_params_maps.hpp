/*
 * Pairs each argument record with two compile-time tables: a codec description that ties argument
 * keys to members, and a list of help texts under the same keys. The records hold plain data and
 * check nothing themselves, so a date such as `as_of` sits in its record as raw text. Each key
 * string is written once in Describe and once in FieldDocs, and the compiler compares neither with
 * the other, so a key that is added, renamed or dropped has to change in both. Members without
 * std::optional are the ones whose Describe entry has no default_value().
 */
#pragma once
// The parameters records of the tools for maps and the pre-send review: one record per tool that
// takes arguments, read from the call's "arguments" object by the codec and published as the tool's
// input schema.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "codec/describe.hpp"
#include "mcp/param_schema.hpp"

namespace qm {

struct RevenueMapReviewParams {
  std::string path;
  // An optional bool has three states. Testing the optional itself is true even for an explicit
  // false, so a reader has to look at the value, for instance with value_or(false).
  std::optional<bool> send_check;
};

struct RevenueMapParams {
  std::optional<std::string> map;
  std::optional<std::string> as_of;
  // Unsigned, so a negative day count cannot be held. With `as_of` 2026-05-31 and this left out,
  // the published default of 14 reaches back to 2026-05-17.
  std::optional<std::uint64_t> past_days;
  // Changes what the call returns instead of narrowing it, and `as_of` then becomes the end of the
  // range.
  std::optional<std::string> graph_from;
};

struct CreateMapParams {
  std::string name;
  std::optional<std::string> site;
  std::optional<std::string> about;
  std::optional<std::string> shared;
  // By the published rule, a map named "Summer House" with no slug given gets the folder
  // summer-house.
  std::optional<std::string> slug;
};

struct ArchiveMapParams {
  std::optional<std::string> map;
  // Also changes where `map` is looked up: with true the slug names a folder under archived-maps/.
  std::optional<bool> restore;
};

}  // namespace qm

namespace qm::codec {

template <>
struct Describe<RevenueMapReviewParams> {
  // A literal of its own that differs from the C++ type name, so renaming the struct leaves the
  // described name as it is.
  static constexpr std::string_view name = "ZelReviewParams";
  static constexpr auto fields =
      std::make_tuple(field("path", &RevenueMapReviewParams::path),
                      field("send_check", &RevenueMapReviewParams::send_check).default_value());
};

template <>
struct Describe<RevenueMapParams> {
  static constexpr std::string_view name = "ZelMapParams";
  static constexpr auto fields =
      std::make_tuple(field("map", &RevenueMapParams::map).default_value(),
                      field("as_of", &RevenueMapParams::as_of).default_value(),
                      field("past_days", &RevenueMapParams::past_days).default_value(),
                      field("graph_from", &RevenueMapParams::graph_from).default_value());
};

template <>
struct Describe<CreateMapParams> {
  static constexpr std::string_view name = "CreateMapParams";
  // The four optional members share one type, so a key paired with the wrong member pointer still
  // compiles and the value lands in the wrong member.
  static constexpr auto fields = std::make_tuple(
      field("name", &CreateMapParams::name), field("site", &CreateMapParams::site).default_value(),
      field("about", &CreateMapParams::about).default_value(),
      field("shared", &CreateMapParams::shared).default_value(),
      field("slug", &CreateMapParams::slug).default_value());
};

template <>
struct Describe<ArchiveMapParams> {
  static constexpr std::string_view name = "ArchiveMapParams";
  static constexpr auto fields =
      std::make_tuple(field("map", &ArchiveMapParams::map).default_value(),
                      field("restore", &ArchiveMapParams::restore).default_value());
};

}  // namespace qm::codec

namespace qm::param_schema {

template <>
struct FieldDocs<RevenueMapReviewParams> {
  // FieldDoc has to be spelled out because nested braces give std::to_array no element type to
  // deduce; the length is counted from the entries.
  static constexpr auto fields = std::to_array<FieldDoc>({
      {"path",
       "The record, vault-relative: Notes/leadloom/maps/<map>/drafts/…,\nbookings/… or crm-writes/…."},
      {"send_check",
       "True at send time: only say whether the record may be sent now (its\nreview still holds), without running a review."},
  });
};

template <>
struct FieldDocs<RevenueMapParams> {
  static constexpr auto fields = std::to_array<FieldDoc>({
      {"map",
       "The map's slug (its folder under Notes/leadloom/maps/). Omit to list\nevery map in the vault."},
      {"as_of", "YYYY-MM-DD to compute the map as of. Defaults to today."},
      {"past_days", "How many days back the \"what moved\" list reaches. Defaults to 14."},
      {"graph_from",
       "YYYY-MM-DD: return the GRAPH from this date to `as_of` instead (assets,\nlinks with counts, touched and brought edges from `via`, sign-ups per\nweek, the Network and Lifelines headlines), to check what you wrote."},
  });
};

template <>
struct FieldDocs<CreateMapParams> {
  static constexpr auto fields = std::to_array<FieldDoc>({
      {"name", "What the map is for: the product, brand or service, e.g. \"Driftwood\"."},
      {"site",
       "Where to read about it: its site (a link), or a product name or file\npath. The first map scan reads it before asking anything. Optional: with\nonly a name, the first scan looks the product up itself."},
      {"about",
       "Anything else the person said about it (who it is for, what they\nwant from the map). Optional."},
      {"shared",
       "Where the team keeps its work, when known: a repo or a shared folder\n(several separated by commas), written as the map's `shared:` so no\nround asks the person to confirm it. Leave it out when nobody said."},
      {"slug",
       "The map's folder name under Notes/leadloom/maps/. Defaults to the\nname as a slug (lowercase ASCII words joined by `-`)."},
  });
};

template <>
struct FieldDocs<ArchiveMapParams> {
  static constexpr auto fields = std::to_array<FieldDoc>({
      {"map",
       "The map's slug (its folder name under Notes/leadloom/maps/, or\nunder archived-maps/ with `restore`). Leave it out to list the archive."},
      {"restore", "true brings an archived map back."},
  });
};

}  // namespace qm::param_schema
