/*
 * Defines the system-state records as plain value structs and, below them, the codec tables that
 * give their JSON keys and enum texts. A resource history nests: it owns its series, each series
 * owns its points, and swap is one separate list beside them. The power mode is shared by the
 * request body and both answers of its route, so a changed text shows in all three.
 * ChromeInstallFailure stands apart: it has no codec table here and becomes text through
 * debug_text.
 */
#pragma once
// Records of the system-state routes: the resource history of the daemon and
// its children, the power mode, the platform tools the system needs, and the
// folder explorer's query; and the stage at which an attempt to install the
// Chrome browser failed.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "codec/describe.hpp"
#include "codec/record_io.hpp"

namespace qm::system_records {

struct ResourcePoint {
  /// Unix seconds; negative before 1970.
  std::int64_t t = 0;
  std::uint64_t rss_mb = 0;
  std::uint64_t footprint_mb = 0;
  /// Written as null when not finite.
  double cpu_pct = 0;
  // A NaN in cpu_pct makes a point unequal even to itself, and with it any series or history that
  // holds the point.
  friend bool operator==(const ResourcePoint&, const ResourcePoint&) = default;
};

struct ResourceSeries {
  std::string proc;
  std::vector<ResourcePoint> points;
  // Points are compared in sequence, so the same points in another order make a different series.
  friend bool operator==(const ResourceSeries&, const ResourceSeries&) = default;
};

struct SwapPoint {
  std::int64_t t = 0;
  std::uint64_t mb = 0;
  friend bool operator==(const SwapPoint&, const SwapPoint&) = default;
};

/// GET /resources/history.
struct ResourceHistory {
  std::uint64_t interval_secs = 60;
  std::vector<ResourceSeries> series;
  // Nothing here ties its length to that of a series, so do not pair entries by index.
  std::vector<SwapPoint> swap;
  friend bool operator==(const ResourceHistory&, const ResourceHistory&) = default;
};

// There is no value for an unknown mode, so a record whose state was never set reads as Ac.
enum class PowerMode { Ac, BatteryHighPower, BatteryAutoPower, BatteryLowPower };

/// POST /power-state's body, and GET /power-state's answer.
struct PowerStateBody {
  PowerMode state = PowerMode::Ac;
  friend bool operator==(const PowerStateBody&, const PowerStateBody&) = default;
};

/// POST /power-state's answer: the state now stored.
struct PowerStateSetAnswer {
  bool ok = true;
  PowerMode state = PowerMode::Ac;
  friend bool operator==(const PowerStateSetAnswer&, const PowerStateSetAnswer&) = default;
};

enum class PrerequisiteStatus { Installed, Missing, Unknown };

/// A platform tool the system needs (GET /prerequisites).
struct Prerequisite {
  std::string id;
  std::string label;
  // Independent of status: the type does not force a path to be present when the tool is
  // Installed.
  std::optional<std::string> path;
  // Starts as Unknown, so a tool that has not been looked for is reported neither as installed nor
  // as missing.
  PrerequisiteStatus status = PrerequisiteStatus::Unknown;
  std::string install_hint;
  std::string install_note;
  std::string install_url;
  friend bool operator==(const Prerequisite&, const Prerequisite&) = default;
};

/// Query of GET /fda/explore.
struct ExploreQuery {
  std::string path;
  // The optionals keep an unset limit apart from an explicit 0, and an unset compute_sizes apart
  // from false, so the code handling the query chooses what unset means.
  std::optional<std::uint64_t> max_tokens;
  std::optional<std::uint64_t> depth;
  std::optional<bool> compute_sizes;
  std::optional<std::uint64_t> offset;
  std::string token;
  friend bool operator==(const ExploreQuery&, const ExploreQuery&) = default;
};

/// The stage at which one attempt to install Chrome failed, with its message.
struct ChromeInstallFailure {
  // The values index the name table in system_records.cpp. Add or reorder a stage in both places,
  // since a fourth value without a fourth name would read past the end of that array.
  enum class Stage { Download, Unverified, Setup };
  Stage stage = Stage::Download;
  std::string message;
  bool operator==(const ChromeInstallFailure&) const = default;
};

/// `Download("no network")`: the form the installer logs.
std::string debug_text(const ChromeInstallFailure& failure);
}  // namespace qm::system_records

