/*
 * Serves the app's texts from JSON catalogs embedded in the program and reads the locale tags that
 * choose among them. The first lookup makes store() parse the catalogs into maps keyed
 * "tag/catalog"; after that they are only read. The render functions try the tags of
 * fallback_chain in turn, fetch a text through catalog_of and key_in, then fill its placeholders,
 * or show a marker when nothing is found. Returned views point into the store, so its maps must
 * not change once built.
 */
#include "decisions/i18n.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <unordered_map>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/unicode.hpp"
#include "codec/codec.hpp"
#include "decisions/embedded_documents.hpp"

namespace qm::i18n {
namespace {

constexpr std::string_view kMessagesPrefix = "data/messages/";

// Transparent hashing, so that lookups by string_view build no string.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
using TextMap = std::unordered_map<std::string, std::string, TextHash, std::equal_to<>>;

// One catalog document per (locale tag, catalog name), keyed "tag/catalog".
using Store = std::unordered_map<std::string, TextMap, TextHash, std::equal_to<>>;

// "data/messages/sv-SE/app.json" leaves "sv-SE/app", which splits into the tag "sv-SE" and the
// catalog "app". Only the first slash splits, and a name without one is skipped. The 5 is the
// length of ".json".
Store build_store() {
  Store store;
  for (const std::string_view name : embedded_documents::names()) {
    if (!name.starts_with(kMessagesPrefix) || !name.ends_with(".json")) continue;
    const std::string_view rest = name.substr(kMessagesPrefix.size(), name.size() - kMessagesPrefix.size() - 5);
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) continue;
    const std::string_view tag = rest.substr(0, slash);
    const std::string_view catalog = rest.substr(slash + 1);
    auto document = codec::from_json<std::map<std::string, std::string>>(*embedded_documents::find(name));
    if (!document) {
      // The build checks every catalog; reaching this means a faulty build.
      std::fprintf(stderr, "%s\n",
                   fmt::format("data/messages/{}/{}.json is not a flat string map: {}", tag, catalog,
                               document.error().display())
                       .c_str());
      std::abort();
    }
    TextMap texts;
    // Values can be moved out of the parsed map, but its keys are const and have to be copied.
    for (auto& [key, value] : *document) texts.emplace(key, std::move(value));
    store.emplace(fmt::format("{}/{}", tag, catalog), std::move(texts));
  }
  return store;
}

// A function-local static is initialised once, on the first call, even when several threads arrive
// together.
const Store& store() {
  static const Store built = build_store();
  return built;
}

// Null when the tag has no such catalog, which is normal for a regional tag; key_in takes that
// null as "not found".
const TextMap* catalog_of(std::string_view tag, std::string_view catalog) {
  std::string name;
  name.reserve(tag.size() + 1 + catalog.size());
  name.append(tag).append("/").append(catalog);
  const auto& all = store();
  const auto found = all.find(std::string_view(name));
  return found == all.end() ? nullptr : &found->second;
}

std::optional<std::string_view> key_in(const TextMap* texts, std::string_view key) {
  if (texts == nullptr) return std::nullopt;
  const auto found = texts->find(key);
  if (found == texts->end()) return std::nullopt;
  return std::string_view(found->second);
}

// Callers pass the plain key, so a failed counted or PC lookup shows the key without its "_other"
// or "_pc" ending.
std::string missing_text(std::string_view catalog, std::string_view key) {
  return fmt::format("\u27e6{}.{}\u27e7", catalog, key);
}

// One pass from left to right into a new string. Inserted text is not searched again, so a
// replacement that contains the searched text cannot loop. An empty search text would match
// without moving forward, hence the early return.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  std::string out;
  std::size_t pos = 0;
  while (true) {
    const auto found = text.find(from, pos);
    if (found == std::string::npos) break;
    out.append(text, pos, found - pos).append(to);
    pos = found + from.size();
  }
  // A match moves pos past a non-empty search text, so 0 here means there was none and the text
  // stays as it is.
  if (pos == 0) return;
  out.append(text, pos);
  text = std::move(out);
}

// True for empty text, so callers test for emptiness or length themselves.
bool ascii_letters(std::string_view text) {
  for (const char c : text)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  return true;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// A tag trimmed (Unicode white space) with "_" read as "-".
std::string normalised_tag(std::string_view tag) {
  std::string out(unicode::trim_white_space(tag));
  for (char& c : out)
    if (c == '_') c = '-';
  return out;
}

}  // namespace

