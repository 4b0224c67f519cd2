#pragma once
// What may be offered to the person when an unattended round was refused a
// tool call: the judgment over the rules and the request, the rules a card
// offers, the edits of the agent's allow list, and what the refused-request
// queue keeps of a tool call (shortened, secrets replaced).

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "decisions/round_permission.hpp"

namespace qm::round_permission_rules {

using round_permission::RefusedRequest;

/// Whether the rules of a refused request may stand on a card. The order is
/// the order of the reason texts.
enum class OfferVerdict {
  TooBroad,
  RunsAsAdministrator,
  DeletesOrErases,
  TouchesSecrets,
  TouchesPermissionSettings,
  Offerable,
};

/// The reason a verdict forbids the offer ("" for Offerable).
std::string_view reason_text(OfferVerdict verdict);

/// The judgment over the rules, then the request's command and path; the
/// first test that fires decides. `protected_folders` are further places
/// that count as the permission settings (the folder of the answer token).
OfferVerdict decide(const std::vector<std::string>& rules, const RefusedRequest& request,
                    std::span<const std::string> protected_folders = {});

/// The request of one queued line; none without a non-blank "tool_name".
std::optional<RefusedRequest> parse_refused_request(const nlohmann::json& line);
/// The allow rules of the agent's own "permission_suggestions", in order,
/// each once.
std::vector<std::string> suggested_rules(const nlohmann::json& suggestions);
/// The agent's suggestions, else the narrowest rule; none when neither.
std::optional<std::vector<std::string>> rules_to_offer(const RefusedRequest& request);
/// The rules joined with " && ": the key of one set of rules.
std::string join_rules(const std::vector<std::string>& rules);

/// Whether every rule (at least one) stands in "permissions" -> "allow".
bool all_rules_allowed(const nlohmann::json& settings, const std::vector<std::string>& rules);
/// The settings with the rules appended to the allow list (each once); none
/// when the settings, "permissions" or "allow" have the wrong JSON type.
std::optional<nlohmann::json> add_allow_rules(nlohmann::json settings, const std::vector<std::string>& rules);
/// The settings without the rules; an emptied "allow" and then an emptied
/// "permissions" go. None when the settings are not an object.
std::optional<nlohmann::json> remove_allow_rules(nlohmann::json settings, const std::vector<std::string>& rules);

/// The tool input as the queue keeps it: texts cut to 2000 characters, lists
/// to 50 items, and "edits", "new_string", "old_string" and "content" left
/// out at every depth.
nlohmann::json shrink_input(const nlohmann::json& input);

/// What stands in place of a secret in the queue, on cards and in the ledger.
inline constexpr std::string_view kSecretMark = "[secret]";
/// The text with secret-shaped parts replaced by kSecretMark: the values of
/// auth and cookie headers, passwords in URLs, the values of password and
/// token options, and assignments to names holding KEY, TOKEN, SECRET or
/// PASSWORD.
std::string hide_secrets(std::string_view text);
/// The value with every text (and the value of every member whose name is
/// secret-shaped) passed through hide_secrets.
nlohmann::json hide_secrets(const nlohmann::json& value);
/// Whether a rule carries a replaced secret and so is never offered.
bool holds_hidden_secret(std::string_view rule);

}  // namespace qm::round_permission_rules
