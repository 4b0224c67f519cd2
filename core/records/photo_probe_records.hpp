#pragma once
// The photo-library access probe: each process's view (printed by the
// `photos-probe` subcommand in declaration order) and GET /photos/probe's
// answer holding the daemon's and the helper's views (sorted keys).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "codec/describe.hpp"
#include "codec/record_io.hpp"

namespace qm::photo_probe_records {

struct PhotoAccessView {
  /// The platform's access state; "unsupported_on_" and the system's name
  /// where there is no photo library.
  std::string status;
  bool granted = false;
  /// Only when asked to count and counting worked.
  std::optional<std::uint64_t> photo_count;
  std::optional<std::string> error;
  friend bool operator==(const PhotoAccessView&, const PhotoAccessView&) = default;
};

/// The view of a system without a photo library ("unsupported_on_" + name).
PhotoAccessView unsupported_view(std::string_view system_name);

struct GrantProbe {
  std::uint32_t pid = 0;
  PhotoAccessView in_process;
  /// None when the helper failed; `helper_error` then says why.
  std::optional<PhotoAccessView> helper;
  std::optional<std::string> helper_error;
  friend bool operator==(const GrantProbe&, const GrantProbe&) = default;
};

/// Reads the helper's standard output: the first non-empty line that starts
/// with "{" (leading white space aside) as a view. Errors are the texts of
/// `helper_error`: "helper printed no JSON object: {}" and "helper JSON: {} —
/// line was {}".
Result<PhotoAccessView> read_helper_output(std::string_view output);

/// Answer of GET /photos/probe: `probe`, or `error` when it did not run.
struct PhotoProbeAnswer {
  bool ok = false;
  std::optional<GrantProbe> probe;
  std::optional<std::string> error;
  friend bool operator==(const PhotoProbeAnswer&, const PhotoProbeAnswer&) = default;
};

/// The query of GET /photos/probe.
struct PhotoProbeQuery {
  /// "true" or "1" asks for the photo counts.
  std::optional<std::string> data;
  friend bool operator==(const PhotoProbeQuery&, const PhotoProbeQuery&) = default;
};

/// The `data` query parameter: "true" or "1" asks for the photo counts.
bool probe_with_data(std::optional<std::string_view> data);

}  // namespace qm::photo_probe_records

namespace qm::codec {

template <>
struct Describe<photo_probe_records::PhotoAccessView> {
  using R = photo_probe_records::PhotoAccessView;
  static constexpr std::string_view name = "PhotoAccessView";
  static constexpr auto fields =
      std::make_tuple(field("status", &R::status), field("granted", &R::granted),
                      field("photo_count", &R::photo_count), field("error", &R::error));
};

template <>
struct Describe<photo_probe_records::GrantProbe> {
  using R = photo_probe_records::GrantProbe;
  static constexpr std::string_view name = "GrantProbe";
  static constexpr auto fields =
      std::make_tuple(field("pid", &R::pid), field("in_process", &R::in_process),
                      field("helper", &R::helper), field("helper_error", &R::helper_error));
};

template <>
struct Describe<photo_probe_records::PhotoProbeAnswer> {
  using R = photo_probe_records::PhotoProbeAnswer;
  static constexpr std::string_view name = "PhotoProbeAnswer";
  static constexpr auto fields =
      std::make_tuple(field("ok", &R::ok), field("probe", &R::probe).skip_if_none(),
                      field("error", &R::error).skip_if_none());
};

template <>
struct Describe<photo_probe_records::PhotoProbeQuery> {
  using R = photo_probe_records::PhotoProbeQuery;
  static constexpr std::string_view name = "PhotoProbeQuery";
  static constexpr auto fields = std::make_tuple(field("data", &R::data));
};

}  // namespace qm::codec
