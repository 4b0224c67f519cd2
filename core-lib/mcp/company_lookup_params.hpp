#pragma once
// The parameters of the company look-up tool: an `action` beside the keys of
// the company query, all at the top level of the arguments. Read and
// published by hand, since the query's keys stand beside `action`.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "mcp/tool_call.hpp"
#include "records/revenue_map_records.hpp"

namespace qm {

struct CompanyLookupParams {
  std::optional<std::string> action;
  revenue_map_records::CompanyQuery query;
};

namespace company_lookup_params {

/// Takes `action` and reads every other key as the company query.
Result<CompanyLookupParams> read(const nlohmann::json& arguments);

/// The query's schema with `action` among its properties.
const nlohmann::json& schema();

}  // namespace company_lookup_params

namespace tool_call {
template <>
struct ParamsReader<CompanyLookupParams> {
  static Result<CompanyLookupParams> read(const nlohmann::json& arguments) {
    return company_lookup_params::read(arguments);
  }
};
}  // namespace tool_call

}  // namespace qm
