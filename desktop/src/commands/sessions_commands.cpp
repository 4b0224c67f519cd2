// The Sessions screen's commands: what runs and whether the engine can run,
// the facts for connecting one's own agent, the Claude account card, the
// choice of agent program; starting and ending sessions and set-up steps
// are the session pane's commands.

#include <fmt/format.h>

#include "app/app_folders.hpp"
#include "app/app_log.hpp"
#include "daemon_link/banner.hpp"
#include "base/unicode.hpp"
#include "codec/codec.hpp"
#include "codec/ordered_json.hpp"
#include "commands/command_handler.hpp"
#include "daemon_link/daemon_link.hpp"
#include "daemon_link/daemon_start.hpp"
#include "vault_reads/engine_choice.hpp"
#include "vault_reads/sessions_overview.hpp"
#include "terminal/step_sessions.hpp"
#include "app/ui_locale.hpp"
#include "utils/atomic_write.hpp"
#include "utils/file_lock.hpp"
#include "utils/file_text.hpp"
#include "utils/path_guard.hpp"

namespace qm::command_handler {
namespace {

/// The arguments of agent_engine_choose.
struct AgentEngineChooseArgs {
  // Only "claude" and "codex" pass; set_agent_engine turns down anything else before the daemon is
  // asked.
  std::string engine;
};

/// The arguments of screen_reveal.
struct ScreenRevealArgs {
  std::string path;
};

/// The arguments of engine_change_sheet.
struct EngineChangeSheetArgs {
  // The engine selected in the sheet but not yet applied. When absent, parse_backend is handed an
  // empty string.
  std::optional<std::string> picked;
  std::optional<std::string> locale;
};

/// The arguments of engine_change_apply.
struct EngineChangeApplyArgs {
  // Names an Engine, which is a finer choice than the agent program: Codex runs under "codex", and
  // every other engine runs under "claude".
  std::string backend;
  std::optional<std::string> locale;
};

/// The arguments of engine_check.
struct EngineCheckArgs {
  // The engine to offer for putting back. The caller has to supply it, because once a change is
  // applied the vault's settings only tell the new engine.
  std::string previous;
  std::optional<std::string> locale;
};

/// The arguments of skill_seed_shape.
struct SkillSeedShapeArgs {
  std::string id;
};

}  // namespace
}  // namespace qm::command_handler

// These specializations stand between the two halves of the namespace because a template of
// qm::codec cannot be specialized from inside qm::command_handler. They must also come before the
// command table at the end, which uses the argument types.
template <>
struct qm::codec::Describe<qm::command_handler::AgentEngineChooseArgs> {
  static constexpr std::string_view name = "AgentEngineChooseArgs";
  static constexpr auto fields = std::make_tuple(
      field("engine", &command_handler::AgentEngineChooseArgs::engine));
};

template <>
struct qm::codec::Describe<qm::command_handler::ScreenRevealArgs> {
  static constexpr std::string_view name = "ScreenRevealArgs";
  static constexpr auto fields = std::make_tuple(
      field("path", &command_handler::ScreenRevealArgs::path));
};

template <>
struct qm::codec::Describe<qm::command_handler::EngineChangeSheetArgs> {
  static constexpr std::string_view name = "EngineChangeSheetArgs";
  // The strings are the member names in the page's payload, so renaming one here changes what the
  // page has to send, whatever the C++ member is called.
  static constexpr auto fields = std::make_tuple(
      field("picked", &command_handler::EngineChangeSheetArgs::picked),
      field("locale", &command_handler::EngineChangeSheetArgs::locale));
};

template <>
struct qm::codec::Describe<qm::command_handler::EngineChangeApplyArgs> {
  static constexpr std::string_view name = "EngineChangeApplyArgs";
  static constexpr auto fields = std::make_tuple(
      field("backend", &command_handler::EngineChangeApplyArgs::backend),
      field("locale", &command_handler::EngineChangeApplyArgs::locale));
};

