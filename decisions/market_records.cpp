/*
 * Serves per-country JSON records from documents embedded in the program: both public functions
 * read one shared table keyed by code, which stays unchanged once filled.
 */
#include "decisions/market_records.hpp"

#include <map>

#include "codec/codec.hpp"
#include "decisions/embedded_markets.hpp"

namespace qm::market_records {
namespace {

constexpr std::string_view kPrefix = "data/markets/";
constexpr std::string_view kSuffix = ".json";

// Code to record. A document that does not read is left out: the build's
// check refuses one, so none reaches a program.
const std::map<std::string, nlohmann::json, std::less<>>& table() {
  // The lambda runs once, when this local static is initialised, and C++ makes that initialisation
  // thread-safe.
  static const auto records = [] {
    std::map<std::string, nlohmann::json, std::less<>> out;
    for (const std::string_view name : embedded_markets::names()) {
      if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) continue;
      // "data/markets/FI.json" has 20 characters; less the 13 of the prefix and the 5 of the
      // suffix, "FI" is left.
      const std::string_view code = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
      if (auto record = codec::parse_json_value(*embedded_markets::find(name)); record && record->is_object())
        out.emplace(std::string(code), std::move(*record));
    }
    return out;
  }();
  return records;
}

}  // namespace

std::optional<nlohmann::json> market_record(std::string_view code) {
  const auto& records = table();
  const auto found = records.find(code);
  if (found == records.end()) return std::nullopt;
  // Returns a copy, so a caller may change it without touching the table.
  return found->second;
}

std::vector<std::string> market_codes() {
  std::vector<std::string> codes;
  for (const auto& [code, record] : table()) codes.push_back(code);
  return codes;
}

}  // namespace qm::market_records
