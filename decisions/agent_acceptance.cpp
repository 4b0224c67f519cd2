/*
 * Builds the acceptance card from catalog texts and edition phrases, and reads, extends and writes
 * the stored acceptance. acceptance_card fetches its catalog texts through card_text, has
 * split_links turn the terms sentence into plain and linked pieces, and asks phrases_of for
 * wording only when declining means fetching by hand. On the record side, the optional that
 * parse_acceptance_record returns has the form acceptance_record takes as its earlier state, and
 * write_acceptance_record serialises the outcome. The functions keep no state between calls.
 */
#include "decisions/agent_acceptance.hpp"

#include "base/unicode.hpp"
#include "codec/codec.hpp"

namespace qm::agent_acceptance {
namespace {

using product_editions::Edition;

constexpr std::string_view kCatalog = "sessions";

struct EditionPhrases {
  std::string_view work;  // empty: the catalog's "acceptance_work_money"
  std::string_view fetch_answer;
};

EditionPhrases phrases_of(Edition edition) {
  // A view of a string literal, which lives as long as the program, so the copies returned below
  // stay valid after this local is gone.
  constexpr std::string_view kDataFolderAnswer =
      "I will fetch this one myself \u2014 don\u2019t sign into the portal for it. I\u2019ll put the file in the data "
      "folder. Carry on with everything else.";
  switch (edition) {
    case Edition::Coinwise:
      return {"",
              "I will fetch this one myself \u2014 don\u2019t sign into the portal for it. I\u2019ll put the export in "
              "the money folder. Carry on with everything else."};
    case Edition::Tallyhand:
      return {"the hunting, the matching, the letter",
              "I will fetch this one myself \u2014 don\u2019t sign into the portal for it. I\u2019ll put the file in "
              "the period folder. Carry on with everything else."};
    case Edition::Leadloom:
    case Edition::Salesmith:
      return {"the reading, the placing, the drafts", kDataFolderAnswer};
    // These editions break out to the general phrases after the switch. With no default label,
    // compilers can warn when a new Edition has no case.
    case Edition::Quillmere:
    case Edition::Scribewell:
    case Edition::Tendwell:
      break;
  }
  return {"the hunting, the matching, the write-up", kDataFolderAnswer};
}

// A card text in the wording of the platform: the Mac's plain text, else the
// PC wording; the missing-text form when neither exists.
std::string card_text(Platform platform, std::string_view key, const i18n::Placeholders& pairs,
                      const i18n::Locale& locale) {
  if (platform == Platform::Pc) return i18n::render_platform_text(kCatalog, key, pairs, locale);
  if (const auto plain = i18n::text(kCatalog, key, locale)) return i18n::fill_placeholders(*plain, pairs);
  return i18n::render_platform_text(kCatalog, key, pairs, locale);
}

}  // namespace

// A new Provider needs a change here and in acceptance_card: here whatever is not OpenAi gets the
// Anthropic page, there whatever is not Anthropic is named "OpenAI".
TermsLinks terms_links(Provider provider) {
  return {std::string(kProductTermsPage),
          std::string(provider == Provider::OpenAi ? kOpenAiTermsPage : kAnthropicTermsPage)};
}

// Cuts from the front and hands out links in order. "See [[A]] and [[B]]." with links {x, y} gives
// "See ", "A" with x, " and ", "B" with y, and ".".
std::vector<TermsSegment> split_links(std::string_view text, const std::vector<std::string>& links) {
  std::vector<TermsSegment> out;
  std::size_t next_link = 0;
  while (true) {
    const auto open = text.find("[[");
    // The search starts at the opening marker, so a stray "]]" before it stays ordinary text. An
    // opening marker that is not closed ends the loop and stays in the tail.
    const auto close = open == std::string_view::npos ? std::string_view::npos : text.find("]]", open);
    if (close == std::string_view::npos) break;
    // Skips the empty piece that would arise when a link starts the text or directly follows
    // another.
    if (open > 0) out.push_back({std::string(text.substr(0, open)), std::nullopt});
    TermsSegment link{std::string(text.substr(open + 2, close - open - 2)), std::nullopt};
    // Once the links run out, further bracketed parts still lose their brackets but carry no url.
    if (next_link < links.size()) link.url = links[next_link++];
    out.push_back(std::move(link));
    // Later positions count from the shortened view, which is why the loop can search from the
    // start again.
    text.remove_prefix(close + 2);
  }
  if (!text.empty()) out.push_back({std::string(text), std::nullopt});
  return out;
}

AcceptanceCard acceptance_card(Platform platform, Edition edition, DeclineVariant variant, std::string_view product,
                               const TermsLinks& links, Provider provider, const i18n::Locale& locale) {
  const std::string_view provider_name = provider == Provider::Anthropic ? "Anthropic" : "OpenAI";
  AcceptanceCard card;
  card.opening = card_text(platform, "acceptance_opening", {}, locale);
  card.points.push_back(card_text(platform, "acceptance_body", {{"product", product}}, locale));
  // Links go out by position, so the sentence in each language must name the product's terms
  // before the provider's.
  card.terms = split_links(
      card_text(platform, "acceptance_terms", {{"product", product}, {"provider", provider_name}}, locale),
      {links.product, links.provider});
  // Quit leaves decline_answer empty and points with the body alone, so withhold_index, still 1,
  // has no entry to refer to in this variant.
  if (variant == DeclineVariant::Quit) {
    card.decline_label = card_text(platform, "acceptance_decline_quit", {{"product", product}}, locale);
  } else {
    const EditionPhrases phrases = phrases_of(edition);
    const std::string work =
        phrases.work.empty() ? card_text(platform, "acceptance_work_money", {}, locale) : std::string(phrases.work);
    // Must stay the second point pushed, because withhold_index keeps its default of 1 and is not
    // set here.
    card.points.push_back(card_text(platform, "acceptance_withhold", {{"work", work}}, locale));
    card.decline_label = card_text(platform, "acceptance_decline_fetch", {}, locale);
    card.decline_answer = std::string(phrases.fetch_answer);
  }
  card.accept_label = card_text(platform, "acceptance_accept", {}, locale);
  return card;
}

// Absent text and text that fails to parse both come back as nullopt, so a caller cannot tell them
// apart.
std::optional<AcceptanceRecord> parse_acceptance_record(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto record = codec::from_json<AcceptanceRecord>(*text);
  if (!record) return std::nullopt;
  return std::move(*record);
}

std::string write_acceptance_record(const AcceptanceRecord& record) {
  return codec::to_json(record, codec::JsonStyle::Pretty);
}

// An unset kind is not consent. Surrounding white space is ignored but case counts: " consent "
// matches, "Consent" does not.
bool is_consent(const std::optional<std::string>& kind) {
  return kind && unicode::trim_white_space(*kind) == "consent";
}

AcceptanceRecord acceptance_record(const std::optional<AcceptanceRecord>& earlier, std::string_view at,
                                   std::string_view product, const std::optional<std::string>& trigger,
                                   const std::optional<std::string>& question_slug,
                                   const std::optional<std::string>& question_text) {
  // Returned unchanged, so an acceptance of wording 3 keeps that number and its first time even
  // though kWording is now 4.
  if (earlier && earlier->accepted_at) return *earlier;
  // Starting from the earlier record preserves its declined list, the one member not overwritten
  // below.
  AcceptanceRecord record = earlier.value_or(AcceptanceRecord{});
  record.wording = kWording;
  record.accepted_at = std::string(at);
  record.product = std::string(product);
  // The default replaces only an unset trigger; an empty text is stored as given.
  record.at_trigger = trigger.value_or("setup:browser-check");
  record.at_question = question_slug;
  record.at_question_text = question_text;
  return record;
}

}  // namespace qm::agent_acceptance
