/*
 * Cuts a note at its fences, looks values up in the YAML part and works out when an asset was
 * captured. find_block does the cutting with views into the caller's text; split copies the two
 * parts, and parse_frontmatter_node hands the YAML on to the parser. capture_time tries a full
 * date-time through parse_utc_seconds, then a bare date, and takes the calendar day from
 * local_date or from the text itself.
 */
#include "utils/frontmatter.hpp"

#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>

#include "base/ascii.hpp"
#include "base/log.hpp"
#include "codec/yaml.hpp"

#include <nlohmann/json.hpp>

namespace qm::frontmatter {
namespace yaml = codec::yaml;
namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("frontmatter");
  return l;
}

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

// Length of a fence line starting at `pos`: "---", blanks, then LF, CR LF or
// the end of the text. Answers the offset just past the line break, or none.
std::optional<std::size_t> fence_end(std::string_view text, std::size_t pos, bool* crlf = nullptr) {
  if (text.substr(pos, 3) != "---") return std::nullopt;
  std::size_t i = pos + 3;
  while (i < text.size() && is_blank(text[i]))
    ++i;
  if (i == text.size()) return i;
  if (text[i] == '\n') return i + 1;
  if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
    if (crlf) *crlf = true;
    return i + 2;
  }
  // Other text after the blanks, a fourth dash or a lone CR included, makes the line no fence.
  return std::nullopt;
}

// ---- dates -------------------------------------------------------------------

int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  // Counts the year from March, so a leap day comes last and month lengths follow one formula.
  // 1970-01-01 becomes year 1969 with era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080
  // - 719468 is 0.
  y -= m <= 2;
  // Subtracting 399 makes the division round down for negative years, so yoe stays within 0 to
  // 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Takes exactly `count` digits; on failure neither the position nor `out` changes.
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
  // The checks run left to right, so valid_date sees y, m and d only once all three are read. `i`
  // may have moved when this fails.
  if (!read_digits(s, i, 4, y) || i >= s.size() || s[i++] != '-' || !read_digits(s, i, 2, m) ||
      i >= s.size() || s[i++] != '-' || !read_digits(s, i, 2, d) || !valid_date(y, m, d))
    return std::nullopt;
  return days_from_civil(y, static_cast<unsigned>(m), static_cast<unsigned>(d));
}

// The text without a leading UTF-8 byte-order mark (EF BB BF).
std::string_view strip_bom(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return text;
}

}  // namespace

// One forward pass over line starts: linear in the length of the note.
std::optional<Block> find_block(std::string_view text) {
  text = strip_bom(text);
  Block block;
  auto open = fence_end(text, 0, &block.crlf);
  // The opening fence must be ended by a line break, not by the end of the text.
  if (!open || *open == text.size() || text[*open - 1] != '\n') return std::nullopt;
  const std::size_t start = *open;

  // A closing fence needs a line break before it, so the candidate lines are
  // those after the first line break at or past the YAML's start.
  std::size_t pos = start;
  while (pos < text.size()) {
    const void* nl = std::memchr(text.data() + pos, '\n', text.size() - pos);
    if (!nl) break;
    std::size_t line = static_cast<const char*>(nl) - text.data() + 1;
    // With "---\na: 1\n---\nHi" the YAML starts at 4 and this line at 9, so the YAML is "a: 1" and
    // the body "Hi".
    if (auto end = fence_end(text, line)) {
      std::size_t yaml_end = line - 1;
      // The CR of a CR LF belongs to the line break, not to the YAML; the bound keeps an empty
      // block from reaching back into the fence.
      if (yaml_end > start && text[yaml_end - 1] == '\r') --yaml_end;
      block.yaml = text.substr(start, yaml_end - start);
      block.body = text.substr(*end);
      return block;
    }
    pos = line;
  }
  return std::nullopt;
}

Result<NoteParts> split(std::string_view text) {
  auto block = find_block(text);
  if (!block) return fail(std::string(kNoFrontmatter));
  // The views point into `text`, so the parts are copied to outlive it.
  return NoteParts{std::string(block->yaml), std::string(block->body)};
}

Result<yaml::Node> parse_frontmatter_node(std::string_view text) {
  auto block = find_block(text);
  if (!block) return fail(std::string(kNoFrontmatter));
  auto node = yaml::parse(block->yaml);
  if (!node) return fail(std::move(node.error()).context(std::string(kParseFailed)));
  // No document at all (an empty block, comments only) reads as an empty
  // plain scalar.
  if (node->is_plain_untagged() && node->text.empty())
    return fail(Error("EOF while parsing a value").context(std::string(kParseFailed)));
  return node;
}

std::optional<std::string> string_value(const yaml::Node* node) {
  // A null node gives none, so callers need not test a lookup first.
  if (node == nullptr || !node->is_scalar() || yaml::resolve(*node) != yaml::ScalarType::String)
    return std::nullopt;
  return node->text;
}

