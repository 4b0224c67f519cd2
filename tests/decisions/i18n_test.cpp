/*
 * Checks that a text is found by catalogue and key, filled in and put in the right plural form,
 * and that language tags are read. A lookup walks from region to language to English for each key,
 * and a key found nowhere is rendered as its own name in marks instead of failing. Tables cover
 * the plural rules and two tag readers, one that falls back to English and one that may refuse.
 */
#include "decisions/i18n.hpp"

#include <gtest/gtest.h>

namespace qm::i18n {
namespace {

const Locale kEnglish{"en", std::nullopt};

TEST(I18n, FallbackChainGoesFromRegionToLanguageToEnglish) {
  using V = std::vector<std::string>;
  EXPECT_EQ(fallback_chain({"sv", "SE"}), (V{"sv-SE", "sv", "en"}));
  // English ends the chain anyway, so it is not listed twice.
  EXPECT_EQ(fallback_chain({"en", "GB"}), (V{"en-GB", "en"}));
  EXPECT_EQ(fallback_chain(kEnglish), (V{"en"}));
}

TEST(I18n, LooksUpAlongTheChainKeyByKey) {
  const Locale german{"de", "AT"};
  EXPECT_EQ(text("shell", "perm_allow", german), "Erlauben");
  // German carries no "Not now": English answers for that key alone.
  EXPECT_EQ(text("shell", "perm_not_now", german), "Not now");
  EXPECT_EQ(text("tallyhand", "send_move_files_button", german), "Reveal the files");
  EXPECT_FALSE(text("map", "no_such_key", german));
  EXPECT_FALSE(text("no_such_catalog", "perm_allow", german));
  EXPECT_EQ(render_text("map", "no_such_key", {{"count", "3"}}, german), "\u27e6map.no_such_key\u27e7");
}

TEST(I18n, EveryEnglishCatalogIsBuiltIn) {
  // One known key per catalogue. As English is last in the chain, a catalogue missing here would
  // leave other languages without a fallback too.
  for (const auto& [catalog, key] : std::vector<std::pair<std::string_view, std::string_view>>{
           {"app", "language_step_title"}, {"money", "activity_idle"}, {"firstrun", "engine_choice_title"},
           {"shell", "perm_card_question"}, {"phone", "answer_placeholder"}, {"sessions", "acceptance_accept"},
           {"map", "view_radar"}, {"tallyhand", "send_thread_hint"}})
    EXPECT_TRUE(text(catalog, key, kEnglish)) << catalog << "." << key;
}

TEST(I18n, FillsPlaceholdersPairAfterPair) {
  // Each pair runs over the result of the one before: "{a}" becomes "{b}", then "x". In the other
  // order b has had its turn before its placeholder appears, so "{b}" stays.
  EXPECT_EQ(fill_placeholders("{a}", {{"a", "{b}"}, {"b", "x"}}), "x");
  EXPECT_EQ(fill_placeholders("{a}", {{"b", "x"}, {"a", "{b}"}}), "{b}");
  EXPECT_EQ(fill_placeholders("{n} and {n}, {other}", {{"n", "1"}}), "1 and 1, {other}");
  EXPECT_EQ(render_text("shell", "perm_card_question_why", {{"why", "read your mail"}}, kEnglish),
            "Allow the AI to read your mail?");
}

TEST(I18n, PcWording) {
  // The same key reads "Reveal the files" through text; the platform lookup puts the PC wording
  // first.
  EXPECT_EQ(platform_lookup("tallyhand", "send_move_files_button", kEnglish), "Show the files");
  EXPECT_EQ(platform_lookup("shell", "triage_needs_mac", kEnglish), "needs your PC");
  EXPECT_EQ(render_platform_text("map", "nope", {}, kEnglish), "\u27e6map.nope\u27e7");
  EXPECT_FALSE(platform_lookup("map", "nope", kEnglish));
}

struct PluralCase {
  std::string_view language;
  std::int64_t count;
  std::string_view category;
};

class Plural : public testing::TestWithParam<PluralCase> {};

TEST_P(Plural, CategoryFollowsTheLanguage) {
  const auto& c = GetParam();
  // The region "XX" is the same throughout, so the differences come from the language and the
  // count.
  EXPECT_EQ(plural_category(c.count, {std::string(c.language), "XX"}), c.category)
      << c.language << " " << c.count;
}

// Arabic goes by the last two digits: 103 ends in 03 and is few, 199 in 99 and is many, while 102
// is other. Russian 21 is one but Polish 21 is many, and Czech few ends at 4 without repeating, so
// 22 is other. The sign is ignored, so -1 is one; INT64_MIN tests that this works for a number
// whose positive counterpart does not fit in 64 bits.
INSTANTIATE_TEST_SUITE_P(
    Cases, Plural,
    testing::Values(PluralCase{"ja", 1, "other"}, PluralCase{"zh", 0, "other"}, PluralCase{"ko", 2, "other"},
                    PluralCase{"id", 1, "other"}, PluralCase{"vi", 5, "other"}, PluralCase{"ar", 0, "zero"},
                    PluralCase{"ar", 1, "one"}, PluralCase{"ar", 2, "two"}, PluralCase{"ar", 103, "few"},
                    PluralCase{"ar", 10, "few"}, PluralCase{"ar", 11, "many"}, PluralCase{"ar", 199, "many"},
                    PluralCase{"ar", 100, "other"}, PluralCase{"ar", 102, "other"}, PluralCase{"ru", 1, "one"},
                    PluralCase{"ru", 21, "one"}, PluralCase{"ru", 11, "many"}, PluralCase{"uk", 3, "few"},
                    PluralCase{"uk", 13, "many"}, PluralCase{"ru", 0, "many"}, PluralCase{"pl", 1, "one"},
                    PluralCase{"pl", 21, "many"}, PluralCase{"pl", 22, "few"}, PluralCase{"pl", 25, "many"},
                    PluralCase{"pl", 12, "many"}, PluralCase{"cs", 1, "one"}, PluralCase{"cs", 3, "few"},
                    PluralCase{"cs", 5, "other"}, PluralCase{"cs", 22, "other"}, PluralCase{"he", 1, "one"},
                    PluralCase{"he", 2, "two"}, PluralCase{"he", 3, "other"}, PluralCase{"fr", 0, "one"},
                    PluralCase{"fr", 1, "one"}, PluralCase{"pt", 2, "other"}, PluralCase{"en", -1, "one"},
                    PluralCase{"en", 0, "other"}, PluralCase{"sv", 1, "one"}, PluralCase{"de", 2, "other"},
                    PluralCase{"tlh", 1, "one"}, PluralCase{"en", INT64_MIN, "other"}));

TEST(I18n, CountedTexts) {
  EXPECT_EQ(render_count("map", "cards_need_you", 1, {}, kEnglish), "1 card needs you");
  // The same text as for 1, since the sign does not affect the category.
  EXPECT_EQ(render_count("map", "cards_need_you", -1, {}, kEnglish), "1 card needs you");
  EXPECT_EQ(render_count("map", "cards_need_you", 7, {}, kEnglish), "7 cards need you");
  // Japanese has only "_other"; Czech "few" missing everywhere reads "_other".
  EXPECT_EQ(render_count("map", "cards_need_you", 1, {}, {"ja", std::nullopt}), "1 cards need you");
  EXPECT_EQ(render_count("map", "cards_need_you", 3, {}, {"cs", std::nullopt}), "3 cards need you");
  // The caller's own count wins over the automatic one.
  EXPECT_EQ(render_count("map", "cards_need_you", 7, {{"count", "seven"}}, kEnglish), "seven cards need you");
  // The mark shows the key as asked for, without a plural ending.
  EXPECT_EQ(render_count("map", "no_such", 2, {}, kEnglish), "\u27e6map.no_such\u27e7");
}

TEST(I18n, CountedTextWritesTheSign) {
  // A "_one" text that shows the count shows the sign as given.
  EXPECT_EQ(fill_placeholders("{count}", {{"count", std::to_string(-1)}}), "-1");
}

struct TagCase {
  std::string_view tag;
  Locale locale;
};

class LocaleFromTag : public testing::TestWithParam<TagCase> {};

// The result is a plain locale, not an optional: a tag with no usable language gives English.
TEST_P(LocaleFromTag, NeverFails) { EXPECT_EQ(locale_or_english(GetParam().tag), GetParam().locale); }

// Underscores count as hyphens and case is normalised. The script in zh-Hant-TW is passed over to
// reach the region, the numeric region 419 is dropped, and an empty part at the front is skipped,
// so "-fr-ca" still gives French.
INSTANTIATE_TEST_SUITE_P(Cases, LocaleFromTag,
                         testing::Values(TagCase{"sv_SE", {"sv", "SE"}}, TagCase{"  de-AT \u00a0", {"de", "AT"}},
                                         TagCase{"zh-Hant-TW", {"zh", "TW"}}, TagCase{"es-419", {"es", std::nullopt}},
                                         TagCase{"", {"en", std::nullopt}}, TagCase{"--", {"en", std::nullopt}},
                                         TagCase{"-fr-ca", {"fr", "CA"}}, TagCase{"PT_br", {"pt", "BR"}}));

struct StoredCase {
  std::string_view tag;
  std::optional<UiLocale> ui;
};

class StoredLocale : public testing::TestWithParam<StoredCase> {};

TEST_P(StoredLocale, Parses) { EXPECT_EQ(parse_locale_tag(GetParam().tag), GetParam().ui) << GetParam().tag; }

// Regions are trimmed, upper-cased and kept once each, and XYZ is dropped: "sv|se, fi ,SE,XYZ"
// leaves SE and FI. The tag with three parts keeps just its language. An empty language is refused
// before "|" but passes in "-SE", and a digit in the language, as in "s1", is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, StoredLocale,
    testing::Values(StoredCase{"sv|SE,FI", UiLocale{"sv", {"SE", "FI"}}},
                    StoredCase{"sv|se, fi ,SE,XYZ", UiLocale{"sv", {"SE", "FI"}}},
                    StoredCase{"SV|se", UiLocale{"sv", {"SE"}}}, StoredCase{"sv-SE", UiLocale{"sv", {"SE"}}},
                    StoredCase{"sv_SE", UiLocale{"sv", {"SE"}}}, StoredCase{"sv", UiLocale{"sv", {}}},
                    StoredCase{"en-US-x", UiLocale{"en", {}}}, StoredCase{"-SE", UiLocale{"", {"SE"}}},
                    StoredCase{"12,", std::nullopt}, StoredCase{"|SE", std::nullopt},
                    StoredCase{"   ", std::nullopt}, StoredCase{"s1|SE", std::nullopt}));

TEST(I18n, LocaleOfAStoredLanguageTakesTheFirstRegion) {
  // The order of the stored regions carries meaning: the first is the one used.
  EXPECT_EQ(locale_of({"sv", {"FI", "SE"}}), (Locale{"sv", "FI"}));
  EXPECT_EQ(locale_of({"sv", {}}), (Locale{"sv", std::nullopt}));
}

}  // namespace
}  // namespace qm::i18n
