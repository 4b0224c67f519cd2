#pragma once
// The person's acceptance of the agent provider's terms, kept in the vault's
// ".quillmere/browser-handover.json" (the daemon's consent card reads and
// writes the same record): when and where it was given, and the places
// (triggers) where the person declined. An acceptance once recorded is never
// undone; a decline only adds its trigger.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.hpp"
#include "decisions/agent_acceptance.hpp"

namespace qm::acceptance {

using AcceptanceRecord = agent_acceptance::AcceptanceRecord;

/// The trigger of the card shown before the window may close and on the
/// consent banner.
inline constexpr std::string_view kCloseTrigger = "setup:browser-check";

std::filesystem::path record_path(const std::filesystem::path& vault);
/// The record; none when absent, unreadable or not of the record's shape.
std::optional<AcceptanceRecord> read_record(const std::filesystem::path& vault);

/// "proceed" (accepted), "withheld" (declined at this trigger) or "present".
std::string_view status_for_trigger(std::string_view trigger, const std::optional<AcceptanceRecord>& record);

/// The record with an acceptance, given now with the card's wording and the
/// product's name: unchanged when it holds one already.
AcceptanceRecord accepted_record(std::optional<AcceptanceRecord> record, std::string now,
                                 std::optional<std::string> trigger,
                                 std::optional<std::pair<std::string, std::string>> question);
/// The record with `trigger` among its declines (once).
AcceptanceRecord declined_record(std::optional<AcceptanceRecord> record, const std::string& trigger);

/// Writes the record (folder made first) through a temporary file and reads
/// it back. Refusals: "could not make {}: {}", "could not record it in {}: {}".
Result<std::optional<AcceptanceRecord>> record(const std::filesystem::path& vault, const AcceptanceRecord& record);

}  // namespace qm::acceptance
