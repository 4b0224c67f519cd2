/*
 * Starts an agent program inside a tmux session by typing a shell line into its pane, then reading
 * the screen and pressing keys to get past start-up questions. launch_session prepares a round: it
 * settles the name, applies the home guard, loads the configuration, and either hands over to
 * launch_codex_session or composes a Claude command itself. start_interactive_session takes the
 * same fork without a prompt, and open_review_note_session reuses or starts such a session and
 * leaves the typing of the note to a background thread. Each launch goes through
 * send_command_line, which needs a session that exists already and a prompt file that is already
 * written.
 */
#include "services/agents/agent_launch.hpp"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "base/unicode.hpp"
#include "codec/codec.hpp"
#include "decisions/product_editions.hpp"
#include "integrations/agent_command_line.hpp"
#include "integrations/agent_harness.hpp"
#include "integrations/agent_screen.hpp"
#include "integrations/browser_automation.hpp"
#include "integrations/claude_settings.hpp"
#include "integrations/codex_account.hpp"
#include "integrations/codex_command_line.hpp"
#include "integrations/codex_files.hpp"
#include "integrations/ollama_sidecar.hpp"
#include "integrations/option_menu.hpp"
#include "integrations/session_naming.hpp"
#include "integrations/session_transcript.hpp"
#include "integrations/tmux.hpp"
#include "services/agents/home_guard.hpp"
#include "utils/agent_lookup.hpp"
#include "utils/atomic_write.hpp"
#include "utils/bundled_programs.hpp"
#include "utils/thread_set.hpp"
#include "utils/config_service.hpp"
#include "utils/user_dirs.hpp"
#include "utils/vault_edition.hpp"
#include "utils/vault_paths.hpp"

namespace qm::agent_launch {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace cmd = agent_command_line;

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("agent_launch");
  return l;
}

constexpr std::uint16_t kSwiftlmPort = 5413;


std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The first `limit` bytes, cut back to a whole character.
std::string_view head_bytes(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = 0;
  while (end < text.size()) {
    // A character is taken only if it fits whole. With a limit of 100 and a three-byte character
    // starting at byte 98, `next` is 101, so the text is cut at 98 and the log gets no broken
    // character.
    const std::size_t next = end + unicode::utf8_sequence_length(text, end);
    if (next > limit) break;
    end = next;
  }
  return text.substr(0, end);
}

// Either the exact headline is enough, or the two looser phrases must both be somewhere on the
// screen; a screen that merely mentions an MCP server does not count.
bool is_mcp_question(std::string_view screen) {
  return screen.find("New MCP server found") != std::string_view::npos ||
         (screen.find("MCP server") != std::string_view::npos &&
          screen.find("Use this") != std::string_view::npos);
}

// The keys that go on without the project's server: its "without" option,
// else Escape.
std::vector<std::string> decline_mcp_keys(std::string_view screen) {
  // Options are matched by their lower-cased label, not by position, and the first match in menu
  // order wins. A screen that does not parse as a menu, or has no matching label, falls through to
  // Escape.
  if (auto menu = option_menu::parse_option_menu(screen)) {
    for (std::size_t i = 0; i < menu->options.size(); ++i) {
      const std::string low = unicode::to_lower(menu->options[i]);
      if (low.find("without") != std::string::npos || low.find("don't use") != std::string::npos ||
          low.find("do not use") != std::string::npos)
        return option_menu::keys_for_option(*menu, i);
    }
  }
  return {"Escape"};
}

// Writes a 0600 file of the sessions folder.
Status write_private(const fs::path& path, std::string_view text) {
  atomic_write::WriteOptions options;
  // Only the owner may read or write the file, because it holds the full text of a round's prompt.
  options.mode = 0600;
  return atomic_write::write_file_atomic(path, text, options);
}


