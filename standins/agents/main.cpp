// Stand-ins for the two agent command lines, `claude` and `codex`, for tests:
// one program built under both names (the build sets QM_AGENT_CODEX for
// codex). It speaks what the daemon relies on of the real programs:
//
//   claude [--permission-mode M] [--settings JSON] [--session-id ID] [PROMPT]
//   claude -p PROMPT            print mode: one answer on stdout, then exit
//   claude logout | auth logout removes "oauthAccount" from ~/.claude.json
//   codex [-s S] [-a A] [-c K=V]... [PROMPT]
//   codex logout                removes auth.json from $CODEX_HOME (~/.codex)
//   codex exec PROMPT           print mode
//
// Codex asks whether to trust a working folder that config.toml does not
// list as a trusted project. Interactive, it draws an idle input box ("❯ " for claude, "› " for codex)
// that echoes typed keys; a carriage return submits the line. The prompt and
// every submitted text are written to the transcript as user lines
// (claude: $CLAUDE_CONFIG_DIR, else ~/.claude, /projects/<folder>/<id>.jsonl;
// codex: $CODEX_HOME, else ~/.codex, /sessions/YYYY/MM/DD/rollout-*.jsonl,
// whose assistant lines say what it works on and note each message).
//
// QM_AGENT_SCRIPT names a JSON file that scripts a session:
//   "menus":  ["theme", "trust", "mcp", "permission"] shown in order first,
//             each waiting for its answer (the choice is logged);
//   "state":  "idle" (default), "busy", "signed_out", "usage_limit",
//             "settings_error", "rate_limit";
//   "reset":  the clock text of a usage limit ("3:05pm");
//   "settings_file": the file a Settings Error names;
//   "ask_permission": {"tool_name": ..., "tool_input": {...}} runs the
//             PermissionRequest hook of --settings and logs its decision;
//   "finish": true creates the completion marker ($QM_COMPLETION_SENTINEL);
//   "log":    a file that gets one JSON line per event;
//   "logout_hang": true makes logout never end;
//   "call_mcp": true starts each MCP server of the codex "-c" overrides
//             (mcp_servers.NAME.command/args/env), or claude's of the
//             folder's .mcp.json unless its "mcp" menu was answered no,
//             asks it for its tools and logs {"mcp": NAME, "tools": [...]}
//             (or its "mcp_error").
//   Print mode (claude -p, codex exec) logs {"print": prompt, "args": [...]}
//   and prints the stand-in answer, or:
//   "print_answer": the text it prints instead;
//   "print_stderr": a text it writes to standard error;
//   "print_exit":   its exit code (default 0);
//   "print_hang":   true makes it never end;
//   "print_write":  {"path", "text"}: a file it writes before answering
//                   (someone else's edit while it works).

#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

#ifdef QM_AGENT_CODEX
constexpr bool kCodex = true;
#else
constexpr bool kCodex = false;
#endif

json g_script = json::object();
std::string g_log_path;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string home() {
  return env("HOME");
}

void log_event(const json& event) {
  if (g_log_path.empty()) return;
  std::ofstream out(g_log_path, std::ios::app);
  out << event.dump() << "\n";
}

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

int logout() {
  if (g_script.value("logout_hang", false)) {
    while (true) std::this_thread::sleep_for(std::chrono::seconds(60));
  }
  if (kCodex) {
    std::string dir = env("CODEX_HOME");
    const fs::path auth = (dir.empty() ? fs::path(home()) / ".codex" : fs::path(dir)) / "auth.json";
    std::error_code ec;
    fs::remove(auth, ec);
    std::cout << "Logged out" << std::endl;
    return 0;
  }
  const fs::path file = fs::path(home()) / ".claude.json";
  auto text = read_file(file);
  if (text) {
    json doc = json::parse(*text, nullptr, false);
    if (doc.is_object()) {
      doc.erase("oauthAccount");
      write_file(file, doc.dump());
    }
  }
  std::cout << "Successfully logged out from your Anthropic account." << std::endl;
  return 0;
}

