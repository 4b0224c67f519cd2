/*
 * Holds the schema code that needs no template: one shared constant for tools without parameters,
 * and a first-match search that yields null when no key fits.
 */
#include "mcp/param_schema.hpp"

namespace qm::param_schema {

const nlohmann::json& no_params_schema() {
  static const nlohmann::json schema = {{"type", "object"},
                                        {"properties", nlohmann::json::object()}};
  return schema;
}

namespace detail {

const FieldDoc* find_doc(const FieldDoc* docs, std::size_t count, std::string_view key) {
  for (std::size_t i = 0; i < count; ++i)
    if (docs[i].key == key) return &docs[i];
  return nullptr;
}

}  // namespace detail
}  // namespace qm::param_schema
