/*
 * Vets texts that arrive in requests before they are used in session names and folders. The
 * trigger check reports the first bad field and passes over absent ones. The session check reads a
 * name from its right end, taking off the start time and then the vault tag, which must equal the
 * caller's.
 */
#include "records/round_records.hpp"

#include "records/record_checks.hpp"

namespace qm::round_records {

namespace {

// Digit strings of equal length sort as text in number order, so the int64 limit is tested without
// a conversion that could overflow. A twentieth digit fails even if it is a leading zero.
bool is_decimal_i64(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.size() > 19) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return text.size() < 19 || text <= "9223372036854775807";
}

bool is_session_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

}  // namespace

Status check_trigger_body(const RoundTriggerBody& body) {
  if (body.period && !record_checks::is_period_slug(*body.period)) {
    return fail("period must be YYYY, YYYY-MM or YYYY-Qn: {}", *body.period);
  }
  if (body.map && !record_checks::is_slug(*body.map)) {
    return fail("map must be a slug: {}", *body.map);
  }
  if (body.books && !record_checks::is_slug(*body.books)) {
    return fail("books must be a slug: {}", *body.books);
  }
  return {};
}

bool is_vault_tag(std::string_view text) {
  if (text.size() != 9 || text[0] != 'v') return false;
  for (char c : text.substr(1)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::optional<std::string_view> vault_tag_of(std::string_view name) {
  const auto last = name.rfind('-');
  if (last == std::string_view::npos || !is_decimal_i64(name.substr(last + 1))) {
    return std::nullopt;
  }
  // From "qm-x-v0f3a9c21-17" the head is "qm-x-v0f3a9c21" and the tag its last part. The result is
  // a view into `name` and must not outlive it.
  const std::string_view head = name.substr(0, last);
  const auto before = head.rfind('-');
  const std::string_view tag = before == std::string_view::npos ? head : head.substr(before + 1);
  if (!is_vault_tag(tag)) return std::nullopt;
  return tag;
}

Status check_session_name(std::string_view name, std::string_view vault_tag) {
  bool plain = name.starts_with("qm-");
  for (char c : name)
    plain = plain && is_session_char(c);
  // A name without a tag yields nullopt, which differs from every `vault_tag`, so it is refused
  // too.
  if (!plain || vault_tag_of(name) != vault_tag) {
    return fail("not a session of this vault: {}", name);
  }
  return {};
}

}  // namespace qm::round_records