struct RawTerminal {
  termios saved{};
  bool active = false;
  RawTerminal() {
    if (::tcgetattr(STDIN_FILENO, &saved) != 0) return;
    termios raw = saved;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG));
    raw.c_iflag &= static_cast<tcflag_t>(~(ICRNL | IXON));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    active = ::tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
  }
  ~RawTerminal() {
    if (active) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  }
};

void out(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void clear_screen() {
  out("\x1b[2J\x1b[H");
}

// One key: a character, or an escape sequence's name.
std::string read_key() {
  char c = 0;
  if (::read(STDIN_FILENO, &c, 1) != 1) return "";
  if (c == '\x1b') {
    // An arrow key arrives as ESC [ A/B within a moment; a lone ESC does not.
    timeval tv{0, 50000};
    fd_set set;
    FD_ZERO(&set);
    FD_SET(STDIN_FILENO, &set);
    if (::select(STDIN_FILENO + 1, &set, nullptr, nullptr, &tv) > 0) {
      char seq[2] = {0, 0};
      if (::read(STDIN_FILENO, seq, 2) == 2 && seq[0] == '[') {
        if (seq[1] == 'A') return "Up";
        if (seq[1] == 'B') return "Down";
      }
    }
    return "Escape";
  }
  if (c == '\r' || c == '\n') return "Enter";
  if (c == 0x15) return "C-u";
  if (c == 0x7f) return "Backspace";
  return std::string(1, c);
}

// A numbered menu: the cursor moves with the arrows, a digit picks, Enter confirms.
std::string run_menu(const std::string& name, const std::vector<std::string>& header,
                     const std::vector<std::string>& options, bool numbered) {
  std::size_t cursor = 0;
  while (true) {
    clear_screen();
    for (const auto& line : header) out(line + "\r\n");
    out("\r\n");
    for (std::size_t i = 0; i < options.size(); ++i) {
      const std::string label = numbered ? std::to_string(i + 1) + ". " + options[i] : options[i];
      out((i == cursor ? "❯ " : "  ") + label + "\r\n");
    }
    out("\r\nEnter to confirm · Esc to cancel\r\n");
    const std::string key = read_key();
    if (key == "Up" && cursor > 0) --cursor;
    if (key == "Down" && cursor + 1 < options.size()) ++cursor;
    if (key.size() == 1 && key[0] >= '1' && key[0] <= '9') {
      const std::size_t pick = static_cast<std::size_t>(key[0] - '1');
      if (pick < options.size()) cursor = pick;
    }
    if (key == "Escape") {
      log_event({{"menu", name}, {"answer", "escape"}});
      clear_screen();
      return "escape";
    }
    if (key == "Enter") {
      log_event({{"menu", name}, {"answer", options[cursor]}});
      clear_screen();
      return options[cursor];
    }
  }
}

// How the "mcp" menu was answered; empty when it was not shown.
std::string g_mcp_answer;

void show_menu(const std::string& name) {
  if (name == "theme") {
    run_menu(name, {"Welcome to Claude Code", "Choose the text style that looks best with your terminal"},
             {"Dark mode", "Light mode"}, true);
  } else if (name == "trust") {
    run_menu(name, {"Do you trust the files in this folder?", fs::current_path().string()},
             {"Yes, I trust this folder", "No, exit"}, true);
  } else if (name == "codex_trust") {
    run_menu(name, {"Do you trust this folder?", "Trust and continue, or quit"},
             {"Trust and continue", "Quit"}, true);
  } else if (name == "mcp") {
    g_mcp_answer = run_menu(name, {"New MCP server found in .mcp.json: vault-tools"},
             {"Use this and all future MCP servers in this project", "Use this MCP server",
              "Continue without using this MCP server"},
             true);
  } else if (name == "permission") {
    run_menu(name, {"Bash command", "  rm -rf build", "Do you want to proceed?"},
             {"Yes", "Yes, and don't ask again for this command",
              "No, and tell Claude what to do differently (esc)"},
             true);
  }
}

fs::path transcript_path(const std::string& session_id) {
  std::string config = env("CLAUDE_CONFIG_DIR");
  fs::path base = config.empty() ? fs::path(home()) / ".claude" : fs::path(config);
  std::string folder = fs::current_path().string();
  for (auto& c : folder)
    if (c == '/') c = '-';
  return base / "projects" / folder / (session_id + ".jsonl");
}

void transcript_user_line(const std::string& session_id, const std::string& text) {
  if (kCodex || session_id.empty()) return;
  const fs::path path = transcript_path(session_id);
  fs::create_directories(path.parent_path());
  std::ofstream f(path, std::ios::app);
  json line = {{"type", "user"},
               {"sessionId", session_id},
               {"message", {{"role", "user"}, {"content", text}}}};
  f << line.dump() << "\n";
}

fs::path codex_home_dir() {
  const std::string dir = env("CODEX_HOME");
  return dir.empty() ? fs::path(home()) / ".codex" : fs::path(dir);
}

// Whether config.toml names the working folder as a trusted project (as
// Codex does, it asks otherwise).
bool codex_trusts_folder() {
  const auto text = read_file(codex_home_dir() / "config.toml");
  if (!text) return false;
  const std::string header = "[projects.\"" + fs::current_path().string() + "\"]";
  const auto at = text->find(header);
  return at != std::string::npos && text->find("trust_level = \"trusted\"", at) != std::string::npos;
}

// The rollout file of this Codex run, made on first use.
fs::path g_rollout;

void rollout_line(const json& payload) {
  if (!kCodex) return;
  if (g_rollout.empty()) {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::gmtime_r(&now, &tm);
    char day[16], stamp[32];
    std::strftime(day, sizeof day, "%Y/%m/%d", &tm);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H-%M-%S", &tm);
    g_rollout = codex_home_dir() / "sessions" / day /
                (std::string("rollout-") + stamp + "-" + std::to_string(::getpid()) + ".jsonl");
    fs::create_directories(g_rollout.parent_path());
    std::ofstream f(g_rollout, std::ios::app);
    f << json({{"type", "session_meta"}, {"payload", {{"cwd", fs::current_path().string()}}}}).dump() << "\n";
  }
  std::ofstream f(g_rollout, std::ios::app);
  f << json({{"type", "response_item"}, {"payload", payload}}).dump() << "\n";
}

void rollout_message(const std::string& role, const std::string& text) {
  const std::string kind = role == "assistant" ? "output_text" : "input_text";
  rollout_line({{"type", "message"}, {"role", role}, {"content", {{{"type", kind}, {"text", text}}}}});
}

// The MCP servers of codex's "-c mcp_servers.NAME.KEY=VALUE" overrides. Our
// values are TOML basic strings and arrays of them, which read as JSON.
struct McpServer {
  std::string command;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;
};

std::map<std::string, McpServer> mcp_servers_of(const std::vector<std::string>& overrides) {
  std::map<std::string, McpServer> servers;
  for (const auto& o : overrides) {
    if (o.rfind("mcp_servers.", 0) != 0) continue;
    const auto eq = o.find('=');
    const std::string key = o.substr(12, eq - 12), value = o.substr(eq + 1);
    const auto dot = key.find('.');
    if (dot == std::string::npos) continue;
    McpServer& server = servers[key.substr(0, dot)];
    const std::string field = key.substr(dot + 1);
    if (field == "command") {
      json v = json::parse(value, nullptr, false);
      if (v.is_string()) server.command = v.get<std::string>();
    } else if (field == "args") {
      json v = json::parse(value, nullptr, false);
      if (v.is_array())
        for (const auto& a : v)
          if (a.is_string()) server.args.push_back(a.get<std::string>());
    } else if (field == "env" && value.size() >= 2) {
      // {K="v",L="w"}
      std::string rest = value.substr(1, value.size() - 2);
      while (!rest.empty()) {
        const auto at = rest.find('=');
        if (at == std::string::npos) break;
        const std::string name = rest.substr(0, at);
        std::size_t end = at + 2;
        while (end < rest.size() && rest[end] != '"') end += rest[end] == '\\' ? 2 : 1;
        json v = json::parse(rest.substr(at + 1, end - at), nullptr, false);
        if (v.is_string()) server.env.emplace_back(name, v.get<std::string>());
        rest = end + 1 < rest.size() ? rest.substr(end + 2) : "";
      }
    }
  }
  return servers;
}

// The MCP servers of claude's project file: .mcp.json in the folder it runs
// in, {"mcpServers": {NAME: {"command", "args", "env"}}}.
std::map<std::string, McpServer> mcp_servers_of_project() {
  std::map<std::string, McpServer> servers;
  std::ifstream in(".mcp.json");
  if (!in) return servers;
  const json file = json::parse(in, nullptr, false);
  if (!file.is_object() || !file.contains("mcpServers") || !file["mcpServers"].is_object()) return servers;
  for (const auto& [name, entry] : file["mcpServers"].items()) {
    if (!entry.is_object()) continue;
    McpServer& server = servers[name];
    server.command = entry.value("command", std::string());
    for (const auto& a : entry.value("args", json::array()))
      if (a.is_string()) server.args.push_back(a.get<std::string>());
    const json env = entry.value("env", json::object());
    for (const auto& [key, value] : env.items())
      if (value.is_string()) server.env.emplace_back(key, value.get<std::string>());
  }
  return servers;
}

// Starts a server, initializes it, lists its tools and ends it.
json list_mcp_tools(const McpServer& server) {
  int to_child[2], from_child[2];
  if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) return {{"mcp_error", "pipe"}};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(to_child[0], 0);
    ::dup2(from_child[1], 1);
    ::close(to_child[1]);
    ::close(from_child[0]);
    for (const auto& [k, v] : server.env) ::setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> argv{const_cast<char*>(server.command.c_str())};
    for (const auto& a : server.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(to_child[0]);
  ::close(from_child[1]);
  const std::string requests =
      json({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"},
            {"params", {{"protocolVersion", "2025-06-18"}, {"capabilities", json::object()},
                        {"clientInfo", {{"name", "codex-standin"}, {"version", "0"}}}}}}).dump() + "\n" +
      json({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}}).dump() + "\n" +
      json({{"jsonrpc", "2.0"}, {"id", 2}, {"method", "tools/list"}}).dump() + "\n";
  if (::write(to_child[1], requests.data(), requests.size()) < 0) {}
  json tools = json::array();
  std::string buffer;
  char chunk[65536];
  bool listed = false;
  while (!listed) {
    const ssize_t n = ::read(from_child[0], chunk, sizeof chunk);
    if (n <= 0) break;
    buffer.append(chunk, static_cast<std::size_t>(n));
    std::size_t nl;
    while ((nl = buffer.find('\n')) != std::string::npos) {
      json reply = json::parse(buffer.substr(0, nl), nullptr, false);
      buffer.erase(0, nl + 1);
      if (reply.is_object() && reply.value("id", 0) == 2) {
        for (const auto& tool : reply["/result/tools"_json_pointer]) tools.push_back(tool.value("name", ""));
        listed = true;
      }
    }
  }
  ::close(to_child[1]);
  ::close(from_child[0]);
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  if (!listed) return {{"mcp_error", "no tools/list answer"}};
  return {{"tools", tools}};
}