// Fills in the parts that come from the configuration: models, addresses and backend. Permission
// mode, extra arguments and prompt word are left for the caller, so launch_session sets them
// afterwards and the interactive session keeps the defaults.
cmd::ClaudeLaunchSpec launch_spec(const AppConfig& config, std::string agent_command) {
  cmd::ClaudeLaunchSpec spec;
  spec.agent_command = std::move(agent_command);
  spec.ollama_model = config.claude_ollama_model;
  spec.swiftlm_model = config.claude_swiftlm_model;
  spec.base_url = fmt::format("http://127.0.0.1:{}", kSwiftlmPort);
  if (auto program = ollama_sidecar::find_bundled_binary()) spec.ollama_program = program->string();
  // The sidecar's port file wins; 21434 is used only when no port can be read from it.
  spec.ollama_port = ollama_sidecar::read_port_file().value_or(21434);
  spec.backend = config.claude_backend;
  return spec;
}

std::string session_path_prefix(const std::string& agent_command) {
  std::optional<std::string> agent_folder;
  // `/opt/tools/claude` gives `/opt/tools`, while a bare `claude` has no parent path, so no agent
  // folder is added and only the daemon's own folder is passed on.
  const auto parent = fs::path(agent_command).parent_path();
  if (!parent.empty()) agent_folder = unicode::path_to_utf8_lossy(parent);
  return cmd::prepend_path(cmd::path_prefix({agent_folder}), cmd::daemon_folder());
}

}  // namespace

// Works in two phases. Typing the line and pressing Enter can fail the call; the polling after
// that only reads the pane and presses keys, and whatever happens there the result is success. It
// blocks the calling thread throughout.
Status send_command_line(const std::string& program, std::string_view name, std::string_view line,
                         McpQuestion mcp, const PromptWatch& watch) {
  // With `-l` tmux takes the text literally, so a word such as `Enter` inside the line is typed
  // and not read as a key name. That is why the real Enter needs a second call without the flag.
  auto typed = tmux::run(program, {"send-keys", "-t", tmux::pane_target(name), "-l", std::string(line)});
  if (!typed) return fail(std::move(typed.error()).context("Failed to spawn tmux send-keys command"));
  // Enter is pressed only after the text was accepted. `typed` then holds the result of the last
  // call that ran, so the checks below cover both.
  if (typed->status.success())
    typed = tmux::run(program, {"send-keys", "-t", tmux::pane_target(name), "Enter"});
  if (!typed) return fail(std::move(typed.error()).context("Failed to spawn tmux send-keys command"));
  if (!typed->status.success()) {
    logger()->error("tmux send-keys failed:\n  stdout: {}\n  stderr: {}",
                    unicode::to_utf8_lossy(typed->stdout_text), unicode::to_utf8_lossy(typed->stderr_text));
    return fail("Failed to send command to tmux session: {}",
                unicode::trim_white_space(unicode::to_utf8_lossy(typed->stderr_text)));
  }

  std::this_thread::sleep_for(watch.settle);
  const auto started = std::chrono::steady_clock::now();
  const auto rules = agent_harness::configured().first_run_prompts();
  // One flag per rule: a prompt whose text is still on the screen at the next poll must not be
  // answered twice, since the extra keys would land in whatever follows it.
  std::vector<bool> answered(rules.size(), false);
  bool mcp_answered = false;
  int quiet = 0;
  // With the default values, a screen that shows nothing to answer ends the watch after six polls,
  // because `quiet` must exceed 5: 3 s of settling plus 6 × 1.2 s, about 10 s. A busy one is cut
  // off by the 20 s window, which starts only after the settling time.
  while (std::chrono::steady_clock::now() - started < watch.window && quiet <= watch.quiet_polls) {
    std::this_thread::sleep_for(watch.poll);
    auto shot = tmux::run(program, {"capture-pane", "-t", tmux::pane_target(name), "-p"});
    // A failed capture says nothing about the screen, so it neither adds to `quiet` nor resets it;
    // only the window limits how long such failures are retried.
    if (!shot || !shot->status.success()) continue;
    const std::string screen = unicode::to_utf8_lossy(shot->stdout_text);
    bool acted = false;
    // At most one prompt is answered per capture. Once keys are pressed, `screen` no longer shows
    // what the pane holds, so further rules wait for the next poll.
    for (std::size_t i = 0; i < rules.size() && !acted; ++i) {
      if (answered[i] || !rules[i].on_screen(screen)) continue;
      std::optional<std::vector<std::string>> keys;
      if (rules[i].answered_by_enter)
        keys = std::vector<std::string>{"Enter"};
      else
        keys = option_menu::trust_prompt_answer(screen);
      // The rule stays unanswered here, so a later capture, perhaps one taken when the menu is
      // fully drawn, gets another try. Until then the poll counts as quiet unless something else
      // is answered.
      if (!keys) {
        logger()->warn("first-run: the {} prompt is on screen but its options could not be read - leaving it alone rather than guessing",
                       rules[i].name);
        continue;
      }
      logger()->info("first-run: answering the {} prompt ({})", rules[i].name, fmt::join(*keys, " "));
      for (const auto& key : *keys) {
        tmux::press_key(program, name, key);
        // The pause separates the key presses, so a menu has time to move its selection before the
        // key that confirms it arrives.
        std::this_thread::sleep_for(120ms);
      }
      answered[i] = true;
      acted = true;
    }
    // Looked at only when no first-run rule acted on this screen, for the same reason that only
    // one rule may act per poll.
    if (!acted && !mcp_answered && is_mcp_question(screen)) {
      // Set in both modes, so the question is handled once. With LeaveToPerson no key is pressed
      // and `acted` stays false, which lets the watch run out quietly while the person decides.
      mcp_answered = true;
      if (mcp == McpQuestion::Decline) {
        const auto keys = decline_mcp_keys(screen);
        logger()->info("first-run: continuing without the project's MCP server ({})", fmt::join(keys, " "));
        for (const auto& key : keys) {
          tmux::press_key(program, name, key);
          std::this_thread::sleep_for(120ms);
        }
        acted = true;
      }
    }
    quiet = acted ? 0 : quiet + 1;
  }
  std::vector<std::string_view> cleared;
  for (std::size_t i = 0; i < rules.size(); ++i)
    if (answered[i]) cleared.push_back(rules[i].name);
  // The flag alone is not enough: it is also set when the question was left to the person, and the
  // log must not list that as cleared.
  if (mcp_answered && mcp == McpQuestion::Decline) cleared.push_back("mcp server");
  if (!cleared.empty()) logger()->info("✓ first-run prompts cleared: {}", fmt::join(cleared, ", "));
  return {};
}