// English closes the chain exactly once: "en" with region "GB" gives "en-GB", "en". The tags must
// match the catalog folder names in case too, because the store compares bytes.
std::vector<std::string> fallback_chain(const Locale& locale) {
  std::vector<std::string> chain;
  if (locale.region) chain.push_back(fmt::format("{}-{}", locale.language, *locale.region));
  chain.push_back(locale.language);
  if (locale.language != "en") chain.emplace_back("en");
  return chain;
}

// The fallback works key by key, so a regional catalog need hold only the texts that differ from
// its language's.
std::optional<std::string_view> text(std::string_view catalog, std::string_view key, const Locale& locale) {
  for (const auto& tag : fallback_chain(locale))
    if (auto found = key_in(catalog_of(tag, catalog), key)) return found;
  return std::nullopt;
}

// Later pairs also see what earlier ones inserted: with a = "{b}" and b = "x", "{a}" ends as "x".
// The order of the pairs therefore matters. In the format string, the doubled braces stand for
// literal ones around the name.
std::string fill_placeholders(std::string_view text, const Placeholders& pairs) {
  std::string out(text);
  for (const auto& [name, value] : pairs) replace_all(out, fmt::format("{{{}}}", name), value);
  return out;
}

std::string render_text(std::string_view catalog, std::string_view key, const Placeholders& pairs,
                        const Locale& locale) {
  const auto found = text(catalog, key, locale);
  if (!found) return missing_text(catalog, key);
  return pairs.empty() ? std::string(*found) : fill_placeholders(*found, pairs);
}

// Both wordings are tried at one tag before the next, so a regional plain text wins over the
// language's "_pc" variant. The swap matches the letters "Mac" anywhere, even inside a longer
// word; a text that must not change that way needs its own "_pc" variant.
std::optional<std::string> platform_lookup(std::string_view catalog, std::string_view key, const Locale& locale) {
  const std::string pc_key = fmt::format("{}_pc", key);
  for (const auto& tag : fallback_chain(locale)) {
    const TextMap* texts = catalog_of(tag, catalog);
    if (texts == nullptr) continue;
    if (auto pc = key_in(texts, pc_key)) return std::string(*pc);
    if (auto plain = key_in(texts, key)) {
      std::string out(*plain);
      replace_all(out, "Mac", "PC");
      return out;
    }
  }
  return std::nullopt;
}

std::string render_platform_text(std::string_view catalog, std::string_view key, const Placeholders& pairs,
                                 const Locale& locale) {
  const auto found = platform_lookup(catalog, key, locale);
  if (!found) return missing_text(catalog, key);
  // Filling comes after the swap, so "Mac" inside a caller's value is kept.
  return pairs.empty() ? *found : fill_placeholders(*found, pairs);
}

std::string_view plural_category(std::int64_t count, const Locale& locale) {
  // The absolute value, without overflow at the smallest count.
  const std::uint64_t n = count < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(count)
                                    : static_cast<std::uint64_t>(count);
  const std::string_view language = locale.language;
  const std::uint64_t mod10 = n % 10;
  const std::uint64_t mod100 = n % 100;
  // The last digit is 2 to 4, except in 12 to 14: 22 and 104 qualify, while 12 and 113 do not.
  const bool few_slavic = mod10 >= 2 && mod10 <= 4 && !(mod100 >= 12 && mod100 <= 14);
  if (language == "ja" || language == "zh" || language == "ko" || language == "id" || language == "vi")
    return "other";
  if (language == "ar") {
    if (n == 0) return "zero";
    if (n == 1) return "one";
    if (n == 2) return "two";
    // Only the last two digits count from here on: 103 is "few", 111 is "many", and 100 to 102
    // fall through to "other".
    if (mod100 >= 3 && mod100 <= 10) return "few";
    if (mod100 >= 11) return "many";
    return "other";
  }
  if (language == "ru" || language == "uk") {
    // 1, 21 and 101 are "one"; 11 and 111 are not and end as "many", as does 0.
    if (mod10 == 1 && mod100 != 11) return "one";
    return few_slavic ? "few" : "many";
  }
  if (language == "pl") {
    // Unlike the branch above, only 1 itself is "one"; 21 is "many".
    if (n == 1) return "one";
    return few_slavic ? "few" : "many";
  }
  if (language == "cs") {
    if (n == 1) return "one";
    // The whole number is compared, not its last digit, so 22 is "other".
    return n >= 2 && n <= 4 ? "few" : "other";
  }
  if (language == "he") {
    if (n == 1) return "one";
    return n == 2 ? "two" : "other";
  }
  // Zero takes the singular here, but the plural in the default line below.
  if (language == "fr" || language == "pt") return n <= 1 ? "one" : "other";
  return n == 1 ? "one" : "other";
}

