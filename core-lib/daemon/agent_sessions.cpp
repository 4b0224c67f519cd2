/*
 * Turns what tmux, the session sweeper, the transcripts and the vault's files tell about agent
 * sessions into JSON answers, and starts or ends such sessions. Nothing is cached here: names are
 * listed and the config is read anew when a call needs them, and the daemon state is used just to
 * emit events. A refused or failed request is answered with "ok" false and an "error" text. Where
 * a session is ended, tmux acts first; stamped cards, events and the list of ended names follow
 * once that has succeeded.
 */
#include "daemon/agent_sessions.hpp"

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/unicode.hpp"
#include "base/utc_time.hpp"
#include "codec/codec.hpp"
#include "services/agents/agent_launch.hpp"
#include "daemon/round_trigger.hpp"
#include "daemon/routes/agent_engine.hpp"
#include "decisions/card_frontmatter.hpp"
#include "decisions/pane_text.hpp"
#include "integrations/agent_screen.hpp"
#include "integrations/note_queue.hpp"
#include "integrations/option_menu.hpp"
#include "integrations/round_hold.hpp"
#include "integrations/session_naming.hpp"
#include "integrations/session_transcript.hpp"
#include "integrations/tmux.hpp"
#include "utils/config_service.hpp"
#include "utils/file_text.hpp"
#include "workers/question_cards.hpp"
#include "services/agents/round_sessions.hpp"
#include "workers/session_sweeper.hpp"

namespace qm::agent_sessions {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("dreamer_sessions");
  return l;
}

template <class T>
Json records(const std::vector<T>& list) {
  return codec::to_value(list);
}

Json optional_text(const std::optional<std::string>& v) {
  return v ? Json(*v) : Json(nullptr);
}

bool starts_with_digit(std::string_view line) {
  return !line.empty() && line.front() >= '0' && line.front() <= '9';
}

bool is_cursor_line(std::string_view line) {
  return line.starts_with("❯") || line.starts_with(">") || line.starts_with("▶");
}

}  // namespace

// A name that does not parse as a round keeps its entry with the other four keys null, so the list
// has one entry for each running session and readers find the same keys throughout.
Json parsed_entry(const std::string& name) {
  const auto round = session_naming::parse_round_session(name);
  return Json{{"session", name},
              {"cadence", round ? Json(round->cadence) : Json(nullptr)},
              {"period", round ? optional_text(round->period) : Json(nullptr)},
              {"map", round ? optional_text(round->map) : Json(nullptr)},
              {"spawned_at", round ? Json(round->started) : Json(nullptr)}};
}

// The sources are asked independently: a pane that cannot be read leaves "now" null, while the
// sweeper's time and the transcript messages are still reported.
Json progress_entry(const std::string& name) {
  auto pane = tmux::capture_pane(name);
  std::optional<std::string> now;
  if (pane) now = agent_screen::latest_activity(pane_text::strip_ansi(*pane));
  const auto moved = session_sweeper::process_sweeper().pane_changed_at(name);
  const auto [found, recent] = session_transcript::find_session_transcripts(name);
  Json messages = Json::array();
  for (const auto& m : recent) {
    Json message{{"kind", m.kind}, {"text", m.text}};
    if (m.at) message["at"] = *m.at;
    messages.push_back(std::move(message));
  }
  return Json{{"session", name},
              {"now", optional_text(now)},
              {"moved_at", moved ? Json(*moved) : Json(nullptr)},
              {"transcript", found},
              {"recent", std::move(messages)}};
}

namespace {

// [[session, what], ...]
Json waiting_on_system() {
  Json out = Json::array();
  for (const auto& [name, what] : tmux::waiting_on_system()) out.push_back(Json::array({name, what}));
  return out;
}

}  // namespace

// Works on trimmed, non-empty lines. With "Proceed?", "1. Yes", "❯ 2. No" the cursor line is index
// 2; the walk up passes index 1, which starts with a digit, and stops at index 0, which ends with
// "?" and is the answer.
std::optional<std::string> menu_question(std::string_view pane) {
  std::vector<std::string_view> lines;
  for (auto line : tmux::screen_lines(pane)) {
    line = unicode::trim_white_space(line);
    if (!line.empty()) lines.push_back(line);
  }
  std::size_t cursor = 0;
  while (cursor < lines.size() && !is_cursor_line(lines[cursor])) ++cursor;
  if (cursor == 0 || cursor == lines.size()) return std::nullopt;
  std::size_t stop = cursor;
  // The cursor line starts with its mark and not a digit, so the loop leaves it before the first
  // test. The index is unsigned, hence the zero check ahead of the decrement.
  do {
    if (stop == 0) return std::nullopt;
    --stop;
  } while (starts_with_digit(lines[stop]));
  // Looks upward from the first line above the options, nearest first, so explaining text between
  // question and options is passed over. Testing before the decrement lets the loop visit index 0
  // and end without wrapping.
  for (std::size_t i = stop + 1; i-- > 0;)
    if (lines[i].ends_with("?")) return std::string(lines[i]);
  return std::string(lines[stop]);
}

