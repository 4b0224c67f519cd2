/*
 * Serves the bookkeeping screens' calls on period closes, sets of books and favour asks. The usual
 * path is to parse the JSON body, check the required fields, find the vault through the config and
 * call a service function, whose result becomes an answer with "ok" true or false. A body that
 * does not parse is answered from the parser's own error instead. The handlers keep nothing
 * between calls, so the vault's files and the config hold the state. Adding a set or a workspace
 * ends in a refusal in this edition, whatever the body says.
 */
#include "daemon/routes/period_close.hpp"

#include <nlohmann/json.hpp>

#include "base/unicode.hpp"
#include "codec/codec.hpp"
#include "decisions/product_editions.hpp"
#include "records/period_close_records.hpp"
#include "records/workspace_records.hpp"
#include "daemon/after_close.hpp"
#include "services/books/book_sets.hpp"
#include "services/books/favour_ask.hpp"
#include "services/books/period_close.hpp"
#include "utils/config_service.hpp"
#include "services/agents/round_sessions.hpp"

namespace qm::routes_period_close {
using http::Response;
namespace records = period_close_records;
namespace fs = std::filesystem;

namespace {

// The edition this program is built as.
constexpr auto kEdition = product_editions::Edition::Quillmere;

Response refused(std::string error) {
  return http::value_answer({{"ok", false}, {"error", std::move(error)}});
}

// The argument must be a JSON object, because a string key cannot be set on an array or a plain
// value. "ok" is written last and so wins over an "ok" the caller may have put in.
Response succeeded(nlohmann::json more = nlohmann::json::object()) {
  more["ok"] = true;
  return http::value_answer(more);
}

// Any value in a successful result is dropped: the caller learns that the change was made, not
// what came of it. As a template it serves results of different types.
template <class T>
Response outcome(const Result<T>& done) {
  if (!done) return refused(done.error().display());
  return succeeded();
}

// The config is read per call, so a vault moved in the settings is used from the next request.
// Whether the folder exists is not checked here.
Result<fs::path> vault_folder() {
  auto config = config_service::load_config();
  if (!config) return fail(config.error().message());
  return fs::path(config->quillmere_path);
}

// An optional text that is blank counts as absent; others pass as they came.
nlohmann::json sets_value(const fs::path& vault) {
  // The list starts as an array, so a vault without sets answers [] and not null.
  nlohmann::json list = nlohmann::json::array();
  for (const auto& set : book_sets::list_sets(vault, book_sets::SetKind::Books)) list.push_back(codec::to_value(set));
  return list;
}

}  // namespace

Response runs_route(routes::RouteContext&, const http::Request&) {
  auto vault = vault_folder();
  if (!vault) return refused(vault.error().message());
  return succeeded({{"runs", codec::to_value(period_close::list_runs(*vault))}});
}

Response round_route(routes::RouteContext&, const http::Request&) {
  auto vault = vault_folder();
  if (!vault) return refused(vault.error().message());
  auto round = period_close::read_round_summary(*vault);
  // Without a stored summary "round" is null, while "scope" is worked out from the list of runs
  // and is sent in both cases.
  return succeeded({{"round", round ? codec::to_value(*round) : nlohmann::json()},
                    {"scope", codec::to_value(period_close::round_scope(period_close::list_runs(*vault)))}});
}

Response run_status_route(routes::RouteContext&, const http::Request& request) {
  auto body = http::json_body<records::RunStatusBody>(request);
  if (!body) return Response::from(body.error());
  if (body->period.empty() || body->status.empty()) return refused("period and status are required");
  auto vault = vault_folder();
  if (!vault) return refused(vault.error().message());
  // Blank books or activity go on as absent, so a screen that sends an empty field gets the same
  // result as one that leaves it out.
  return outcome(period_close::set_status_from_app(*vault, unicode::unless_blank(body->books),
                                                   body->period, body->status,
                                                   unicode::unless_blank(body->activity)));
}

Response run_close_route(routes::RouteContext&, const http::Request& request) {
  auto body = http::json_body<records::RunCloseBody>(request);
  if (!body) return Response::from(body.error());
  if (body->period.empty()) return refused("period is required");
  auto vault = vault_folder();
  if (!vault) return refused(vault.error().message());
  // A missing or blank note is replaced by the standard text for a close made outside, so
  // close_run gets a note in either case.
  const std::string note = unicode::unless_blank(body->note).value_or(std::string(period_close::kClosedOutsideNote));
  return outcome(period_close::close_run(*vault, unicode::unless_blank(body->books), body->period, note));
}

Response material_status_route(routes::RouteContext&, const http::Request& request) {
  auto body = http::json_body<records::MaterialStatusBody>(request);
  if (!body) return Response::from(body.error());
  if (body->period.empty() || body->line_key.empty()) return refused("period and line_key are required");
  auto vault = vault_folder();
  if (!vault) return refused(vault.error().message());
  // The request can change the status alone; the other material fields stay at their defaults. The
  // period, the line key and the optional books tell which entry is meant.
  period_close::MaterialFields fields;
  fields.status = body->status;
  return outcome(period_close::upsert_material(*vault, unicode::unless_blank(body->books),
                                               body->period, body->line_key, fields));
}

Response correspondence_route(routes::RouteContext&, const http::Request& request) {
  auto body = http::json_body<records::CorrespondenceBody>(request);
  if (!body) return Response::from(body.error());
  // Trimming serves the test only. A text of three spaces is refused, while "  paid " passes and
  // is handed on below with its spaces.
  if (body->period.empty() || unicode::trim_white_space(body->text).empty())
    return refused("period and text are required");
  auto vault = vault_folder();
  if (!vault) return refused(vault.error().message());
  // The kind becomes the entry's label without its outer spaces, so " Email " is filed as "Email",
  // and a blank kind is filed as "Note".
  std::string label(unicode::trim_white_space(body->kind));
  if (label.empty()) label = "Note";
  std::optional<std::string> books;
  if (auto b = unicode::trimmed_or_none(body->books)) books = std::move(*b);
  return outcome(period_close::append_correspondence(*vault, books, body->period, label, body->text));
}

Response books_route(routes::RouteContext&, const http::Request&) {
  auto vault = vault_folder();
  if (!vault) return refused(vault.error().message());
  return succeeded({{"books", sets_value(*vault)}});
}

Response sets_route(routes::RouteContext&, const http::Request&) {
  auto vault = vault_folder();
  if (!vault) return refused(vault.error().message());
  // This is the same list as the books route gives, under the key "sets" and next to fixed values
  // that describe this kind of set.
  return succeeded({{"kind", "bookkeeping"},
                    {"file", "Notes/bookkeeping/books"},
                    {"unnamed_set_stays", false},
                    {"sets", sets_value(*vault)}});
}

Response add_set_route(routes::RouteContext&, const http::Request& request) {
  auto body = http::json_body<period_close_records::AddSetBody>(request);
  if (!body) return Response::from(body.error());
  auto config = config_service::load_config();
  if (!config) return refused(config.error().message());
  // Both ways out from here refuse. The identity check decides only which reason the caller reads:
  // a missing identity is reported before the edition's own refusal.
  if (!config->active_identity_id || unicode::trim_white_space(*config->active_identity_id).empty())
    return refused("no active identity to ask the list card under");
  // Sets of workstreams belong to the life-areas edition only.
  return refused(fmt::format("{} does not keep sets of workstreams.", product_editions::row(kEdition).display_name));
}

Response add_workspace_route(routes::RouteContext&, const http::Request& request) {
  // The body is parsed although nothing is made from it, so a malformed request gets the parser's
  // error and not the edition's refusal.
  auto body = http::json_body<workspace_records::AddWorkspaceBody>(request);
  if (!body) return Response::from(body.error());
  return refused(fmt::format("{} does not make separate workspaces yet", product_editions::row(kEdition).display_name));
}

Response favour_ask_route(routes::RouteContext& ctx, const http::Request& request) {
  auto body = http::json_body<records::FavourAskBody>(request);
  if (!body) return Response::from(body.error());
  favour_ask::AskContext context;
  context.edition = kEdition;
  // The check is handed over as a function, so the sessions are looked up when the ask logic calls
  // it. The return type is spelled out because the lambda returns either a plain bool or, through
  // QM_TRY, an error.
  context.sessions_running = []() -> Result<bool> {
    auto names = QM_TRY(round_sessions::running_vault_sessions());
    return !names.empty();
  };
  // The event handle is captured by value, and not the route context by reference, so the callback
  // does not depend on the request. It binds the edition too, leaving the ask logic to supply the
  // vault, period and program.
  auto start = [events = ctx.state->events](const std::filesystem::path& vault, const std::string& period,
                                            const std::string& program) {
    after_close::start_session(events, kEdition, vault, period, program);
  };
  auto asked = favour_ask::ask_after_close(context, *body, start);
  if (!asked) return refused(asked.error().display());
  // "ok" says that the call went through; whether the person was in fact asked is in "asked", with
  // "reason" beside it.
  return succeeded({{"asked", asked->asked}, {"reason", asked->reason}});
}

Response asks_silence_route(routes::RouteContext&, const http::Request& request) {
  auto body = http::json_body<records::AsksSilenceBody>(request);
  if (!body) return Response::from(body.error());
  auto vault = vault_folder();
  if (!vault) return refused(vault.error().message());
  // A missing reason and a blank one both end up as "user", so the silence is stored with a reason
  // in every case.
  std::string reason = body->reason ? std::string(unicode::trim_white_space(*body->reason)) : std::string();
  if (reason.empty()) reason = "user";
  if (auto done = favour_ask::set_asks_silenced(*vault, body->silenced, reason); !done)
    return refused(done.error().display());
  return succeeded({{"silenced", body->silenced}});
}

Response asks_outcome_route(routes::RouteContext&, const http::Request& request) {
  auto body = http::json_body<records::AskOutcomeBody>(request);
  if (!body) return Response::from(body.error());
  // A period or outcome made of spaces counts as missing. Afterwards the outcome is passed on
  // trimmed, but the period as it came.
  if (unicode::trim_white_space(body->period).empty() || unicode::trim_white_space(body->outcome).empty())
    return refused("period and outcome are required");
  auto vault = vault_folder();
  if (!vault) return refused(vault.error().message());
  // Naming Result<void> fixes the type that the outcome template works with.
  return outcome(Result<void>(
      favour_ask::set_outcome(*vault, body->period, unicode::trim_white_space(body->outcome))));
}

}  // namespace qm::routes_period_close
