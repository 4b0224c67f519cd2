/*
 * Builds the answers that route handlers return and supplies the request-side helpers: method
 * names, percent-decoding, captures and body reading. The factories fill at most one of body, file
 * and later, leaving the other fields at their defaults. File answers rest on BodyFile::open,
 * whose object owns the descriptor until its last holder lets go.
 */
#include "http/message.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "codec/query.hpp"

namespace qm::http {

namespace {

// Other has no row, so both lookups below reach it through their fallback.
constexpr std::array kMethodNames = {
    std::pair{Method::Get, std::string_view("GET")},
    std::pair{Method::Head, std::string_view("HEAD")},
    std::pair{Method::Post, std::string_view("POST")},
    std::pair{Method::Put, std::string_view("PUT")},
    std::pair{Method::Delete, std::string_view("DELETE")},
    std::pair{Method::Patch, std::string_view("PATCH")},
    std::pair{Method::Options, std::string_view("OPTIONS")},
};

Response with_body(int status, std::string type, std::string body) {
  Response r;
  r.status = status;
  r.content_type = std::move(type);
  r.body = std::move(body);
  return r;
}

}  // namespace

std::string_view method_name(Method m) {
  for (const auto& [method, name] : kMethodNames) {
    if (method == m) return name;
  }
  return "OTHER";
}

// Matches case-sensitively: "get" gives Other.
Method parse_method(std::string_view text) {
  for (const auto& [method, name] : kMethodNames) {
    if (name == text) return method;
  }
  return Method::Other;
}

std::string decode_percent(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Needs two characters after the sign: "%41" becomes "A", while "%4" at the end is copied
    // unchanged.
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = codec::hex_digit(text[i + 1]), lo = codec::hex_digit(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        // Skips both digits, so decoded bytes are not decoded again: "%2541" yields "%41".
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

std::string_view Request::capture(std::string_view name) const {
  for (const auto& c : captures) {
    if (c.name == name) return c.value;
  }
  return {};
}

std::expected<std::string, Refusal> Request::body() const {
  // Without a reader the body counts as empty, not as a failure.
  if (!read_body_upto) return std::string();
  return read_body_upto(body_limit);
}

Response Response::json(std::string text, int status) {
  return with_body(status, "application/json", std::move(text));
}

Response Response::text(std::string text, int status) {
  return with_body(status, "text/plain; charset=utf-8", std::move(text));
}

Response Response::empty(int status) {
  Response r;
  r.status = status;
  return r;
}

Response Response::from_file(std::shared_ptr<BodyFile> file, std::string content_type) {
  Response r;
  r.content_type = std::move(content_type);
  r.file = std::move(file);
  return r;
}

Response Response::deferred(DeferredStart start) {
  Response r;
  r.later = std::move(start);
  return r;
}

Result<std::shared_ptr<BodyFile>> BodyFile::open(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return fail(Error::from_errno(fmt::format("could not read {}", path.string()), errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Built before the close, which may itself change errno.
    auto error = Error::from_errno(fmt::format("could not read {}", path.string()), errno);
    ::close(fd);
    return fail(std::move(error));
  }
  // A directory opens read-only without error, so the type is checked on the open descriptor.
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail("{} is not a file", path.string());
  }
  // The constructor is private, which rules out make_shared; from here on the object closes the
  // descriptor.
  return std::shared_ptr<BodyFile>(new BodyFile(fd, static_cast<std::uint64_t>(st.st_size)));
}

BodyFile::~BodyFile() {
  ::close(fd_);
}

}  // namespace qm::http
