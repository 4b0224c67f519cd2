/*
 * Builds the text of a "data.json" and reads it back, with the hash and the minutes that belong to
 * a log. The generic values from entry_values are the form that both tracked_minutes and file_text
 * take.
 */
#include "services/time_logs/time_data_json.hpp"

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "base/unicode.hpp"
#include "codec/codec.hpp"
#include "codec/json_text.hpp"

namespace qm::time_data_json {

// The empty text gives "45h" (5381 in base 36), and "a" gives 5381 * 33 + 97 = 177670, which is
// "3t3a". The unsigned arithmetic wraps at 32 bits, which the result relies on.
std::string source_hash(std::string_view text) {
  std::uint32_t h = 5381;
  auto add = [&h](std::uint32_t unit) { h = h * 33 + unit; };
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = unicode::utf8_sequence_length(text, i);
    if (length == 0) length = 1;  // never reached for valid text
    char32_t c = unicode::decode_utf8(text, i, length);
    i += length;
    // Characters beyond U+FFFF count as two units, a surrogate pair: U+1F600 adds 0xD83D and then
    // 0xDE00.
    if (c >= 0x10000) {
      const std::uint32_t v = static_cast<std::uint32_t>(c) - 0x10000;
      add(0xD800 + (v >> 10));
      add(0xDC00 + (v & 0x3FF));
    } else {
      add(static_cast<std::uint32_t>(c));
    }
  }
  const auto signed_hash = static_cast<std::int32_t>(h);
  if (signed_hash == 0) return "0";
  // Negated in 64 bits because the magnitude of the lowest 32-bit number, 2147483648, does not fit
  // in 32 signed bits.
  std::uint64_t magnitude = signed_hash < 0 ? std::uint64_t{0} - static_cast<std::int64_t>(signed_hash)
                                            : static_cast<std::uint64_t>(signed_hash);
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string out;
  while (magnitude > 0) {
    out.insert(out.begin(), kDigits[magnitude % 36]);
    magnitude /= 36;
  }
  return out;
}

double tracked_minutes(const nlohmann::json& entries) {
  if (!entries.is_array()) return 0;
  double hours = 0;
  for (const auto& entry : entries) {
    if (!entry.is_object()) continue;
    auto it = entry.find("hours");
    if (it != entry.end() && it->is_number()) hours += it->get<double>();
  }
  // 1.3333 hours are 79.998 minutes and come out as 80.
  return std::round(hours * 60 * 100) / 100;
}

nlohmann::json entry_values(const std::vector<TimeLogParseEntry>& entries) {
  nlohmann::json values = nlohmann::json::array();
  for (const auto& entry : entries)
    values.push_back(codec::to_value(entry));
  return values;
}

std::string file_text(const TimeLogDataWrittenMetadata& metadata, const nlohmann::json& entries) {
  std::string out;
  codec::JsonTextSink sink(out, /*pretty=*/true);
  sink.begin_object();
  sink.key("metadata");
  codec::write_value(sink, metadata);
  sink.key("entries");
  codec::write_value(sink, entries);
  sink.end_object();
  return out;
}

Result<TimeLogDataJson> parse(std::string_view text) {
  return codec::from_json<TimeLogDataJson>(text);
}

}  // namespace qm::time_data_json
