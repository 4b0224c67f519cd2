/*
 * Answers HTTP requests about the agent engine, Claude Code or Codex: setup state, folder
 * preparation, sign-out, account and choice of engine. Most handlers first ask
 * configured_agent_engine which engine applies and then branch to codex_account or
 * claude_settings, while engines_route looks at both engines side by side. Configuration and
 * account files are read anew on each request, so a choice saved by engine_route shows in the next
 * answer. A tool or configuration that fails is reported inside the JSON answer, not as an HTTP
 * error.
 */
#include "daemon/routes/agent_engine.hpp"

#include <chrono>

#include "base/log.hpp"
#include "codec/ordered_json.hpp"
#include "integrations/claude_settings.hpp"
#include "integrations/codex_account.hpp"
#include "integrations/tmux.hpp"
#include "records/agent_engine_records.hpp"
#include "utils/agent_lookup.hpp"
#include "utils/config_service.hpp"
#include "utils/file_text.hpp"
#include "utils/process.hpp"
#include "utils/vault_paths.hpp"
#include "services/agents/round_sessions.hpp"

namespace qm::routes_agent_engine {
namespace {

namespace fs = std::filesystem;
using namespace agent_engine_records;
using Json = nlohmann::ordered_json;

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("routes_agent_engine");
  return l;
}

// The time-out text in sign_out_route spells this limit out as "20 s", so the two have to change
// together.
constexpr auto kSignOutLimit = std::chrono::seconds(20);

// A file's sign-in state: missing is signed out; other read errors, text
// that is not a JSON object: unknown.
std::optional<bool> file_signed_in(const std::optional<fs::path>& file, bool (*signed_in)(const Json&)) {
  // Without a path nothing can be looked up, so the state is unknown rather than signed out.
  if (!file) return std::nullopt;
  auto text = file_text::read_all(*file);
  if (!text) {
    // Only a missing file proves that nobody is signed in. A file that exists but cannot be read
    // says nothing about the account, and engines_route treats that difference as "waiting".
    if (text.error() == std::errc::no_such_file_or_directory) return false;
    return std::nullopt;
  }
  auto parsed = codec::parse_ordered_json(*text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return signed_in(*parsed);
}

// Has the plain function signature file_signed_in expects, so that it can be passed as a pointer
// just like codex_account::auth_is_usable.
bool claude_signed_in(const Json& value) {
  return claude_settings::account_from_json(value).has_value();
}

}  // namespace

AgentHarnessKind configured_agent_engine() {
  auto config = config_service::load_config();
  return config ? config->agent_harness : AgentHarnessKind::Claude;
}

std::optional<std::string> agent_cli_path() {
  return round_sessions::engine_cli();
}

// Codex is the tested case; any other configured engine gets the Claude Code text, in line with
// the fallback of configured_agent_engine.
std::string agent_not_installed_message() {
  if (configured_agent_engine() == AgentHarnessKind::Codex)
    return "Codex CLI is not installed. Install it with `npm i -g @openai/codex`, then sign in with `codex login`.";
  return "Claude Code is not installed. Install it with `npm install -g @anthropic-ai/claude-code`, or see "
         "https://docs.anthropic.com/en/docs/claude-code/quickstart";
}

// Fills the state step by step: whatever cannot be found or read leaves the fields at the defaults
// of SetupState, and the answer is still sent. Codex has no separate onboarding mark here, so one
// key check on auth.json sets both flags.
http::Response setup_state_route(routes::RouteContext&, const http::Request&) {
  SetupState state;
  state.engine = configured_agent_engine();
  if (state.engine == AgentHarnessKind::Codex) {
    if (auto home = codex_account::codex_home()) {
      std::error_code ec;
      const fs::path auth = *home / "auth.json";
      // symlink_status does not follow links, so an auth.json that is a link counts as present
      // even when its target is missing. The error code overload keeps a file system error from
      // throwing.
      state.file_present = fs::exists(fs::symlink_status(auth, ec));
      state.onboarding_complete = state.oauth_present = codex_account::auth_has_key(auth);
    }
    return http::json_answer(state);
  }
  if (auto file = claude_settings::settings_file()) {
    if (auto text = file_text::read_all(*file)) {
      if (auto parsed = codec::parse_ordered_json(*text)) {
        // The Claude settings file counts as present once it has been read and parsed; the two
        // flags below additionally need a JSON object at the top.
        state.file_present = true;
        if (parsed->is_object()) {
          auto done = parsed->find("hasCompletedOnboarding");
          // The type is tested before get<bool>, which throws on any other type. A value such as
          // the string "true" therefore counts as not completed.
          state.onboarding_complete = done != parsed->end() && done->is_boolean() && done->get<bool>();
          auto oauth = parsed->find("oauthAccount");
          state.oauth_present = oauth != parsed->end() && oauth->is_object();
        }
      }
    }
  }
  return http::json_answer(state);
}

http::Response prepare_route(routes::RouteContext&, const http::Request&) {
  claude_settings::prepare_claude_folder(vault_paths::agent_cwd());
  // The configured folder is prepared in addition to the agent's working directory. An unreadable
  // configuration or an empty path skips this step without changing the answer.
  if (auto config = config_service::load_config(); config && !config->quillmere_path.empty())
    claude_settings::prepare_claude_folder(config->quillmere_path);
  return http::json_answer(PrepareAnswer{});
}

// Runs the engine's own logout command and then reads the stored account again to see whether it
// is really gone. A missing tool, a failed start and a time-out each answer early with a message
// and no signed-out state, because the account was not checked.
http::Response sign_out_route(routes::RouteContext&, const http::Request&) {
  const bool codex = configured_agent_engine() == AgentHarnessKind::Codex;
  const auto tool = agent_lookup::find_agent_binary(codex ? "codex" : "claude");
  if (!tool)
    return http::json_answer(
        SignOutAnswer{false, std::nullopt, codex ? "Codex is not installed" : "Claude Code is not installed"});
  const std::vector<std::string> args = codex ? std::vector<std::string>{"logout"}
                                              : std::vector<std::string>{"auth", "logout"};
  const std::string command = codex ? "codex logout" : "claude auth logout";
  process::RunOptions options;
  options.time_limit = kSignOutLimit;
  options.terminal = process::Terminal::Detached;
  auto ran = process::run(*tool, args, options);
  if (!ran) return http::json_answer(SignOutAnswer{false, std::nullopt, ran.error().display()});
  if (ran->timed_out)
    return http::json_answer(SignOutAnswer{false, std::nullopt, command + " did not finish in 20 s"});
  bool signed_out = false;
  // This has to follow the run, since it looks at what the command left behind. For Codex, every
  // state other than SignedIn counts as signed out.
  if (codex)
    signed_out = codex_account::read_auth_json() != codex_account::SignIn::SignedIn;
  else
    signed_out = !claude_settings::read_claude_account().has_value();
  logger()->info("[{}] {}: status={} signed_out={}", codex ? "codex" : "claude", codex ? "logout" : "auth logout",
                 ran->status.describe(), signed_out);
  // Either sign is enough for success: a command that exits with an error because nobody was
  // signed in still succeeds when no account is left. The second field carries the checked state
  // on its own.
  return http::json_answer(SignOutAnswer{ran->status.success() || signed_out, signed_out, std::nullopt});
}

http::Response account_route(routes::RouteContext&, const http::Request&) {
  AccountAnswer answer;
  answer.engine = configured_agent_engine();
  if (answer.engine == AgentHarnessKind::Codex) {
    if (auto account = codex_account::read_account()) {
      answer.signed_in = true;
      answer.account_email = account->email ? nlohmann::json(*account->email) : nlohmann::json(nullptr);
      auto tier = codex_account::plan_tier(account->plan_type);
      answer.account_plan = tier ? nlohmann::json(*tier) : nlohmann::json(nullptr);
    } else {
      // Without account details the auth file can still show a sign-in; the answer then says
      // signed in but leaves email and plan untouched.
      answer.signed_in = codex_account::read_auth_json() == codex_account::SignIn::SignedIn;
    }
    return http::json_answer(answer);
  }
  if (auto account = claude_settings::read_claude_account()) {
    answer.signed_in = true;
    answer.account_email = account->email ? nlohmann::json(*account->email) : nlohmann::json(nullptr);
    // Keeps three cases apart for the client: a paid organization gives "paid", another
    // organization gives "none", and no organization at all gives null.
    switch (account->organization) {
      case claude_settings::Organization::Paid:
        answer.account_plan = "paid";
        break;
      case claude_settings::Organization::Other:
        answer.account_plan = "none";
        break;
      case claude_settings::Organization::Absent:
        answer.account_plan = nlohmann::json(nullptr);
        break;
    }
  }
  return http::json_answer(answer);
}

// Saves the chosen engine. The order matters: the body and the running sessions are checked before
// the configuration is touched, so a refusal leaves the stored choice as it was.
http::Response engine_route(routes::RouteContext&, const http::Request& request) {
  auto chosen = http::json_body<AgentHarnessKind>(request);
  if (!chosen) return http::Response::from(chosen.error());
  auto config = config_service::load_config();
  if (!config) return http::json_answer(EngineAnswer{false, std::nullopt, config.error().display()});
  // Sessions matter only when the engine really changes and a multiplexer is available; choosing
  // the current engine again passes while sessions run. If the sessions cannot be listed, the
  // change is refused rather than assumed harmless.
  if (*chosen != config->agent_harness && tmux::multiplexer_program()) {
    auto running = tmux::this_vault_sessions();
    if (!running) return http::json_answer(EngineAnswer{false, std::nullopt, running.error().message()});
    if (!running->empty())
      return http::json_answer(
          EngineAnswer{false, std::nullopt, "End this vault's running sessions before changing AI engine"});
  }
  config->agent_harness = *chosen;
  // Set even when the engine stays the same, which lets engines_route tell a confirmed choice from
  // a mere default.
  config->agent_harness_chosen = true;
  if (auto saved = config_service::save_config(*config); !saved)
    return http::json_answer(EngineAnswer{false, std::nullopt, saved.error().display()});
  return http::json_answer(EngineAnswer{true, *chosen, std::nullopt});
}

http::Response engines_route(routes::RouteContext&, const http::Request&) {
  EnginesAnswer answer;
  answer.claude_signed_in = file_signed_in(claude_settings::settings_file(), &claude_signed_in);
  const auto home = codex_account::codex_home();
  answer.codex_signed_in =
      file_signed_in(home ? std::optional<fs::path>(*home / "auth.json") : std::nullopt, &codex_account::auth_is_usable);
  // One unknown state is enough for "waiting". With both known, equal states give "ask", whether
  // both are signed in or neither is; otherwise the signed-in one wins, so Claude false and Codex
  // true gives "codex".
  if (!answer.claude_signed_in || !answer.codex_signed_in)
    answer.choice = "waiting";
  else if (*answer.claude_signed_in == *answer.codex_signed_in)
    answer.choice = "ask";
  else
    answer.choice = *answer.claude_signed_in ? "claude" : "codex";
  // An unreadable configuration leaves engine and chosen at their defaults; the sign-in states are
  // still reported.
  if (auto config = config_service::load_config()) {
    answer.engine = config->agent_harness;
    answer.chosen = config->agent_harness_chosen;
  }
  return http::json_answer(answer);
}

}  // namespace qm::routes_agent_engine
