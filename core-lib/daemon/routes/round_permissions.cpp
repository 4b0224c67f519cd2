/*
 * Lists and removes standing round permissions and applies a person's answer to a question card.
 * Each route first needs a config with a vault path, then leaves the work to the round_permissions
 * service and wraps the result in JSON. Answering asks for more than the other two: a matching
 * token before anything else, and a questions folder.
 */
#include "daemon/routes/round_permissions.hpp"

#include "base/unicode.hpp"
#include "codec/codec.hpp"
#include "integrations/folder_access_token.hpp"
#include "records/round_permission_records.hpp"
#include "services/agents/round_permissions.hpp"
#include "utils/config_service.hpp"
#include "utils/vault_paths.hpp"

namespace qm::routes_round_permissions {
namespace {

using http::Response;

Response refusal(std::string_view error) {
  nlohmann::json reply = {{"ok", false}, {"error", std::string(error)}};
  return Response::json(codec::write_json_value(reply));
}

// Gives nullopt both for a config that can't be loaded and for an empty vault path, so callers
// that get a value can use the path without checking it again.
std::optional<AppConfig> config_with_vault() {
  auto config = config_service::load_config();
  if (!config || config->quillmere_path.empty()) return std::nullopt;
  return std::move(*config);
}

}  // namespace

Response list_route(routes::RouteContext&, const http::Request&) {
  const auto config = config_with_vault();
  if (!config) return refusal("no vault");
  auto listed = round_permissions::list_permissions(config->quillmere_path);
  if (!listed) return refusal(listed.error().display());
  return Response::json(codec::write_json_value(*listed));
}

Response remove_route(routes::RouteContext&, const http::Request& request) {
  auto body = http::json_body<round_permission_records::RoundPermissionRemoveBody>(request);
  if (!body) return Response::from(body.error());
  const auto config = config_with_vault();
  if (!config) return refusal("no vault");
  // The card is trimmed before the lookup, so spaces around it don't matter. answer_route passes
  // its card on as sent.
  auto removed = round_permissions::remove_permission(config->quillmere_path, unicode::trim_white_space(body->card));
  if (!removed) return refusal(removed.error().display());
  return Response::json(codec::write_json_value(nlohmann::json{{"ok", true}, {"removed", *removed}}));
}

Response answer_route(routes::RouteContext& context, const http::Request& request) {
  // Only the desktop application holds the token; a round that can reach
  // the port cannot answer its own card.
  const auto given = request.header ? request.header("X-Answer-Token") : std::nullopt;
  // The token is checked before the body is parsed, so a caller without it gets the same 403
  // whatever it sent. A missing header counts as a wrong token.
  if (!given || !folder_access_token::matches(*given, context.state->answer_token))
    return Response::json(codec::write_json_value(nlohmann::json{{"ok", false}, {"error", "not allowed"}}), 403);
  auto body = http::json_body<round_permission_records::AnswerBody>(request);
  if (!body) return Response::from(body.error());
  // The text is parsed before the config is loaded, so an unknown answer is refused without
  // touching the vault.
  const auto answer = round_permissions::parse_route_answer(body->answer);
  if (!answer) return refusal("answer must be allow, not_now or never");
  const auto config = config_with_vault();
  if (!config) return refusal("no vault");
  // This is a separate condition from the vault: a config can have a vault path and still give no
  // questions folder, and the card is then left unanswered.
  const auto questions = vault_paths::questions_dir(*config);
  if (!questions) return refusal("no active identity");
  auto done = round_permissions::answer_card(config->quillmere_path, *questions, body->card, *answer,
                                             i18n::locale_or_english(config->locale.value_or("")));
  if (!done) return refusal(done.error().display());
  // "answer" echoes the text the caller sent, while "applied", "what" and "rules" come from the
  // service and tell what the answer led to.
  nlohmann::json reply = {{"ok", true},
                          {"answer", std::string(body->answer)},
                          {"applied", done->applied},
                          {"what", done->what},
                          {"rules", done->rules}};
  return Response::json(codec::write_json_value(reply));
}

}  // namespace qm::routes_round_permissions
