/*
 * Checks and normalizes fields of the bookkeeping bodies; a check stops at the first broken rule
 * and returns its message, or an empty Status when all hold.
 */
#include "records/period_close_records.hpp"

#include <string_view>

#include "base/ascii.hpp"
#include "base/unicode.hpp"
#include "records/record_checks.hpp"

namespace qm::period_close_records {

std::optional<std::string> books_of(const std::optional<std::string>& books) {
  // Blank text counts as absent, but other text is returned untrimmed: " acme " keeps its spaces
  // and then fails the slug check in check_run_target.
  if (!books || record_checks::is_blank(*books)) return std::nullopt;
  return books;
}

Status check_run_target(std::string_view period, const std::optional<std::string>& books) {
  if (!record_checks::is_period_slug(period)) {
    return fail("period must be YYYY, YYYY-MM or YYYY-Qn: {}", period);
  }
  if (auto b = books_of(books); b && !record_checks::is_slug(*b)) {
    return fail("books must be a slug: {}", *b);
  }
  return {};
}

Status check_line_key(std::string_view line_key) {
  if (record_checks::is_blank(line_key) || !record_checks::is_plain_file_name(line_key)) {
    return fail("line_key must be a plain name: {}", line_key);
  }
  return {};
}

Status check_facts(const Facts& facts) {
  // Absent `days` stands in as 0 and so passes. The table order decides which key is named when
  // several are negative.
  const std::pair<std::string_view, std::int64_t> counts[] = {
      {"days", facts.days.value_or(0)},
      {"questions_asked", facts.questions_asked},
      {"transactions", facts.transactions},
      {"found_in_photos", facts.found_in_photos},
      {"missing_evidence", facts.missing_evidence},
      {"dropped_candidates", facts.dropped_candidates},
  };
  for (const auto& [key, value] : counts) {
    if (value < 0) return fail("{} must not be negative", key);
  }
  return {};
}

SetListKind set_list_kind(const AddSetBody& body) {
  if (!body.list) return SetListKind::Business;
  // Trimming and lowering come before the comparison, so " Project " becomes "project" and gives
  // Team.
  std::string kind = ascii::to_lower(unicode::trim_white_space(*body.list));
  return kind == "team" || kind == "project" ? SetListKind::Team : SetListKind::Business;
}

}  // namespace qm::period_close_records
