#pragma once
// The payment services that people of a country commonly pay with, and for a
// few countries the words their bank statements print, from the market
// records built into the program. The table is built once, on first use.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace qm::market_records {

/// The record of a two-letter country code ("FI"), looked up exactly as
/// given; none for a code without one.
std::optional<nlohmann::json> market_record(std::string_view code);
/// Every code that has a record, in no fixed order.
std::vector<std::string> market_codes();

}  // namespace qm::market_records
