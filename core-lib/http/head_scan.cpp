/*
 * Checks a request head line by line as its bytes arrive, stopping at the first broken rule or at
 * the empty line that ends the head. Positions persist between calls, so the caller must pass the
 * same head from its first byte, grown only at its end.
 */
#include "http/head_scan.hpp"

namespace qm::http {

HeadScan::State HeadScan::advance(std::string_view data, const HeadLimits& limits) {
  for (; scanned_ < data.size(); ++scanned_) {
    char c = data[scanned_];
    if (c == '\r') {
      // Leaves scanned_ on the CR, so the next call looks at it again with its successor present.
      if (scanned_ + 1 == data.size()) break;  // the next byte decides
      if (data[scanned_ + 1] != '\n') return refuse(400, "Bad Request: bare CR in the head");
      continue;
    }
    if (c == '\0') return refuse(400, "Bad Request: NUL in the head");
    if (c != '\n') continue;
    if (scanned_ == line_start_ || data[scanned_ - 1] != '\r')
      return refuse(400, "Bad Request: a head line must end in CRLF");
    if (scanned_ + 1 > limits.head_bytes) return refuse(431, "Request Header Fields Too Large");
    std::string_view line = data.substr(line_start_, scanned_ - 1 - line_start_);
    line_start_ = scanned_ + 1;
    if (!request_line_done_) {
      if (line.size() > limits.request_line_bytes) return refuse(414, "URI Too Long");
      if (line.empty()) return refuse(400, "Bad Request: empty request line");
      request_line_done_ = true;
      continue;
    }
    if (line.empty()) {
      end_ = scanned_ + 1;
      return State::Complete;
    }
    if (line.front() == ' ' || line.front() == '\t')
      return refuse(400, "Bad Request: folded header field");
    if (++fields_ > limits.header_count) return refuse(431, "Request Header Fields Too Large");
  }
  // One byte over the limit may be the CR of a line that just fits: with a limit of 10, 11 bytes
  // wait and 12 are refused.
  if (!request_line_done_ && data.size() - line_start_ > limits.request_line_bytes + 1)
    return refuse(414, "URI Too Long");
  if (data.size() > limits.head_bytes) return refuse(431, "Request Header Fields Too Large");
  return State::Incomplete;
}

HeadScan::State HeadScan::refuse(int status, std::string_view text) {
  refusal_ = {status, text};
  return State::Refused;
}

}  // namespace qm::http
