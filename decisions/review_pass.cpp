/*
 * Turns the raw text of a review agent into a checked value and derives from it the texts a card
 * shows. read_pass_output finds the JSON answer, maps it through the codec descriptions and holds
 * its sources against check_source, so a PassOutput it returns has at least one checked item and
 * only sources that passed. status and card_note read such a value and judge nothing themselves.
 * words_fingerprint stands apart and works on the reviewed words alone.
 */
#include "decisions/review_pass.hpp"

#include <openssl/sha.h>

#include <algorithm>
#include <chrono>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/unicode.hpp"
#include "codec/codec.hpp"

namespace qm::review_pass {

namespace {

// Compared exactly, so "URL:" and "url :" are refused; the error message lists them in this order.
constexpr std::string_view kSchemes[] = {"db",    "url",   "crm",    "mail",     "file",      "said",      "store",
                                         "photo", "thread", "stripe", "calendar", "analytics", "transcript"};

bool is_date(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  int y = 0;
  unsigned m = 0;
  unsigned d = 0;
  // Only digits may reach std::stoi below: it throws on a text without a number and would accept a
  // sign, as in "+123".
  for (std::size_t i : {0U, 1U, 2U, 3U, 5U, 6U, 8U, 9U})
    if (text[i] < '0' || text[i] > '9') return false;
  y = std::stoi(std::string(text.substr(0, 4)));
  m = static_cast<unsigned>(std::stoi(std::string(text.substr(5, 2))));
  d = static_cast<unsigned>(std::stoi(std::string(text.substr(8, 2))));
  // The calendar has the last word: 2023-02-29 passes the digit test and fails here.
  return std::chrono::year_month_day{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}}.ok();
}

bool blank(std::string_view text) {
  return unicode::trim_white_space(text).empty();
}

}  // namespace

std::string_view status(const PassOutput& output) {
  return output.doubts.empty() ? "ok" : "doubts";
}

std::optional<std::string> check_source(std::string_view source) {
  const std::string_view s = unicode::trim_white_space(source);
  const auto colon = s.find(':');
  if (colon == std::string_view::npos || colon == 0) return fmt::format("source `{}` has no scheme (mail:, url:, \u2026)", s);
  const std::string_view scheme = s.substr(0, colon);
  if (std::ranges::find(kSchemes, scheme) == std::end(kSchemes))
    return fmt::format("source scheme `{}` is not one of {}", scheme, fmt::join(kSchemes, ", "));
  std::string_view rest = unicode::trim_white_space(s.substr(colon + 1));
  if (rest.empty()) return fmt::format("source `{}` names nothing after `{}:`", s, scheme);
  const auto read = rest.rfind("(read ");
  if (read != std::string_view::npos && rest.ends_with(")")) {
    // Leaves out the six characters of "(read " and the closing parenthesis: in "x (read
    // 2024-05-01)" the mark is at 2 and the size is 19, so 19 - 2 - 7 = 10 characters remain.
    const std::string_view date = rest.substr(read + 6, rest.size() - read - 7);
    // A read date is optional outside url:, but a wrong one at the end is refused for every
    // scheme.
    if (!is_date(date)) return fmt::format("read date `{}` is not YYYY-MM-DD", date);
  } else if (scheme == "url") {
    return fmt::format("a `{}:` source needs `(read YYYY-MM-DD)`: a page changes", scheme);
  }
  return std::nullopt;
}

Result<PassOutput> read_pass_output(std::string_view output) {
  std::optional<nlohmann::json> answer;
  // Tries the opening braces from the last to the first. In {"checked":[{"what":"x"}]} the last
  // brace opens the inner item, which has neither key, so the search moves out to the whole
  // answer. The test for 0 is needed because 0 - 1 wraps round and the search would start again at
  // the end.
  for (std::size_t at = output.rfind('{'); at != std::string_view::npos;
       at = at == 0 ? std::string_view::npos : output.rfind('{', at - 1)) {
    auto value = codec::read_json_text<nlohmann::json>(output.substr(at), codec::AfterValue::Ignore);
    if (value && value->is_object() && (value->contains("checked") || value->contains("doubts"))) {
      answer = std::move(*value);
      break;
    }
  }
  if (!answer) return fail("the review pass gave no answer (a JSON object with `checked` and `doubts`)");
  auto read = codec::from_value<PassOutput>(*answer);
  if (!read) return fail("the review pass's answer could not be read: {}", read.error().message());
  // A missing "checked" reads as an empty list and ends here too, even when there are doubts.
  if (read->checked.empty()) return fail("the review pass checked nothing, so it is not a review");
  for (const auto& item : read->checked)
    if (auto bad = check_source(item.source)) return fail("checked `{}`: {}", item.what, *bad);
  for (const auto& doubt : read->doubts) {
    if (blank(doubt.about) || blank(doubt.why)) return fail("a doubt must quote the line it is about and say why");
    if (auto bad = check_source(doubt.source)) return fail("doubt about {}: {}", doubt.about, *bad);
  }
  return std::move(*read);
}

std::string one_line(std::string_view text) {
  std::string out;
  bool space = false;
  for (const char c : unicode::trim_white_space(text)) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      space = true;
      continue;
    }
    // A run is written as one blank only once another character follows it, so "a \n b" becomes "a
    // b".
    if (space && !out.empty()) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

std::string card_note(const PassOutput& output) {
  if (output.doubts.empty()) return "Reviewed: nothing doubtful.";
  std::string note = output.doubts.size() == 1 ? std::string("Reviewed: 1 thing to look at.")
                                               : fmt::format("Reviewed: {} things to look at.", output.doubts.size());
  for (const auto& doubt : output.doubts) note += fmt::format("\n- {}: {}", one_line(doubt.about), one_line(doubt.why));
  return note;
}

std::string words_fingerprint(std::string_view words) {
  std::string joined;
  std::string_view rest = unicode::trim_white_space(words);
  // Each line is trimmed but the breaks stay: "a  \n  b" and "a\nb" share a fingerprint, "a b" has
  // another.
  for (bool first = true;; first = false) {
    const auto end = rest.find('\n');
    if (!first) joined += '\n';
    joined += unicode::trim_white_space(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(joined.data()), joined.size(), digest);
  std::string hex;
  for (int i = 0; i < 6; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

}  // namespace qm::review_pass