std::string render_count(std::string_view catalog, std::string_view key, std::int64_t count,
                         const Placeholders& pairs, const Locale& locale) {
  const std::string count_text = std::to_string(count);
  Placeholders all = pairs;
  // Appended last, so a caller's own "count" pair is filled first and wins, and a "{count}" inside
  // a caller's value is filled too.
  all.emplace_back("count", count_text);
  auto found = text(catalog, fmt::format("{}_{}", key, plural_category(count, locale)), locale);
  // The exact category is sought along the whole chain before "_other" is tried. The category
  // follows the asked locale's language, even when the text found is the English one.
  if (!found) found = text(catalog, fmt::format("{}_other", key), locale);
  if (!found) return missing_text(catalog, key);
  return fill_placeholders(*found, all);
}

// The first non-empty piece is the language and the first later piece of two bytes is the region.
// In "zh-Hant-TW", "Hant" is passed over and "TW" taken. The language is not checked against the
// shipped ones; a lookup for an unknown one ends at English through the chain.
Locale locale_or_english(std::string_view tag) {
  const std::string normal = normalised_tag(tag);
  Locale locale{"en", std::nullopt};
  bool have_language = false;
  for (const std::string_view piece : ascii::split(normal, '-')) {
    if (!have_language) {
      if (piece.empty()) continue;
      locale.language = ascii::to_lower(piece);
      have_language = true;
    } else if (piece.size() == 2) {
      locale.region = ascii_upper(piece);
      break;
    }
  }
  return locale;
}

// A "|" is looked for first, and a "-" only when there is none. The stored form and a bare
// language must have a language of ASCII letters or the tag is refused; the dashed form skips that
// check. As "_" was already turned into "-", "sv_SE" takes the dashed path.
std::optional<UiLocale> parse_locale_tag(std::string_view tag) {
  const std::string normal = normalised_tag(tag);
  if (normal.empty()) return std::nullopt;
  std::string_view language_part = normal;
  std::string_view regions_part;
  bool strict_language = true;
  if (const auto bar = normal.find('|'); bar != std::string::npos) {
    language_part = std::string_view(normal).substr(0, bar);
    regions_part = std::string_view(normal).substr(bar + 1);
  } else if (const auto dash = normal.find('-'); dash != std::string::npos) {
    language_part = std::string_view(normal).substr(0, dash);
    regions_part = std::string_view(normal).substr(dash + 1);
    strict_language = false;
  }
  UiLocale ui;
  ui.language = ascii::to_lower(unicode::trim_white_space(language_part));
  if (strict_language && (ui.language.empty() || !ascii_letters(ui.language))) return std::nullopt;
  if (regions_part.empty()) return ui;
  for (const std::string_view piece : ascii::split(regions_part, ',')) {
    const std::string region = ascii_upper(unicode::trim_white_space(piece));
    // Unfit regions are dropped without refusing the tag: "sv|SE,,X1,se" keeps only "SE", since
    // the empty piece and "X1" fail here and "se" repeats it once upper-cased.
    if (region.size() != 2 || !ascii_letters(region)) continue;
    if (std::find(ui.regions.begin(), ui.regions.end(), region) != ui.regions.end()) continue;
    ui.regions.push_back(region);
  }
  return ui;
}

Locale locale_of(const UiLocale& ui) {
  Locale locale{ui.language, std::nullopt};
  if (!ui.regions.empty()) locale.region = ui.regions.front();
  return locale;
}

