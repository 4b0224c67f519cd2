/*
 * Turns the daemon's JSON answers and the agent's setup state into the rows and words that the
 * Sessions screen shows. Nothing here fetches data or keeps state, and input of the wrong shape
 * gives a weaker answer instead of an error. The engine path runs in steps: read_prerequisites
 * makes the tool list, engine_state judges it together with the setup state, and engine_row words
 * that verdict from the same list. Period-close runs pass through close_run_records and then
 * stalled_rows. what_runs condenses the engine state and the presence of rows into one word.
 */
#include "vault_reads/sessions_overview.hpp"

#include <algorithm>
#include <functional>
#include <map>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/ascii.hpp"
#include "decisions/period_label.hpp"

namespace qm::sessions_overview {
namespace {

std::string text_of(const nlohmann::ordered_json& object, std::string_view key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// None stands for a missing member or one that is no boolean; 1 or "true" is not converted.
// engine_state needs this third outcome to answer Unknown instead of taking an absent flag as
// false.
std::optional<bool> flag_of(const nlohmann::ordered_json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

std::string word(std::string_view key, const i18n::Locale& locale, const i18n::Placeholders& pairs = {}) {
  return i18n::render_platform_text("sessions", key, pairs, locale);
}

std::optional<std::string> trimmed_text(const nlohmann::ordered_json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return ascii::trimmed_or_none(it->get_ref<const std::string&>());
}

/// The "message" of the first element of `list` for this session.
std::optional<std::string> message_for(const nlohmann::ordered_json& reply, std::string_view list, const std::string& name) {
  auto it = reply.find(list);
  if (it == reply.end() || !it->is_array()) return std::nullopt;
  // The first match wins. An entry without a "message" text still gives a filled optional holding
  // "", so running_sessions marks the session even with no reason to show. contains() must come
  // before the indexing, because a const json object may not be indexed with a missing key.
  for (const auto& e : *it)
    if (e.is_object() && e.contains("session") && e["session"].is_string() && e["session"].get<std::string>() == name)
      return text_of(e, "message");
  return std::nullopt;
}

}  // namespace

nlohmann::ordered_json running_sessions(const std::optional<nlohmann::ordered_json>& reply, std::int64_t now) {
  nlohmann::ordered_json out;
  const bool answered = reply && reply->is_object() && flag_of(*reply, "ok") == true;
  out["ok"] = answered;
  // A failed question leaves out "now" and "rows" altogether, so a reader must check "ok" first.
  // An "ok" that is absent or no boolean also counts as a failure.
  if (!answered) {
    out["empty"] = "Couldn't ask the daemon what's running, so this list is not an answer.";
    return out;
  }
  out["empty"] = "Nothing is running right now.";
  out["now"] = now;
  out["rows"] = nlohmann::ordered_json::array();
  auto parsed = reply->find("parsed");
  if (parsed == reply->end() || !parsed->is_array()) return out;
  auto start_of = [](const nlohmann::ordered_json& e) -> std::optional<std::int64_t> {
    auto it = e.find("spawned_at");
    if (it == e.end() || !(it->is_number_integer() || it->is_number_unsigned())) return std::nullopt;
    return it->get<std::int64_t>();
  };
  // A later entry overwrites an earlier one of the same name. If "a" is listed with spawned_at 100
  // and then 200, both its rows carry 200 in "spawned_at", while the "detail" of each is worded
  // from its own start.
  std::map<std::string, std::int64_t> last_start;
  for (const auto& e : *parsed)
    if (e.is_object() && e.contains("session") && e["session"].is_string())
      if (auto at = start_of(e)) last_start[e["session"].get<std::string>()] = *at;
  for (const auto& e : *parsed) {
    if (!e.is_object() || !e.contains("session") || !e["session"].is_string()) continue;
    const std::string name = e["session"].get<std::string>();
    const auto cadence = e.contains("cadence") && e["cadence"].is_string() ? std::optional(e["cadence"].get<std::string>()) : std::nullopt;
    const auto period = e.contains("period") && e["period"].is_string() ? std::optional(e["period"].get<std::string>()) : std::nullopt;
    const auto map = e.contains("map") && e["map"].is_string() ? std::optional(e["map"].get<std::string>()) : std::nullopt;
    std::string title;
    // The studio sentence needs both the cadence "studio" and a map. A studio entry without a map
    // falls through to its period, like other cadences.
    if (!cadence) title = period.value_or("A session you started");
    else if (*cadence == "studio" && map) title = fmt::format("The {} studio is working.", *map);
    else title = period.value_or("It hasn't said which period yet");
    const std::string started = started_ago_text(start_of(e), now);
    nlohmann::ordered_json row;
    row["title"] = title;
    row["detail"] = cadence ? fmt::format("{} · {}", *cadence, started) : started;
    row["name"] = name;
    auto last = last_start.find(name);
    row["spawned_at"] = last != last_start.end() ? nlohmann::ordered_json(last->second) : nlohmann::ordered_json(nullptr);
    row["activity"] = nullptr;
    // "signed_out" is looked up before "limits", so a session named in both shows as signed_out,
    // not parked. "working" is what remains when neither list names it.
    if (auto why = message_for(*reply, "signed_out", name)) {
      row["state"] = "signed_out";
      row["badge_key"] = "badge_needs_sign_in";
      row["why"] = *why;
    } else if (auto why = message_for(*reply, "limits", name)) {
      row["state"] = "parked";
      row["badge_key"] = "badge_waiting_capacity";
      row["why"] = *why;
    } else {
      row["state"] = "working";
      row["badge_key"] = nullptr;
      row["why"] = nullptr;
    }
    out["rows"].push_back(std::move(row));
  }
  return out;
}

std::optional<std::vector<Prerequisite>> read_prerequisites(const std::optional<nlohmann::ordered_json>& answer) {
  if (!answer || !answer->is_object()) return std::nullopt;
  auto tools = answer->find("tools");
  if (tools == answer->end() || !tools->is_array()) return std::nullopt;
  std::vector<Prerequisite> out;
  for (const auto& t : *tools) {
    // An element that is no object keeps its place as a blank entry. Its status "" is neither
    // "missing" nor "unknown", so it does not sway engine_state.
    if (!t.is_object()) {
      out.push_back({});
      continue;
    }
    out.push_back({text_of(t, "id"), text_of(t, "label"), text_of(t, "status"), text_of(t, "install_hint")});
  }
  return out;
}

std::string_view state_name(EngineState state) {
  switch (state) {
    case EngineState::Missing:
      return "missing";
    case EngineState::NotSignedIn:
      return "not_signed_in";
    case EngineState::Unknown:
      return "unknown";
    case EngineState::Ready:
      return "ready";
  }
  return "unknown";
}

EngineState engine_state(const std::optional<std::vector<Prerequisite>>& tools,
                         const std::optional<nlohmann::ordered_json>& setup_state) {
  if (!tools) return EngineState::Unknown;
  auto any = [&](std::string_view status) {
    return std::any_of(tools->begin(), tools->end(), [&](const Prerequisite& p) { return p.status == status; });
  };
  // Missing is tested before unknown, so a list with both gives Missing, the state for which
  // engine_row offers an install line. An empty list passes both tests and leaves the decision to
  // the setup state.
  if (any("missing")) return EngineState::Missing;
  if (any("unknown") || !setup_state || !setup_state->is_object()) return EngineState::Unknown;
  const auto onboarded = flag_of(*setup_state, "onboarding_complete");
  if (!onboarded) return EngineState::Unknown;
  // False settles the answer before "oauth_present" is read: {"onboarding_complete": false} alone
  // gives NotSignedIn, whereas true without an OAuth flag gives Unknown.
  if (!*onboarded) return EngineState::NotSignedIn;
  const auto oauth = flag_of(*setup_state, "oauth_present");
  if (!oauth) return EngineState::Unknown;
  return *oauth ? EngineState::Ready : EngineState::NotSignedIn;
}

std::optional<std::string> install_line(const std::vector<Prerequisite>& tools) {
  std::vector<std::string> hints;
  for (const auto& p : tools) {
    if (p.status != "missing") continue;
    auto hint = ascii::trim(p.install_hint);
    if (!hint.empty()) hints.emplace_back(hint);
  }
  if (hints.empty()) return std::nullopt;
  return fmt::format("{}", fmt::join(hints, "; "));
}

nlohmann::ordered_json engine_row(EngineState state, const std::vector<Prerequisite>& tools, bool codex,
                                  const std::string& sign_in_line, const i18n::Locale& locale) {
  nlohmann::ordered_json row;
  row["state"] = state_name(state);
  row["can_run"] = state == EngineState::Ready;
  // These start as null so that the row has the same keys in the same order for every state. Ready
  // and Unknown leave them so.
  row["title"] = nullptr;
  row["line"] = nullptr;
  row["run_line"] = nullptr;
  row["step"] = nullptr;
  if (state == EngineState::Missing) {
    // Missing must come with the list that engine_state judged, because first is dereferenced on
    // the promise that some tool is "missing". The title names only that first tool, while the
    // line joins the hints of all missing ones.
    auto first = std::find_if(tools.begin(), tools.end(), [](const Prerequisite& p) { return p.status == "missing"; });
    row["title"] = word("engine_blocked_missing", locale, {{"tool", first->label}});
    if (auto line = install_line(tools)) {
      row["line"] = *line;
      row["run_line"] = *line;
    }
    row["step"] = "quillmere-install";
  } else if (state == EngineState::NotSignedIn) {
    row["title"] = word("engine_blocked_not_signed_in", locale);
    row["line"] = codex ? "codex login" : "claude auth login";
    row["run_line"] = sign_in_line;
    row["step"] = "quillmere-signin";
  }
  return row;
}

std::optional<std::string_view> setup_step_title_key(std::string_view name) {
  // The rules are tried in order and the first that fits decides. Both steps named by engine_row
  // are recognised: "quillmere-install" by its ending, "quillmere-signin" by "signin".
  if (name.find("engine-install") != std::string_view::npos || name.ends_with("-install"))
    return "setup_title_engine_install";
  if (name.find("browser-verify") != std::string_view::npos) return "setup_title_browser_verify";
  if (name.find("signin") != std::string_view::npos || name.find("sign-in") != std::string_view::npos)
    return "setup_title_signin";
  if (name.find("claude-firstrun") != std::string_view::npos) return "setup_title_claude_firstrun";
  return std::nullopt;
}

nlohmann::ordered_json setup_step_rows(const nlohmann::ordered_json& rows) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  if (!rows.is_array()) return out;
  for (const auto& row : rows) {
    if (!row.is_object()) continue;
    auto name = row.find("name");
    if (name != row.end() && name->is_string() && setup_step_title_key(name->get<std::string>())) out.push_back(row);
  }
  return out;
}

std::string started_ago_text(std::optional<std::int64_t> started, std::int64_t now) {
  if (!started) return "started at an unknown time";
  // Counted in seconds. A start later than now gives a negative value and reads "just started".
  // Division rounds down: 90 gives "1 min ago", 7199 "about an hour ago", 7200 "2 hours ago",
  // 172799 "47 hours ago" and 172800 "2 days ago".
  const std::int64_t elapsed = now - *started;
  if (elapsed <= 89) return "just started";
  if (elapsed < 3600) return fmt::format("{} min ago", elapsed / 60);
  if (elapsed < 7200) return "about an hour ago";
  if (elapsed < 172800) return fmt::format("{} hours ago", elapsed / 3600);
  return fmt::format("{} days ago", elapsed / 86400);
}

std::vector<CloseRun> close_run_records(const nlohmann::ordered_json& runs) {
  std::vector<CloseRun> out;
  if (!runs.is_array()) return out;
  for (const auto& run : runs) {
    if (!run.is_object()) continue;
    auto period = trimmed_text(run, "period");
    // The period is the one field a run must have, since stalled_rows sorts and labels by it.
    if (!period) continue;
    CloseRun r{*period, trimmed_text(run, "books"), trimmed_text(run, "status"), {}};
    if (auto breaks = run.find("interruptions"); breaks != run.end() && breaks->is_array())
      for (const auto& b : *breaks)
        if (b.is_object() && b.contains("started") && b["started"].is_string() && b.contains("stopped") &&
            b["stopped"].is_string())
          r.interruptions.emplace_back(b["started"].get<std::string>(), b["stopped"].get<std::string>());
    out.push_back(std::move(r));
  }
  return out;
}

nlohmann::ordered_json stalled_rows(std::vector<CloseRun> runs,
                                    const std::function<std::optional<std::string>(const std::string&)>& book_name,
                                    const i18n::Locale& locale) {
  // A run without a status is unequal to "running" and goes too. The list was taken by value, so
  // the caller's copy stays as it was.
  std::erase_if(runs, [](const CloseRun& r) { return r.status != "running"; });
  // Byte order, greatest first: a label that begins a longer one comes after it.
  std::stable_sort(runs.begin(), runs.end(), [](const CloseRun& a, const CloseRun& b) { return a.period > b.period; });
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& r : runs) {
    const std::string shown = period_label::label(r.period, period_label::MonthForm::MonthOnly);
    std::string title = shown;
    // book_name is asked only for a run that names its books. If it knows no name, the title stays
    // the period label alone.
    if (r.books)
      if (auto name = book_name(*r.books)) title = fmt::format("{} · {}", shown, *name);
    nlohmann::ordered_json row;
    row["period"] = r.period;
    row["books"] = r.books ? nlohmann::ordered_json(*r.books) : nlohmann::ordered_json(nullptr);
    row["title"] = word("stalled_title", locale, {{"title", title}});
    row["open_label"] = word("stalled_open", locale, {{"period", shown}});
    row["attempts"] = nlohmann::ordered_json::array();
    for (const auto& [started, stopped] : r.interruptions) row["attempts"].push_back({started, stopped});
    out.push_back(std::move(row));
  }
  return out;
}

std::string_view what_runs(EngineState state, bool any_rows, bool any_stalled) {
  // Rows outweigh the engine state: a listed session means "running" even when the engine is not
  // ready. any_stalled counts only for a ready engine without rows.
  if (state == EngineState::Ready) return any_rows ? "running" : any_stalled ? "stopped" : "nothing";
  return any_rows ? "running" : "cannot";
}

}  // namespace qm::sessions_overview