// Runs the PermissionRequest hook of the settings for one request; answers
// the decision's behavior, or "none" without a hook.
std::string run_permission_hook(const json& settings, const json& request, const std::string& session_id) {
  if (!settings.is_object() || !settings.contains("hooks")) return "none";
  const json& groups = settings["hooks"].value("PermissionRequest", json::array());
  if (!groups.is_array() || groups.empty()) return "none";
  const json& hooks = groups[0].value("hooks", json::array());
  if (!hooks.is_array() || hooks.empty()) return "none";
  const std::string command = hooks[0].value("command", "");
  json input = request;
  input["cwd"] = fs::current_path().string();
  input["session_id"] = session_id;
  input["hook_event_name"] = "PermissionRequest";
  const fs::path in_file = fs::temp_directory_path() / ("agent-hook-" + std::to_string(::getpid()));
  write_file(in_file, input.dump());
  const std::string shell_line = command + " < '" + in_file.string() + "'";
  FILE* pipe = ::popen(shell_line.c_str(), "r");
  std::string answer;
  if (pipe) {
    char buf[4096];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) answer.append(buf, n);
    ::pclose(pipe);
  }
  std::error_code ec;
  fs::remove(in_file, ec);
  json decision = json::parse(answer, nullptr, false);
  std::string behavior = "unreadable";
  if (decision.is_object())
    behavior = decision.value("/hookSpecificOutput/decision/behavior"_json_pointer, std::string("unreadable"));
  log_event({{"hook", behavior}, {"hook_output", answer}});
  return behavior;
}

