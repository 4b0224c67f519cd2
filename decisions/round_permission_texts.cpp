/*
 * Builds a card's wording from a refused tool call and turns a typed answer back into a choice.
 * The text taken from the call has its white space collapsed first and is then measured in whole
 * UTF-8 characters, so neither the length limits nor the cut can split a character. Labels and
 * answers meet in one normalised form, which lets an answer match in whatever catalog language it
 * was given. Nothing is kept between calls; each result depends on the arguments and the catalog.
 */
#include "decisions/round_permission_texts.hpp"

#include <unicode/uchar.h>

#include "base/ascii.hpp"
#include "base/unicode.hpp"
#include "codec/codec.hpp"

namespace qm::round_permission_texts {
namespace {

constexpr std::size_t kMaxWhyCharacters = 120;
constexpr std::size_t kMaxWhatCharacters = 240;

// A key without a text comes back as the key itself, so the card shows something instead of
// failing.
std::string catalog_text(std::string_view key, const i18n::Locale& locale) {
  const auto found = i18n::text("shell", key, locale);
  return std::string(found ? *found : key);
}

std::string collapse_white_space(std::string_view text) {
  std::string out;
  for (const auto word : unicode::split_white_space(text)) {
    if (!out.empty()) out += ' ';
    out.append(word);
  }
  return out;
}

// The characters of a text (UTF-8 sequences; a stray byte counts as one).
std::vector<std::string_view> characters(std::string_view text) {
  std::vector<std::string_view> out;
  for (std::size_t at = 0; at < text.size();) {
    // The minimum of 1 keeps the loop moving: a length of 0 at a malformed byte would otherwise
    // never end it. The views point into the caller's text and are valid only while it stays
    // unchanged.
    const std::size_t length = std::max<std::size_t>(1, unicode::utf8_sequence_length(text, at));
    out.push_back(text.substr(at, length));
    at += length;
  }
  return out;
}

char32_t code_point(std::string_view character) {
  // A malformed start becomes U+FFFD, which is neither upper nor lower case, so why_phrase leaves
  // such a phrase as it is.
  const std::size_t length = unicode::utf8_sequence_length(character, 0);
  return length == 0 ? U'\uFFFD' : unicode::decode_utf8(character, 0, length);
}

// Typed answers and catalog labels both pass through here, so " Allow! " and "Allow" both compare
// as "allow".
std::string normalised_answer(std::string_view text) {
  std::string_view trimmed = unicode::trim_white_space(text);
  trimmed = ascii::trim_end(trimmed, ".!");
  return unicode::to_lower(trimmed);
}

std::optional<std::string> input_text(const nlohmann::json& input, const char* key) {
  if (!input.is_object()) return std::nullopt;
  const auto found = input.find(key);
  // The type test must come before get_ref, which throws when the value is not a string.
  if (found == input.end() || !found->is_string()) return std::nullopt;
  const auto trimmed = unicode::trim_white_space(found->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// The first match wins: shell command, then url, then path, then the remaining input as JSON. Null
// or an empty object leaves just the tool name.
std::string untrimmed_what(const RefusedRequest& request) {
  if (const auto command = round_permission::shell_command(request)) return std::string(*command);
  if (const auto url = input_text(request.tool_input, "url")) return request.tool_name + " " + *url;
  if (const auto path = round_permission::request_path(request)) return request.tool_name + " " + *path;
  nlohmann::json rest = request.tool_input;
  // Works on a copy, so the request keeps its input. The object test is needed because erasing by
  // key throws on other JSON types.
  if (rest.is_object())
    for (const char* key : {"edits", "content", "new_string", "old_string", "description"}) rest.erase(key);
  const bool shown = (rest.is_object() && !rest.empty()) || rest.is_string() || rest.is_array() ||
                     rest.is_number() || rest.is_boolean();
  if (!shown) return request.tool_name;
  return request.tool_name + " " + codec::write_json_value(rest);
}

}  // namespace

std::string_view choice_name(AnswerChoice choice) {
  switch (choice) {
    case AnswerChoice::Allow: return "Allow";
    case AnswerChoice::Never: return "Never";
    case AnswerChoice::NotNow: break;
  }
  return "NotNow";
}

AnswerLabels answer_labels(const i18n::Locale& locale) {
  return {catalog_text("perm_allow", locale), catalog_text("perm_not_now", locale),
          catalog_text("perm_never", locale)};
}

std::string card_question(const std::optional<std::string>& why, const i18n::Locale& locale) {
  if (why && locale.language == "en")
    return i18n::fill_placeholders(catalog_text("perm_card_question_why", locale), {{"why", *why}});
  return catalog_text("perm_card_question", locale);
}

std::optional<std::string> why_phrase(const RefusedRequest& request) {
  const auto description = input_text(request.tool_input, "description");
  if (!description) return std::nullopt;
  std::string phrase = collapse_white_space(*description);
  while (!phrase.empty() && std::string_view(".!?:;").find(phrase.back()) != std::string_view::npos)
    phrase.pop_back();
  // Removing the end marks can expose a space, as in "Run tests .", so the phrase is trimmed
  // again.
  phrase = std::string(unicode::trim_white_space(phrase));
  const auto chars = characters(phrase);
  if (chars.empty() || chars.size() > kMaxWhyCharacters) return std::nullopt;
  const char32_t first = code_point(chars[0]);
  // The first letter is lowered only before a lower-case one: "Run tests" becomes "run tests",
  // while "URL check" keeps its capitals.
  const bool next_lower = chars.size() == 1 || u_islower(static_cast<UChar32>(code_point(chars[1])));
  if (u_isupper(static_cast<UChar32>(first)) && next_lower) {
    std::string lowered;
    unicode::append_utf8(lowered, static_cast<char32_t>(u_tolower(static_cast<UChar32>(first))));
    phrase = lowered + phrase.substr(chars[0].size());
  }
  return phrase;
}

std::string request_what(const RefusedRequest& request) {
  const std::string what = collapse_white_space(untrimmed_what(request));
  const auto chars = characters(what);
  if (chars.size() <= kMaxWhatCharacters) return what;
  std::string cut;
  // Copies 239 characters, leaving the last of the 240 places for the ellipsis.
  for (std::size_t i = 0; i + 1 < kMaxWhatCharacters; ++i) cut.append(chars[i]);
  return cut + "\u2026";
}

std::string card_note(std::string_view what, const std::vector<std::string>& rules, const i18n::Locale& locale) {
  std::string listed;
  for (const auto& rule : rules) {
    if (!listed.empty()) listed += '\n';
    listed += rule;
  }
  return i18n::fill_placeholders(catalog_text("perm_card_note", locale), {{"what", what}, {"rules", listed}});
}

bool matches_catalog_text(std::string_view normalised, std::string_view key) {
  for (const auto& locale : i18n::catalog_locales()) {
    // The catalog text is normalised here, but the answer must already be, or capitals and end
    // marks would prevent a match.
    const auto found = i18n::text("shell", key, locale);
    if (found && normalised_answer(*found) == normalised) return true;
  }
  return false;
}

AnswerChoice parse_answer(std::string_view answer) {
  const std::string normal = normalised_answer(answer);
  if (matches_catalog_text(normal, "perm_allow")) return AnswerChoice::Allow;
  if (matches_catalog_text(normal, "perm_never")) return AnswerChoice::Never;
  return AnswerChoice::NotNow;
}

}  // namespace qm::round_permission_texts