Json list_sessions() {
  auto names = round_sessions::running_vault_sessions();
  if (!names) return Json{{"ok", false}, {"error", names.error().display()}};
  const auto& sweeper = session_sweeper::process_sweeper();
  Json parsed = Json::array(), waiting = Json::array(), progress = Json::array();
  for (const auto& name : *names) parsed.push_back(parsed_entry(name));
  for (const auto& name : *names) {
    auto pane = tmux::capture_pane(name);
    // A session may end between the listing and this capture; it is then left out of "waiting" but
    // keeps its place in "sessions", "parsed" and "progress".
    if (!pane) continue;
    const std::string plain = pane_text::strip_ansi(*pane);
    auto menu = option_menu::parse_option_menu(plain);
    if (!menu || menu->options.size() < 2) continue;
    waiting.push_back(Json{{"session", name},
                           {"options", menu->options},
                           {"cursor", menu->cursor},
                           {"question", optional_text(menu_question(plain))}});
  }
  for (const auto& name : *names) progress.push_back(progress_entry(name));
  auto signed_out = sweeper.signed_out_sessions();
  std::sort(signed_out.begin(), signed_out.end());
  return Json{{"ok", true},
              {"sessions", *names},
              {"parsed", std::move(parsed)},
              {"limits", records(sweeper.session_limits())},
              {"signed_out", signed_out},
              {"waiting", std::move(waiting)},
              {"held", records(round_hold::held_rounds())},
              {"queued_notes", records(note_queue::queued_notes())},
              {"progress", std::move(progress)},
              {"waiting_on_system", waiting_on_system()},
              {"completed", records(tmux::completed_sessions())}};
}

Json session_pane(const std::string& name) {
  auto pane = tmux::capture_pane(name);
  if (!pane) return Json{{"ok", false}, {"session", name}, {"error", pane.error().display()}};
  return Json{{"ok", true}, {"session", name}, {"pane", *pane}};
}

// A note of nothing but white space counts as none and so opens the plain interactive session; a
// real note is trimmed and opens a session that does not reuse a running one.
Json start_own_session(const std::shared_ptr<DaemonState>& state, const std::optional<std::string>& note_text) {
  std::optional<std::string> note;
  if (note_text)
    if (auto t = std::string(unicode::trim_white_space(*note_text)); !t.empty()) note = t;
  // The consent check applies to a session given a note. Its refusal is already a full answer,
  // returned unchanged before anything is started.
  if (note)
    if (auto config = config_service::load_config())
      if (auto refused = round_trigger::consent_refusal(fs::path(config->quillmere_path))) return *refused;
  auto config = config_service::load_config();
  if (!config) return Json{{"ok", false}, {"error", "could not read the config"}};
  const auto tool = routes_agent_engine::agent_cli_path();
  if (!tool) return Json{{"ok", false}, {"error", routes_agent_engine::agent_not_installed_message()}};
  const fs::path vault(config->quillmere_path);
  auto started = note ? agent_launch::open_review_note_session(fs::path(*tool), vault, *note,
                                                               agent_launch::ReuseSession::No)
                      : agent_launch::start_interactive_session(fs::path(*tool), vault);
  if (!started) return Json{{"ok", false}, {"error", started.error().message()}};
  state->events->emit("own-session-started", Json{{"name", *started}});
  return Json{{"ok", true}, {"session", *started}};
}

std::size_t mark_run_ended(const fs::path& registry, std::string_view run, std::string_view now) {
  // An empty name ends early, since it could equal an empty taken_by_run value.
  if (run.empty()) return 0;
  std::size_t count = 0;
  for (const auto& [card, time] : question_cards::collect_question_files(registry)) {
    auto text = file_text::read_all(card);
    if (!text || card_frontmatter::field(*text, "taken_by_run") != run) continue;
    // The first stamp stays: a second call for the same run finds the field on the card and does
    // not count it again.
    if (card_frontmatter::field(*text, "run_ended_at")) continue;
    question_cards::set_card_fields(card, {{"run_ended_at", card_frontmatter::quote_value(now)}});
    ++count;
  }
  return count;
}

// The session goes first, so a failed kill leaves its cards unstamped. After that the answer is
// "ok" even when the config cannot be read; the cards are then left as they are, and the event is
// still sent.
Json kill_session(const std::shared_ptr<DaemonState>& state, const std::string& name) {
  if (auto killed = tmux::kill_session(name); !killed) return Json{{"ok", false}, {"error", killed.error().message()}};
  if (auto config = config_service::load_config()) {
    const std::string now = utc_time::now_rfc3339(utc_time::Suffix::Z, utc_time::Precision::WholeSeconds);
    if (auto n = mark_run_ended(app_config::registry_dir(*config), name, now); n > 0)
      logger()->info("Run {} stopped by the person; {} answer(s) it took are not handed on", name, n);
  }
  state->events->emit("dreamer-session-killed", Json{{"name", name}});
  return Json{{"ok", true}};
}

std::vector<std::string> stop_map_sessions(std::string_view map) {
  std::vector<std::string> stopped;
  auto running = round_sessions::running_vault_sessions();
  if (!running) return stopped;
  for (const auto& name : *running) {
    const auto round = session_naming::parse_round_session(name);
    // A round over all maps has no map value, which is unequal to any name, so it is passed over
    // just as a round of another map is.
    if (!round || round->map != map) continue;
    // One session that cannot be ended is logged and left out of the result; the others are still
    // tried.
    if (auto killed = tmux::kill_session(name); !killed) {
      logger()->warn("Could not end {} of the map {}: {}", name, map, killed.error().display());
      continue;
    }
    stopped.push_back(name);
  }
  return stopped;
}

Json complete(const std::optional<std::string>& session) {
  if (!session || session->empty()) return Json{{"ok", false}, {"error", "missing 'session'"}};
  const std::string& name = *session;
  // Only a run of this vault may be ended by its signal.
  if (!tmux::is_this_vault_session(name))
    return Json{{"ok", false}, {"error", fmt::format("not a session of this vault: {}", name)}};
  tmux::reap_signalled(name);
  return Json{{"ok", true}, {"session", name}, {"recorded", true}, {"reap", "scheduled"}};
}

}  // namespace qm::agent_sessions
