/*
 * Reports whether consent is recorded in the configured vault, and keeps the company session that
 * the look-up relies on. The session itself lives in company_session; these routes set it, clear
 * it and read its status, so a session has to be handed over by one request before a later one can
 * use it.
 */
#include "daemon/routes/consent.hpp"

#include <nlohmann/json.hpp>

#include "codec/codec.hpp"
#include "services/books/company_lookup.hpp"
#include "services/books/company_session.hpp"
#include "utils/task_pool.hpp"
#include "services/questions/consent_card.hpp"
#include "utils/config_service.hpp"

namespace qm::routes_consent {
using http::Response;

namespace {

// A missing key, a value that is not a string and an empty string all give none. An "expires_at"
// sent as a number is therefore treated as absent.
std::optional<std::string> non_empty_text(const nlohmann::json& body, const char* key) {
  auto found = body.find(key);
  if (found == body.end() || !found->is_string()) return std::nullopt;
  auto text = found->get<std::string>();
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

Response consent_route(routes::RouteContext&, const http::Request&) {
  bool answered = false;
  auto config = config_service::load_config();
  if (config && !config->quillmere_path.empty()) {
    const std::filesystem::path vault(config->quillmere_path);
    // Closing comes before the check, so the reply reflects whatever closing changed. Without a
    // readable config or a vault path, `answered` stays false.
    consent_card::close_answered_card(vault);
    answered = consent_card::acceptance_recorded(vault);
  }
  return http::value_answer({{"ok", true}, {"required", true}, {"answered", answered}});
}

Response data_session_route(routes::RouteContext&, const http::Request&) {
  return http::value_answer(company_session::session_status(company_session::kReadsCompanyDb));
}

Response set_data_session_route(routes::RouteContext&, const http::Request& request) {
  auto body = http::json_body<nlohmann::json>(request);
  if (!body) return Response::from(body.error());
  // The object test guards value(), which throws on other JSON types. Boolean true is required: 1
  // or "true" does not sign out. A sign-out wins over a token in the same body.
  const bool signed_out = body->is_object() && body->value("signed_out", nlohmann::json()) == true;
  if (signed_out) {
    company_session::clear_session();
  } else {
    auto token = body->is_object() ? non_empty_text(*body, "access_token") : std::nullopt;
    if (!token)
      return http::value_answer({{"ok", false}, {"error", "expected access_token or signed_out"}});
    company_session::set_session(std::move(*token), non_empty_text(*body, "workspace_id"),
                                 non_empty_text(*body, "expires_at"));
  }
  auto status = company_session::session_status(company_session::kReadsCompanyDb);
  status["ok"] = true;
  return http::value_answer(status);
}

Response companies_route(routes::RouteContext&, const http::Request& request) {
  auto body = http::json_body<nlohmann::json>(request);
  if (!body) return Response::from(body.error());
  // The database's answer may take its whole time limit.
  task_pool::BlockingSection blocked;
  return http::value_answer(company_lookup::companies_action(*body, company_session::kReadsCompanyDb));
}

}  // namespace qm::routes_consent
