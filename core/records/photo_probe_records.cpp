/*
 * Builds the fixed view for systems without a photo library, picks the helper's view out of its
 * output and reads the query flag.
 */
#include "records/photo_probe_records.hpp"

#include <fmt/format.h>

#include "codec/codec.hpp"

namespace qm::photo_probe_records {

PhotoAccessView unsupported_view(std::string_view system_name) {
  return PhotoAccessView{fmt::format("unsupported_on_{}", system_name), false, std::nullopt,
                         "no photo library on this platform"};
}

Result<PhotoAccessView> read_helper_output(std::string_view output) {
  std::string_view rest = output;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    // Drops the carriage return of a CRLF line ending, which the white space set below does not
    // include.
    if (line.ends_with('\r')) line.remove_suffix(1);
    const auto start = line.find_first_not_of(" \t\v\f");
    // Lines before the object, such as log output, are passed over. The first line starting with
    // "{" decides: if it does not parse, later lines are not tried.
    if (start == std::string_view::npos || line[start] != '{') continue;
    auto view = codec::from_json<PhotoAccessView>(line);
    if (!view) {
      return fail("helper JSON: {} — line was {}", view.error().display(), line);
    }
    return std::move(*view);
  }
  return fail("helper printed no JSON object: {}", output);
}

bool probe_with_data(std::optional<std::string_view> data) {
  // An absent value equals neither text, so it gives false; the match is case-sensitive.
  return data == "true" || data == "1";
}

}  // namespace qm::photo_probe_records