std::string resolve_agent_command(const std::optional<fs::path>& configured) {
  std::error_code ec;
  // The error_code overload makes a missing or unreadable path count as no file instead of
  // throwing.
  if (configured && !configured->empty() && fs::is_regular_file(*configured, ec))
    return configured->string();
  const std::string given = configured ? configured->string() : std::string();
  // The search runs on each call, so a program installed or moved while the daemon is running is
  // still found by the next session.
  if (auto found = agent_lookup::find_agent_binary("claude")) {
    logger()->info("✓ Claude CLI at {}", *found);
    logger()->info("Claude Code resolved at spawn: {} (the daemon started with {})", *found, given);
    return *found;
  }
  logger()->warn("Claude CLI not found - looked in the usual install directories, on PATH, and via the login shell");
  // Even a configured path that names no file is returned in the end, which leaves the failure
  // visible in the pane. With nothing configured, the bare name lets the session's shell look it
  // up.
  return given.empty() ? std::string("claude") : given;
}

std::string new_session_id() {
  std::random_device source;
  std::array<unsigned char, 16> bytes{};
  for (auto& b : bytes) b = static_cast<unsigned char>(source() & 0xff);
  // The high half of byte 6 becomes the version and the top two bits of byte 8 the variant. A
  // random 0xff turns into 0x4f and 0xbf, so the third group begins with 4 and the fourth with 8,
  // 9, a or b.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
  std::string hex;
  // The two-digit padding matters: 0x07 must give `07`, or the 32 digits that are cut into groups
  // of 8, 4, 4, 4 and 12 below would shift.
  for (auto b : bytes) hex += fmt::format("{:02x}", b);
  return fmt::format("{}-{}-{}-{}-{}", hex.substr(0, 8), hex.substr(8, 4), hex.substr(12, 4),
                     hex.substr(16, 4), hex.substr(20));
}

std::string_view edition_name(vault_edition::Edition edition) {
  // Both lists keep the editions in one fixed order.
  return product_editions::row(static_cast<product_editions::Edition>(static_cast<std::size_t>(edition))).display_name;
}

