#include "http/router.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <span>
#include <utility>

namespace qm::http {

using http::Capture;
using http::kDefaultBodyLimit;
using http::Method;
using http::method_name;
using http::Request;
using http::Response;

namespace {

// The order in which an "Allow" header lists the methods of a path.
constexpr std::array kAllowOrder = {Method::Get,    Method::Head,  Method::Post,   Method::Put,
                                    Method::Delete, Method::Patch, Method::Options};

/// Splits "/a/b" into {"a", "b"}; "/" gives no segment. A path that does not
/// start with "/" gives none at all (it matches nothing).
std::optional<std::vector<std::string_view>> split_path(std::string_view path) {
  if (path.empty() || path.front() != '/') return std::nullopt;
  std::vector<std::string_view> out;
  if (path == "/") return out;
  path.remove_prefix(1);
  while (true) {
    auto slash = path.find('/');
    out.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

/// The segments of a path as the client sent it, each decoded after the
/// split: an encoded slash ("%2F") stays inside its segment.
std::optional<std::vector<std::string>> decoded_segments(std::string_view raw_path) {
  auto raw = split_path(raw_path);
  if (!raw) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(raw->size());
  for (auto seg : *raw)
    out.push_back(decode_percent(seg));
  return out;
}

/// The capture name of a pattern segment, or none for a literal segment.
std::optional<std::string_view> capture_name(std::string_view seg) {
  if (seg.size() >= 3 && seg.front() == '{' && seg.back() == '}')
    return seg.substr(1, seg.size() - 2);
  if (seg.size() >= 2 && seg.front() == ':') return seg.substr(1);
  return std::nullopt;
}

}  // namespace

struct Router::Node {
  struct MethodEntry {
    Method method;
    Handler handler;
    std::size_t body_limit;
    http::SpoolStart spool;
  };
  std::map<std::string, std::unique_ptr<Node>, std::less<>> literals;
  std::unique_ptr<Node> capture;
  std::string capture_name;          // name at this node's capture child
  std::vector<MethodEntry> methods;  // a pattern ends here when not empty

  const MethodEntry* entry(Method m) const {
    for (const auto& e : methods) {
      if (e.method == m) return &e;
    }
    return nullptr;
  }
};

Router::Router(std::unique_ptr<Node> root) : root_(std::move(root)) {}
Router::Router(Router&&) noexcept = default;
Router& Router::operator=(Router&&) noexcept = default;
Router::~Router() = default;

Result<Router> Router::build(std::vector<RouteSpec> routes) {
  auto root = std::make_unique<Node>();
  for (auto& spec : routes) {
    auto segments = split_path(spec.pattern);
    if (!segments) return fail("route pattern `{}` does not start with /", spec.pattern);
    if (spec.method == Method::Head || spec.method == Method::Other)
      return fail("route `{}`: HEAD follows GET and is never registered on its own", spec.pattern);
    Node* node = root.get();
    for (auto seg : *segments) {
      if (seg.empty()) return fail("route pattern `{}` has an empty segment", spec.pattern);
      if (auto name = capture_name(seg)) {
        if (!node->capture) {
          node->capture = std::make_unique<Node>();
          node->capture_name = std::string(*name);
        } else if (node->capture_name != *name) {
          return fail("route pattern `{}` names capture `{}` where another route has `{}`",
                      spec.pattern, *name, node->capture_name);
        }
        node = node->capture.get();
      } else {
        auto& child = node->literals[std::string(seg)];
        if (!child) child = std::make_unique<Node>();
        node = child.get();
      }
    }
    if (node->entry(spec.method))
      return fail("route {} {} is registered twice", method_name(spec.method), spec.pattern);
    if (!spec.handler)
      return fail("route {} {} has no handler", method_name(spec.method), spec.pattern);
    node->methods.push_back(
        {spec.method, std::move(spec.handler), spec.body_limit, std::move(spec.spool)});
  }
  return Router(std::move(root));
}

namespace {

// Depth-first: literal child before the capture child, so that a literal
// segment wins and a dead end on the literal side falls back to the capture.
template <class NodeT>
const NodeT* match(const NodeT* node, std::span<const std::string> rest,
                   std::vector<std::pair<const std::string*, std::string_view>>& caps) {
  if (rest.empty()) return node->methods.empty() ? nullptr : node;
  std::string_view seg = rest.front();
  if (seg.empty()) return nullptr;
  if (auto it = node->literals.find(seg); it != node->literals.end()) {
    if (auto* found = match(it->second.get(), rest.subspan(1), caps)) return found;
  }
  if (node->capture) {
    caps.emplace_back(&node->capture_name, seg);
    if (auto* found = match(node->capture.get(), rest.subspan(1), caps)) return found;
    caps.pop_back();
  }
  return nullptr;
}

}  // namespace

std::expected<Router::Found, Response> Router::find(Method method,
                                                    std::string_view raw_path) const {
  auto segments = decoded_segments(raw_path);
  if (!segments) return std::unexpected(Response::empty(404));
  return find_segments(method, *segments);
}

std::expected<Router::Found, Response> Router::find_segments(
    Method method, const std::vector<std::string>& segments) const {
  std::vector<std::pair<const std::string*, std::string_view>> caps;
  const Node* node = match(root_.get(), std::span<const std::string>(segments), caps);
  if (!node) return std::unexpected(Response::empty(404));

  const auto* entry = node->entry(method == Method::Head ? Method::Get : method);
  if (!entry) {
    std::string allow;
    for (Method m : kAllowOrder) {
      bool served = node->entry(m == Method::Head ? Method::Get : m) != nullptr;
      if (!served) continue;
      if (!allow.empty()) allow += ", ";
      allow += method_name(m);
    }
    auto r = Response::empty(405);
    r.headers.emplace_back("Allow", std::move(allow));
    return std::unexpected(std::move(r));
  }
  Found found{&entry->handler, entry->body_limit, entry->spool ? &entry->spool : nullptr, {}};
  found.captures.reserve(caps.size());
  for (const auto& [name, value] : caps)
    found.captures.push_back({*name, std::string(value)});
  return found;
}

Response Router::dispatch(Request& request) const {
  // A request made inside the program has no target: its path is taken as
  // it stands, never decoded a second time.
  std::expected<Found, Response> found = std::unexpected(Response::empty(404));
  if (!request.target.empty()) {
    found = find(request.method, request.target.substr(0, request.target.find('?')));
  } else if (auto segments = split_path(request.path)) {
    found = find_segments(request.method,
                          std::vector<std::string>(segments->begin(), segments->end()));
  }
  if (!found) return std::move(found.error());
  request.captures = std::move(found->captures);
  request.body_limit = found->body_limit;
  return (*found->handler)(request);
}

}  // namespace qm::http
