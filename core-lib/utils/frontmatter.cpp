#include "utils/frontmatter.hpp"

#include <yaml.h>

#include <cmath>
#include <ctime>
#include <limits>

#include "base/log.hpp"

namespace qm::frontmatter {
namespace {

constexpr std::string_view kNoFrontmatter = "No frontmatter found in markdown";

/// Position just after the opening fence line, or npos.
size_t after_opening_fence(std::string_view t) {
  if (!t.starts_with("---")) return std::string_view::npos;
  size_t i = 3;
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
  if (i < t.size() && t[i] == '\n') return i + 1;
  if (i + 1 < t.size() && t[i] == '\r' && t[i + 1] == '\n') return i + 2;
  return std::string_view::npos;
}

struct Fence {
  size_t yaml_end;   // end of the YAML text (before the line break)
  size_t body_start; // after the closing fence line's line break (split only)
};

/// Finds the first closing fence after `start` (the start of the YAML text).
/// The line break before the fence lies at or after `start`, so a fence
/// directly below the opening one never closes the block.
std::optional<Fence> find_closing(std::string_view t, size_t start, bool strict) {
  for (size_t nl = t.find('\n', start); nl != std::string_view::npos; nl = t.find('\n', nl + 1)) {
    size_t line = nl + 1;
    if (!t.substr(line).starts_with("---")) continue;
    size_t yaml_end = (nl > start && t[nl - 1] == '\r') ? nl - 1 : nl;
    if (!strict) return Fence{yaml_end, std::string_view::npos};
    size_t i = line + 3;
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
    if (i < t.size() && t[i] == '\n') return Fence{yaml_end, i + 1};
    if (i + 1 < t.size() && t[i] == '\r' && t[i + 1] == '\n') return Fence{yaml_end, i + 2};
  }
  return std::nullopt;
}

// ---- YAML ------------------------------------------------------------------

bool all_of(std::string_view s, size_t from, auto pred) {
  if (from >= s.size()) return false;
  for (size_t i = from; i < s.size(); ++i)
    if (!pred(s[i])) return false;
  return true;
}

nlohmann::json plain_scalar(std::string_view s) {
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return nullptr;
  if (s == "true" || s == "True" || s == "TRUE") return true;
  if (s == "false" || s == "False" || s == "FALSE") return false;
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  size_t sign = (s[0] == '-' || s[0] == '+') ? 1 : 0;
  if (all_of(s, sign, digit)) {
    errno = 0;
    std::string tmp(s);
    if (s[0] == '-') {
      long long v = std::strtoll(tmp.c_str(), nullptr, 10);
      if (errno == 0) return static_cast<int64_t>(v);
    } else {
      unsigned long long v = std::strtoull(tmp.c_str() + sign, nullptr, 10);
      if (errno == 0) {
        if (v <= static_cast<unsigned long long>(std::numeric_limits<int64_t>::max()))
          return static_cast<int64_t>(v);
        return static_cast<uint64_t>(v);
      }
    }
    return std::strtod(tmp.c_str(), nullptr);
  }
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'o')) {
    int base = s[1] == 'x' ? 16 : 8;
    auto ok = [base](char c) {
      return (c >= '0' && c <= '7') || (base == 16 && (std::isxdigit(static_cast<unsigned char>(c)) != 0));
    };
    if (all_of(s, 2, ok)) return static_cast<int64_t>(std::strtoll(std::string(s.substr(2)).c_str(), nullptr, base));
  }
  if (s == ".inf" || s == ".Inf" || s == ".INF" || s == "+.inf") return std::numeric_limits<double>::infinity();
  if (s == "-.inf" || s == "-.Inf" || s == "-.INF") return -std::numeric_limits<double>::infinity();
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return std::numeric_limits<double>::quiet_NaN();
  // [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
  size_t i = sign, n = s.size();
  size_t int_digits = 0, frac_digits = 0;
  while (i < n && digit(s[i])) ++i, ++int_digits;
  bool dot = false;
  if (i < n && s[i] == '.') {
    dot = true;
    ++i;
    while (i < n && digit(s[i])) ++i, ++frac_digits;
  }
  bool mantissa = int_digits > 0 || frac_digits > 0;
  if (mantissa && (dot || (i < n && (s[i] == 'e' || s[i] == 'E')))) {
    bool ok = true;
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
      ++i;
      if (i < n && (s[i] == '-' || s[i] == '+')) ++i;
      size_t e = 0;
      while (i < n && digit(s[i])) ++i, ++e;
      ok = e > 0;
    }
    if (ok && i == n) return std::strtod(std::string(s).c_str(), nullptr);
  }
  return std::string(s);
}

