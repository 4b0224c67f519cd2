/*
 * Makes text printable on one line. The functions share one test for control characters, so
 * has_controls is false exactly when escape_controls would answer the text unchanged.
 */
#include "base/debug_text.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace qm::debug_text {
namespace {

bool is_control(unsigned char c) {
  // Bytes from 0x80 up are not controls here, so UTF-8 sequences pass through whole.
  return c < 0x20 || c == 0x7F;
}

void append_control(std::string& out, unsigned char c) {
  switch (c) {
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    case '\0':
      out += "\\0";
      break;
    default:
      out += fmt::format("\\u{{{:x}}}", c);
  }
}

}  // namespace

std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"') {
      out += "\\\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (is_control(c)) {
      append_control(out, c);
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

std::string optional_quoted(const std::optional<std::string>& value) {
  return value ? fmt::format("Some({})", quoted(*value)) : "None";
}

bool has_controls(std::string_view s) {
  return std::any_of(s.begin(), s.end(),
                     [](char c) { return is_control(static_cast<unsigned char>(c)); });
}

// Backslashes stay single here, so an escaped line break and a literal backslash followed by n
// look the same.
std::string escape_controls(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 8);
  for (unsigned char c : s) {
    if (is_control(c)) {
      append_control(out, c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace qm::debug_text
