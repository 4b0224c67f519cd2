/*
 * Stateless helpers that derive a percentage, a reason and a size from single records.
 */
#include "records/local_model_records.hpp"

#include "base/unicode.hpp"

namespace qm::local_model_records {

std::optional<double> pull_percent(const PullResponse& line) {
  if (line.total == 0) return std::nullopt;
  // Converting before dividing keeps the fraction: 1 of 4 gives 25.0, not 0.
  return static_cast<double>(line.completed) / static_cast<double>(line.total) * 100.0;
}

std::string unload_reason(const LocalLlmUnloadBody& body) {
  const std::string_view r =
      body.reason ? unicode::trim_white_space(*body.reason) : std::string_view();
  return r.empty() ? std::string("asked to unload") : std::string(r);
}

LoadedModelItem loaded_model_item(const PsModelInfo& model) {
  // The shift rounds down: 1,572,864 bytes give 1.
  return LoadedModelItem{model.name, model.size >> 20};
}

}  // namespace qm::local_model_records