nlohmann::json convert(yaml_document_t* doc, yaml_node_t* node, int depth) {
  if (node == nullptr || depth > 256) return nullptr;
  switch (node->type) {
    case YAML_SCALAR_NODE: {
      std::string_view v(reinterpret_cast<const char*>(node->data.scalar.value), node->data.scalar.length);
      // The loader gives every scalar a tag (the default one included), so
      // tags are looked through and the style decides: quoted is text.
      if (node->data.scalar.style != YAML_PLAIN_SCALAR_STYLE) return std::string(v);
      return plain_scalar(v);
    }
    case YAML_SEQUENCE_NODE: {
      auto arr = nlohmann::json::array();
      for (auto* it = node->data.sequence.items.start; it < node->data.sequence.items.top; ++it)
        arr.push_back(convert(doc, yaml_document_get_node(doc, *it), depth + 1));
      return arr;
    }
    case YAML_MAPPING_NODE: {
      auto obj = nlohmann::json::object();
      for (auto* p = node->data.mapping.pairs.start; p < node->data.mapping.pairs.top; ++p) {
        yaml_node_t* k = yaml_document_get_node(doc, p->key);
        std::string key;
        if (k && k->type == YAML_SCALAR_NODE)
          key.assign(reinterpret_cast<const char*>(k->data.scalar.value), k->data.scalar.length);
        obj[key] = convert(doc, yaml_document_get_node(doc, p->value), depth + 1);
      }
      return obj;
    }
    default:
      return nullptr;
  }
}

struct Parser {
  yaml_parser_t p{};
  Parser() { yaml_parser_initialize(&p); }
  ~Parser() { yaml_parser_delete(&p); }
};
struct Document {
  yaml_document_t d{};
  bool loaded = false;
  ~Document() {
    if (loaded) yaml_document_delete(&d);
  }
};

Error yaml_error(const yaml_parser_t& p) {
  std::string what = p.problem ? p.problem : "invalid YAML";
  if (p.context) what = fmt::format("{} {}", p.context, what);
  return Error(fmt::format("{} at line {} column {}", what, p.problem_mark.line + 1, p.problem_mark.column + 1));
}

// ---- dates -------------------------------------------------------------------

int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool read_digits(std::string_view s, size_t& i, size_t count, int& out) {
  if (i + count > s.size()) return false;
  int v = 0;
  for (size_t k = 0; k < count; ++k) {
    char c = s[i + k];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  i += count;
  out = v;
  return true;
}

bool valid_date(int y, int m, int d) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12 || d < 1) return false;
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return d <= kDays[m - 1] + (m == 2 && leap ? 1 : 0);
}

/// "YYYY-MM-DD" at i; answers the day number.
std::optional<int64_t> read_date(std::string_view s, size_t& i) {
  int y, m, d;
  if (!read_digits(s, i, 4, y) || i >= s.size() || s[i++] != '-' || !read_digits(s, i, 2, m) ||
      i >= s.size() || s[i++] != '-' || !read_digits(s, i, 2, d) || !valid_date(y, m, d))
    return std::nullopt;
  return days_from_civil(y, static_cast<unsigned>(m), static_cast<unsigned>(d));
}

}  // namespace

std::string_view strip_bom(std::string_view text) {
  if (text.size() >= 3 && text.starts_with("\xEF\xBB\xBF")) return text.substr(3);
  return text;
}

Result<std::pair<std::string, std::string>> split(std::string_view text) {
  std::string_view t = strip_bom(text);
  size_t start = after_opening_fence(t);
  if (start == std::string_view::npos) return fail(std::string(kNoFrontmatter));
  auto fence = find_closing(t, start, true);
  if (!fence) return fail(std::string(kNoFrontmatter));
  return std::pair{std::string(t.substr(start, fence->yaml_end - start)), std::string(t.substr(fence->body_start))};
}

Result<std::string_view> block(std::string_view text) {
  std::string_view t = strip_bom(text);
  size_t start = after_opening_fence(t);
  if (start == std::string_view::npos) return fail(std::string(kNoFrontmatter));
  auto fence = find_closing(t, start, false);
  if (!fence) return fail(std::string(kNoFrontmatter));
  return t.substr(start, fence->yaml_end - start);
}

Result<nlohmann::json> read_yaml(std::string_view yaml) {
  Parser parser;
  yaml_parser_set_input_string(&parser.p, reinterpret_cast<const unsigned char*>(yaml.data()), yaml.size());
  Document first;
  if (!yaml_parser_load(&parser.p, &first.d)) return fail(yaml_error(parser.p));
  first.loaded = true;
  yaml_node_t* root = yaml_document_get_root_node(&first.d);
  if (root == nullptr) return fail("EOF while parsing a value");
  Document second;
  if (!yaml_parser_load(&parser.p, &second.d)) return fail(yaml_error(parser.p));
  second.loaded = true;
  if (yaml_document_get_root_node(&second.d) != nullptr)
    return fail("deserializing from YAML containing more than one document is not supported");
  return convert(&first.d, root, 0);
}