std::optional<std::string> yaml_string_field(const yaml::Node& mapping, std::string_view key) {
  if (!mapping.is_mapping()) return std::nullopt;
  auto text = string_value(mapping.find(key));
  if (!text) return std::nullopt;
  std::string_view t = ascii::trim(*text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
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
  // A point needs at least one digit after it; the digits are skipped, not rounded.
  if (i < s.size() && s[i] == '.') {
    size_t f = ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9')
      ++i;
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
  // Local time minus its offset is UTC: 1970-01-02T01:00:00+01:00 gives 86400 + 3600 - 3600 =
  // 86400. Second 60 counts as 59 plus one, so 23:59:60 equals the next midnight.
  return *day * 86400 + hh * 3600 + mm * 60 + std::min(ss, 59) - offset + (ss == 60 ? 1 : 0);
}

std::optional<std::string> local_date(int64_t unix_seconds) {
  // Checked before the cast, which would change a value that time_t cannot hold.
  if (unix_seconds < std::numeric_limits<time_t>::min() ||
      unix_seconds > std::numeric_limits<time_t>::max())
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
  // A captured_at that is present but empty still wins, and the result then has empty texts and
  // time 0.
  out.text = captured_at ? *captured_at : md_created_at ? *md_created_at : std::string();
  if (out.text.empty()) return out;
  if (auto secs = parse_utc_seconds(out.text)) {
    out.timestamp_ms = *secs * 1000;
  } else if (out.text.size() >= 10) {
    // Text that starts with a date but fails as a date-time counts as midnight UTC: "1970-01-02
    // noon" gives 86400000.
    size_t i = 0;
    std::string_view head = std::string_view(out.text).substr(0, 10);
    if (auto day = read_date(head, i)) out.timestamp_ms = *day * 86'400'000;
  }
  if (out.timestamp_ms == 0) logger()->debug("Failed to parse date: '{}'", out.text);
  std::optional<std::string> date;
  // Times at or before the epoch, and the 0 of a failed parse, take the date from the text
  // instead.
  if (out.timestamp_ms > 0) date = local_date(out.timestamp_ms / 1000);
  if (!date) {
    // First 10 bytes, cut before a character that would be split.
    size_t n = std::min<size_t>(10, out.text.size());
    // A byte 10xxxxxx continues a character: with a three-byte one at offsets 8 to 10, n falls
    // from 10 to 8.
    while (n > 0 && n < out.text.size() && (static_cast<unsigned char>(out.text[n]) & 0xC0) == 0x80)
      --n;
    date = out.text.substr(0, n);
  }
  out.date = std::move(*date);
  return out;
}

CaptureTime capture_time(const AssetFrontmatter& fm) {
  return capture_time(fm.captured_at, fm.md_created_at);
}

// Works depth first, and one value without a JSON form makes the whole result none.
std::optional<nlohmann::json> json_of(const codec::yaml::Node& node) {
  namespace yaml = codec::yaml;
  switch (node.kind) {
    case yaml::NodeKind::Mapping: {
      auto out = nlohmann::json::object();
      for (const auto& entry : node.entries) {
        if (entry.key.kind != yaml::NodeKind::Scalar) return std::nullopt;
        auto value = json_of(entry.value);
        if (!value) return std::nullopt;
        // The key's text is taken whatever type it resolves to, so a key 1 becomes "1". Should a
        // key occur twice, the later value replaces the earlier.
        out[entry.key.text] = std::move(*value);
      }
      return out;
    }
    case yaml::NodeKind::Sequence: {
      auto out = nlohmann::json::array();
      for (const auto& item : node.items) {
        auto value = json_of(item);
        if (!value) return std::nullopt;
        out.push_back(std::move(*value));
      }
      return out;
    }
    // Scalars leave this switch and are told apart by their resolved type below.
    case yaml::NodeKind::Scalar: break;
  }
  switch (yaml::resolve(node)) {
    case yaml::ScalarType::Null: return nlohmann::json();
    case yaml::ScalarType::Bool: return nlohmann::json(*yaml::parse_bool(node.text));
    case yaml::ScalarType::Int: {
      auto i = *yaml::parse_int(node.text);
      // Signed is tried first, then unsigned: 9223372036854775808 is past int64_t but is kept,
      // while 18446744073709551616 fits neither and gives none.
      if (auto v = i.to_i64()) return nlohmann::json(*v);
      if (auto v = i.to_u64()) return nlohmann::json(*v);
      return std::nullopt;
    }
    case yaml::ScalarType::Float: {
      auto f = yaml::parse_float(node.text);
      if (!f || !std::isfinite(*f)) return std::nullopt;
      return nlohmann::json(*f);
    }
    case yaml::ScalarType::String: return nlohmann::json(node.text);
  }
  return std::nullopt;
}

}  // namespace qm::frontmatter
