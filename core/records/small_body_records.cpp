/*
 * Reads the demo request with a fall-back to both switches off, and sorts a set's free-text list
 * name into one of two kinds.
 */
#include "records/small_body_records.hpp"

#include <algorithm>

#include "base/ascii.hpp"
#include "base/unicode.hpp"
#include "codec/codec.hpp"

namespace qm::small_body_records {

DemoProvisionRequest read_demo_provision(bool json_content_type, std::string_view body) {
  if (!json_content_type) return {};
  auto r = codec::read_json_text<DemoProvisionRequest>(body, codec::AfterValue::Ignore);
  return r ? *r : DemoProvisionRequest{};
}

SetListKind set_list_kind(const AddSetBody& body) {
  if (!body.list) return SetListKind::Business;
  // Trimming and lower-casing come first, so " Project " matches "project" and gives Team.
  std::string kind = ascii::to_lower(unicode::trim_white_space(*body.list));
  return kind == "team" || kind == "project" ? SetListKind::Team : SetListKind::Business;
}

}  // namespace qm::small_body_records