// The refusals for a bad name, an unenforced guard, another edition's folder and an unfinished
// first-run setup come before the tmux session is created, so none of them leaves an idle session
// behind.
Result<std::string> launch_session(const std::optional<fs::path>& agent_path, std::string_view slug,
                                   std::string_view prompt, const fs::path& vault,
                                   const PromptWatch& watch, EntityTools entity_tools) {
  const std::string vault_text = unicode::path_to_utf8_lossy(vault);
  const std::string name = session_naming::session_name(slug, vault_text, now_seconds());
  // The name goes into tmux targets and into file names in the sessions folder, so a slug that
  // yields an unfit one stops the round here.
  if (!session_naming::is_session_name(name)) return fail("`{}` is not a session name", name);
  if (auto guarded = home_guard::apply_home_guard(vault); !guarded)
    return fail(std::move(guarded.error())
                    .context("the folders closed to the agent could not be enforced, so the round was not started"));
  // Only these two kinds of round are tied to the edition that owns the folder; other slugs, such
  // as `troubleshoot`, pass without the check.
  if (slug.size() >= 8 && (slug.starts_with("dreamer-") || slug.starts_with("utility-"))) {
    const auto edition = vault_edition::edition_of(vault);
    if (edition != vault_edition::Edition::Quillmere) {
      const auto other = edition_name(edition);
      return fail("{} is {}'s folder: {} runs its work there, and {} only shows it", vault_text, other,
                  other, "Quillmere");
    }
  }
  const fs::path dir = QM_TRY_CTX(tmux::sessions_dir(), "the round's files have no safe folder");
  // Only the path is made here, not the file. The agent learns it from the prompt text, and the
  // session gets it as QM_COMPLETION_SENTINEL.
  const fs::path marker = dir / fmt::format("{}.done", name);
  const std::string round_prompt = cmd::round_prompt(prompt, unicode::path_to_utf8_lossy(marker),
                                                     entity_tools == EntityTools::Offered);
  // Decides three things further down: whether Claude gets the unattended settings, whether
  // QM_UNATTENDED_SESSION is exported, and which Attendance Codex is started with.
  const bool unattended = slug != "troubleshoot";

  // A configuration that fails to load does not stop the round. It cannot select Codex, so the
  // round runs on Claude with the minimal command built below.
  auto config = config_service::load_config();
  if (config && config->agent_harness == AgentHarnessKind::Codex)
    return launch_codex_session(name, round_prompt, vault, marker,
                                unattended ? Attendance::Unwatched : Attendance::Watched, watch);
  if (auto reason = claude_settings::onboarding_state())
    return fail("Claude Code has not finished its own first-run setup ({}). A session started now would stop on its theme picker inside tmux, invisibly. Open Terminal, run `claude` once, and answer its questions.",
                *reason);

  logger()->info("Creating tmux session: {}", name);
  logger()->debug("  Working directory: {}", vault_text);
  const std::string agent = resolve_agent_command(agent_path);
  logger()->debug("  Claude path: {}", agent);
  const std::string program = QM_TRY(tmux::multiplexer_program());
  QM_TRY(tmux::create_session(program, name, vault));

  const fs::path prompt_file = dir / fmt::format("{}.prompt", name);
  // The command line carries only a word built from this file's path, not the prompt itself, so
  // the file has to be complete before the line is typed.
  QM_TRY_CTX(write_private(prompt_file, round_prompt), "the round's prompt could not be written");
  std::optional<std::string> daemon_program;
  if (auto exe = bundled_programs::current_executable()) daemon_program = exe->string();
  const std::string settings = unattended ? cmd::unattended_settings("", daemon_program) : std::string();
  // Choosing the id here and passing it by flag means the session record can name Claude's session
  // without reading the id back from the program.
  const std::string session_id = new_session_id();
  const std::string extra = cmd::settings_argument(settings) + cmd::session_id_flag(session_id);

  std::string command;
  // Without a configuration there is no backend or model to pass on, so the spec holds just the
  // program, a fixed permission mode, the extra arguments and the prompt.
  if (!config) {
    cmd::ClaudeLaunchSpec spec;
    spec.agent_command = agent;
    spec.permission_mode = "auto";
    spec.extra_arguments = extra;
    spec.prompt_word = cmd::file_content_word(prompt_file.string());
    command = cmd::claude_round_command(spec);
  } else {
    if (config->claude_backend != ClaudeBackend::Anthropic)
      logger()->info("Launching Claude Code via {} (ollama_model={}, swiftlm_model={})",
                     config_settings::backend_log_name(config->claude_backend), config->claude_ollama_model,
                     config->claude_swiftlm_model);
    auto spec = launch_spec(*config, agent);
    spec.permission_mode = app_config::dreamer_permission_mode(*config);
    spec.extra_arguments = extra;
    spec.prompt_word = cmd::file_content_word(prompt_file.string());
    command = cmd::claude_round_command(spec);
  }
  std::vector<std::pair<std::string, std::string>> exports;
  if (unattended) exports.emplace_back("QM_UNATTENDED_SESSION", "1");
  exports.emplace_back("QM_COMPLETION_SENTINEL", marker.string());
  const std::string line = cmd::typed_line(exports, session_path_prefix(agent), command);
  logger()->debug("Sending command to tmux: {}", head_bytes(line, 100));
  // Decline applies to a `troubleshoot` round as well, unlike a watched Codex session. If the
  // typing fails, the call returns here and no session record is written.
  QM_TRY(send_command_line(program, name, line, McpQuestion::Decline, watch));
  session_transcript::write_record(name, {"claude", session_id, std::nullopt, std::nullopt});
  logger()->info("✓ Claude session spawned: '{}' (attach with: '{}')", name, tmux::attach_hint(program, name));
  logger()->info("  Prompt: {}", head_bytes(round_prompt, 100));
  return name;
}

