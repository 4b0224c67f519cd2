/*
 * Pairs each kind of note with a plain struct and a Describe specialization that lists its keys.
 * The codec works from that list, so a new member needs an entry there too, placed where its key
 * should appear in the note. The records share the texts of EntityType and Confidence, and each
 * starts with its own entity_type already set. The types check nothing between members, such as
 * the order of two dates, so the code that fills a record has to keep them consistent.
 */
#pragma once
// The front matter of the entity notes that entity generation writes: the
// people, places, groups, devices, events and photo source of an identity.
// Keys are written in declaration order; optional texts, empty lists and a
// false `is_me` are left out. Person, place, group and device notes read
// back into their records; keys a record does not declare are skipped on
// reading (the note writer keeps them in the file).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/describe.hpp"
#include "records/confidence.hpp"

namespace qm::entity_frontmatter {

/// The kind of an entity note ("entity_type").
enum class EntityType { Person, Group, Place, Device, Event, Era, Source, Narrative, Question };

// A new record with just a name and slug writes five keys: entity_type, name, slug, photo_count
// (0) and confidence ("high"). The rest appear once they hold something.
struct PersonEntityFrontmatter {
  // An ordinary member, not a constant: the default marks records built in code, but the type does
  // not stop another kind being stored here.
  EntityType entity_type = EntityType::Person;
  std::string name;
  std::string slug;
  std::vector<std::string> aliases;
  // Each is set and left out on its own, so a note may carry one without the other. They are plain
  // text, and no date format is enforced.
  std::optional<std::string> first_seen, last_seen;
  std::uint64_t photo_count = 0;
  std::optional<std::string> age_group, gender;
  // False and a missing key mean the same, so the key shows up only in a note where it is true.
  bool is_me = false;
  std::vector<std::string> co_occurs_with;
  std::optional<std::string> best_photo_uuid;
  std::optional<std::string> relationship_to_user;
  std::vector<std::string> groups;
  // The default serves records built in code. The key is not marked default_value in Describe,
  // unlike the lists and the count.
  Confidence confidence = Confidence::High;
  std::vector<std::string> source_evidence;
  // Lists compare in order: aliases "A", "B" and "B", "A" make two unequal records, so build lists
  // in a stable order before comparing.
  friend bool operator==(const PersonEntityFrontmatter&, const PersonEntityFrontmatter&) = default;
};

// Unlike a person, a place has texts besides name and slug that are written even when empty:
// locality and country.
struct PlaceEntityFrontmatter {
  EntityType entity_type = EntityType::Place;
  std::string name;
  std::string slug;
  std::string locality;
  std::string country;
  std::optional<std::string> first_visit, last_visit;
  // Counted separately from photo_count; neither is derived from the other here, and both are
  // written even at zero.
  std::uint64_t visit_count = 0;
  std::uint64_t photo_count = 0;
  std::vector<std::string> moment_names;
  std::optional<std::string> best_photo_uuid;
  Confidence confidence = Confidence::High;
  std::vector<std::string> source_evidence;
  friend bool operator==(const PlaceEntityFrontmatter&, const PlaceEntityFrontmatter&) = default;
};

// Starts at medium confidence, where person, place and device start at high, so a writer that is
// sure of a group has to say so.
struct GroupEntityFrontmatter {
  EntityType entity_type = EntityType::Group;
  std::string name;
  std::string slug;
  // An empty list drops the key, and default_value lets the note read back as a group with no
  // members.
  std::vector<std::string> members;
  std::optional<std::string> group_type;
  std::optional<std::string> first_seen, last_seen;
  std::uint64_t photo_count = 0;
  Confidence confidence = Confidence::Medium;
  std::vector<std::string> source_evidence;
  friend bool operator==(const GroupEntityFrontmatter&, const GroupEntityFrontmatter&) = default;
};

// Carries no source_evidence list, unlike person, place, group and event.
struct DeviceEntityFrontmatter {
  EntityType entity_type = EntityType::Device;
  std::string name;
  std::string slug;
  std::optional<std::string> make, model;
  std::uint64_t photo_count = 0;
  std::uint64_t selfie_count = 0;
  std::optional<std::string> first_seen, last_seen;
  std::optional<std::string> primary_owner;
  Confidence confidence = Confidence::High;
  friend bool operator==(const DeviceEntityFrontmatter&, const DeviceEntityFrontmatter&) = default;
};

/// Written only.
struct EventEntityFrontmatter {
  EntityType entity_type = EntityType::Event;
  std::string name;
  std::string slug;
  std::optional<std::string> subtitle;
  // Both ends are plain strings and always written, so a one-day event needs the same day in each;
  // an end left unfilled appears as an empty text.
  std::string date_start;
  std::string date_end;
  // Zero is a value like any other and is written; only an unset category leaves the key out.
  std::optional<std::int64_t> memory_category;
  Confidence confidence = Confidence::Medium;
  std::vector<std::string> source_evidence;
  friend bool operator==(const EventEntityFrontmatter&, const EventEntityFrontmatter&) = default;
};

/// Written only.
struct SourceEntityFrontmatter {
  EntityType entity_type = EntityType::Source;
  std::string name;
  std::string slug;
  // Free text under the key "type", separate from entity_type, which says that the note is a
  // source.
  std::string type;
  // Either end may be missing by itself, which leaves a range open on that side; an event's dates
  // cannot do this.
  std::optional<std::string> date_range_start, date_range_end;
  std::uint64_t asset_count = 0;
  std::string people_coverage;
  std::string location_coverage;
  std::optional<std::string> quality_notes;
  friend bool operator==(const SourceEntityFrontmatter&, const SourceEntityFrontmatter&) = default;
};

}  // namespace qm::entity_frontmatter

