// Fuzzes the JSON reader: any input gives a value or an error, never a crash;
// whatever reads writes back and reads again as the same text.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "codec/codec.hpp"

namespace {

void check(bool ok, std::string_view what, std::string_view text) {
  if (ok) return;
  std::fprintf(stderr, "%.*s:\n%.*s\n", static_cast<int>(what.size()), what.data(),
               static_cast<int>(text.size()), text.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qm::codec;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto v = parse_json_value(text);
  if (!v) {
    check(v.error().display().find(" at line ") != std::string::npos, "error without position",
          v.error().display());
    return 0;
  }
  for (auto style : {JsonStyle::Compact, JsonStyle::Pretty}) {
    const std::string out = write_json_value(*v, style);
    auto back = parse_json_value(out);
    check(back.has_value(), "written text does not read", out);
    check(write_json_value(*back, style) == out, "second write differs", out);
  }
  return 0;
}
