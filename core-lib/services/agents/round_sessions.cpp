#include "services/agents/round_sessions.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "integrations/session_naming.hpp"
#include "integrations/tmux.hpp"
#include "utils/agent_lookup.hpp"
#include "utils/config_service.hpp"

namespace qm::round_sessions {
namespace {

// Whether `a` is newer than `b`.
bool newer(std::string_view a, std::string_view b) {
  const auto pa = session_naming::parse_round_session(a);
  const auto pb = session_naming::parse_round_session(b);
  if (pa.has_value() != pb.has_value()) return pa.has_value();
  if (pa && pb && pa->started != pb->started) return pa->started > pb->started;
  return a > b;
}

std::string folded_cadence(std::string_view cadence) {
  std::string out;
  for (char c : cadence) out.push_back(c == '_' ? '-' : ascii::to_lower(c));
  return out;
}

}  // namespace

std::optional<std::string> engine_cli() {
  auto config = config_service::load_config();
  const bool codex = config && config->agent_harness == AgentHarnessKind::Codex;
  return agent_lookup::find_agent_binary(codex ? "codex" : "claude");
}

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::vector<std::string> session_names_for_cadence(std::string_view cadence) {
  const std::string canonical = session_naming::canonical_cadence(cadence);
  std::vector<std::string> names{canonical};
  if (canonical == "growth-round") names.emplace_back("map-scan");
  std::vector<std::string> out;
  for (const auto& name : names) {
    std::string prefix = "qm-dreamer-" + name + "-";
    if (std::find(out.begin(), out.end(), prefix) == out.end()) out.push_back(std::move(prefix));
  }
  return out;
}

Result<std::vector<std::string>> running_vault_sessions() {
  return tmux::this_vault_sessions();
}

std::optional<std::string> newest_session(const std::vector<std::string>& names) {
  std::optional<std::string> best;
  for (const auto& name : names)
    if (!best || !newer(*best, name)) best = name;
  return best;
}

std::optional<std::string> pick_live_session(const std::vector<std::string>& candidates) {
  std::vector<std::string> live;
  for (const auto& name : candidates)
    if (!tmux::session_finished(name)) live.push_back(name);
  return newest_session(live);
}

std::vector<std::string> sessions_for_target(const std::vector<std::string>& sessions,
                                             const std::optional<std::string>& target) {
  std::vector<std::string> kept, untargeted;
  for (const auto& name : sessions) {
    if (!session_naming::map_of(name)) untargeted.push_back(name);
    if (target ? session_naming::map_of(name) == target : !session_naming::map_of(name)) kept.push_back(name);
  }
  if (!kept.empty() || !target) return kept;
  return untargeted;
}

std::optional<std::string> running_round_session(std::string_view cadence, const std::optional<std::string>& period,
                                                 const std::optional<std::string>& map) {
  auto names = running_vault_sessions();
  if (!names) return std::nullopt;
  const std::string wanted = folded_cadence(cadence);
  for (const auto& name : *names) {
    const auto parsed = session_naming::parse_round_session(name);
    if (!parsed || parsed->cadence != wanted || parsed->map != map) continue;
    if (period && parsed->period && *period != *parsed->period) continue;
    return name;
  }
  return std::nullopt;
}

bool cadence_round_running(const std::vector<std::string>& running, std::string_view cadence) {
  const auto prefixes = session_names_for_cadence(cadence);
  return std::ranges::any_of(running, [&](const std::string& name) {
    return std::ranges::any_of(prefixes, [&](const std::string& prefix) { return name.starts_with(prefix); }) &&
           !tmux::session_finished(name);
  });
}

std::optional<std::string> round_line(std::string_view session) {
  const auto round = session_naming::parse_round_session(session);
  if (!round) return std::nullopt;
  std::string target;
  if (round->map)
    target = fmt::format("map `{}`", *round->map);
  else if (round->period)
    target = fmt::format("period {}", *round->period);
  else if (round->cadence == "growth-round")
    target = "every map";
  else
    target = "no map or period";
  std::string started;
  const std::time_t t = static_cast<std::time_t>(round->started);
  std::tm local{};
  char text[32];
  if (::localtime_r(&t, &local) != nullptr && std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local) > 0)
    started = text;
  return fmt::format("- {} · {} · started {}{} ({})", round->cadence, target, started,
                     tmux::session_finished(session) ? ", finishing" : "", session);
}

}  // namespace qm::round_sessions
