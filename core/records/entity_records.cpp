/*
 * Refuses an attachment query whose card or given name is not a plain file name; the card is
 * checked first and only the first failure is reported.
 */
#include "records/entity_records.hpp"

#include "records/record_checks.hpp"

namespace qm::entity_records {

Status check_attachment_query(const AttachmentQuery& query) {
  if (!record_checks::is_plain_file_name(query.card)) {
    return fail("card must be a plain file name: {}", query.card);
  }
  if (!query.name.empty() && !record_checks::is_plain_file_name(query.name)) {
    return fail("name must be a plain file name: {}", query.name);
  }
  return {};
}

}  // namespace qm::entity_records
