// What the daemon's rounds read of a map: the agent's promised steps, where
// the team keeps its work, the first-scan marker, the pause flag and which
// maps get the next round.

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/unicode.hpp"
#include "decisions/card_frontmatter.hpp"
#include "decisions/revenue_map.hpp"

namespace qm::revenue_map {
namespace {

// Holds references into the loaded map, so it must not outlive it. The functions below copy what
// they return into an `AgentStep`.
struct StepSource {
  const std::string& path;
  const std::string& label;
  const StepFields& step;
};

// Parties come before opportunities, each in the map's order. `agent_steps_due` returns its steps
// in this order and `next_agent_step` settles equal days by it.
std::vector<StepSource> step_sources(const LoadedMap& map) {
  std::vector<StepSource> out;
  for (const auto& party : map.parties) out.push_back({party.file, party.who, party.step});
  for (const auto& deal : map.opportunities) out.push_back({deal.file, deal.title, deal.step});
  return out;
}

// None covers three cases alike: a step that is not the agent's, one with no due date and one
// whose date does not parse. Such steps are silently left out of both lists below.
std::optional<std::int64_t> agent_due_day(const StepFields& step) {
  if (step.next_step_by != "agent" || !step.due) return std::nullopt;
  return parse_date(*step.due);
}

// Folders no map's work may be kept in.
constexpr std::array<std::string_view, 14> kSystemFolders = {
    "/bin", "/boot", "/dev", "/etc", "/lib", "/lib64", "/proc", "/root", "/sbin", "/sys", "/usr", "/var",
    "c:/windows", "c:/program files"};

// Gives paths one form for comparison only: `~` opened out, forward slashes, no slash at the end,
// and drive paths in lower case. `C:\Windows\` becomes `c:/windows`, which is how the system list
// above spells it. Other paths keep their case.
std::string folder_key(std::string_view path, const std::string& home) {
  std::string key(path);
  if (key.starts_with("~")) key = home + key.substr(1);
  std::replace(key.begin(), key.end(), '\\', '/');
  while (key.size() > 1 && key.ends_with('/')) key.pop_back();
  if (key.size() > 1 && key[1] == ':') key = ascii::to_lower(key);
  return key;
}

// The slash after the prefix keeps `/etcetera` from counting as inside `/etc`. Reading that
// character is in range because a path that starts with the folder without equalling it is longer.
bool is_within(const std::string& path, std::string_view folder) {
  return path == folder || (path.starts_with(folder) && path[folder.size()] == '/');
}

}  // namespace

// A step due on `as_of` itself counts as due. Overdue steps stay in the list however old they are,
// and an `as_of` that does not parse gives an empty list.
std::vector<AgentStep> agent_steps_due(const LoadedMap& map, std::string_view as_of) {
  std::vector<AgentStep> out;
  const auto today = parse_date(as_of);
  if (!today) return out;
  for (const auto& source : step_sources(map)) {
    const auto due = agent_due_day(source.step);
    if (due && *due <= *today && source.step.next_step)
      out.push_back({source.path, source.label, *source.step.next_step, *source.step.due});
  }
  return out;
}

// The counterpart of `agent_steps_due`: it looks only at days after `as_of`, so no step is
// reported by both for the same day.
std::optional<AgentStep> next_agent_step(const LoadedMap& map, std::string_view as_of) {
  const auto today = parse_date(as_of);
  if (!today) return std::nullopt;
  std::optional<AgentStep> kept;
  std::int64_t kept_day = 0;
  for (const auto& source : step_sources(map)) {
    const auto due = agent_due_day(source.step);
    if (!due || *due <= *today || !source.step.next_step) continue;
    // The strict comparison keeps the first step found when two fall on the same day. `kept_day`
    // means something only once `kept` is set.
    if (!kept || *due < kept_day) {
      kept = AgentStep{source.path, source.label, *source.step.next_step, *source.step.due};
      kept_day = *due;
    }
  }
  return kept;
}

// Reads the `shared` list and keeps the entries that are absolute, home-based or on a drive.
// Refused entries are dropped without a message, so the result may be shorter than the list or
// empty.
std::vector<std::string> shared_folders(std::string_view map_md, const SharedFolderLimits& limits) {
  std::vector<std::string> out;
  // Home goes through the same conversion as the entries, or a slash at its end would make the
  // comparison with `key` fail.
  const std::string home = folder_key(limits.home, limits.home);
  for (const auto& item : read_list_key(map_md, "shared")) {
    // Drops a remark after the path: "~/Work (team drive)" gives "~/Work". Without " (" the search
    // returns `npos` and the whole item is kept.
    const std::string folder(unicode::trim_white_space(std::string_view(item).substr(0, item.find(" ("))));
    const bool drive = folder.size() > 2 && ((folder[0] >= 'a' && folder[0] <= 'z') || (folder[0] >= 'A' && folder[0] <= 'Z')) &&
                       folder[1] == ':' && (folder[2] == '/' || folder[2] == '\\');
    if (folder.empty() || !(folder.starts_with('/') || folder.starts_with('~') || drive)) continue;
    // Widening the tools' reach to the whole disk, the home folder itself,
    // the system or a closed folder is never what a work place means.
    const std::string key = folder_key(folder, limits.home);
    // A drive root such as `C:/` has lost its slash in `folder_key` and arrives as `c:`, hence the
    // test on length. Home is refused only as a whole; folders below it pass.
    if (key == "/" || (key.size() <= 3 && key.size() > 1 && key[1] == ':') || key == home) continue;
    // One direction is enough here, since the parents of the listed folders are the disk or drive
    // roots refused above.
    if (std::any_of(kSystemFolders.begin(), kSystemFolders.end(), [&](std::string_view system) {
          return is_within(key, system);
        }))
      continue;
    // Both directions matter: a folder inside a closed one is refused, and so is a folder that
    // contains one, since sharing it would open the closed part too.
    if (std::any_of(limits.closed.begin(), limits.closed.end(), [&](const std::string& closed) {
          const std::string closed_key = folder_key(closed, limits.home);
          return is_within(key, closed_key) || is_within(closed_key, key);
        }))
      continue;
    // Returns the folder as it was written, with `~` and case intact; `key` served only the
    // comparisons.
    out.push_back(folder);
  }
  return out;
}

// Pairs each map's slug with the text of its `map.md`, sorted by slug so that the order does not
// depend on how the vault was listed. For `<maps_folder>/acme/map.md` the slug is `acme`; a
// `map.md` in a deeper folder leaves a slash in the slug and is skipped.
std::vector<std::pair<std::string, std::string>> map_slugs(const MapProfile& profile, const VaultFiles& files) {
  std::vector<std::pair<std::string, std::string>> out;
  const std::string prefix = std::string(profile.maps_folder) + "/";
  for (const auto& [raw, text] : files) {
    const std::string path = normalise_path(raw);
    if (!path.starts_with(prefix) || !path.ends_with("/map.md")) continue;
    const std::string slug = path.substr(prefix.size(), path.size() - prefix.size() - 7);
    if (slug.empty() || slug.find('/') != std::string::npos) continue;
    out.push_back({slug, text});
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

// Covers the growth maps only, and with none of them returns an empty string rather than a heading
// over an empty list.
std::string shared_work_block(const VaultFiles& files) {
  const auto maps = map_slugs(growth_profile(), files);
  if (maps.empty()) return "";
  std::vector<std::string> lines;
  for (const auto& [slug, text] : maps) {
    // Problems found while parsing are thrown away, as only the name and the `shared` value are
    // used here.
    std::vector<Problem> ignored;
    const MapFile file{std::string(growth_profile().maps_folder) + "/" + slug + "/map.md", text};
    const MapHeader header = parse_map_md(growth_profile(), slug, file, ignored, nullptr);
    // Three cases differ: no `shared` value asks for one to be settled, an empty list is a
    // decision to stay in the vault, and a filled list names the places.
    if (!header.shared)
      lines.push_back(fmt::format(
          "- {}: not in `map.md` yet. If the person's note, a brief or the setup answer names a folder or a repo, that "
          "is it: write it as `shared:` and work there, with no card to confirm it. Ask once, with a card, only when "
          "nothing names one (law 14)",
          header.name));
    else if (header.shared->empty())
      lines.push_back(fmt::format("- {}: none, so the team's work stays in the vault", header.name));
    else
      lines.push_back(fmt::format("- {}: {}", header.name, fmt::join(*header.shared, ", ")));
  }
  return fmt::format(
      "**Where the team keeps its work** (`shared:` in each `map.md`):\n{}\n\nKeep the team's work there: the drafts, "
      "articles and pages you write, playbooks, the ICP, learnings, and the notes a teammate would want. Keep in the "
      "vault what is mechanical (the map's records, indexes, state) and what is personal. A repo is a folder like any "
      "other: never pull, commit or push it yourself unless law 14 says so. On a shared drive (Google Drive, OneDrive, "
      "SharePoint, Dropbox) write whole files, prefer a new file to rewriting one that others share, and read a shared "
      "file again right before you change it: if a teammate changed it since you read it, leave it and write yours "
      "beside it.",
      fmt::join(lines, "\n"));
}

// Returns the date of a finished first scan: `first_scan: "done 2025-03-01"` gives `2025-03-01`.
// The first `first_scan:` line decides, so any other value there, or "done" with no date, ends the
// search with none.
std::optional<std::string> first_scan_done(std::string_view map_md) {
  const auto all = card_frontmatter::lines(map_md);
  if (all.empty() || unicode::trim_white_space(all[0]) != "---") return std::nullopt;
  // Starts after the opening `---` and stops at the closing one, so a `first_scan:` line in the
  // body is never taken for the marker.
  for (std::size_t i = 1; i < all.size(); ++i) {
    const std::string_view line = all[i];
    if (unicode::trim_white_space(line) == "---") return std::nullopt;
    if (!line.starts_with("first_scan:")) continue;
    std::string_view value = unicode::trim_white_space(line.substr(11));
    value = ascii::trim(value, "'\"");
    if (!value.starts_with("done")) return std::nullopt;
    const std::string_view date = unicode::trim_white_space(value.substr(4));
    // The length is tested first, which keeps the indexing in range. Only the shape is checked,
    // not the calendar: `2025-19-99` would pass.
    const bool shaped = date.size() == 10 && date[4] == '-' && date[7] == '-' &&
                        std::all_of(date.begin(), date.end(), [](char c) { return c == '-' || (c >= '0' && c <= '9'); }) &&
                        std::count(date.begin(), date.end(), '-') == 2;
    if (!shaped) return std::nullopt;
    return std::string(date);
  }
  return std::nullopt;
}

bool is_growth_kind(std::string_view kind) { return kind == "growth"; }

// Only `yes` and `true` in lower case pause a map; any other value, an empty one included, leaves
// it running.
bool map_is_paused(std::string_view map_md) {
  const auto value = card_frontmatter::field(map_md, "paused");
  if (!value) return false;
  const std::string_view trimmed = unicode::trim_white_space(*value);
  return trimmed == "yes" || trimmed == "true";
}

// A time left behind after the pause was lifted is ignored. None can therefore mean either not
// paused or paused with no time noted.
std::optional<std::string> paused_at(std::string_view map_md) {
  if (!map_is_paused(map_md)) return std::nullopt;
  return card_frontmatter::field(map_md, "paused_at");
}

// Maps worked on recently are picked without regard to `held_count` or `busy`. Besides them at
// most one other map gets in, the first eligible one in the order of `candidates`, so that order
// is its priority.
std::vector<PickedMap> pick_maps_for_round(const std::vector<MapRoundCandidate>& candidates, std::uint64_t held_count,
                                           bool busy, std::int64_t now) {
  bool extra_open = held_count < 2 && !busy;
  std::vector<PickedMap> out;
  for (const auto& candidate : candidates) {
    // Any one of these rules a map out, and it does so before the extra place is considered, so a
    // blocked map does not use it up.
    if (candidate.paused || candidate.question_waiting != 0 || candidate.round_running || candidate.round_held ||
        candidate.next_booked)
      continue;
    // A gap of 43199 still counts as recent; at 43200, or with no `last_worked`, the map needs the
    // extra place.
    if (candidate.last_worked && now - *candidate.last_worked < 43200) {
      out.push_back({true, candidate.slug});
    } else if (extra_open) {
      out.push_back({false, candidate.slug});
      extra_open = false;
    }
  }
  return out;
}

// A party with an empty log is untouched, and so is one whose events are all outside this list.
// The event must match exactly.
bool party_untouched(const Party& party) {
  static constexpr std::array<std::string_view, 6> kTouches = {"met", "wrote", "asked", "called", "posted", "replied"};
  return std::none_of(party.log.begin(), party.log.end(), [](const LogLine& line) {
    return std::find(kTouches.begin(), kTouches.end(), line.event) != kTouches.end();
  });
}

// The slug becomes a file name, so separators and the two dot names are refused; otherwise the
// path could point outside `parties/`.
std::optional<std::string> life_party_path(std::string_view slug) {
  if (slug.empty() || slug == "." || slug == ".." || slug.find_first_of("/\\") != std::string_view::npos)
    return std::nullopt;
  return std::string(life_profile().maps_folder) + "/life/parties/" + std::string(slug) + ".md";
}

// A non-blank `studio` decides against waiting whatever `books` says. Otherwise `books` must be
// present and, once trimmed, equal `expected`.
bool waits_on(const std::optional<std::string>& books, const std::optional<std::string>& studio,
              std::string_view expected) {
  if (studio && !unicode::trim_white_space(*studio).empty()) return false;
  if (!books) return false;
  return unicode::trim_white_space(*books) == expected;
}

}  // namespace qm::revenue_map
