/*
 * Keeps a locked, process-wide table from tokens to files and works out how a request for one is
 * answered. register_file fills the table; a request's address goes through token_of to a token
 * and then, with its Range header, to plan. The plan only names the status, the file and the span
 * of bytes: it opens no file, so the caller reads them.
 */
#include "media_scheme/media_scheme.hpp"

#include <charconv>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "decisions/review_media.hpp"

namespace qm::media_scheme {
namespace fs = std::filesystem;
namespace {

struct Entry {
  fs::path file;
  std::string content_type;
};

struct Table {
  std::mutex mu;
  std::map<std::string, Entry, std::less<>> entries;
};
Table& table() {
  static Table t;
  return t;
}

std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

}  // namespace

void register_file(const std::string& token, const fs::path& file, std::string content_type) {
  std::lock_guard lock(table().mu);
  // Clearing forgets every earlier token, so a page still using one gets 404 until its file is
  // registered again.
  if (table().entries.size() > kMostTokens) table().entries.clear();
  table().entries.insert_or_assign(token, Entry{file, std::move(content_type)});
}

std::string token_of(std::string_view uri) {
  if (auto at = uri.find("://"); at != std::string_view::npos) {
    uri.remove_prefix(at + 3);
    const auto slash = uri.find('/');
    uri = slash == std::string_view::npos ? std::string_view() : uri.substr(slash);
  }
  uri = uri.substr(0, uri.find_first_of("?#"));
  while (uri.starts_with('/')) uri.remove_prefix(1);
  return review_media::percent_decode(uri);
}

Plan plan(std::string_view token, const std::optional<std::string>& range) {
  Plan out;
  {
    // Held for the lookup alone: file and type are copied out, so the size is read from disk
    // unlocked.
    std::lock_guard lock(table().mu);
    auto it = table().entries.find(token);
    if (it == table().entries.end()) return out;
    out.file = it->second.file;
    out.content_type = it->second.content_type;
  }
  std::error_code ec;
  const auto size = fs::file_size(out.file, ec);
  if (ec) return Plan{};
  out.status = 200;
  out.length = size;
  if (!range) return out;
  // One range, "bytes=a-", "bytes=a-b" or "bytes=-n"; anything else is
  // answered whole.
  std::string_view r = ascii::trim(*range);
  if (!r.starts_with("bytes=") || r.find(',') != std::string_view::npos) return out;
  r.remove_prefix(6);
  const auto dash = r.find('-');
  if (dash == std::string_view::npos) return out;
  const auto first_text = r.substr(0, dash);
  const auto last_text = r.substr(dash + 1);
  std::uint64_t first = 0;
  // An empty file keeps last at 0 instead of wrapping below zero; a range that parses then ends as
  // 416.
  std::uint64_t last = size == 0 ? 0 : size - 1;
  if (first_text.empty()) {
    auto n = number(last_text);
    if (!n) return out;
    // "bytes=-200" of a 1000-byte file starts at 800 and "bytes=-5000" at 0; "bytes=-0" starts at
    // 1000 and ends as 416.
    first = *n >= size ? 0 : size - *n;
  } else {
    auto a = number(first_text);
    if (!a) return out;
    first = *a;
    if (!last_text.empty()) {
      auto b = number(last_text);
      if (!b || *b < first) return out;
      last = std::min(*b, last);
    }
  }
  if (first >= size) {
    out.status = 416;
    out.length = 0;
    out.content_range = fmt::format("bytes */{}", size);
    return out;
  }
  // "bytes=0-" of a 20 MiB file is cut to bytes 0-8388607, since last is itself part of the range.
  last = std::min(last, first + kMaxRangePart - 1);
  out.status = 206;
  out.offset = first;
  out.length = last - first + 1;
  out.content_range = fmt::format("bytes {}-{}/{}", first, last, size);
  return out;
}

}  // namespace qm::media_scheme