template <>
struct qm::codec::Describe<qm::command_handler::EngineCheckArgs> {
  static constexpr std::string_view name = "EngineCheckArgs";
  static constexpr auto fields = std::make_tuple(
      field("previous", &command_handler::EngineCheckArgs::previous),
      field("locale", &command_handler::EngineCheckArgs::locale));
};

template <>
struct qm::codec::Describe<qm::command_handler::SkillSeedShapeArgs> {
  static constexpr std::string_view name = "SkillSeedShapeArgs";
  static constexpr auto fields = std::make_tuple(
      field("id", &command_handler::SkillSeedShapeArgs::id));
};

namespace qm::command_handler {
namespace fs = std::filesystem;
namespace {

using command_table::LocaleArgs;
using command_table::NoArgs;
using Json = nlohmann::ordered_json;

/// The daemon's answer read as JSON; none when the question or the reading failed.
std::optional<Json> ask(const fs::path& vault, std::string_view path) {
  // Both kinds of failure end as an empty optional and nothing is logged, so callers treat it as
  // "not known". A reply that is valid JSON but not an object still comes back as a value, which
  // is why callers test is_object before looking up members.
  auto reply = daemon_link::daemon_get(vault, path);
  if (!reply) return std::nullopt;
  auto value = codec::parse_ordered_json(*reply);
  if (!value) return std::nullopt;
  return std::move(*value);
}

std::string word(std::string_view catalog, std::string_view key, const i18n::Locale& locale,
                 const i18n::Placeholders& pairs = {}) {
  return i18n::render_platform_text(catalog, key, pairs, locale);
}

// Does not go through ask, because here a failed question is worth a log line. The list is still
// built after a failure: running_sessions then receives an empty optional and the screen gets an
// answer instead of an error.
Json sessions_list(const fs::path& vault) {
  auto reply = daemon_link::daemon_get(vault, "/dreamer/sessions");
  if (!reply) app_log::log_line("sessions", fmt::format("could not ask the daemon: {}", reply.error().display()));
  std::optional<Json> value;
  if (reply)
    if (auto parsed = codec::parse_ordered_json(*reply)) value = std::move(*parsed);
  return sessions_overview::running_sessions(value, banner::unix_seconds_now());
}

Answer sessions_screen(CommandContext& ctx, const NoArgs&) { return sessions_list(ctx.vault); }

// Starts from the same list as sessions_screen and then replaces its rows. The engine state is
// settled first, because it decides which rows are shown and whether interrupted period-close runs
// are looked up at all.
Answer sessions_overview_command(CommandContext& ctx, const LocaleArgs& args) {
  namespace so = sessions_overview;
  const auto locale = ui_locale::choose(ctx.vault, args.locale);
  const bool codex = engine_choice::uses_codex(ctx.vault);
  Json out = sessions_list(ctx.vault);
  const auto tools = so::read_prerequisites(ask(ctx.vault, "/prerequisites"));
  // Takes the optional as it is, so an unanswered prerequisites question can be told apart from an
  // empty list; engine_row below gets an empty list in that case.
  const auto state = so::engine_state(tools, ask(ctx.vault, "/agent/setup-state"));
  Json engine = so::engine_row(state, tools.value_or(std::vector<so::Prerequisite>{}), codex,
                               engine_choice::sign_in_run_line(ctx.vault), locale);
  Json live = Json::array();
  for (std::string_view step : {"install", "signin"}) {
    const std::string name = step_sessions::step_session_name(step);
    auto running = step_sessions::has_session(name);
    auto key = so::setup_step_title_key(name);
    // A step is left out when the check itself failed, when its session is not running, or when
    // its name has no title key.
    if (!running || !*running || !key) continue;
    Json row;
    row["name"] = name;
    row["title"] = word("sessions", *key, locale);
    row["detail"] = "";
    row["kind"] = "step";
    row["state"] = "setup";
    live.push_back(std::move(row));
  }
  // Copied out before out["rows"] is overwritten below. A missing or wrongly typed member counts
  // as no rows, so the steps after this can rely on an array.
  const Json listed = out.contains("rows") && out["rows"].is_array() ? out["rows"] : Json::array();
  // With the engine ready every listed session is shown; in any other state the list goes through
  // setup_step_rows first. The running install and sign-in steps are added after that, so the
  // choice made here does not affect them.
  Json rows = state == so::EngineState::Ready ? listed : so::setup_step_rows(listed);
  for (auto& row : live) rows.push_back(row);
  Json stalled = Json::array();
  // The extra question to the daemon is asked only when the engine is ready and there is nothing
  // else to show. Otherwise the stalled list stays an empty array.
  if (state == so::EngineState::Ready && rows.empty())
    if (auto runs = ask(ctx.vault, "/period-close/runs"); runs && runs->is_object() && runs->contains("runs"))
      // This edition keeps no books list: a run is titled by its period.
      stalled = so::stalled_rows(so::close_run_records((*runs)["runs"]),
                                 [](const std::string&) { return std::optional<std::string>(); }, locale);
  out["rows"] = rows;
  // Must run before stalled is moved into the answer below, since it still asks whether that list
  // is empty.
  out["what"] = so::what_runs(state, !rows.empty(), !stalled.empty());
  engine_choice::name_engine_in_texts(engine, codex);
  out["engine"] = std::move(engine);
  out["stopped"] = std::move(stalled);
  // A time already set by running_sessions is kept, so the clock is read again only if the list
  // came without one.
  if (!out.contains("now")) out["now"] = banner::unix_seconds_now();
  return out;
}

Answer sessions_page(CommandContext& ctx, const NoArgs&) {
  const std::string vault = unicode::path_to_utf8_lossy(ctx.vault);
  Json out;
  out["vault"] = vault;
  out["mcp_path"] = vault;
  // Stays null when no daemon program is found, which tells the page there is no configuration to
  // offer.
  out["mcp"] = nullptr;
  if (auto program = daemon_start::find_daemon_program()) {
    Json server;
    server["args"] = Json::array({"mcp-server"});
    server["command"] = unicode::path_to_utf8_lossy(*program);
    server["env"] = Json{{"QM_CONFIG_DIR", unicode::path_to_utf8_lossy(ctx.vault / ".quillmere")}};
    Json entry;
    entry["mcpServers"]["quillmere"] = std::move(server);
    // The configuration is handed over as indented JSON text, not as a nested object, so the page
    // can show it as it stands. Going through nlohmann::json puts the keys in sorted order.
    out["mcp"] = codec::write_json_value(nlohmann::json(entry), codec::JsonStyle::Pretty);
  }
  out["plugin"] = Json::array({"/plugin marketplace add fernhollow/plugins", "/plugin install quillmere@fernhollow"});
  // The latest period closed, from the daemon's list of period-close runs.
  Json last = nullptr;
  // Only runs marked "done" count, and periods are compared as text: "2024-10" beats "2024-09"
  // because '1' sorts after '0'. The null test has to come first, since reading a string out of a
  // null value would throw. With no finished run the answer stays null.
  if (auto runs = ask(ctx.vault, "/period-close/runs"); runs && runs->is_object() && runs->contains("runs"))
    for (const auto& run : sessions_overview::close_run_records((*runs)["runs"]))
      if (run.status == "done" && (last.is_null() || run.period > last.get<std::string>())) last = run.period;
  out["last_close"] = std::move(last);
  // What the settings hold, null if nothing is written there. It is separate from agent_harness
  // below, which is always one of two names.
  auto backend = engine_choice::written_backend(ctx.vault);
  out["backend"] = backend ? Json(*backend) : Json(nullptr);
  out["agent_harness"] = engine_choice::uses_codex(ctx.vault) ? "codex" : "claude";
  return out;
}

// Sign-in has three states here: yes, no and not known. When the daemon gives no usable answer,
// signed_in and line are null, while the labels and hints are still filled in so the card can be
// drawn.
Answer claude_account(CommandContext& ctx, const LocaleArgs& args) {
  const auto locale = ui_locale::choose(ctx.vault, args.locale);
  const bool codex = engine_choice::uses_codex(ctx.vault);
  auto answer = ask(ctx.vault, "/agent/account");
  std::optional<bool> signed_in;
  std::string email, raw_email, plan;
  if (answer && answer->is_object()) {
    if (auto s = answer->find("signed_in"); s != answer->end() && s->is_boolean()) signed_in = s->get<bool>();
    if (auto e = answer->find("account_email"); e != answer->end() && e->is_string()) {
      raw_email = e->get<std::string>();
      // The trimmed address is for display and for the emptiness test, so one made of blanks
      // counts as missing. The untrimmed one is kept for name_engine_in_texts below.
      email = std::string(unicode::trim_white_space(raw_email));
    }
    if (auto p = answer->find("account_plan"); p != answer->end() && p->is_string()) plan = p->get<std::string>();
  }
  Json line = nullptr;
  // The order of the branches matters. Signed out wins over everything else; a plan of "none" is
  // reported only when there is an address to put in the sentence. Signed in with a blank address
  // and plan "none" therefore falls through to the plain signed-in line.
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
  // Comparing the optional with false holds only for a known "signed out". An unknown state is not
  // equal to false and gets the button for another account.
  out["action"] = signed_in == false ? word("sessions", "claude_account_sign_in", locale)
                                     : word("firstrun", "signin_other_account_button", locale);
  out["hint"] = word("firstrun", codex ? "codex_signin_other_account_hint" : "signin_other_account_hint", locale);
  out["link_note"] = word("firstrun", codex ? "codex_signin_link_note" : "signin_link_note", locale);
  out["started"] = word("firstrun", "signin_other_account_started", locale);
  out["failed"] = std::string(i18n::text("firstrun", "signin_other_account_failed", locale).value_or("signin_other_account_failed"));
  out["step"] = step_sessions::step_session_name("signin");
  // Runs after the texts are in place and before run_line and engine are added, so those two reach
  // the page without passing through the renaming.
  engine_choice::name_engine_in_texts(out, codex, raw_email);
  out["run_line"] = engine_choice::sign_in_run_line(ctx.vault);
  Json engine = nullptr;
  if (answer && answer->is_object() && answer->contains("engine")) engine = (*answer)["engine"];
  out["engine"] = std::move(engine);
  return out;
}

// Passes on the daemon's answer with "choice" and "engine" set on top, replacing members of those
// names if the daemon sent them.
Answer agent_engine_choice(CommandContext& ctx, const NoArgs&) {
  auto value = QM_TRY(daemon_link::read_answer(daemon_link::daemon_get(ctx.vault, "/agent/engines")));
  // An answer of another type becomes an empty object, because setting members on it below would
  // throw. Both flags are then missing and the choice is "waiting".
  if (!value.is_object()) value = Json::object();
  auto flag = [&](std::string_view key) -> std::optional<bool> {
    auto it = value.find(key);
    if (it == value.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
  };
  const auto claude = flag("claude_signed_in"), codex = flag("codex_signed_in");
  std::string choice = "waiting";
  // Decided only when both flags are known. Both true or both false gives "ask"; Claude true and
  // Codex false gives "claude"; the reverse gives "codex". With just one flag known it stays
  // "waiting".
  if (claude && codex) choice = *claude == *codex ? "ask" : *claude ? "claude" : "codex";
  value["choice"] = choice;
  value["engine"] = engine_choice::uses_codex(ctx.vault) ? "codex" : "claude";
  return value;
}

/// Switches the agent program through the daemon, which refuses while the
/// vault's sessions run.
Result<Json> set_agent_engine(const fs::path& vault, const std::string& name) {
  if (name != "claude" && name != "codex") return fail("Unknown AI engine");
  auto value = QM_TRY(daemon_link::read_answer(daemon_link::daemon_post(vault, "/agent/engine", nlohmann::json(name))));
  if (daemon_link::answered_ok(value)) return value;
  return fail(daemon_link::error_or(value, "Could not change the AI engine"));
}

Answer agent_engine_choose(CommandContext& ctx, const AgentEngineChooseArgs& args) { return set_agent_engine(ctx.vault, args.engine); }

using engine_choice::Engine;

// The enum's numeric value is the index, so kSuffix must follow the order of Engine's members, and
// a new engine needs an entry here or the read goes past the array. Index 3 with the prefix
// "engine_option_" gives "engine_option_codex", to which callers may add "_title" or "_blurb".
std::string engine_key(std::string_view prefix, Engine engine) {
  static constexpr std::string_view kSuffix[] = {"anthropic", "local", "cloud", "codex"};
  return fmt::format("{}{}", prefix, kSuffix[static_cast<int>(engine)]);
}

std::string engine_title(Engine engine, const i18n::Locale& locale) {
  // Returned before the catalog is consulted, so this title is the same in every locale.
  if (engine == Engine::OllamaCloud) return "Ollama Cloud";
  return word("sessions", engine_key("engine_option_", engine) + "_title", locale);
}

/// Keys in byte order, as the engine commands answer them.
Json sorted(const Json& value) { return Json(nlohmann::json(value)); }

// Only describes a possible change and writes nothing; engine_change_apply carries it out. Called
// again with another pick, it returns the sheet with that row marked and the texts to match.
Answer engine_change_sheet(CommandContext& ctx, const EngineChangeSheetArgs& args) {
  const auto locale = ui_locale::choose(ctx.vault, args.locale);
  const Engine current = engine_choice::current_backend(ctx.vault);
  const auto picked = engine_choice::parse_backend(args.picked.value_or(""));
  Json alternatives = Json::array();
  // Only these two engines are ever offered. A vault on one of them sees the other; a vault on an
  // Ollama engine sees both.
  for (Engine e : {Engine::Anthropic, Engine::Codex}) {
    if (e == current) continue;
    Json row;
    row["backend"] = engine_choice::engine_name(e);
    row["title"] = engine_title(e, locale);
    row["blurb"] = word("sessions", engine_key("engine_option_", e) + "_blurb", locale);
    // The sign-in cost appears only on the Anthropic row and only while that row is picked; an
    // empty pick equals no engine.
    row["cost"] = picked == e && e == Engine::Anthropic ? Json(word("sessions", "engine_cost_sign_in", locale)) : Json(nullptr);
    row["picked"] = picked == e;
    alternatives.push_back(sorted(row));
  }
  // The first match wins. No pick gives the unpicked text, and a local engine in use gives
  // local_kept whatever is picked. Anthropic with Codex picked gives leaving_anthropic, while
  // Codex with Anthropic picked keeps this default.
  std::string_view reassure = "engine_reassure_default";
  if (!picked) reassure = "engine_reassure_unpicked";
  else if (current == Engine::OllamaLocal) reassure = "engine_reassure_local_kept";
  else if (current == Engine::Anthropic && *picked != Engine::Anthropic) reassure = "engine_reassure_leaving_anthropic";
  Json out;
  out["current"] = engine_choice::engine_name(current);
  out["current_title"] = engine_title(current, locale);
  out["can_change"] = !alternatives.empty();
  out["row_action"] = word("sessions", alternatives.empty() ? "engine_row_action_see_options" : "engine_row_action_use_else", locale);
  // Moved only now, because can_change and row_action above still look at the list.
  out["alternatives"] = std::move(alternatives);
  out["reassurance"] = word("sessions", reassure, locale);
  out["confirm"] = word("sessions", picked == Engine::OllamaLocal ? "engine_confirm_with_download" : "engine_confirm", locale);
  out["confirm_enabled"] = picked.has_value();
  out["floor"] = current == Engine::Anthropic ? Json(nullptr) : Json(word("sessions", engine_key("engine_wishlist_floor_", current), locale));
  return sorted(out);
}

/// Asks the daemon whether the engine now in force answers (up to 120 s),
/// and words the outcome with the previous engine to put back.
Answer check_engine_after_change(const fs::path& vault, Engine previous, const i18n::Locale& locale) {
  // The port is looked up here because this request goes through http_post_local, which takes the
  // long time limit, and not through daemon_post as elsewhere.
  const auto port = app_folders::daemon_port(vault);
  if (!port) return fail("no daemon port file");
  auto value = QM_TRY(daemon_link::read_answer(daemon_link::http_post_local(*port, "/verify/engine", nlohmann::json::object(),
                                                              std::chrono::seconds(120))));
  // Stands when the daemon answers without a boolean "ok", so an unclear reply is not reported as
  // a failure. The word also completes the text key below, as in "engine_row_changed", so a new
  // outcome needs its own catalog entry.
  std::string outcome = "checking";
  if (value.is_object())
    if (auto ok = value.find("ok"); ok != value.end() && ok->is_boolean()) outcome = ok->get<bool>() ? "changed" : "failed";
  // Read from the vault after the change, so the title names the engine that was just tested,
  // whereas put_back and previous concern the one before it.
  const std::string title = engine_title(engine_choice::current_backend(vault), locale);
  Json out;
  out["outcome"] = outcome;
  out["detail"] = word("sessions", "engine_row_" + outcome, locale);
  out["title"] = title;
  out["failure_title"] = word("sessions", "engine_failure_title", locale, {{"engine", title}});
  out["failure_body"] = word("sessions", previous == Engine::Anthropic ? "engine_failure_body_anthropic" : "engine_failure_body_other", locale);
  out["put_back"] = word("sessions", engine_key("engine_put_back_", previous), locale);
  out["previous"] = engine_choice::engine_name(previous);
  return sorted(out);
}

/// Sets "claude_backend" in the vault's config.json under its lock,
/// keeping every other member; the file comes out sorted and indented.
Status write_claude_backend(const fs::path& vault, Engine backend) {
  const fs::path file = engine_choice::config_path(vault);
  // Held until the function returns, so that reading, changing and writing form one step. Without
  // it, a member written by another holder of the lock between the read and the write would be
  // lost.
  auto lock = file_lock::FileLock::acquire(file);
  if (!lock) return fail(fmt::format("config.json: {}", lock.error().display()));
  auto text = file_text::read_all(file);
  // An unreadable file and one that does not parse end in the same error below. The file is not
  // created or replaced in either case, so damaged settings are not overwritten.
  auto value = text ? codec::parse_json_value(*text) : Result<nlohmann::json>(fail("missing"));
  if (!value) return fail("config.json could not be read");
  // Also stops a file holding just null, which the assignment below would otherwise quietly turn
  // into a new object.
  if (!value->is_object()) return fail("config.json is not a JSON object; it was left as it is");
  (*value)["claude_backend"] = engine_choice::engine_name(backend);
  atomic_write::WriteOptions options;
  options.mode = file_lock::mode_to_keep(file);
  if (auto written = atomic_write::write_file_atomic(file, codec::write_json_value(*value, codec::JsonStyle::Pretty), options); !written)
    return fail(fmt::format("config.json: {}", written.error().display()));
  return {};
}

Answer engine_change_apply(CommandContext& ctx, const EngineChangeApplyArgs& args) {
  const std::string name = args.backend;
  const auto chosen = engine_choice::parse_backend(name);
  if (!chosen) return fail(fmt::format("not an engine: {}", name));
  const auto locale = ui_locale::choose(ctx.vault, args.locale);
  // Has to be read before either write below; afterwards it would name the new engine and the page
  // would offer to put back the wrong one.
  const Engine previous = engine_choice::current_backend(ctx.vault);
  const bool to_codex = *chosen == Engine::Codex;
  // The daemon is asked only when the agent program changes, and its refusal ends the command
  // before config.json is touched. Anthropic to Codex posts "codex" and writes no file; Codex to
  // Anthropic posts "claude" and then writes the backend; local to Anthropic only writes the file.
  if (to_codex != engine_choice::uses_codex(ctx.vault)) QM_TRY(set_agent_engine(ctx.vault, to_codex ? "codex" : "claude"));
  if (!to_codex) QM_TRY(write_claude_backend(ctx.vault, *chosen));
  app_log::log_line("engine", fmt::format("changed {} -> {}", engine_choice::engine_name(previous), engine_choice::engine_name(*chosen)));
  return check_engine_after_change(ctx.vault, previous, locale);
}

// Repeats the test that follows a change without changing anything, for instance after an outcome
// of "checking".
Answer engine_check(CommandContext& ctx, const EngineCheckArgs& args) {
  const std::string name = args.previous;
  const auto previous = engine_choice::parse_backend(name);
  if (!previous) return fail(fmt::format("not an engine: {}", name));
  return check_engine_after_change(ctx.vault, *previous, ui_locale::choose(ctx.vault, args.locale));
}

Answer skill_seeds(CommandContext& ctx, const NoArgs&) {
  auto value = QM_TRY(daemon_link::read_answer(daemon_link::daemon_get(ctx.vault, "/skill-seeds")));
  auto seeds = value.is_object() ? value.find("seeds") : value.end();
  // The end test must precede the type test, since an end iterator cannot be dereferenced. An
  // answer that is marked ok but has no seeds array is treated as a failure too.
  if (!daemon_link::answered_ok(value) || seeds == value.end() || !seeds->is_array()) return fail(daemon_link::error_or(value, "could not read the skills"));
  Json out = Json::array();
  for (const auto& seed : *seeds) {
    if (!seed.is_object()) continue;
    Json row;
    // The three keys are present in each row, with an empty string for a missing one. The contains
    // test is needed because reading an absent key from a const object is undefined in nlohmann's
    // library.
    for (const char* key : {"id", "title", "description"}) row[key] = seed.contains(key) ? seed[key] : Json("");
    out.push_back(std::move(row));
  }
  return out;
}

Answer skill_seed_shape(CommandContext& ctx, const SkillSeedShapeArgs& args) {
  auto value = QM_TRY(daemon_link::read_answer(daemon_link::daemon_post(ctx.vault, "/skill-seeds/shape", {{"id", args.id}})));
  // Success needs both an ok answer and a session given as a string, which is returned alone. An
  // ok answer without one ends in the error below.
  if (daemon_link::answered_ok(value))
    if (auto s = value.find("session"); s != value.end() && s->is_string()) return *s;
  return fail(daemon_link::error_or(value, "Could not start a session"));
}

/// Shows a file or folder of the vault in the file manager (a file by its
/// folder); a path that leads out of the vault, links followed, is refused.
Answer screen_reveal(CommandContext& ctx, const ScreenRevealArgs& args) {
  const std::string text = args.path;
  auto inside = path_guard::resolve_within(fs::path(text), ctx.vault);
  std::error_code ec;
  // A path that does not exist gets the same message as one outside the vault. The error_code form
  // makes a failed lookup count as not existing instead of throwing.
  if (!inside || !fs::exists(*inside, ec)) return fail(fmt::format("{} is not inside this vault", text));
  const fs::path folder = fs::is_directory(*inside, ec) ? *inside : inside->parent_path();
  QM_TRY(reveal_in_file_manager(ctx, folder));
  return nullptr;
}

}  // namespace

std::span<const command_table::Command> sessions_commands() {
  using namespace command_table;
  // Static, because the returned span only points at the array and must stay valid after the call.
  // The strings are the names the commands are registered under, and they need not match the
  // functions: "sessions_overview" runs sessions_overview_command.
  static constexpr Command kCommands[] = {
      command<sessions_screen>("sessions_screen", kBack),
      command<sessions_overview_command>("sessions_overview", kBack),
      command<sessions_page>("sessions_page", kBack),
      command<claude_account>("claude_account", kBack),
      command<agent_engine_choice>("agent_engine_choice", kBack),
      command<agent_engine_choose>("agent_engine_choose", kBack),
      command<screen_reveal>("screen_reveal", kNow),
      command<engine_change_sheet>("engine_change_sheet", kBack),
      command<engine_change_apply>("engine_change_apply", kBack),
      command<engine_check>("engine_check", kBack),
      command<skill_seeds>("skill_seeds", kBack),
      command<skill_seed_shape>("skill_seed_shape", kBack),
  };
  return kCommands;
}

}  // namespace qm::command_handler
