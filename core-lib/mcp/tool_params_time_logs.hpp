#pragma once
// The parameters records of the tools for time logs: one record per tool that takes arguments, read
// from the call's "arguments" object by the codec and published as the tool's input schema.

#include <array>
#include <optional>
#include <string>

#include "codec/describe.hpp"
#include "mcp/param_schema.hpp"

namespace qm {

struct ParseTslogParams {
  std::string file_path;
  std::optional<std::string> timezone;
};

}  // namespace qm

namespace qm::codec {

template <>
struct Describe<ParseTslogParams> {
  static constexpr std::string_view name = "ParseTslogParams";
  static constexpr auto fields = std::make_tuple(field("file_path", &ParseTslogParams::file_path),
                                                 field("timezone", &ParseTslogParams::timezone));
};

}  // namespace qm::codec

namespace qm::param_schema {

template <>
struct FieldDocs<ParseTslogParams> {
  static constexpr auto fields = std::to_array<FieldDoc>({
      {"file_path", "Absolute path to a ts (timestamp log) file to parse"},
      {"timezone", "IANA timezone name for parsing (default: system timezone)"},
  });
};

}  // namespace qm::param_schema