namespace qm::codec {

// A specialization must be declared before the first use that would instantiate the template for
// its type, so keep these in the header with the records.
template <>
struct Describe<system_records::ResourcePoint> {
  using R = system_records::ResourcePoint;
  static constexpr std::string_view name = "ResourcePoint";
  // Each entry joins a JSON key to a member pointer. Renaming the C++ member leaves the key as it
  // is, while editing the string changes the JSON.
  static constexpr auto fields =
      std::make_tuple(field("t", &R::t), field("rss_mb", &R::rss_mb),
                      field("footprint_mb", &R::footprint_mb), field("cpu_pct", &R::cpu_pct));
};

template <>
struct Describe<system_records::ResourceSeries> {
  using R = system_records::ResourceSeries;
  static constexpr std::string_view name = "ResourceSeries";
  static constexpr auto fields =
      std::make_tuple(field("proc", &R::proc), field("points", &R::points));
};

template <>
struct Describe<system_records::SwapPoint> {
  using R = system_records::SwapPoint;
  static constexpr std::string_view name = "SwapPoint";
  static constexpr auto fields = std::make_tuple(field("t", &R::t), field("mb", &R::mb));
};

template <>
struct Describe<system_records::ResourceHistory> {
  using R = system_records::ResourceHistory;
  static constexpr std::string_view name = "ResourceHistory";
  static constexpr auto fields =
      std::make_tuple(field("interval_secs", &R::interval_secs), field("series", &R::series),
                      field("swap", &R::swap));
};

template <>
struct DescribeEnum<system_records::PowerMode> {
  using M = system_records::PowerMode;
  static constexpr std::string_view name = "PowerMode";
  // PowerStateBody and PowerStateSetAnswer both use this table: {"state":"battery_low_power"}
  // stands for BatteryLowPower. A new mode needs its own row, which the compiler does not ask for.
  static constexpr auto values = std::to_array<EnumValue<M>>({
      {M::Ac, "ac"},
      {M::BatteryHighPower, "battery_high_power"},
      {M::BatteryAutoPower, "battery_auto_power"},
      {M::BatteryLowPower, "battery_low_power"},
  });
};

template <>
struct Describe<system_records::PowerStateBody> {
  using R = system_records::PowerStateBody;
  static constexpr std::string_view name = "PowerStateBody";
  static constexpr auto fields = std::make_tuple(field("state", &R::state));
};

template <>
struct DescribeEnum<system_records::PrerequisiteStatus> {
  using S = system_records::PrerequisiteStatus;
  static constexpr std::string_view name = "PrerequisiteStatus";
  static constexpr auto values = std::to_array<EnumValue<S>>({
      {S::Installed, "installed"},
      {S::Missing, "missing"},
      {S::Unknown, "unknown"},
  });
};

template <>
struct Describe<system_records::Prerequisite> {
  using R = system_records::Prerequisite;
  static constexpr std::string_view name = "Prerequisite";
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field("label", &R::label), field("path", &R::path),
      field("status", &R::status), field("install_hint", &R::install_hint),
      field("install_note", &R::install_note), field("install_url", &R::install_url));
};

template <>
struct Describe<system_records::ExploreQuery> {
  using R = system_records::ExploreQuery;
  static constexpr std::string_view name = "ExploreQuery";
  // The optional members are not marked default_value() here, unlike those of the request bodies
  // in support_records.hpp.
  static constexpr auto fields =
      std::make_tuple(field("path", &R::path), field("max_tokens", &R::max_tokens),
                      field("depth", &R::depth), field("compute_sizes", &R::compute_sizes),
                      field("offset", &R::offset), field("token", &R::token));
};

template <>
struct Describe<system_records::PowerStateSetAnswer> {
  using R = system_records::PowerStateSetAnswer;
  static constexpr std::string_view name = "PowerStateSetAnswer";
  // The mode sits under the same "state" key as in PowerStateBody, so a client finds it in the
  // same place in either answer.
  static constexpr auto fields = std::make_tuple(field("ok", &R::ok), field("state", &R::state));
};

}  // namespace qm::codec