void draw_state(const std::string& state) {
  if (state == "signed_out") {
    out(kCodex ? "Sign in with ChatGPT to use Codex\r\n" : "Not logged in · Please run /login\r\n");
  } else if (state == "usage_limit") {
    const std::string reset = g_script.value("reset", "3:05pm");
    if (kCodex)
      out("■ You've hit your usage limit. Try again at " + reset + ".\r\n");
    else
      out("You've hit your limit · resets " + reset + "\r\n");
  } else if (state == "settings_error") {
    out("Settings Error\r\n\r\n" + g_script.value("settings_file", std::string("/tmp/settings.json")) +
        "\r\n  └ permissions: Expected object\r\n\r\n❯ 1. Continue without these settings\r\n  2. Exit and fix manually\r\n");
  } else if (state == "busy") {
    out(kCodex ? "• Working (12s • esc to interrupt)\r\n" : "✻ Thinking… (12s · esc to interrupt)\r\n");
  } else if (state == "rate_limit") {
    out("Approaching rate limits\r\n› Keep current model\r\n");
  }
}

void draw_input(const std::string& buffer) {
  out(std::string("\r\x1b[K") + (kCodex ? "› " : "❯ ") + buffer);
}

int interactive(const std::vector<std::string>& args) {
  std::string session_id, permission_mode, prompt, sandbox, approval;
  std::vector<std::string> overrides;
  json settings = json::object();
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto next = [&]() { return i + 1 < args.size() ? args[++i] : std::string(); };
    if (a == "--permission-mode") permission_mode = next();
    else if (a == "--settings") settings = json::parse(next(), nullptr, false);
    else if (a == "--session-id") session_id = next();
    else if (a == "-s") sandbox = next();
    else if (a == "-a") approval = next();
    else if (a == "-c") overrides.push_back(next());
    else if (a == "--model") (void)next();
    else prompt = a;
  }
  log_event({{"argv", args},
             {"prompt", prompt},
             {"permission_mode", permission_mode},
             {"settings_valid", !settings.is_discarded()},
             {"sandbox", sandbox},
             {"approval", approval},
             {"overrides", overrides},
             {"unattended", env("QM_UNATTENDED_SESSION")},
             {"sentinel", env("QM_COMPLETION_SENTINEL")}});

  if (kCodex && g_script.value("call_mcp", false))
    for (const auto& [name, server] : mcp_servers_of(overrides)) {
      json event = list_mcp_tools(server);
      event["mcp"] = name;
      log_event(event);
    }
  RawTerminal raw;
  if (kCodex && !codex_trusts_folder()) show_menu("codex_trust");
  for (const auto& menu : g_script.value("menus", json::array())) show_menu(menu.get<std::string>());
  const bool mcp_declined = g_mcp_answer == "escape" || g_mcp_answer.starts_with("Continue without");
  if (!kCodex && g_script.value("call_mcp", false) && !mcp_declined)
    for (const auto& [name, server] : mcp_servers_of_project()) {
      json event = list_mcp_tools(server);
      event["mcp"] = name;
      log_event(event);
    }

  const std::string state = g_script.value("state", "idle");
  std::vector<std::string> history;
  if (!prompt.empty()) {
    transcript_user_line(session_id, prompt);
    rollout_message("user", prompt);
    const std::string first = prompt.substr(0, prompt.find('\n'));
    history.push_back((kCodex ? "• " : "⏺ ") + std::string("Working on: ") + first.substr(0, 60));
    rollout_message("assistant", "Working on: " + first.substr(0, 60));
  }
  // The whole screen, drawn anew: the banner, what happened, the state and the input box.
  std::string buffer;
  auto redraw = [&] {
    clear_screen();
    out(kCodex ? ">_ OpenAI Codex (stand-in)\r\n\r\n" : "✻ Welcome to Claude Code (stand-in)\r\n\r\n");
    const std::size_t from = history.size() > 6 ? history.size() - 6 : 0;
    for (std::size_t i = from; i < history.size(); ++i) out(history[i] + "\r\n");
    draw_state(state);
    out("\r\n");
    draw_input(buffer);
  };
  if (g_script.contains("ask_permission"))
    run_permission_hook(settings.is_discarded() ? json::object() : settings, g_script["ask_permission"],
                        session_id);
  if (g_script.value("finish", false)) {
    const std::string marker = env("QM_COMPLETION_SENTINEL");
    if (!marker.empty()) write_file(marker, "");
    history.push_back(std::string(kCodex ? "• " : "⏺ ") + "Done.");
  }
  redraw();
  std::size_t submitted = 0;
  while (true) {
    const std::string key = read_key();
    if (key.empty()) return 0;
    if (key == "Enter") {
      log_event({{"submitted", buffer}});
      transcript_user_line(session_id, buffer);
      rollout_message("user", buffer);
      history.push_back(std::string(kCodex ? "• " : "⏺ ") + "Noted message " + std::to_string(++submitted) + ".");
      rollout_message("assistant", "Noted message " + std::to_string(submitted) + ".");
      buffer.clear();
      redraw();
    } else if (key == "C-u" || key == "Backspace") {
      if (key == "C-u") buffer.clear();
      else if (!buffer.empty()) buffer.pop_back();
      redraw();
    } else if (key == "Escape" || key == "Up" || key == "Down") {
      log_event({{"key", key}});
    } else {
      buffer += key;
      out(key);
    }
  }
}