namespace {

// The folders Codex's sandbox may write to besides the vault, each once.
std::vector<std::string> codex_writable_roots(const std::optional<fs::path>& marker) {
  // Collects at most six folders in a fixed order. Duplicates are found by comparing the converted
  // text, so two different spellings of one folder would both be kept.
  std::vector<std::string> roots;
  auto add = [&](const fs::path& folder) {
    if (folder.empty()) return;
    std::string text = unicode::path_to_utf8_lossy(folder);
    if (std::find(roots.begin(), roots.end(), text) == roots.end()) roots.push_back(std::move(text));
  };
  // The folder is opened rather than the marker itself, because the marker does not exist yet and
  // has to be created from inside the sandbox.
  if (marker) add(marker->parent_path());
  if (auto home = user_dirs::home_dir()) add(fs::path(*home) / ".browser-automation");
  add(vault_paths::vault_cache_dir());
  add(user_dirs::app_logs_dir());
  add(user_dirs::app_local_data_dir());
  if (auto config = config_service::config_file_path()) add(config->parent_path());
  return roots;
}

// The automation Chrome, started before the session.
void start_automation_chrome(std::string_view name) {
  if (auto started = browser_automation::start_browser_automation(); !started) {
    logger()->warn("codex: could not start the automation Chrome before {}: {}", name, started.error().display());
    return;
  }
  logger()->info("codex: started the automation Chrome before {}", name);
  // This build has no check that the Chrome on the automation port is this
  // account's own, so the session is never told to trust it.
  logger()->warn("codex: the automation port is not confirmed as this account's Chrome; the session is not told to trust it");
}

}  // namespace

