/*
 * Reads, changes and stores the record of whether the person accepted or declined. accepted_record
 * and declined_record only build a new value in memory; nothing is kept until record writes it.
 * The usual path is read_record, then one of those two, then record. The file is written whole, so
 * a value not started from the stored record would lose its earlier declines.
 */
#include "vault_reads/acceptance.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "utils/atomic_write.hpp"
#include "utils/file_text.hpp"
#include "utils/user_dirs.hpp"

namespace qm::acceptance {
namespace fs = std::filesystem;

fs::path record_path(const fs::path& vault) { return vault / ".quillmere" / "browser-handover.json"; }

std::optional<AcceptanceRecord> read_record(const fs::path& vault) {
  auto text = file_text::read_all(record_path(vault));
  if (!text) return std::nullopt;
  return agent_acceptance::parse_acceptance_record(std::move(*text));
}

// The acceptance is tested first, so it outweighs a decline at the same trigger. A record with
// neither an acceptance nor this trigger among its declines gives "present", as does no record at
// all.
std::string_view status_for_trigger(std::string_view trigger, const std::optional<AcceptanceRecord>& record) {
  if (!record) return "present";
  if (record->accepted_at) return "proceed";
  if (std::find(record->declined.begin(), record->declined.end(), trigger) != record->declined.end())
    return "withheld";
  return "present";
}

AcceptanceRecord accepted_record(std::optional<AcceptanceRecord> record, std::string now,
                                 std::optional<std::string> trigger,
                                 std::optional<std::pair<std::string, std::string>> question) {
  // slug and text are either both set or both absent, as they come from one pair.
  std::optional<std::string> slug;
  std::optional<std::string> text;
  if (question) {
    slug = std::move(question->first);
    text = std::move(question->second);
  }
  return agent_acceptance::acceptance_record(record, now, user_dirs::app_name(),
                                             trigger ? std::move(trigger) : std::string(kCloseTrigger), slug, text);
}

// Works on the moved record, so an acceptance in it survives the decline, and a repeated trigger
// leaves the list as it was.
AcceptanceRecord declined_record(std::optional<AcceptanceRecord> record, const std::string& trigger) {
  AcceptanceRecord out = record ? std::move(*record) : AcceptanceRecord{};
  if (std::find(out.declined.begin(), out.declined.end(), trigger) == out.declined.end())
    out.declined.push_back(trigger);
  return out;
}

Result<std::optional<AcceptanceRecord>> record(const fs::path& vault, const AcceptanceRecord& rec) {
  const fs::path file = record_path(vault);
  std::error_code ec;
  // The folder has to exist before the write; one already there is no error.
  fs::create_directories(file.parent_path(), ec);
  if (ec)
    return fail(
        fmt::format("could not make {}: {}", unicode::path_to_utf8_lossy(file.parent_path()), ec.message()));
  auto written = atomic_write::write_file_atomic(file, agent_acceptance::write_acceptance_record(rec));
  if (!written)
    return fail(
        fmt::format("could not record it in {}: {}", unicode::path_to_utf8_lossy(file), written.error().display()));
  // The caller gets what the file now holds rather than rec. The result can be a success without a
  // record, when the file cannot be read back or parsed.
  return read_record(vault);
}

}  // namespace qm::acceptance
