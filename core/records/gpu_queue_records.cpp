/*
 * Shortens a job's result to a one-line preview, counting UTF-8 characters rather than bytes.
 */
#include "records/gpu_queue_records.hpp"

namespace qm::gpu_queue_records {

namespace {

bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool is_continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

std::string completion_preview(std::string_view text) {
  constexpr std::size_t kMaxChars = 160;
  std::string out;
  out.reserve(text.size() < 4 * kMaxChars ? text.size() : 4 * kMaxChars);
  std::size_t chars = 0;
  bool pending_space = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (is_ascii_space(c)) {
      // Leading white space is dropped, as no character precedes it; trailing white space is too,
      // since only a later character writes the pending space.
      pending_space = chars > 0;
      continue;
    }
    if (!is_continuation(c)) {
      if (pending_space) {
        if (chars == kMaxChars) return out + "…";
        out += ' ';
        ++chars;
        pending_space = false;
      }
      // Continuation bytes bypass this test, so the 160th character keeps its whole sequence.
      if (chars == kMaxChars) return out + "…";
      ++chars;
    }
    out += c;
  }
  return out;
}

}  // namespace qm::gpu_queue_records