Result<std::string> launch_codex_session(std::string_view name, std::string_view prompt, const fs::path& folder,
                                         const std::optional<fs::path>& marker, Attendance attendance,
                                         const PromptWatch& watch) {
  const auto codex = agent_lookup::find_agent_binary("codex");
  if (!codex)
    return fail("Codex CLI is not installed, so the round was not started. Install it (`npm i -g @openai/codex`) and sign in with `codex login`.");
  // Only a definite SignedOut refuses the launch; any other answer lets it go on.
  if (codex_account::read_auth_json() == codex_account::SignIn::SignedOut)
    return fail("Codex is not signed in, so the round was not started. Run `codex login` and sign in with your ChatGPT account.");
  if (auto trusted = codex_files::trust_project(folder); !trusted)
    logger()->warn("codex: could not pre-trust {} ({}); the trust prompt will be answered in the pane",
                   unicode::path_to_utf8_lossy(folder), trusted.error().display());
  if (auto skills = codex_files::install_skills(folder); !skills)
    logger()->warn("codex: could not put the skills where Codex reads them: {}", skills.error().display());
  start_automation_chrome(name);
  const std::string full_prompt(prompt);

  const std::string program = QM_TRY(tmux::multiplexer_program());
  logger()->info("Creating tmux session (codex): {}", name);
  QM_TRY(tmux::create_session(program, name, folder));

  codex_command_line::CodexLaunchOptions options;
  options.program = *codex;
  options.network_access = true;
  options.writable_roots = codex_writable_roots(marker);
  // The same two values are set twice: here in Codex's options for its MCP servers, and further
  // down as exports in the shell that runs Codex. A change to one place needs the other.
  if (marker) options.mcp_env["QM_COMPLETION_SENTINEL"] = marker->string();
  if (attendance == Attendance::Unwatched) options.mcp_env["QM_UNATTENDED_SESSION"] = "1";
  // A session nobody watches never approves a server the vault defines; the
  // app itself is reached through its command line.
  if (attendance == Attendance::Watched) options.mcp_servers = codex_command_line::read_mcp_servers(folder);
  // The interactive session passes an empty prompt, so it gets no prompt file and `prompt_word`
  // keeps its default.
  if (!full_prompt.empty()) {
    const fs::path dir = QM_TRY_CTX(tmux::sessions_dir(), "the round's files have no safe folder");
    const fs::path prompt_file = dir / fmt::format("{}.prompt", name);
    QM_TRY_CTX(write_private(prompt_file, full_prompt), "the round's prompt could not be written");
    options.prompt_word = cmd::file_content_word(prompt_file.string());
  }
  std::vector<std::pair<std::string, std::string>> exports;
  if (attendance == Attendance::Unwatched) exports.emplace_back("QM_UNATTENDED_SESSION", "1");
  if (marker) exports.emplace_back("QM_COMPLETION_SENTINEL", marker->string());
  const std::string line =
      cmd::typed_line(exports, session_path_prefix(*codex), codex_command_line::command_line(options));
  // Taken before the line is typed, because send_command_line may block for many seconds and a
  // later reading would lie after Codex's real start.
  const std::int64_t started = now_seconds();
  QM_TRY(send_command_line(program, name, line,
                           attendance == Attendance::Unwatched ? McpQuestion::Decline : McpQuestion::LeaveToPerson,
                           watch));
  // Claude's record holds a session id; here no id was handed to Codex, so the start time is
  // stored in its place. Sessions without a marker get no record.
  if (marker) session_transcript::write_record(name, {"codex", std::nullopt, started, std::nullopt});
  logger()->info("✓ Codex session spawned: '{}' with {} MCP server(s) (attach with: '{}')", name,
                 options.mcp_servers.size(), tmux::attach_hint(program, name));
  return std::string(name);
}

Result<std::string> start_interactive_session(const std::optional<fs::path>& agent_path,
                                              const fs::path& vault, const PromptWatch& watch) {
  const std::string name =
      session_naming::session_name("yours", unicode::path_to_utf8_lossy(vault), now_seconds());
  auto config = config_service::load_config();
  if (config && config->agent_harness == AgentHarnessKind::Codex)
    return launch_codex_session(name, "", vault, std::nullopt, Attendance::Watched, watch);
  if (auto reason = claude_settings::onboarding_state())
    return fail("Claude Code has not finished its own first-run setup ({}). Open Terminal, run `claude` once, and answer its questions.",
                *reason);
  const std::string program = QM_TRY(tmux::multiplexer_program());
  QM_TRY(tmux::create_session(program, name, vault));
  const std::string agent = resolve_agent_command(agent_path);
  std::string command = cmd::quote(agent);
  // The configuration is read afresh for the command. If that fails, the quoted program alone is
  // typed, so the person still gets a session, just without the configured options.
  if (auto reread = config_service::load_config()) command = cmd::claude_interactive_command(launch_spec(*reread, agent));
  // No exports: neither the unattended flag nor a completion marker belongs to a session the
  // person drives.
  const std::string line = cmd::typed_line({}, session_path_prefix(agent), command);
  QM_TRY(send_command_line(program, name, line, McpQuestion::LeaveToPerson, watch));
  logger()->info("✓ interactive session started: {}", name);
  return name;
}

