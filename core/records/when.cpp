#include "records/when.hpp"

namespace qm::records {

nlohmann::json order_key_name(When when) {
  for (const auto& v : codec::DescribeEnum<When>::values) {
    if (v.value == when) return nlohmann::json(std::string(v.text));
  }
  return nlohmann::json("no_step");  // unreachable: every value is listed
}

}  // namespace qm::records
