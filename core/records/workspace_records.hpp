#pragma once
// Records of the workspace, area, studio, week and skill-seed routes of the
// life-areas and revenue-map editions.

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "codec/describe.hpp"
#include "codec/record_io.hpp"
#include "records/wakeup.hpp"

namespace qm::workspace_records {

/// POST /workspaces (answered with a refusal: no separate workspaces yet).
struct AddWorkspaceBody {
  std::string project;
  std::string name;
  std::optional<std::string> folder;
  bool own_claude = false;
  friend bool operator==(const AddWorkspaceBody&, const AddWorkspaceBody&) = default;
};

/// POST /areas/run.
struct AreaRunBody {
  std::string area;
  friend bool operator==(const AreaRunBody&, const AreaRunBody&) = default;
};

/// POST /studios/message: a message that becomes a brief in the studio's
/// queue.
struct StudiosMessageBody {
  /// The studio's folder name: a slug.
  std::string studio;
  std::string text;
  std::optional<std::string> map;
  std::optional<std::string> from;
  friend bool operator==(const StudiosMessageBody&, const StudiosMessageBody&) = default;
};

/// `studio` a slug, `map` (unless blank) a slug, `text` not blank. Errors:
/// "not a studio name: {}", "map must be a slug: {}", "An empty message".
Status check_studios_message(const StudiosMessageBody& body);

/// The answer record of POST /week/setup.
struct SetUp {
  bool area_added = false;
  bool workstream_made = false;
  Wakeup wakeup;
  bool wakeup_added = false;
  friend bool operator==(const SetUp&, const SetUp&) = default;
};

/// One skill seed of GET /skill-seeds, with whether it is installed.
struct SkillSeedEntry {
  std::string id;
  std::string title;
  std::string description;
  std::int64_t sort_order = 100;
  bool installed = false;
  friend bool operator==(const SkillSeedEntry&, const SkillSeedEntry&) = default;
};

/// POST /skill-seeds/shape.
struct ShapeBody {
  std::string id;
  friend bool operator==(const ShapeBody&, const ShapeBody&) = default;
};

}  // namespace qm::workspace_records

namespace qm::codec {

template <>
struct Describe<workspace_records::AddWorkspaceBody> {
  using R = workspace_records::AddWorkspaceBody;
  static constexpr std::string_view name = "AddWorkspaceBody";
  static constexpr auto fields =
      std::make_tuple(field("project", &R::project), field("name", &R::name),
                      field("folder", &R::folder).default_value(),
                      field("own_claude", &R::own_claude).default_value());
};

template <>
struct Describe<workspace_records::AreaRunBody> {
  using R = workspace_records::AreaRunBody;
  static constexpr std::string_view name = "AreaRunBody";
  static constexpr auto fields = std::make_tuple(field("area", &R::area));
};

template <>
struct Describe<workspace_records::StudiosMessageBody> {
  using R = workspace_records::StudiosMessageBody;
  static constexpr std::string_view name = "StudiosMessageBody";
  static constexpr auto fields = std::make_tuple(
      field("studio", &R::studio), field("text", &R::text), field("map", &R::map).default_value(),
      field("from", &R::from).default_value());
};

template <>
struct Describe<workspace_records::SetUp> {
  using R = workspace_records::SetUp;
  static constexpr std::string_view name = "SetUp";
  static constexpr auto fields = std::make_tuple(
      field("area_added", &R::area_added), field("workstream_made", &R::workstream_made),
      field("wakeup", &R::wakeup), field("wakeup_added", &R::wakeup_added));
};

template <>
struct Describe<workspace_records::SkillSeedEntry> {
  using R = workspace_records::SkillSeedEntry;
  static constexpr std::string_view name = "SkillSeedEntry";
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field("title", &R::title), field("description", &R::description),
      field("sort_order", &R::sort_order), field("installed", &R::installed));
};

template <>
struct Describe<workspace_records::ShapeBody> {
  using R = workspace_records::ShapeBody;
  static constexpr std::string_view name = "ShapeBody";
  static constexpr auto fields = std::make_tuple(field("id", &R::id));
};

}  // namespace qm::codec
