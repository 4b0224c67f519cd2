#pragma once
// The person's acceptance of the agent provider's terms, kept in the vault's
// ".quillmere/browser-handover.json": when and where it was given, and the
// places (triggers) where the person declined. An acceptance once recorded
// is never undone; a decline only adds its trigger.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "codec/describe.hpp"

namespace qm {

struct AcceptanceRecord {
  std::optional<std::string> accepted_at;
  std::optional<std::string> wording;
  std::optional<std::string> product;
  std::optional<std::string> at_trigger;
  std::optional<std::string> at_question;
  std::optional<std::string> at_question_text;
  std::vector<std::string> declined;
};

namespace acceptance {

/// The trigger of the card shown before the window may close and on the
/// consent banner.
inline constexpr std::string_view kCloseTrigger = "setup:browser-check";

std::filesystem::path record_path(const std::filesystem::path& vault);
/// The record; none when absent, unreadable or not of the record's shape.
std::optional<AcceptanceRecord> read_record(const std::filesystem::path& vault);

/// "proceed" (accepted), "withheld" (declined at this trigger) or "present".
std::string_view status_for_trigger(std::string_view trigger, const std::optional<AcceptanceRecord>& record);

/// The record with an acceptance: unchanged when it holds one already.
AcceptanceRecord accepted_record(std::optional<AcceptanceRecord> record, std::string now,
                                 std::optional<std::string> trigger,
                                 std::optional<std::pair<std::string, std::string>> question);
/// The record with `trigger` among its declines (once).
AcceptanceRecord declined_record(std::optional<AcceptanceRecord> record, const std::string& trigger);

/// Writes the record (folder made first) through a temporary file and reads
/// it back. Refusals: "could not make {}: {}", "could not record it in {}: {}".
Result<std::optional<AcceptanceRecord>> record(const std::filesystem::path& vault,
                                                                   const AcceptanceRecord& record);

}  // namespace acceptance
}  // namespace qm

namespace qm::codec {
template <>
struct Describe<AcceptanceRecord> {
  static constexpr std::string_view name = "AcceptanceRecord";
  static constexpr auto fields = std::make_tuple(
      field("acceptedAt", &AcceptanceRecord::accepted_at).default_value().skip_if_none(),
      field("wording", &AcceptanceRecord::wording).default_value().skip_if_none(),
      field("product", &AcceptanceRecord::product).default_value().skip_if_none(),
      field("atTrigger", &AcceptanceRecord::at_trigger).default_value().skip_if_none(),
      field("atQuestion", &AcceptanceRecord::at_question).default_value().skip_if_none(),
      field("atQuestionText", &AcceptanceRecord::at_question_text).default_value().skip_if_none(),
      field("declined", &AcceptanceRecord::declined).default_value());
};
}  // namespace qm::codec
