/*
 * Turns a request body into the two demo switches, with defaults in place of an error.
 */
#include "records/demo_records.hpp"

#include "codec/codec.hpp"

namespace qm::demo_records {

DemoProvisionRequest read_demo_provision(bool json_content_type, std::string_view body) {
  if (!json_content_type) return {};
  // Text that follows the first JSON value does not make the read fail.
  auto r = codec::read_json_text<DemoProvisionRequest>(body, codec::AfterValue::Ignore);
  return r ? *r : DemoProvisionRequest{};
}

}  // namespace qm::demo_records
