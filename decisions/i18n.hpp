#pragma once
// The built-in text catalogs and the person's locale: texts looked up by
// catalog and key along a fallback chain (region, language, English), counted
// texts in the plural form of the language, the PC wording of texts that
// speak of a Mac, and the two locale records read from tags.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm::i18n {

/// The key of every lookup: an ASCII lower-case language and an optional
/// region of two upper-case letters (as made here; others are used as given).
struct Locale {
  std::string language;
  std::optional<std::string> region = std::nullopt;
  friend bool operator==(const Locale&, const Locale&) = default;
};

/// The interface language as stored: a language and its regions, in order,
/// without duplicates.
struct UiLocale {
  std::string language;
  std::vector<std::string> regions;
  friend bool operator==(const UiLocale&, const UiLocale&) = default;
};

/// A placeholder name (without braces) and its value.
using Placeholder = std::pair<std::string_view, std::string_view>;
using Placeholders = std::vector<Placeholder>;

/// The locale tags tried for a locale, in order: "sv-SE", "sv", "en".
std::vector<std::string> fallback_chain(const Locale& locale);
/// The first text of the key along the chain; borrowed from the store, which
/// lives as long as the process.
std::optional<std::string_view> text(std::string_view catalog, std::string_view key, const Locale& locale);
/// Every "{name}" replaced by its value, pair after pair in the list's order.
std::string fill_placeholders(std::string_view text, const Placeholders& pairs);
/// The text filled, or "⟦catalog.key⟧" when no locale of the chain has it.
std::string render_text(std::string_view catalog, std::string_view key, const Placeholders& pairs,
                        const Locale& locale);
/// The PC wording of a text: its "_pc" variant, else its text with "Mac"
/// written "PC", tag by tag along the chain.
std::optional<std::string> platform_lookup(std::string_view catalog, std::string_view key, const Locale& locale);
/// As render_text, over platform_lookup.
std::string render_platform_text(std::string_view catalog, std::string_view key, const Placeholders& pairs,
                                 const Locale& locale);
/// The plural category ("zero", "one", "two", "few", "many", "other") that
/// the locale's language uses for the count.
std::string_view plural_category(std::int64_t count, const Locale& locale);
/// The counted text "<key>_<category>" (else "<key>_other") with "{count}"
/// filled after the caller's pairs.
std::string render_count(std::string_view catalog, std::string_view key, std::int64_t count,
                         const Placeholders& pairs, const Locale& locale);
/// The locale a tag names ("sv_SE", "zh-Hant-TW"), English when it names none.
Locale locale_or_english(std::string_view tag);
/// The stored interface language ("sv|SE,FI", "sv-SE", "sv"); none when the
/// text is not one.
std::optional<UiLocale> parse_locale_tag(std::string_view tag);
/// The lookup locale of a stored language: its language and first region.
Locale locale_of(const UiLocale& ui);

/// The locales for which the built-in catalogs hold texts, in byte order of
/// their tags.
std::vector<Locale> catalog_locales();
/// The keys of a catalog's English texts, in byte order; every other locale
/// falls back to these.
std::vector<std::string> catalog_keys(std::string_view catalog);
/// The languages the app speaks: the plain language tags (no region) of the
/// "app" catalog, in byte order.
std::vector<std::string> shipped_languages();
/// A language and the countries the person lives in, as the person or an
/// agent gives them: the language trimmed and lower-cased, one the app ships;
/// each country trimmed and upper-cased, two letters A-Z; repeats dropped,
/// order kept. The error is the refusal text naming what is wrong.
std::optional<std::string> normalize_language_and_countries(std::string& language,
                                                            std::vector<std::string>& countries);
/// The stored locale: "sv", or "sv|FI,SE" with countries.
std::string locale_text(std::string_view language, const std::vector<std::string>& countries);

/// Whether a label is the app's own "Something's off?" action, in any
/// language (quotation marks and trailing punctuation aside).
bool is_something_off(std::string_view label);

}  // namespace qm::i18n
