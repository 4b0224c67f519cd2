/*
 * Holds an optional unsigned line count and binds it to the key "lines"; an unset count stays
 * distinct from a count of 0.
 */
#pragma once
// The query of GET /logs.

#include <cstdint>
#include <optional>

#include "codec/describe.hpp"

namespace qm {

struct LogsQuery {
  std::optional<std::uint64_t> lines;
  friend bool operator==(const LogsQuery&, const LogsQuery&) = default;
};

}  // namespace qm

namespace qm::codec {

template <>
struct Describe<LogsQuery> {
  static constexpr std::string_view name = "LogsQuery";
  static constexpr auto fields = std::make_tuple(field("lines", &LogsQuery::lines));
};

}  // namespace qm::codec
