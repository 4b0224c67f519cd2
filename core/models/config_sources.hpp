#pragma once
// Identities and the places their media come from, as config.json holds them:
// identities, cloud sources, device sources with their partitions, and known
// accounts.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "codec/describe.hpp"

namespace qm {

/// A stable label for a person or a group that owns sources.
struct Identity {
  std::string id;
  std::string display_name;
  std::string created_at;
  bool is_default = false;
  /// Root of a demo dataset served in place of the photo library.
  std::optional<std::string> demo_dataset_root;

  bool operator==(const Identity&) const = default;
};

/// A cloud photo or media service of one identity (such as its iCloud library).
struct CloudSource {
  std::string id;
  std::string identity_id;
  std::string provider;
  std::string label;
  std::optional<std::string> auth_token;
  std::vector<std::string> known_tokens;
  std::vector<std::string> content_types;
  std::string created_at;
  std::string last_seen;

  bool operator==(const CloudSource&) const = default;
};

/// One partition of a device source.
struct Partition {
  std::string name;
  std::optional<std::string> mount_point;
  std::optional<std::string> volume_uuid;

  bool operator==(const Partition&) const = default;
};

/// A removable device of one identity, with its partitions.
struct DeviceSource {
  std::string id;
  std::string identity_id;
  std::string device_name;
  std::string label;
  std::vector<Partition> partitions;
  std::string created_at;
  std::optional<std::string> last_seen;

  bool operator==(const DeviceSource&) const = default;
};

/// An account met on this computer; carried unchanged.
struct AccountInfo {
  std::string id;
  std::string name;
  std::string folder_name;
  std::string token;
  std::string token_source;
  std::string first_seen;
  std::string last_seen;

  bool operator==(const AccountInfo&) const = default;
};

namespace config_sources {

/// identity_id / "cloud" / provider, relative; touches no disk.
std::filesystem::path cloud_source_dir(const CloudSource& source);

/// identity_id / "devices" / device_name / partition name, relative.
std::filesystem::path partition_dir(const DeviceSource& device, const Partition& partition);

}  // namespace config_sources
}  // namespace qm

namespace qm::codec {

// Optional fields carry default_value() so that the array form may leave them
// off its end; absent or null they read as none either way.
template <>
struct Describe<Identity> {
  static constexpr std::string_view name = "Identity";
  static constexpr auto fields =
      std::make_tuple(field("id", &Identity::id), field("display_name", &Identity::display_name),
                      field("created_at", &Identity::created_at),
                      field("is_default", &Identity::is_default).default_value(),
                      field("demo_dataset_root", &Identity::demo_dataset_root).default_value());
};

template <>
struct Describe<CloudSource> {
  static constexpr std::string_view name = "CloudSource";
  static constexpr auto fields = std::make_tuple(
      field("id", &CloudSource::id), field("identity_id", &CloudSource::identity_id),
      field("provider", &CloudSource::provider), field("label", &CloudSource::label),
      field("auth_token", &CloudSource::auth_token).default_value(),
      field("known_tokens", &CloudSource::known_tokens).default_value(),
      field("content_types", &CloudSource::content_types).default_value(),
      field("created_at", &CloudSource::created_at), field("last_seen", &CloudSource::last_seen));
};

template <>
struct Describe<Partition> {
  static constexpr std::string_view name = "Partition";
  static constexpr auto fields =
      std::make_tuple(field("name", &Partition::name),
                      field("mount_point", &Partition::mount_point).default_value(),
                      field("volume_uuid", &Partition::volume_uuid).default_value());
};

template <>
struct Describe<DeviceSource> {
  static constexpr std::string_view name = "DeviceSource";
  static constexpr auto fields = std::make_tuple(
      field("id", &DeviceSource::id), field("identity_id", &DeviceSource::identity_id),
      field("device_name", &DeviceSource::device_name), field("label", &DeviceSource::label),
      field("partitions", &DeviceSource::partitions).default_value(),
      field("created_at", &DeviceSource::created_at),
      field("last_seen", &DeviceSource::last_seen).default_value());
};

template <>
struct Describe<AccountInfo> {
  static constexpr std::string_view name = "AccountInfo";
  static constexpr auto fields = std::make_tuple(
      field("id", &AccountInfo::id), field("name", &AccountInfo::name),
      field("folder_name", &AccountInfo::folder_name).default_value(),
      field("token", &AccountInfo::token), field("token_source", &AccountInfo::token_source),
      field("first_seen", &AccountInfo::first_seen), field("last_seen", &AccountInfo::last_seen));
};

}  // namespace qm::codec
