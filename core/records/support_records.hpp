/*
 * Holds the support routes' data as plain value structs, each paired further down with a Describe
 * that lists its JSON keys. A key marked default_value() may be left out of a body. Optional
 * members keep an absent value apart from an empty string, so code using them can tell the two
 * cases apart.
 */
#pragma once
// Records of the support routes: problem reports and their follow-up, the
// model defaults for a machine, and the open-in-app requests for review.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "codec/describe.hpp"
#include "codec/record_io.hpp"

namespace qm::support_records {

/// POST /troubleshoot/follow-up. Every key may be absent.
struct FollowUpBody {
  std::optional<std::string> prompt_preamble;
  std::optional<std::string> follows_report;
  std::optional<std::string> screen;
  friend bool operator==(const FollowUpBody&, const FollowUpBody&) = default;
};

/// POST /troubleshoot/launch and /troubleshoot/summarise. May be empty.
struct TroubleshootBody {
  // The key is the same as in FollowUpBody, but the types are separate, so a change to one does
  // not reach the other.
  std::optional<std::string> prompt_preamble;
  friend bool operator==(const TroubleshootBody&, const TroubleshootBody&) = default;
};

/// POST /bug-report/submit. Every key may be absent.
struct BugReportBody {
  std::optional<std::string> description;
  std::optional<std::string> reporter_email;
  // Kept as base64 text, which is about a third larger than the image: 3 bytes become 4
  // characters.
  std::optional<std::string> screenshot_jpeg_base64;
  std::optional<std::string> report_ref;
  friend bool operator==(const BugReportBody&, const BugReportBody&) = default;
};

// The JSON text comes from the DescribeEnum table below and not from the numeric value, so
// reordering these leaves the texts unchanged.
enum class MachineArch { AppleSilicon, Intel };

/// POST /defaults/recommend.
struct DefaultsRecommendBody {
  std::uint32_t ram_gb = 0;
  MachineArch arch = MachineArch::Intel;
  friend bool operator==(const DefaultsRecommendBody&, const DefaultsRecommendBody&) = default;
};

/// POST /review/open.
struct OpenBody {
  // An empty list is a valid value of this type, so code using it must cope with zero paths.
  std::vector<std::string> paths;
  std::optional<std::string> title;
  std::optional<std::string> preview;
  friend bool operator==(const OpenBody&, const OpenBody&) = default;
};

/// A request for the desktop application to open files.
struct ReviewRequest {
  /// 1 for the first request after the daemon starts.
  std::uint64_t id = 0;
  /// "review" or "transcription".
  std::string kind;
  std::optional<std::string> title;
  std::vector<std::string> files;
  std::optional<std::string> preview;
  /// RFC 3339 in UTC.
  std::string at;
  // The comparison includes id and at, so two requests for the same files differ when their number
  // or time differs.
  friend bool operator==(const ReviewRequest&, const ReviewRequest&) = default;
};

}  // namespace qm::support_records

namespace qm::codec {

template <>
struct Describe<support_records::FollowUpBody> {
  using R = support_records::FollowUpBody;
  static constexpr std::string_view name = "FollowUpBody";
  // All three keys are marked default_value(), so {} reads as a record with three empty optionals.
  static constexpr auto fields =
      std::make_tuple(field("prompt_preamble", &R::prompt_preamble).default_value(),
                      field("follows_report", &R::follows_report).default_value(),
                      field("screen", &R::screen).default_value());
};

template <>
struct Describe<support_records::TroubleshootBody> {
  using R = support_records::TroubleshootBody;
  static constexpr std::string_view name = "TroubleshootBody";
  static constexpr auto fields =
      std::make_tuple(field("prompt_preamble", &R::prompt_preamble).default_value());
};

template <>
struct Describe<support_records::BugReportBody> {
  using R = support_records::BugReportBody;
  static constexpr std::string_view name = "BugReportBody";
  static constexpr auto fields =
      std::make_tuple(field("description", &R::description).default_value(),
                      field("reporter_email", &R::reporter_email).default_value(),
                      field("screenshot_jpeg_base64", &R::screenshot_jpeg_base64).default_value(),
                      field("report_ref", &R::report_ref).default_value());
};

template <>
struct DescribeEnum<support_records::MachineArch> {
  using A = support_records::MachineArch;
  static constexpr std::string_view name = "MachineArch";
  // Each enumerator needs its own row: "apple_silicon" stands for AppleSilicon. The compiler does
  // not check that the table is complete, so extend it together with the enum.
  static constexpr auto values = std::to_array<EnumValue<A>>({
      {A::AppleSilicon, "apple_silicon"},
      {A::Intel, "intel"},
  });
};

template <>
struct Describe<support_records::DefaultsRecommendBody> {
  using R = support_records::DefaultsRecommendBody;
  static constexpr std::string_view name = "DefaultsRecommendBody";
  static constexpr auto fields =
      std::make_tuple(field("ram_gb", &R::ram_gb), field("arch", &R::arch));
};

template <>
struct Describe<support_records::OpenBody> {
  using R = support_records::OpenBody;
  static constexpr std::string_view name = "OpenBody";
  static constexpr auto fields =
      std::make_tuple(field("paths", &R::paths), field("title", &R::title).default_value(),
                      field("preview", &R::preview).default_value());
};

template <>
struct Describe<support_records::ReviewRequest> {
  using R = support_records::ReviewRequest;
  static constexpr std::string_view name = "ReviewRequest";
  // title and preview are optional members as in OpenBody, but they are not marked default_value()
  // here.
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field("kind", &R::kind), field("title", &R::title),
      field("files", &R::files), field("preview", &R::preview), field("at", &R::at));
};

}  // namespace qm::codec
