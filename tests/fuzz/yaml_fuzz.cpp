// Fuzzes the YAML reader and, through it, the writer: whatever reads must
// write, read back as the same value, and write again to the same bytes.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "codec/yaml.hpp"
#include "codec/yaml_fast.hpp"
#include "codec/yaml_tape.hpp"

using namespace qm::codec::yaml;

namespace {

// Aborts with the text that broke the property, for the crash report.
void check(bool ok, std::string_view what, std::string_view text) {
  if (ok) return;
  std::fprintf(stderr, "%.*s:\n%.*s\n", static_cast<int>(what.size()), what.data(),
               static_cast<int>(text.size()), text.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // The direct reader of the plain block layout, where it does not give up,
  // reads exactly what libyaml reads.
  if (auto fast = fast::parse_simple_block(text, 128)) {
    auto slow = fast::parse_with_libyaml(text, {});
    check(slow.has_value() && *slow == *fast, "direct reader differs from libyaml", text);
    // Record readers walk the tape, not the Node.
    auto tape = Tape::read_simple_block(text, 128);
    check(tape.has_value() && tape->nodes() == Tape::of_node(*slow).nodes(),
          "direct reader's tape differs from libyaml's", text);
  }

  auto node = parse(text);
  if (node) {
    const std::string out = write_node(*node);
    auto back = parse(out);
    check(back.has_value(), "written text does not read", out);
    check(same_value(*node, *back), "written text reads as another value", out);
    check(write_node(*back) == out, "second write differs", out);
  }

  ParseOptions refuse;
  refuse.duplicates = DuplicateKeys::Refuse;
  (void)parse(text, refuse);

  // The input as a text value: written in its chosen style, it reads back
  // unchanged (invalid UTF-8 is replaced, so only valid input is compared).
  Emitter e;
  e.begin_mapping();
  e.key(text);
  e.text(text);
  e.end_mapping();
  const std::string doc = std::move(e).finish();
  auto one = parse(doc);
  check(one.has_value() && one->entries.size() == 1, "text value does not read", doc);
  const Entry& entry = one->entries[0];
  check(entry.key.text == entry.value.text, "key and value differ", doc);
  // Unchanged, unless invalid UTF-8 was replaced by U+FFFD.
  check(entry.value.text == text || entry.value.text.find("\xEF\xBF\xBD") != std::string::npos,
        "text value changed", doc);

  if (auto t = parse_timestamp(text)) {
    auto again = parse_timestamp(format_timestamp(*t));
    check(again.has_value() && *again == *t, "timestamp changed", format_timestamp(*t));
  }
  return 0;
}