Result<nlohmann::json> parse_frontmatter_value(std::string_view note_text) {
  std::string_view yaml = QM_TRY(block(note_text));
  auto value = read_yaml(yaml);
  if (!value) return fail(std::move(value.error()).context("Failed to parse YAML frontmatter"));
  if (!value->is_object())
    return fail(Error("invalid type: expected a mapping").context("Failed to parse YAML frontmatter"));
  return value;
}

std::optional<std::string> yaml_string_field(const nlohmann::json& mapping, std::string_view key) {
  if (!mapping.is_object()) return std::nullopt;
  auto it = mapping.find(key);
  if (it == mapping.end() || !it->is_string()) return std::nullopt;
  const std::string& s = it->get_ref<const std::string&>();
  size_t b = s.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string::npos) return std::nullopt;
  size_t e = s.find_last_not_of(" \t\r\n\f\v");
  return s.substr(b, e - b + 1);
}

std::optional<std::string> transcription_from_body(std::string_view note_text) {
  auto parts = split(note_text);
  if (!parts) return std::nullopt;
  std::string_view body = parts->second;
  for (std::string_view heading : {"## Transcription\n\n", "## Audio Transcription\n\n"}) {
    size_t at = body.find(heading);
    if (at == std::string_view::npos) continue;
    std::string_view rest = body.substr(at + heading.size());
    size_t next = rest.find("\n## ");
    if (next != std::string_view::npos) rest = rest.substr(0, next);
    size_t b = rest.find_first_not_of(" \t\r\n\f\v");
    if (b == std::string_view::npos) continue;
    rest = rest.substr(b, rest.find_last_not_of(" \t\r\n\f\v") - b + 1);
    if (rest == "_Pending transcription..._" || rest == "*Pending transcription...*") continue;
    return std::string(rest);
  }
  return std::nullopt;
}

std::optional<int64_t> parse_utc_seconds(std::string_view s) {
  size_t i = 0;
  auto day = read_date(s, i);
  if (!day || i >= s.size()) return std::nullopt;
  char sep = s[i++];
  if (sep != 'T' && sep != 't' && sep != ' ') return std::nullopt;
  int hh, mm, ss;
  if (!read_digits(s, i, 2, hh) || i >= s.size() || s[i++] != ':' || !read_digits(s, i, 2, mm) ||
      i >= s.size() || s[i++] != ':' || !read_digits(s, i, 2, ss) || hh > 23 || mm > 59 || ss > 60)
    return std::nullopt;
  if (i < s.size() && s[i] == '.') {
    size_t f = ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == f) return std::nullopt;
  }
  int64_t offset = 0;
  if (i == s.size()) {
    if (sep != 'T') return std::nullopt;  // naive forms use 'T' only
  } else if ((s[i] == 'Z' || s[i] == 'z') && i + 1 == s.size()) {
    ++i;
  } else if (s[i] == '+' || s[i] == '-') {
    int sign = s[i++] == '-' ? -1 : 1, oh, om;
    if (!read_digits(s, i, 2, oh) || i >= s.size() || s[i++] != ':' || !read_digits(s, i, 2, om) ||
        i != s.size() || oh > 23 || om > 59)
      return std::nullopt;
    offset = sign * (oh * 3600 + om * 60);
  } else {
    return std::nullopt;
  }
  return *day * 86400 + hh * 3600 + mm * 60 + std::min(ss, 59) - offset + (ss == 60 ? 1 : 0);
}

std::optional<std::string> local_date(int64_t unix_seconds) {
  if (unix_seconds < std::numeric_limits<time_t>::min() || unix_seconds > std::numeric_limits<time_t>::max())
    return std::nullopt;
  time_t t = static_cast<time_t>(unix_seconds);
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return std::nullopt;
  char buf[32];
  if (std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm) == 0) return std::nullopt;
  return std::string(buf);
}

CaptureTime capture_time(const std::optional<std::string>& captured_at,
                         const std::optional<std::string>& md_created_at) {
  CaptureTime out;
  out.text = captured_at ? *captured_at : md_created_at ? *md_created_at : std::string();
  if (out.text.empty()) return out;
  if (auto secs = parse_utc_seconds(out.text)) {
    out.timestamp_ms = *secs * 1000;
  } else if (out.text.size() >= 10) {
    size_t i = 0;
    std::string_view head = std::string_view(out.text).substr(0, 10);
    if (auto day = read_date(head, i)) out.timestamp_ms = *day * 86'400'000;
  }
  if (out.timestamp_ms == 0) qm::log::get("frontmatter")->debug("Failed to parse date: '{}'", out.text);
  std::optional<std::string> date;
  if (out.timestamp_ms > 0) date = local_date(out.timestamp_ms / 1000);
  if (!date) {
    // First 10 bytes, cut before a character that would be split.
    size_t n = std::min<size_t>(10, out.text.size());
    while (n > 0 && n < out.text.size() && (static_cast<unsigned char>(out.text[n]) & 0xC0) == 0x80) --n;
    date = out.text.substr(0, n);
  }
  out.date = std::move(*date);
  return out;
}

}  // namespace qm::frontmatter
