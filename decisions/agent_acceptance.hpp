#pragma once
// The moment the person accepts, once per vault, that an AI agent may work as
// them: the acceptance card's copy in their language, with the two terms
// links placed in the sentence that names them, and the stored record of the
// acceptance ("browser-handover.json").

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/describe.hpp"
#include "codec/record_io.hpp"
#include "decisions/i18n.hpp"
#include "decisions/product_editions.hpp"

namespace qm::agent_acceptance {

/// The wording of the card, stored with an acceptance of it.
inline constexpr std::int64_t kWording = 4;

enum class Provider { Anthropic, OpenAi };

/// How declining the card goes on: the app quits, or the agent leaves the
/// signing in to the person and fetches nothing itself.
enum class DeclineVariant { Quit, FetchByHand };

/// The platform the copy speaks of: a Mac ("the Mac") or any other computer.
enum class Platform { Mac, Pc };

struct TermsSegment {
  std::string text;
  std::optional<std::string> url;
  friend bool operator==(const TermsSegment&, const TermsSegment&) = default;
};

struct AcceptanceCard {
  std::string opening;
  std::vector<std::string> points;
  std::int64_t withhold_index = 1;
  std::vector<TermsSegment> terms;
  std::string accept_label;
  std::string decline_label;
  std::string decline_answer;
  std::int64_t wording = kWording;
  friend bool operator==(const AcceptanceCard&, const AcceptanceCard&) = default;
};

/// The terms pages the card links to.
struct TermsLinks {
  std::string product;
  std::string provider;
};

/// The product's own terms and the providers' consumer terms.
inline constexpr std::string_view kProductTermsPage = "https://quillmere.app/terms";
inline constexpr std::string_view kAnthropicTermsPage = "https://www.anthropic.com/legal/consumer-terms";
inline constexpr std::string_view kOpenAiTermsPage = "https://openai.com/policies/terms-of-use";
/// The pages a card for `provider` links to.
TermsLinks terms_links(Provider provider);

struct AcceptanceRecord {
  std::optional<std::string> accepted_at;
  std::optional<std::int64_t> wording;
  std::optional<std::string> product;
  std::optional<std::string> at_trigger;
  std::optional<std::string> at_question;
  std::optional<std::string> at_question_text;
  std::vector<std::string> declined;
  friend bool operator==(const AcceptanceRecord&, const AcceptanceRecord&) = default;
};

/// The card's copy for an edition, a decline variant and the person's locale.
AcceptanceCard acceptance_card(Platform platform, product_editions::Edition edition, DeclineVariant variant,
                               std::string_view product, const TermsLinks& links, Provider provider,
                               const i18n::Locale& locale);
/// The sentence cut at its "[[...]]" parts, each given the next link.
std::vector<TermsSegment> split_links(std::string_view text, const std::vector<std::string>& links);
/// The stored record; none when absent or unreadable.
std::optional<AcceptanceRecord> parse_acceptance_record(const std::optional<std::string>& text);
/// The record as JSON with two-space indentation.
std::string write_acceptance_record(const AcceptanceRecord& record);
/// Whether a card's kind is "consent".
bool is_consent(const std::optional<std::string>& kind);
/// The record after an acceptance: an earlier acceptance stands; otherwise
/// this one is recorded (trigger "setup:browser-check" when none is given).
AcceptanceRecord acceptance_record(const std::optional<AcceptanceRecord>& earlier, std::string_view at,
                                   std::string_view product, const std::optional<std::string>& trigger,
                                   const std::optional<std::string>& question_slug,
                                   const std::optional<std::string>& question_text);

}  // namespace qm::agent_acceptance

namespace qm::codec {

template <>
struct Describe<agent_acceptance::TermsSegment> {
  using R = agent_acceptance::TermsSegment;
  static constexpr std::string_view name = "TermsSegment";
  static constexpr auto fields = std::make_tuple(field("text", &R::text), field("url", &R::url));
};

template <>
struct Describe<agent_acceptance::AcceptanceCard> {
  using R = agent_acceptance::AcceptanceCard;
  static constexpr std::string_view name = "AcceptanceCard";
  static constexpr auto fields =
      std::make_tuple(field("opening", &R::opening), field("points", &R::points),
                      field("withhold_index", &R::withhold_index), field("terms", &R::terms),
                      field("accept_label", &R::accept_label), field("decline_label", &R::decline_label),
                      field("decline_answer", &R::decline_answer), field("wording", &R::wording));
};

template <>
struct Describe<agent_acceptance::AcceptanceRecord> {
  using R = agent_acceptance::AcceptanceRecord;
  static constexpr std::string_view name = "AcceptanceRecord";
  static constexpr auto fields = std::make_tuple(
      field("acceptedAt", &R::accepted_at).default_value(), field("wording", &R::wording).default_value(),
      field("product", &R::product).default_value(), field("atTrigger", &R::at_trigger).default_value(),
      field("atQuestion", &R::at_question).default_value(),
      field("atQuestionText", &R::at_question_text).default_value(), field("declined", &R::declined).default_value());
};

}  // namespace qm::codec
