#pragma once
// Reading request bodies and query strings into records, with the refusal
// statuses and texts that the HTTP router answers before a handler runs.
// No HTTP library here: the router hands in the header value and the bytes.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "codec/codec.hpp"

namespace qm::http {

/// The default body limit of a route (2 MiB).
inline constexpr std::size_t kDefaultBodyLimit = 2 * 1024 * 1024;

/// A refused request: the status and the plain-text body to answer with
/// (Content-Type "text/plain; charset=utf-8").
struct Refusal {
  int status;
  std::string text;
};

/// application/json, application/<x>+json, parameters allowed; the value
/// must be visible ASCII.
bool is_json_content_type(std::string_view value);

/// Content type (415) and size (413) checks; nullopt lets the body through.
std::optional<Refusal> check_json_request(std::optional<std::string_view> content_type,
                                          std::size_t body_size, std::size_t limit);
/// A body that did not read: syntax errors 400, data errors 422 with the path.
Refusal json_body_refusal(const codec::CodecError& e);
/// A query string that did not read (400).
Refusal query_refusal(const codec::CodecError& e);

/// Reads a request body as the route's record. Text after the record is not
/// examined.
template <class T>
std::expected<T, Refusal> read_json_body(std::optional<std::string_view> content_type,
                                         std::string_view body,
                                         std::size_t limit = kDefaultBodyLimit) {
  if (auto refused = check_json_request(content_type, body.size(), limit)) {
    return std::unexpected(std::move(*refused));
  }
  auto r = codec::read_json_text<T>(body, codec::AfterValue::Ignore);
  if (!r) return std::unexpected(json_body_refusal(r.error()));
  return std::move(*r);
}

/// Reads the query string (without the "?") as the route's query record.
template <class T>
std::expected<T, Refusal> read_query(std::string_view query) {
  codec::QuerySource s(query);
  T out{};
  if (!codec::read_value(s, out)) return std::unexpected(query_refusal(s.error()));
  return out;
}

}  // namespace qm::http