namespace {

constexpr std::string_view kShellPrograms[] = {"sh", "zsh", "bash", "fish", "-zsh", "pwsh", "powershell"};
constexpr auto kTypistDeadline = 90s;
constexpr auto kTypistLook = 700ms;

// Decides by exclusion. `node` counts as an agent, while `zsh` or an empty answer does not, since
// a pane back at its shell means the agent has ended. Names are compared whole, which is why the
// login form `-zsh` has its own entry.
bool runs_an_agent(std::string_view command) {
  if (command.empty()) return false;
  for (auto shell : kShellPrograms)
    if (command == shell) return false;
  return true;
}

// Looks at the pane about every 700 ms until the input box is ready, then types the note once. It
// runs on its own thread after the caller has returned, so success and failure are only logged.
void type_review_note(std::stop_token stop, const std::string& name, const std::string& note) {
  const auto deadline = std::chrono::steady_clock::now() + kTypistDeadline;
  // These guard no shared data; they are here because waiting on a condition variable with a stop
  // token gives a sleep that a shutdown can interrupt.
  std::mutex m;
  std::condition_variable_any cv;
  while (true) {
    // A pane that cannot be read counts as an empty screen for this look.
    const std::string screen = tmux::capture_pane(name).value_or(std::string());
    const auto& harness = agent_harness::configured();
    // Both tests are needed: an input box can be visible while the agent is still busy, and the
    // note should wait for it to finish.
    if (harness.prompt_ready(screen) && !harness.is_working(screen)) break;
    // Tested after the look, so the screen is checked at least once, even when a stop has already
    // been requested.
    if (std::chrono::steady_clock::now() >= deadline || stop.stop_requested()) {
      logger()->warn("review note: {} did not show {} input box within 90 s; the note was not typed", name,
                     agent_harness::configured().name() == "codex" ? "Codex's" : "Claude Code's");
      return;
    }
    std::unique_lock lock(m);
    // The predicate stays false, so the wait ends only when the time is up or a stop is requested.
    cv.wait_for(lock, stop, kTypistLook, [] { return false; });
  }
  if (auto typed = tmux::send_text(name, note))
    logger()->info("review note: delivered into {}", name);
  else
    logger()->warn("review note: could not type into {}: {}", name, typed.error().display());
}

}  // namespace

Result<std::string> open_review_note_session(const std::optional<fs::path>& agent_path, const fs::path& vault,
                                             std::string note, ReuseSession reuse, const PromptWatch& watch) {
  std::vector<std::string> candidates;
  if (reuse == ReuseSession::Yes) {
    // If the sessions cannot be listed, the candidates stay empty and a new session is started,
    // just as with ReuseSession::No.
    if (auto running = tmux::this_vault_sessions()) {
      for (auto& name : *running)
        if (session_naming::is_own_session(name)) candidates.push_back(std::move(name));
      std::sort(candidates.begin(), candidates.end());
    }
  }
  const std::string program = QM_TRY(tmux::multiplexer_program());
  std::optional<std::string> chosen;
  // The list is sorted upwards and walked from the back, so the highest name whose pane still runs
  // an agent is chosen.
  for (auto it = candidates.rbegin(); it != candidates.rend() && !chosen; ++it) {
    auto command = tmux::display_message(program, *it, "#{pane_current_command}");
    if (command && runs_an_agent(*command)) chosen = *it;
  }
  if (!chosen) chosen = QM_TRY(start_interactive_session(agent_path, vault, watch));
  // The thread outlives this call, so it owns its copy of the name and takes over the note instead
  // of referring to locals.
  thread_set::daemon_threads().start("review-note", [name = *chosen, note = std::move(note)](std::stop_token stop) {
    type_review_note(stop, name, note);
  });
  return *chosen;
}

}  // namespace qm::agent_launch
