/*
 * Holds plain argument records for adding cloud and device sources, removing a source and
 * switching the active identity, with the key names and help texts that go with them. Each record
 * is tied to two specializations: Describe pairs a JSON key with a member pointer, and FieldDocs
 * pairs the same key with the text a caller reads. The two are linked only by the spelling of the
 * key, so a key has to change in both together. Nothing here runs or checks values; the records
 * just carry them to the tool.
 */
#pragma once
// The parameters records of the tools for identities and their sources: one record per tool that
// takes arguments, read from the call's "arguments" object by the codec and published as the tool's
// input schema.

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "codec/describe.hpp"
#include "mcp/param_schema.hpp"
#include "records/create_identity_params.hpp"

namespace qm {

struct AddCloudSourceParams {
  std::string identity_id;
  std::string provider;
  std::string label;
  // Being optional, this keeps two cases apart: no value when no list was given, and an engaged
  // empty vector for an empty list.
  std::optional<std::vector<std::string>> content_types;
};

// Not the arguments of a tool by itself but the element type of AddDeviceSourceParams::partitions,
// which is why it is declared first.
struct McpPartitionInput {
  std::string name;
  // This and volume_uuid are independent, so a partition may carry either, both or neither; only
  // the name is a plain string.
  std::optional<std::string> mount_point;
  std::optional<std::string> volume_uuid;
};

struct AddDeviceSourceParams {
  std::string identity_id;
  std::string device_name;
  std::string label;
  // A plain vector, so a device with no partitions is an empty list, with no separate "not given"
  // state as content_types has.
  std::vector<McpPartitionInput> partitions;
};

struct RemoveSourceParams {
  std::string source_id;
};

struct SetActiveIdentityParams {
  std::string id;
};

}  // namespace qm

namespace qm::codec {

// The quoted key is what appears in the JSON, while the member pointer says where the value goes.
// Renaming the C++ member alone leaves the key as it was; changing the string changes what callers
// must send.
template <>
struct Describe<AddCloudSourceParams> {
  static constexpr std::string_view name = "AddCloudSourceParams";
  static constexpr auto fields =
      std::make_tuple(field("identity_id", &AddCloudSourceParams::identity_id),
                      field("provider", &AddCloudSourceParams::provider),
                      field("label", &AddCloudSourceParams::label),
                      field("content_types", &AddCloudSourceParams::content_types));
};

// Gives the objects inside the partitions list their own keys, so an element looks like {"name":
// "main", "mount_point": "/Volumes/PurpleHD"}.
template <>
struct Describe<McpPartitionInput> {
  static constexpr std::string_view name = "McpPartitionInput";
  static constexpr auto fields =
      std::make_tuple(field("name", &McpPartitionInput::name),
                      field("mount_point", &McpPartitionInput::mount_point),
                      field("volume_uuid", &McpPartitionInput::volume_uuid));
};

template <>
struct Describe<AddDeviceSourceParams> {
  static constexpr std::string_view name = "AddDeviceSourceParams";
  static constexpr auto fields =
      std::make_tuple(field("identity_id", &AddDeviceSourceParams::identity_id),
                      field("device_name", &AddDeviceSourceParams::device_name),
                      field("label", &AddDeviceSourceParams::label),
                      field("partitions", &AddDeviceSourceParams::partitions));
};

template <>
struct Describe<RemoveSourceParams> {
  static constexpr std::string_view name = "RemoveSourceParams";
  static constexpr auto fields =
      std::make_tuple(field("source_id", &RemoveSourceParams::source_id));
};

template <>
struct Describe<SetActiveIdentityParams> {
  static constexpr std::string_view name = "SetActiveIdentityParams";
  static constexpr auto fields = std::make_tuple(field("id", &SetActiveIdentityParams::id));
};

}  // namespace qm::codec

namespace qm::param_schema {

using std::to_array;

// The record itself is shared from outside this header, so only its texts are added here. Their
// keys have to follow that record's own keys.
template <>
struct FieldDocs<CreateIdentityParams> {
  // As the texts tell the caller, id and demo_dataset_root depend on each other: with root /d and
  // id "x", the manifest expected is /d/generate/photos/manifests/x.yaml. Without a root, id is a
  // free slug.
  static constexpr auto fields = to_array<FieldDoc>({
      {"id", "Slug ID for the identity (e.g., \"ludra-personal\", \"family-shared\")"},
      {"display_name", "Display name (e.g., \"Ludra (Personal)\", \"Family Shared\")"},
      {"set_active", "Set as active identity (default true)"},
      {"demo_dataset_root",
       "Absolute path to the root of a checked-out `quillmere-demo-identities` repository.\nWhen set, this identity is fixture-backed (photos/voice memos read\nfrom that dataset instead of PhotoKit/Apple Voice Memos) — `id` must\nmatch a `generate/photos/manifests/{id}.yaml` in that repo. Omit for\na normal, real identity (the default)."},
  });
};

template <>
struct FieldDocs<AddCloudSourceParams> {
  static constexpr auto fields = std::to_array<FieldDoc>({
      {"identity_id", "Identity ID to add the source to"},
      {"provider",
       "Cloud provider (e.g., \"icloud\", \"google-drive\", \"google-photos\", \"dropbox\")"},
      {"label", "Display label (e.g., \"iCloud Photos\", \"Google Drive Work\")"},
      {"content_types", "Content types to enable (e.g., [\"photos\", \"voice\", \"files\"])"},
  });
};

template <>
struct FieldDocs<McpPartitionInput> {
  static constexpr auto fields = std::to_array<FieldDoc>({
      {"name", "Partition name slug (e.g., \"main\", \"photos-backup\")"},
      {"mount_point", "Mount point path (e.g., \"/Volumes/PurpleHD\")"},
      {"volume_uuid", "Volume UUID for auto-detection when plugged in"},
  });
};

template <>
struct FieldDocs<AddDeviceSourceParams> {
  static constexpr auto fields = std::to_array<FieldDoc>({
      {"identity_id", "Identity ID to add the source to"},
      {"device_name", "Device name slug (e.g., \"purple-hd\", \"macbook-pro-2024\")"},
      {"label", "Display label (e.g., \"Purple External HD\", \"MacBook Pro 2024\")"},
      {"partitions", "Partitions on the device"},
  });
};

template <>
struct FieldDocs<RemoveSourceParams> {
  static constexpr auto fields = std::to_array<FieldDoc>({
      {"source_id", "Source ID to remove"},
  });
};

template <>
struct FieldDocs<SetActiveIdentityParams> {
  static constexpr auto fields = std::to_array<FieldDoc>({
      {"id", "Identity ID to set as active"},
  });
};

}  // namespace qm::param_schema
