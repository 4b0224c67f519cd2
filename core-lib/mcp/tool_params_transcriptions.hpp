#pragma once
// The parameters records of the tools for voice memos and transcriptions: one record per tool that
// takes arguments, read from the call's "arguments" object by the codec and published as the tool's
// input schema.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "codec/describe.hpp"
#include "mcp/param_schema.hpp"

namespace qm {

struct SearchTranscriptionsParams {
  std::string query;
  std::optional<std::uint32_t> limit;
};

struct OpenTranscriptionParams {
  std::string path;
};

}  // namespace qm

namespace qm::codec {

template <>
struct Describe<SearchTranscriptionsParams> {
  static constexpr std::string_view name = "SearchTranscriptionsParams";
  static constexpr auto fields =
      std::make_tuple(field("query", &SearchTranscriptionsParams::query),
                      field("limit", &SearchTranscriptionsParams::limit));
};

template <>
struct Describe<OpenTranscriptionParams> {
  static constexpr std::string_view name = "OpenTranscriptionParams";
  static constexpr auto fields = std::make_tuple(field("path", &OpenTranscriptionParams::path));
};

}  // namespace qm::codec

namespace qm::param_schema {

using std::to_array;

template <>
struct FieldDocs<SearchTranscriptionsParams> {
  static constexpr auto fields =
      to_array<FieldDoc>({{"query", "Text to search for in transcription field"},
                          {"limit", "Max results (default 20)"}});
};

template <>
struct FieldDocs<OpenTranscriptionParams> {
  static constexpr auto fields = std::to_array<FieldDoc>({
      {"path",
       "The recording's file in the library (the Markdown path `transcribe`, `search_transcriptions` and\n`list_recent_items` give), or the recording itself (the audio or video file you transcribed). Relative paths\nare against the vault."},
  });
};

}  // namespace qm::param_schema