namespace qm::codec {

template <>
struct DescribeEnum<entity_frontmatter::EntityType> {
  using E = entity_frontmatter::EntityType;
  static constexpr std::string_view name = "EntityType";
  // The texts are stored in notes and read back from them, so changing one would stop existing
  // notes from matching. The table covers all nine kinds, including Era, Narrative and Question,
  // which have no record of their own above.
  static constexpr auto values = std::to_array<EnumValue<E>>(
      {{E::Person, "person"},
       {E::Group, "group"},
       {E::Place, "place"},
       {E::Device, "device"},
       {E::Event, "event"},
       {E::Era, "era"},
       {E::Source, "source"},
       {E::Narrative, "narrative"},
       {E::Question, "question"}});
};

template <>
struct Describe<entity_frontmatter::PersonEntityFrontmatter> {
  using R = entity_frontmatter::PersonEntityFrontmatter;
  static constexpr std::string_view name = "PersonEntityFrontmatter";
  // Lists and is_me carry two marks that belong together: the skip leaves an empty value out, and
  // default_value lets the missing key read back as that same empty value. Dropping default_value
  // from one of them would make a note written here fail to round-trip. photo_count has
  // default_value alone, so it is written at zero yet may be missing on reading.
  static constexpr auto fields = std::make_tuple(
      field("entity_type", &R::entity_type), field("name", &R::name), field("slug", &R::slug),
      field("aliases", &R::aliases).default_value().skip_if_empty(),
      field("first_seen", &R::first_seen).skip_if_none(),
      field("last_seen", &R::last_seen).skip_if_none(),
      field("photo_count", &R::photo_count).default_value(),
      field("age_group", &R::age_group).skip_if_none(),
      field("gender", &R::gender).skip_if_none(),
      field("is_me", &R::is_me).default_value().skip_if_false(),
      field("co_occurs_with", &R::co_occurs_with).default_value().skip_if_empty(),
      field("best_photo_uuid", &R::best_photo_uuid).skip_if_none(),
      field("relationship_to_user", &R::relationship_to_user).skip_if_none(),
      field("groups", &R::groups).default_value().skip_if_empty(),
      field("confidence", &R::confidence),
      field("source_evidence", &R::source_evidence).default_value().skip_if_empty());
};

template <>
struct Describe<entity_frontmatter::PlaceEntityFrontmatter> {
  using R = entity_frontmatter::PlaceEntityFrontmatter;
  static constexpr std::string_view name = "PlaceEntityFrontmatter";
  // A place with everything else at its default still writes eight keys: entity_type, name, slug,
  // locality, country, visit_count, photo_count and confidence.
  static constexpr auto fields = std::make_tuple(
      field("entity_type", &R::entity_type), field("name", &R::name), field("slug", &R::slug),
      field("locality", &R::locality), field("country", &R::country),
      field("first_visit", &R::first_visit).skip_if_none(),
      field("last_visit", &R::last_visit).skip_if_none(),
      field("visit_count", &R::visit_count).default_value(),
      field("photo_count", &R::photo_count).default_value(),
      field("moment_names", &R::moment_names).default_value().skip_if_empty(),
      field("best_photo_uuid", &R::best_photo_uuid).skip_if_none(),
      field("confidence", &R::confidence),
      field("source_evidence", &R::source_evidence).default_value().skip_if_empty());
};

template <>
struct Describe<entity_frontmatter::GroupEntityFrontmatter> {
  using R = entity_frontmatter::GroupEntityFrontmatter;
  static constexpr std::string_view name = "GroupEntityFrontmatter";
  // The order here sets the order in the note: members come right after the slug, ahead of
  // group_type and the dates.
  static constexpr auto fields = std::make_tuple(
      field("entity_type", &R::entity_type), field("name", &R::name), field("slug", &R::slug),
      field("members", &R::members).default_value().skip_if_empty(),
      field("group_type", &R::group_type).skip_if_none(),
      field("first_seen", &R::first_seen).skip_if_none(),
      field("last_seen", &R::last_seen).skip_if_none(),
      field("photo_count", &R::photo_count).default_value(),
      field("confidence", &R::confidence),
      field("source_evidence", &R::source_evidence).default_value().skip_if_empty());
};

template <>
struct Describe<entity_frontmatter::DeviceEntityFrontmatter> {
  using R = entity_frontmatter::DeviceEntityFrontmatter;
  static constexpr std::string_view name = "DeviceEntityFrontmatter";
  // Both counts are written even at zero, so a device note shows "selfie_count" whether or not
  // there are selfies.
  static constexpr auto fields = std::make_tuple(
      field("entity_type", &R::entity_type), field("name", &R::name), field("slug", &R::slug),
      field("make", &R::make).skip_if_none(), field("model", &R::model).skip_if_none(),
      field("photo_count", &R::photo_count).default_value(),
      field("selfie_count", &R::selfie_count).default_value(),
      field("first_seen", &R::first_seen).skip_if_none(),
      field("last_seen", &R::last_seen).skip_if_none(),
      field("primary_owner", &R::primary_owner).skip_if_none(),
      field("confidence", &R::confidence));
};

template <>
struct Describe<entity_frontmatter::EventEntityFrontmatter> {
  using R = entity_frontmatter::EventEntityFrontmatter;
  static constexpr std::string_view name = "EventEntityFrontmatter";
  // Six keys are written for every event: entity_type, name, slug, date_start, date_end and
  // confidence. As the record is only written, the skip on source_evidence is the mark that
  // matters in practice.
  static constexpr auto fields = std::make_tuple(
      field("entity_type", &R::entity_type), field("name", &R::name), field("slug", &R::slug),
      field("subtitle", &R::subtitle).skip_if_none(), field("date_start", &R::date_start),
      field("date_end", &R::date_end),
      field("memory_category", &R::memory_category).skip_if_none(),
      field("confidence", &R::confidence),
      field("source_evidence", &R::source_evidence).default_value().skip_if_empty());
};

template <>
struct Describe<entity_frontmatter::SourceEntityFrontmatter> {
  using R = entity_frontmatter::SourceEntityFrontmatter;
  static constexpr std::string_view name = "SourceEntityFrontmatter";
  // No confidence key here. asset_count and the two coverage texts have no skip, so they appear
  // even when zero or empty, while the date range and quality_notes appear only when set.
  static constexpr auto fields = std::make_tuple(
      field("entity_type", &R::entity_type), field("name", &R::name), field("slug", &R::slug),
      field("type", &R::type), field("date_range_start", &R::date_range_start).skip_if_none(),
      field("date_range_end", &R::date_range_end).skip_if_none(),
      field("asset_count", &R::asset_count), field("people_coverage", &R::people_coverage),
      field("location_coverage", &R::location_coverage),
      field("quality_notes", &R::quality_notes).skip_if_none());
};

}  // namespace qm::codec
