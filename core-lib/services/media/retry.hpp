#pragma once
// Another chance for failed assets: a failed transcription or caption status
// goes back to pending in the note's front matter (the body kept, through
// `note_edit`), and the note's index row is refreshed. One note at a time
// (POST /retry with a path) or every failed note of a kind in one background
// run that reports through events.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "records/transcription_records.hpp"

namespace qm {
class RegistryIndex;
struct RegistrySlot;
class EventEmitter;
}  // namespace qm

namespace qm::retry {

using transcription_records::RetryKind;

/// "Audio", "Visual" or "All".
std::string_view kind_name(RetryKind kind);

/// Resets one note: true when it was written, false when nothing of it had
/// failed (its index row is refreshed then). Errors: "Failed to read {}",
/// "Failed to parse frontmatter for {}", the write's own.
Result<bool> retry_asset(const std::filesystem::path& note, const RegistryIndex* index);

/// The failed notes of the active identity for `kind`, sorted, without repeats.
Result<std::vector<std::string>> failed_paths(RetryKind kind, const RegistryIndex& index);

struct RetrySummary {
  std::uint64_t reset = 0, reconciled = 0, already_pending = 0, skipped = 0;
  std::vector<std::string> errors;
};

/// Resets every failed note of `kind`; one note's failure (a note outside
/// the vault among them) is recorded in `errors` and the run goes on.
Result<RetrySummary> retry_all(RetryKind kind, const RegistryIndex& index);

/// The bulk run behind POST /retry: "retry-all-started", then
/// "retry-all-complete" and "registry-updated", or "retry-all-error". Holds
/// the daemon's open index (with_index) for the whole run.
void run_bulk_retry(RetryKind kind, RegistrySlot& registry, EventEmitter& events);

}  // namespace qm::retry
