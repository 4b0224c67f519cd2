// The Sessions screen's commands: what runs and whether the engine can run,
// the facts for connecting one's own agent, the Claude account card, the
// choice of agent program, and starting and ending the daemon's sessions
// and the application's set-up steps.

#include <fmt/format.h>

#include "app_log.hpp"
#include "banner.hpp"
#include "base/unicode.hpp"
#include "codec/codec.hpp"
#include "codec/ordered_json.hpp"
#include "commands/command_handler.hpp"
#include "daemon_link.hpp"
#include "daemon_start.hpp"
#include "engine_choice.hpp"
#include "sessions_overview.hpp"
#include "step_sessions.hpp"
#include "ui_locale.hpp"
#include "utils/path_guard.hpp"

namespace qm::command_handler {
namespace fs = std::filesystem;
namespace {

using command_table::Args;
using Json = nlohmann::ordered_json;

/// The daemon's answer read as JSON; none when the question or the reading failed.
std::optional<Json> ask(const fs::path& vault, std::string_view path) {
  auto reply = daemon_link::daemon_get(vault, path);
  if (!reply) return std::nullopt;
  auto value = codec::parse_ordered_json(*reply);
  if (!value) return std::nullopt;
  return std::move(*value);
}

/// A reply as JSON, or the client's or the reader's failure text.
Result<Json> json_reply(const daemon_link::Reply& reply) {
  if (!reply) return fail(reply.error().display());
  auto value = codec::parse_ordered_json(*reply);
  if (!value) return fail(value.error().display());
  return std::move(*value);
}

bool ok_true(const Json& answer) {
  auto ok = answer.is_object() ? answer.find("ok") : answer.end();
  return answer.is_object() && ok != answer.end() && ok->is_boolean() && ok->get<bool>();
}

/// The answer's "error" text, else `fallback`.
std::string error_or(const Json& answer, std::string_view fallback) {
  if (answer.is_object())
    if (auto e = answer.find("error"); e != answer.end() && e->is_string()) return e->get<std::string>();
  return std::string(fallback);
}

std::string word(std::string_view catalog, std::string_view key, const i18n::Locale& locale,
                 const i18n::Placeholders& pairs = {}) {
  return i18n::render_platform_text(catalog, key, pairs, locale);
}

Json sessions_list(const fs::path& vault) {
  auto reply = daemon_link::daemon_get(vault, "/dreamer/sessions");
  if (!reply) app_log::log_line("sessions", fmt::format("could not ask the daemon: {}", reply.error().display()));
  std::optional<Json> value;
  if (reply)
    if (auto parsed = codec::parse_ordered_json(*reply)) value = std::move(*parsed);
  return sessions_overview::running_sessions(value, banner::unix_seconds_now());
}

Answer sessions_screen(CommandContext& ctx, const Args&) { return sessions_list(ctx.vault); }

Answer sessions_overview_command(CommandContext& ctx, const Args& args) {
  namespace so = sessions_overview;
  const auto locale = ui_locale::choose(ctx.vault, args.optional_text(0));
  const bool codex = engine_choice::uses_codex(ctx.vault);
  Json out = sessions_list(ctx.vault);
  const auto tools = so::read_prerequisites(ask(ctx.vault, "/prerequisites"));
  const auto state = so::engine_state(tools, ask(ctx.vault, "/agent/setup-state"));
  Json engine = so::engine_row(state, tools.value_or(std::vector<so::Prerequisite>{}), codex,
                               engine_choice::sign_in_run_line(ctx.vault), locale);
  Json live = Json::array();
  for (std::string_view step : {"install", "signin"}) {
    const std::string name = step_sessions::step_session_name(step);
    auto running = step_sessions::has_session(name);
    auto key = so::setup_step_title_key(name);
    if (!running || !*running || !key) continue;
    Json row;
    row["name"] = name;
    row["title"] = word("sessions", *key, locale);
    row["detail"] = "";
    row["kind"] = "step";
    row["state"] = "setup";
    live.push_back(std::move(row));
  }
  const Json listed = out.contains("rows") && out["rows"].is_array() ? out["rows"] : Json::array();
  Json rows = state == so::EngineState::Ready ? listed : so::setup_step_rows(listed);
  for (auto& row : live) rows.push_back(row);
  Json stalled = Json::array();
  if (state == so::EngineState::Ready && rows.empty())
    if (auto runs = ask(ctx.vault, "/period-close/runs"); runs && runs->is_object() && runs->contains("runs"))
      // This edition keeps no books list: a run is titled by its period.
      stalled = so::stalled_rows(so::close_run_records((*runs)["runs"]),
                                 [](const std::string&) { return std::optional<std::string>(); }, locale);
  out["rows"] = rows;
  out["what"] = so::what_runs(state, !rows.empty(), !stalled.empty());
  engine_choice::name_engine_in_texts(engine, codex);
  out["engine"] = std::move(engine);
  out["stopped"] = std::move(stalled);
  if (!out.contains("now")) out["now"] = banner::unix_seconds_now();
  return out;
}

Answer sessions_page(CommandContext& ctx, const Args&) {
  const std::string vault = unicode::path_to_utf8_lossy(ctx.vault);
  Json out;
  out["vault"] = vault;
  out["mcp_path"] = vault;
  out["mcp"] = nullptr;
  if (auto program = daemon_start::find_daemon_program()) {
    Json server;
    server["args"] = Json::array({"mcp-server"});
    server["command"] = unicode::path_to_utf8_lossy(*program);
    server["env"] = Json{{"QM_CONFIG_DIR", unicode::path_to_utf8_lossy(ctx.vault / ".quillmere")}};
    Json entry;
    entry["mcpServers"]["quillmere"] = std::move(server);
    out["mcp"] = codec::write_json_value(nlohmann::json(entry), codec::JsonStyle::Pretty);
  }
  out["plugin"] = Json::array({"/plugin marketplace add fernhollow/plugins", "/plugin install quillmere@fernhollow"});
  // The latest period closed, from the daemon's list of period-close runs.
  Json last = nullptr;
  if (auto runs = ask(ctx.vault, "/period-close/runs"); runs && runs->is_object() && runs->contains("runs"))
    for (const auto& run : sessions_overview::close_run_records((*runs)["runs"]))
      if (run.status == "done" && (last.is_null() || run.period > last.get<std::string>())) last = run.period;
  out["last_close"] = std::move(last);
  auto backend = engine_choice::written_backend(ctx.vault);
  out["backend"] = backend ? Json(*backend) : Json(nullptr);
  out["agent_harness"] = engine_choice::uses_codex(ctx.vault) ? "codex" : "claude";
  return out;
}

Answer claude_account(CommandContext& ctx, const Args& args) {
  const auto locale = ui_locale::choose(ctx.vault, args.optional_text(0));
  const bool codex = engine_choice::uses_codex(ctx.vault);
  auto answer = ask(ctx.vault, "/agent/account");
  std::optional<bool> signed_in;
  std::string email, raw_email, plan;
  if (answer && answer->is_object()) {
    if (auto s = answer->find("signed_in"); s != answer->end() && s->is_boolean()) signed_in = s->get<bool>();
    if (auto e = answer->find("account_email"); e != answer->end() && e->is_string()) {
      raw_email = e->get<std::string>();
      email = std::string(unicode::trim_white_space(raw_email));
    }
    if (auto p = answer->find("account_plan"); p != answer->end() && p->is_string()) plan = p->get<std::string>();
  }
  Json line = nullptr;
  if (signed_in && !*signed_in) line = word("sessions", "claude_account_signed_out", locale);
  else if (signed_in && !email.empty() && plan == "none")
    line = word("shell", "verify_engine_needs_plan", locale, {{"email", email}});
  else if (signed_in && !email.empty())
    line = word("firstrun", codex ? "codex_signin_signed_in_as" : "signin_signed_in_as", locale, {{"email", email}});
  else if (signed_in) line = word("sessions", "claude_account_signed_in", locale);
  Json out;
  out["signed_in"] = signed_in ? Json(*signed_in) : Json(nullptr);
  out["heading"] = word("sessions", "claude_account_heading", locale);
  out["line"] = std::move(line);
  out["action"] = signed_in == false ? word("sessions", "claude_account_sign_in", locale)
                                     : word("firstrun", "signin_other_account_button", locale);
  out["hint"] = word("firstrun", codex ? "codex_signin_other_account_hint" : "signin_other_account_hint", locale);
  out["link_note"] = word("firstrun", codex ? "codex_signin_link_note" : "signin_link_note", locale);
  out["started"] = word("firstrun", "signin_other_account_started", locale);
  out["failed"] = std::string(i18n::text("firstrun", "signin_other_account_failed", locale).value_or("signin_other_account_failed"));
  out["step"] = step_sessions::step_session_name("signin");
  engine_choice::name_engine_in_texts(out, codex, raw_email);
  out["run_line"] = engine_choice::sign_in_run_line(ctx.vault);
  Json engine = nullptr;
  if (answer && answer->is_object() && answer->contains("engine")) engine = (*answer)["engine"];
  out["engine"] = std::move(engine);
  return out;
}

Answer agent_engine_choice(CommandContext& ctx, const Args&) {
  auto value = QM_TRY(json_reply(daemon_link::daemon_get(ctx.vault, "/agent/engines")));
  if (!value.is_object()) value = Json::object();
  auto flag = [&](std::string_view key) -> std::optional<bool> {
    auto it = value.find(key);
    if (it == value.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
  };
  const auto claude = flag("claude_signed_in"), codex = flag("codex_signed_in");
  std::string choice = "waiting";
  if (claude && codex) choice = *claude == *codex ? "ask" : *claude ? "claude" : "codex";
  value["choice"] = choice;
  value["engine"] = engine_choice::uses_codex(ctx.vault) ? "codex" : "claude";
  return value;
}

Answer agent_engine_choose(CommandContext& ctx, const Args& args) {
  const std::string name = args.text(0);
  if (name != "claude" && name != "codex") return fail("Unknown AI engine");
  auto value = QM_TRY(json_reply(daemon_link::daemon_post(ctx.vault, "/agent/engine", nlohmann::json(name))));
  if (ok_true(value)) return value;
  return fail(error_or(value, "Could not change the AI engine"));
}

Answer session_start(CommandContext& ctx, const Args&) {
  auto value = QM_TRY(json_reply(daemon_link::daemon_post(ctx.vault, "/dreamer/sessions/start", nlohmann::json::object())));
  if (ok_true(value))
    if (auto s = value.find("session"); s != value.end() && s->is_string()) return *s;
  return fail(error_or(value, "Could not start a session"));
}

Answer session_end(CommandContext& ctx, const Args& args) {
  const std::string name = args.text(0);
  QM_TRY(step_sessions::check_session_name(name));
  auto value = QM_TRY(json_reply(daemon_link::daemon_post(ctx.vault, "/dreamer/sessions/kill", {{"name", name}})));
  if (ok_true(value)) return nullptr;
  return fail(error_or(value, "the daemon refused"));
}

Answer step_end(CommandContext&, const Args& args) {
  const std::string name = args.text(0);
  QM_TRY(step_sessions::check_session_name(name));
  (void)step_sessions::kill_session(name);
  app_log::log_line("step", fmt::format("{} ended", name));
  return nullptr;
}

/// Shows a file or folder of the vault in the file manager (a file by its
/// folder); a path that leads out of the vault, links followed, is refused.
Answer screen_reveal(CommandContext& ctx, const Args& args) {
  const std::string text = args.text(0);
  auto inside = path_guard::resolve_within(fs::path(text), ctx.vault);
  std::error_code ec;
  if (!inside || !fs::exists(*inside, ec)) return fail(fmt::format("{} is not inside this vault", text));
  const fs::path folder = fs::is_directory(*inside, ec) ? *inside : inside->parent_path();
  if (auto shown = ctx.shell.reveal_folder(folder); !shown)
    return fail(fmt::format("could not open the file manager: {}", shown.error().display()));
  return nullptr;
}

Answer step_alive(CommandContext&, const Args& args) { return QM_TRY(step_sessions::has_session(args.text(0))); }

}  // namespace

void add_sessions_commands(BodyTable& table) {
  table.emplace("sessions_screen", sessions_screen);
  table.emplace("sessions_overview", sessions_overview_command);
  table.emplace("sessions_page", sessions_page);
  table.emplace("claude_account", claude_account);
  table.emplace("agent_engine_choice", agent_engine_choice);
  table.emplace("agent_engine_choose", agent_engine_choose);
  table.emplace("session_start", session_start);
  table.emplace("session_end", session_end);
  table.emplace("step_end", step_end);
  table.emplace("step_alive", step_alive);
  table.emplace("screen_reveal", screen_reveal);
}

}  // namespace qm::command_handler
