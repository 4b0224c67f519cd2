/*
 * Checks a studio message field by field, in the order studio, map, text; the first failure is the
 * one reported.
 */
#include "records/workspace_records.hpp"

#include "base/unicode.hpp"
#include "records/record_checks.hpp"

namespace qm::workspace_records {

Status check_studios_message(const StudiosMessageBody& body) {
  if (!record_checks::is_slug(body.studio)) return fail("not a studio name: {}", body.studio);
  if (body.map) {
    // Trimming serves this check alone: body.map keeps its spaces, and a blank map passes as if
    // none were given.
    const std::string_view map = unicode::trim_white_space(*body.map);
    if (!map.empty() && !record_checks::is_slug(map)) return fail("map must be a slug: {}", map);
  }
  if (record_checks::is_blank(body.text)) return fail("An empty message");
  return {};
}

}  // namespace qm::workspace_records
