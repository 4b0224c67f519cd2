/*
 * Translates the asset enums to and from text. The stored texts come from the codec's DescribeEnum
 * tables, which are searched in both directions, so writing and parsing share one source. The
 * names are a separate set, held in local arrays and looked up by the enum's numeric value, so
 * they must be kept in step with the enum declarations by hand.
 */
#include "models/asset_frontmatter.hpp"

#include <vector>

#include "codec/error_text.hpp"

namespace qm::asset_frontmatter {
namespace {

// Scans the enum's table for the value. A value without an entry gives an empty view, not an
// error, so callers can't tell it from an entry whose text is empty.
template <class E>
std::string_view text_of(E v) {
  for (const auto& entry : codec::DescribeEnum<E>::values) {
    if (entry.value == v) return entry.text;
  }
  return {};
}

// Names in the same order as the enum's declared values.
template <class E, std::size_t N>
std::string_view name_of(E v, const std::array<std::string_view, N>& names) {
  // The numeric value is the index, so the enum must count up from 0 without gaps. With the
  // AssetStatus names, 2 gives "Done" and 4 is past the end and gives an empty view. Reordering an
  // enum without its array would return wrong names with no error.
  auto i = static_cast<std::size_t>(v);
  return i < N ? names[i] : std::string_view{};
}

}  // namespace

std::string_view value_text(AssetStatus v) {
  return text_of(v);
}
std::string_view value_text(VisualStatus v) {
  return text_of(v);
}
std::string_view value_text(AudioStatus v) {
  return text_of(v);
}
std::string_view value_text(TriageStatus v) {
  return text_of(v);
}
std::string_view value_text(ReviewStatus v) {
  return text_of(v);
}
std::string_view value_text(DetectedOrigin v) {
  return text_of(v);
}
std::string_view value_text(AssetIntent v) {
  return text_of(v);
}
std::string_view value_text(VoiceSource v) {
  return text_of(v);
}
std::string_view value_text(DateSource v) {
  return text_of(v);
}
std::string_view value_text(SyncStatus v) {
  return text_of(v);
}

std::string_view value_name(AssetStatus v) {
  // The length is written by hand here and in the arrays below. Too many names fail to compile,
  // but too few leave empty views at the end, so raise the number and add the name together.
  static constexpr std::array<std::string_view, 4> kNames{"Pending", "Processing", "Done",
                                                          "Failed"};
  return name_of(v, kNames);
}
std::string_view value_name(VisualStatus v) {
  static constexpr std::array<std::string_view, 5> kNames{"Pending", "Processing", "Done", "Failed",
                                                          "NotApplicable"};
  return name_of(v, kNames);
}
std::string_view value_name(AudioStatus v) {
  static constexpr std::array<std::string_view, 6> kNames{"Pending", "Processing",    "Done",
                                                          "Failed",  "NotApplicable", "Cancelled"};
  return name_of(v, kNames);
}
std::string_view value_name(TriageStatus v) {
  // There is no "Processing" here, so index 1 is "Done", while in AssetStatus it is "Processing".
  // The arrays can't be shared between the status enums.
  static constexpr std::array<std::string_view, 3> kNames{"Pending", "Done", "Failed"};
  return name_of(v, kNames);
}
std::string_view value_name(ReviewStatus v) {
  static constexpr std::array<std::string_view, 4> kNames{"Unreviewed", "Reviewed", "AutoReviewed",
                                                          "Skipped"};
  return name_of(v, kNames);
}
std::string_view value_name(AssetIntent v) {
  static constexpr std::array<std::string_view, 6> kNames{"Memory",    "Task",      "Reminder",
                                                          "Reference", "Temporary", "Archive"};
  return name_of(v, kNames);
}
std::string_view value_name(VoiceSource v) {
  static constexpr std::array<std::string_view, 5> kNames{
      "AppleVoiceMemos", "AppRecorded", "MediaFolder", "CliImported", "LegacyDocumentsFolder"};
  return name_of(v, kNames);
}

// The reverse of value_text: the match is exact, including case and surrounding spaces. On failure
// the accepted texts are gathered in table order for the error message, so that list is built only
// when it is needed.
template <class E>
Result<E> parse_value_text(std::string_view text) {
  for (const auto& entry : codec::DescribeEnum<E>::values) {
    if (entry.text == text) return entry.value;
  }
  std::vector<std::string_view> texts;
  for (const auto& entry : codec::DescribeEnum<E>::values)
    texts.push_back(entry.text);
  return fail(codec::unknown_variant_text(text, texts));
}

// The template's body is in this source file, so other source files can link only against the
// instantiations listed here. A further enum needs its own line as well as a DescribeEnum table.
template Result<AssetStatus> parse_value_text<AssetStatus>(std::string_view);
template Result<VisualStatus> parse_value_text<VisualStatus>(std::string_view);
template Result<AudioStatus> parse_value_text<AudioStatus>(std::string_view);
template Result<TriageStatus> parse_value_text<TriageStatus>(std::string_view);
template Result<ReviewStatus> parse_value_text<ReviewStatus>(std::string_view);
template Result<DetectedOrigin> parse_value_text<DetectedOrigin>(std::string_view);
template Result<AssetIntent> parse_value_text<AssetIntent>(std::string_view);
template Result<VoiceSource> parse_value_text<VoiceSource>(std::string_view);
template Result<DateSource> parse_value_text<DateSource>(std::string_view);
template Result<SyncStatus> parse_value_text<SyncStatus>(std::string_view);

}  // namespace qm::asset_frontmatter
