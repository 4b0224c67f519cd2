#pragma once
// The names of agent sessions. The multiplexer hands back nothing but names,
// so a name carries what the rest of the daemon needs: "qm-" + slug + "-" +
// vault tag + "-" + start time (Unix seconds). Dreamer rounds have the slug
// "dreamer-" + cadence (+ "-" + period) (+ "--" + map); the person's own
// session has "yours".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::session_naming {

inline constexpr std::string_view kPrefix = "qm-";
inline constexpr std::string_view kOwnSessionPrefix = "qm-yours-";

/// The vault tag of a vault folder's path text: "v" and 8 lower-case hex
/// digits, from a 64-bit FNV-style hash (offset basis 0xcbf29ce484222325,
/// multiplier 0x1000000001b3) folded to 32 bits.
std::string vault_tag(std::string_view vault_path);

/// "v" followed by exactly 8 of 0-9 and a-f.
bool is_vault_tag(std::string_view text);

/// A name the daemon may act on: "qm-" followed by ASCII letters, digits,
/// "-" and "_" only (nothing the multiplexer reads as a window or pane part,
/// nothing a path could be built from), at most 200 bytes.
bool is_session_name(std::string_view name);

/// The name of a new session: "qm-{slug}-{vault tag}-{started}".
std::string session_name(std::string_view slug, std::string_view vault_path, std::int64_t started);

/// The vault tag of any session name (round, utility or interactive).
std::optional<std::string> vault_tag_of(std::string_view name);

/// Whether the name is one of the person's own interactive sessions.
bool is_own_session(std::string_view name);

/// Nobody follows a session unless it is the person's own or a troubleshooting one.
bool is_unwatched_session(std::string_view name);

/// The canonical spelling of a cadence: map-scan (any case, "_" for "-") is
/// growth-round; every other cadence stays as given.
std::string canonical_cadence(std::string_view cadence);

/// The parts of a dreamer round's session name.
struct RoundSession {
  std::string cadence;  // canonical
  std::optional<std::string> period;
  std::optional<std::string> vault;
  std::optional<std::string> map;
  std::int64_t started = 0;
  friend bool operator==(const RoundSession&, const RoundSession&) = default;
};

/// The round of a dreamer session name; none for every other name.
std::optional<RoundSession> parse_round_session(std::string_view name);

/// The cadence, and the map, of a round's name; none when the name is not a
/// round's (and, for the map, when the round has none).
std::optional<std::string> cadence_of(std::string_view name);
std::optional<std::string> map_of(std::string_view name);

/// Whether a session works the wanted map: a round's map and the wanted one
/// both absent or equal; a name that is not a round's only when no map is wanted.
bool session_is_for_map(std::string_view name, const std::optional<std::string>& map);

/// The first round of the list that is a growth round (map-scan spellings
/// too), with its map.
struct GrowthRound {
  std::string session;
  std::optional<std::string> map;
  friend bool operator==(const GrowthRound&, const GrowthRound&) = default;
};
std::optional<GrowthRound> first_growth_round_session(const std::vector<std::string>& names);

/// Whether a running round has signalled its end.
enum class RoundState { Running, Finishing };

/// One line of the rounds status: "- {cadence} · {target} · started
/// {local %Y-%m-%d %H:%M}{, finishing} ({name})"; none when the name is not
/// a round's.
std::optional<std::string> describe_running_round(std::string_view name, RoundState state);

/// The names of a listing that are the daemon's ("qm-" and more), each once,
/// in the order of first appearance.
std::vector<std::string> our_session_names(const std::vector<std::string>& lines);

}  // namespace qm::session_naming