int print_mode(const std::vector<std::string>& args) {
  const std::string prompt = args.size() > 1 ? args.back() : "";
  log_event({{"print", prompt}, {"args", args}});
  if (g_script.value("print_hang", false)) {
    while (true) std::this_thread::sleep_for(std::chrono::seconds(60));
  }
  if (const json& write = g_script.value("print_write", json()); write.is_object())
    std::ofstream(write.value("path", std::string()), std::ios::binary | std::ios::trunc) << write.value("text", std::string());
  if (g_script.contains("print_answer"))
    std::cout << g_script.value("print_answer", std::string()) << std::flush;
  else
    std::cout << "Stand-in answer to: " << prompt.substr(0, prompt.find('\n')) << std::endl;
  if (g_script.contains("print_stderr")) std::cerr << g_script.value("print_stderr", std::string()) << std::flush;
  return g_script.value("print_exit", 0);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string script_path = env("QM_AGENT_SCRIPT");
  if (!script_path.empty()) {
    if (auto text = read_file(script_path)) {
      auto parsed = json::parse(*text, nullptr, false);
      if (parsed.is_object()) g_script = parsed;
    }
  }
  g_log_path = g_script.value("log", std::string());
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "logout") return logout();
  if (!kCodex && args.size() >= 2 && args[0] == "auth" && args[1] == "logout") return logout();
  if (!kCodex && !args.empty() && (args[0] == "-p" || args[0] == "--print")) return print_mode(args);
  if (kCodex && !args.empty() && args[0] == "exec") return print_mode(args);
  if (!args.empty() && args[0] == "--version") {
    std::cout << (kCodex ? "codex-cli 0.0.0 (stand-in)" : "0.0.0 (Claude Code stand-in)") << std::endl;
    return 0;
  }
  return interactive(args);
}
