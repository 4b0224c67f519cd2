/*
 * Refuses the life-area and help-list requests with fixed texts and does real work for two others:
 * storing a file attached to a card and passing a message to a studio. Both of these load the
 * config on each request to find the vault. The studio route writes the message as a brief before
 * it triggers a round that names the file, so the message is kept even if the round does not
 * start.
 */
#include "daemon/routes/life_areas.hpp"

#include <ctime>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/unicode.hpp"
#include "codec/codec.hpp"
#include "daemon/daemon_wiring.hpp"
#include "daemon/round_trigger.hpp"
#include "decisions/product_editions.hpp"
#include "records/entity_records.hpp"
#include "records/workstream_records.hpp"
#include "records/workspace_records.hpp"
#include "services/agents/studios.hpp"
#include "utils/blocking.hpp"
#include "utils/config_service.hpp"
#include "utils/vault_paths.hpp"

namespace qm::routes_life_areas {
namespace {

using http::Response;
using nlohmann::json;

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("routes_life_areas");
  return l;
}

// The edition this daemon is built for.
constexpr product_editions::Edition kEdition = product_editions::Edition::Quillmere;

Response answer(const json& reply) { return Response::json(codec::write_json_value(reply)); }

Response refusal(std::string_view error) { return answer(json{{"ok", false}, {"error", std::string(error)}}); }

std::string_view edition_name() { return product_editions::row(kEdition).display_name; }

// Formats the present local time; "%Y%m%d-%H%M%S" gives eight digits, a hyphen and six digits, 15
// characters. A text that does not fit the buffer with its terminator comes back empty, since
// strftime then returns 0. localtime_r fills this call's own struct, so threads do not share one.
std::string local_stamp(const char* form) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[32];
  return std::string(text, std::strftime(text, sizeof text, form, &local));
}

i18n::Locale config_locale(const AppConfig& config) {
  return config.locale ? i18n::locale_or_english(*config.locale) : i18n::Locale{"en", std::nullopt};
}

}  // namespace

Response areas_route(routes::RouteContext&, const http::Request&) {
  return refusal(fmt::format("{} does not run workstreams", edition_name()));
}

Response areas_run_route(routes::RouteContext&, const http::Request& request) {
  // The body is parsed although nothing in it is used, so a malformed request gets the parse error
  // and a well-formed one the refusal.
  auto body = http::json_body<workspace_records::AreaRunBody>(request);
  if (!body) return Response::from(body.error());
  return refusal(fmt::format("{} does not run workstreams.", edition_name()));
}

Response help_list_route(routes::RouteContext&, const http::Request&) {
  return refusal(fmt::format("{} has no list", edition_name()));
}

Response help_list_save_route(routes::RouteContext&, const http::Request& request) {
  auto body = http::json_body<workstream_records::HelpListSaveBody>(request);
  if (!body) return Response::from(body.error());
  return refusal(fmt::format("{} has no list", edition_name()));
}

Response attachment_route(routes::RouteContext&, const http::Request& request) {
  auto query = http::query_params<entity_records::AttachmentQuery>(request);
  if (!query) return Response::from(query.error());
  // The body is the file's raw content, which is why the card and the file name travel in the
  // query.
  auto bytes = request.body();
  if (!bytes) return Response::from(bytes.error());
  auto config = config_service::load_config();
  if (!config) return refusal("could not read the config");
  const auto questions = vault_paths::questions_dir(*config);
  if (!questions) return refusal("no active identity, so no cards to attach to");
  auto saved = question_attachments::save_card_attachment(config->quillmere_path, *questions, query->card, query->name,
                                                          *bytes, local_stamp("%Y%m%d-%H%M%S"), config_locale(*config));
  if (!saved) {
    logger()->warn("Attachment for card {}: refused: {}", query->card, saved.error());
    return refusal(saved.error().display());
  }
  logger()->info("Attachment for card {}: saved {} ({} bytes)", query->card, saved->relative_path, bytes->size());
  return answer(json{{"ok", true}, {"path", saved->relative_path}, {"file", saved->file.string()}});
}

Response studio_message_route(routes::RouteContext& context, const http::Request& request) {
  auto body = http::json_body<workspace_records::StudiosMessageBody>(request);
  if (!body) return Response::from(body.error());
  auto config = config_service::load_config();
  if (!config) return refusal(config.error().message());
  // This is a view into `body`, copied into `source` below. A missing or blank sender becomes
  // "app", and " phone " becomes "phone".
  const std::string_view from = body->from ? unicode::trim_white_space(*body->from) : std::string_view{};
  const std::string source = from.empty() ? std::string("app") : std::string(from);
  auto brief = studios::message_brief(body->studio, body->text, body->map, source, local_stamp("%Y-%m-%d"));
  if (!brief) return refusal(brief.error().display());
  // The brief has to be on disk before the round is triggered, because the note below sends the
  // studio to this path.
  auto path = studios::write_studio_brief(config->quillmere_path, *brief);
  if (!path) return refusal(path.error().message());
  round_records::RoundTriggerBody trigger;
  trigger.cadence = "studio";
  // The studio is taken from the finished brief, not from the request, so the round and the saved
  // file agree on it.
  trigger.map = brief->studio;
  trigger.note = fmt::format(
      "The person sent you a message directly; it is a new brief in your queue: `{}`. Work it as your charter says.",
      *path);
  auto ran = blocking::await_blocking_task(
      [state = context.state, trigger = std::move(trigger)] { return round_trigger::run_trigger(state, trigger); });
  // A trigger that fails is put into the same shape as a refused one, so the test below covers
  // both.
  json session = ran ? std::move(*ran) : json{{"ok", false}, {"error", ran.error().display()}};
  // The contains test comes before the brackets, which would otherwise add a null "ok" to the
  // session that is sent back.
  const bool started = session.is_object() && session.contains("ok") && session["ok"] == true;
  const std::string said = started
                               ? fmt::format("Saved as {} and handed to the studio.", *path)
                               : fmt::format("Saved as {}; the studio picks it up when its session next starts.", *path);
  // "ok" means that the brief was saved; whether a round took it up is told by "started" and the
  // session.
  return answer(json{{"ok", true}, {"path", *path}, {"started", started}, {"session", session}, {"said", said}});
}

}  // namespace qm::routes_life_areas
