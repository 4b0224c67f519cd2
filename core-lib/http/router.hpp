#pragma once
// The route table: one row per (method, path pattern), matched segment by
// segment. A pattern is literal segments and captures ("{id}", or ":id" as the
// route table of the API writes them); a literal segment wins over a capture
// at the same place. GET routes also answer HEAD. A path that matches no
// pattern answers 404; a path served under other methods answers 405 with an
// "Allow" header.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "http/message.hpp"

namespace qm::http {

using Handler = std::function<http::Response(const http::Request&)>;

/// One row of a route table.
struct RouteSpec {
  http::Method method;
  std::string_view pattern;
  Handler handler;
  std::size_t body_limit = http::kDefaultBodyLimit;
  /// Set: the body streams into a file (see spooled_body.hpp) instead of
  /// being held in memory.
  http::SpoolStart spool = nullptr;
};

class Router {
 public:
  /// Builds the table; a malformed pattern or a method registered twice for
  /// one path is an error (a fault of the table, found at start).
  static Result<Router> build(std::vector<RouteSpec> routes);

  Router(Router&&) noexcept;
  Router& operator=(Router&&) noexcept;
  ~Router();

  /// The handler for a request, or the 404/405 answer when there is none.
  struct Found {
    const Handler* handler = nullptr;
    std::size_t body_limit = http::kDefaultBodyLimit;
    const http::SpoolStart* spool = nullptr;  // null: the body is held in memory
    std::vector<http::Capture> captures;
  };
  /// `raw_path` is the path as the client sent it, percent escapes and all:
  /// it is split at its slashes first and each segment decoded after, so an
  /// encoded slash ("%2F") never splits a segment.
  std::expected<Found, http::Response> find(http::Method method, std::string_view raw_path) const;

  /// Finds the route of the request's target (or, for a request made inside
  /// the program, of its path as it stands) and runs it on `request`
  /// (captures and body limit are filled in); 404/405 answers when there is
  /// no route.
  http::Response dispatch(http::Request& request) const;

 private:
  struct Node;
  explicit Router(std::unique_ptr<Node> root);
  std::expected<Found, http::Response> find_segments(
      http::Method method, const std::vector<std::string>& segments) const;
  std::unique_ptr<Node> root_;
};

}  // namespace qm::http
