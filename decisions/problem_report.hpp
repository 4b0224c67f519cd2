#pragma once
// What a problem report sends, in plain words: one row per field of the
// report's payload with its size, and the first line of a follow-up report.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace qm::problem_report {

struct FieldRow {
  std::string label;
  std::optional<std::string> detail;
  friend bool operator==(const FieldRow&, const FieldRow&) = default;
};

/// The rows of a payload object, in the order of its sorted keys; none for
/// anything but an object.
std::vector<FieldRow> field_rows(const nlohmann::json& payload);
/// The line a follow-up diagnosis begins with, naming the report it follows.
std::string follow_up_first_line(std::string_view report_ref);

}  // namespace qm::problem_report
