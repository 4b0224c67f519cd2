/*
 * Chooses the text shown for the raw words and numbers of a map. Labels are looked up in layers:
 * the list the caller passes comes first, for sector words a built-in table next, and humanise
 * makes a label from the word itself when these fail, so an unlisted word still gets one. The
 * other functions put together ring moves, toggle buttons and sums of counts from their arguments
 * and the text catalog.
 */
#include "decisions/map_labels.hpp"

#include <array>
#include <utility>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "base/unicode.hpp"

namespace qm::map_labels {
namespace {

// Consulted after the wording's own labels. It can differ from the fallback: "partner_sales" is
// "Partner sales" here, where humanise would give "Partner Sales".
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kSectorNames = {{
    {"team", "Team"},
    {"paid", "Paid"},
    {"brand", "Brand"},
    {"organic", "Organic"},
    {"channel", "Channel"},
    {"audience", "Audience"},
    {"referrals", "Referrals"},
    {"partner_sales", "Partner sales"},
}};

std::optional<std::string_view> find_label(std::string_view word, const map_wording::LabelMap& labels) {
  for (const auto& [key, label] : labels)
    if (key == word) return label;
  return std::nullopt;
}

}  // namespace

std::string kind_label(std::string_view word, const map_wording::LabelMap& sector_labels) {
  if (const auto label = find_label(word, sector_labels)) return std::string(*label);
  for (const auto& [key, label] : kSectorNames)
    if (key == word) return std::string(label);
  return humanise(word);
}

std::string key_label(std::string_view key, const map_wording::LabelMap& labels) {
  if (const auto label = find_label(key, labels)) return std::string(*label);
  return humanise(key);
}

std::string humanise(std::string_view word) {
  std::string text(word);
  // Done before the scan, so that each former underscore counts as white space and starts a new
  // word.
  for (char& c : text)
    if (c == '_') c = ' ';
  std::string out;
  bool word_start = true;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t length = unicode::utf8_sequence_length(text, pos);
    if (length == 0) {  // not UTF-8: kept as it is
      out += text[pos++];
      word_start = false;
      continue;
    }
    const char32_t c = unicode::decode_utf8(text, pos, length);
    if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE)) {
      out.append(text, pos, length);
      word_start = true;
    } else {
      // Case is mapped on a string because one character can become several, as "ß" becomes "SS";
      // the root locale keeps the result independent of the user's language.
      icu::UnicodeString one(static_cast<UChar32>(c));
      if (word_start)
        one.toUpper(icu::Locale::getRoot());
      else
        one.toLower(icu::Locale::getRoot());
      one.toUTF8String(out);
      word_start = false;
    }
    pos += length;
  }
  return out;
}

std::string ring_label(std::uint64_t ring, const std::vector<revenue_map::Ring>& rings) {
  for (const auto& one : rings)
    if (one.index == ring) return one.name;
  return "Ring " + std::to_string(ring);
}

std::string move_text(std::optional<std::uint64_t> from, std::uint64_t to, const std::vector<revenue_map::Ring>& rings,
                      const i18n::Locale& locale) {
  const std::string left = from ? ring_label(*from, rings) : i18n::render_text("map", "ring_new", {}, locale);
  return left + " \xE2\x86\x92 " + ring_label(to, rings);
}

std::vector<ToggleButton> head_buttons(std::string_view first_label, const std::optional<std::string>& chosen,
                                       const map_wording::LabelMap& kinds) {
  std::vector<ToggleButton> out{{std::nullopt, std::string(first_label), !chosen}};
  for (std::size_t i = 0; i < kinds.size() && i < 4; ++i) {
    const std::string_view word = kinds[i].first;
    // The word comes from kinds itself, so the lookup finds it. A chosen key beyond the first four
    // leaves every button off.
    out.push_back({std::string(word), std::string(*find_label(word, kinds)), chosen && *chosen == word});
  }
  return out;
}

AskAbout ask_about_this(std::string_view subject, const i18n::Locale& locale) {
  return {i18n::render_text("map", "ask_about_this", {}, locale), std::string(subject),
          i18n::render_text("map", "about_prefix", {{"subject", subject}}, locale)};
}

revenue_map::Count count_sum(const std::vector<revenue_map::Count>& counts) {
  std::uint64_t sum = 0;
  bool any_known = false;
  bool any_unknown = false;
  bool all_exact = true;
  for (const auto& count : counts) {
    if (count.state == revenue_map::CountState::Unknown) {
      any_unknown = true;
      continue;
    }
    any_known = true;
    sum += count.n.value_or(0);
    if (count.state != revenue_map::CountState::Exact) all_exact = false;
  }
  // Without a known count, as with an empty list, the sum is unknown and not 0. Exact 3 and
  // unknown give at least 3, exact 3 and at least 5 give at least 8, exact 3 and exact 4 give
  // exactly 7.
  if (!any_known) return revenue_map::Count::unknown();
  if (any_unknown || !all_exact) return revenue_map::Count::at_least(sum);
  return revenue_map::Count::exact(sum);
}

}  // namespace qm::map_labels