namespace {

// Brings a label to a form fit for comparison: lower case, one kind of apostrophe, no closing
// punctuation.
std::string something_off_form(std::string_view label) {
  std::string text = unicode::to_lower(label);
  replace_all(text, "\u2018", "'");
  replace_all(text, "\u2019", "'");
  replace_all(text, "`", "'");
  std::string_view trimmed = unicode::trim_white_space(text);
  // Trimming can uncover more punctuation, so passes repeat until one cuts nothing: "off! ?"
  // becomes "off!" and then "off".
  for (bool cut = true; cut;) {
    cut = false;
    for (const std::string_view end : {"?", "!", ".", "\uff1f"})
      if (trimmed.ends_with(end)) trimmed.remove_suffix(end.size()), cut = true;
    trimmed = unicode::trim_white_space(trimmed);
  }
  return std::string(trimmed);
}

}  // namespace

// The store has no order and holds a tag once per catalog, hence the duplicate check and the sort.
std::vector<Locale> catalog_locales() {
  std::vector<std::string> tags;
  for (const auto& [name, texts] : store()) {
    const std::string tag = name.substr(0, name.find('/'));
    if (std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.push_back(tag);
  }
  std::sort(tags.begin(), tags.end());
  std::vector<Locale> locales;
  for (const auto& tag : tags) locales.push_back(locale_or_english(tag));
  return locales;
}

// The fixed English spellings are tried before the catalogs. Each catalog text goes through the
// same reduction as the label, so the two sides compare alike.
bool is_something_off(std::string_view label) {
  const std::string form = something_off_form(label);
  if (form == "something's off" || form == "somethings off" || form == "something is off") return true;
  for (const auto& locale : catalog_locales())
    if (auto own = text("shell", "card_something_off", locale); own && something_off_form(*own) == form)
      return true;
  return false;
}

std::vector<std::string> catalog_keys(std::string_view catalog) {
  std::vector<std::string> keys;
  if (const TextMap* texts = catalog_of("en", catalog))
    for (const auto& [key, value] : *texts) keys.push_back(key);
  std::sort(keys.begin(), keys.end());
  return keys;
}

std::vector<std::string> shipped_languages() {
  std::vector<std::string> languages;
  for (const auto& [name, texts] : store()) {
    if (!name.ends_with("/app")) continue;
    // The 4 is the length of "/app".
    const std::string tag = name.substr(0, name.size() - 4);
    if (tag.find_first_of("-_") == std::string::npos) languages.push_back(tag);
  }
  std::sort(languages.begin(), languages.end());
  return languages;
}

// Both arguments are written only after every check has passed, so a refusal leaves them as given.
// The trimmed view points into the language argument, another reason not to assign it earlier.
std::optional<std::string> normalize_language_and_countries(std::string& language,
                                                            std::vector<std::string>& countries) {
  const std::string_view trimmed = unicode::trim_white_space(language);
  const std::string lower = ascii::to_lower(trimmed);
  const auto shipped = shipped_languages();
  if (std::find(shipped.begin(), shipped.end(), lower) == shipped.end()) {
    std::string list;
    for (const auto& l : shipped) list += (list.empty() ? "" : ", ") + l;
    return fmt::format("'{}' is not a language this app ships. It ships: {}.", trimmed, list);
  }
  std::vector<std::string> kept;
  for (const auto& country : countries) {
    const std::string_view given = unicode::trim_white_space(country);
    std::string upper(given);
    for (char& c : upper)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    // The length is in bytes and only A-Z passes, so an accented letter is refused. " fi", "SE",
    // "FI" become FI, SE.
    if (upper.size() != 2 || !std::all_of(upper.begin(), upper.end(), [](char c) { return c >= 'A' && c <= 'Z'; }))
      return fmt::format("'{}' is not a country code. Use two letters, like FI or SE.", given);
    if (std::find(kept.begin(), kept.end(), upper) == kept.end()) kept.push_back(upper);
  }
  language = lower;
  countries = std::move(kept);
  return std::nullopt;
}

// Writes the "|" form that parse_locale_tag reads back; the order of the countries matters, since
// locale_of takes the first as the region.
std::string locale_text(std::string_view language, const std::vector<std::string>& countries) {
  std::string out(language);
  for (std::size_t i = 0; i < countries.size(); ++i) out += (i == 0 ? "|" : ",") + countries[i];
  return out;
}

}  // namespace qm::i18n
