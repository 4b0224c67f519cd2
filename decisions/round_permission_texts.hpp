#pragma once
// The words of a round-permission card: its three answers, its question, the
// note that shows what was tried and which rules would be granted, and the
// reading of the person's answer. Texts come from the "shell" catalog.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "decisions/i18n.hpp"
#include "decisions/round_permission.hpp"

namespace qm::round_permission_texts {

using round_permission::RefusedRequest;

struct AnswerLabels {
  std::string allow;
  std::string not_now;
  std::string never;
  friend bool operator==(const AnswerLabels&, const AnswerLabels&) = default;
};

enum class AnswerChoice { Allow, NotNow, Never };

/// The name a choice is logged with: "Allow", "NotNow", "Never".
std::string_view choice_name(AnswerChoice choice);

/// The three answer labels in the locale.
AnswerLabels answer_labels(const i18n::Locale& locale);
/// "Allow the AI to {why}?" in English when there is a why phrase; the
/// general question otherwise.
std::string card_question(const std::optional<std::string>& why, const i18n::Locale& locale);
/// The agent's own "description" of the call, as a phrase; none when it has
/// none or it is longer than 120 characters.
std::optional<std::string> why_phrase(const RefusedRequest& request);
/// What the request tried, on one line of at most 240 characters.
std::string request_what(const RefusedRequest& request);
/// The note: what was tried and the rules, one a line.
std::string card_note(std::string_view what, const std::vector<std::string>& rules, const i18n::Locale& locale);
/// The answer as Allow or Never when it is one of their labels in any
/// language; NotNow for anything else.
AnswerChoice parse_answer(std::string_view answer);
/// Whether an answer (already normalised) is the key's text in any locale.
bool matches_catalog_text(std::string_view normalised, std::string_view key);

}  // namespace qm::round_permission_texts
