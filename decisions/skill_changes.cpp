/*
 * Works out which changes to the skill a round has not taken up yet, from the texts of the notes
 * alone. The skill file's marked section gives the listed changes, the round's note gives ids
 * already taken, and the asks give releases that may cover more. pending_from joins the three:
 * what is neither taken nor covered is split into reshapes and fetches under the highest version
 * among them. Versions are compared as numbers throughout, through version_at_least.
 */
#include "decisions/skill_changes.hpp"

#include <algorithm>

#include "base/ascii.hpp"
#include "base/unicode.hpp"
#include "decisions/money_round.hpp"

namespace qm::skill_changes {
namespace {

constexpr std::string_view kBegin = "<!-- skill-changes: begin -->";
constexpr std::string_view kEnd = "<!-- skill-changes: end -->";
constexpr std::string_view kDot = "\u00b7";

std::string_view trimmed(std::string_view text) { return unicode::trim_white_space(text); }

// One piece that is not a plain number makes the whole text no version: "1.x" and "1..2" both give
// none. A single leading plus on a piece is accepted.
std::optional<std::vector<std::uint64_t>> read_version(std::string_view text) {
  std::vector<std::uint64_t> pieces;
  for (std::string_view piece : ascii::split(trimmed(text), '.')) {
    if (piece.starts_with('+')) piece.remove_prefix(1);
    // Nineteen digits fit an unsigned 64-bit number whatever they are, so the length limit keeps
    // std::stoull from throwing.
    if (piece.empty() || piece.size() > 19 || piece.find_first_not_of("0123456789") != std::string_view::npos)
      return std::nullopt;
    pieces.push_back(std::stoull(std::string(piece)));
  }
  return pieces;
}

// Reads one list line. "- `plan` · fetch · 1.4 · New · rows" gives the id plan, a fetch, version
// 1.4 and the description "New · rows". A line of another shape gives none, and listed_changes
// passes over it.
std::optional<SkillChange> change_of(std::string_view raw) {
  const std::string_view line = trimmed(raw);
  if (!line.starts_with("- `")) return std::nullopt;
  const auto close = line.find('`', 3);
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view id = trimmed(line.substr(3, close - 3));
  if (id.empty()) return std::nullopt;
  std::vector<std::string_view> pieces;
  std::string_view rest = line.substr(close + 1);
  while (true) {
    const auto dot = rest.find(kDot);
    pieces.push_back(trimmed(rest.substr(0, dot)));
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + kDot.size());
  }
  // pieces[0] is what stands between the id's closing backtick and the first dot, and it must be
  // blank.
  if (pieces.size() < 4 || !pieces[0].empty() || (pieces[1] != "reshape" && pieces[1] != "fetch") ||
      !read_version(pieces[2]))
    return std::nullopt;
  SkillChange change{std::string(id), std::string(pieces[2]), "", pieces[1] == "fetch"};
  for (std::size_t i = 3; i < pieces.size(); ++i) {
    // The description may hold dots of its own, so its split pieces are joined again.
    if (i > 3) change.description += " \u00b7 ";
    change.description.append(pieces[i]);
  }
  return change;
}

// A release reaches changes up to its own version: 1.4 can cover 1.3 but not 1.5. Within that
// reach an empty id list covers everything, a filled one only its ids, and the Reports mode adds
// the fetches.
bool covers(const CatchUpRelease& release, const SkillChange& change) {
  if (!version_at_least(release.release, change.version)) return false;
  return release.changes.empty() ||
         std::find(release.changes.begin(), release.changes.end(), change.id) != release.changes.end() ||
         (release.mode == ReleaseMode::Reports && change.fetch);
}

}  // namespace

std::vector<std::string> skill_changes_list(std::string_view note) {
  const std::string value = money_round::yaml_value(note, "skill_changes").value_or("");
  // A "#" and what follows it are cut first. The views below point into value, so the ids are
  // copied out before it goes.
  std::string_view list = trimmed(std::string_view(value).substr(0, value.find('#')));
  list = ascii::trim_end(ascii::trim_start(list, "["), "]");
  std::vector<std::string> out;
  for (const auto piece : ascii::split(list, ',')) {
    const std::string_view id = trimmed(ascii::trim(ascii::trim(trimmed(piece), "\""), "'"));
    if (!id.empty()) out.emplace_back(id);
  }
  return out;
}

bool version_at_least(std::string_view a, std::string_view b) {
  const auto left = read_version(a);
  const auto right = read_version(b);
  if (!left || !right) return false;
  // The first differing piece decides, as a number, so 1.10 is above 1.9.
  for (std::size_t i = 0; i < left->size() && i < right->size(); ++i)
    if ((*left)[i] != (*right)[i]) return (*left)[i] > (*right)[i];
  // With equal shared pieces the longer version wins: 1.2.0 is at least 1.2, but not the other way
  // round.
  return left->size() >= right->size();
}

std::optional<CatchUpRelease> catch_up_release(std::string_view ask) {
  const auto release = money_round::yaml_value(ask, "release");
  if (!release || release->empty()) return std::nullopt;
  CatchUpRelease out{*release, skill_changes_list(ask), ReleaseMode::Unset};
  const std::string mode(trimmed(money_round::yaml_value(ask, "mode").value_or("")));
  if (mode == "all") out.mode = ReleaseMode::All;
  if (mode == "reports") out.mode = ReleaseMode::Reports;
  return out;
}

std::optional<std::vector<SkillChange>> listed_changes(std::string_view skill) {
  const auto begin = skill.find(kBegin);
  if (begin == std::string_view::npos) return std::nullopt;
  const auto end = skill.find(kEnd, begin + kBegin.size());
  if (end == std::string_view::npos) return std::nullopt;
  std::vector<SkillChange> out;
  // A section without readable lines gives an empty list, while a missing marker gives none.
  for (const auto line : ascii::split(skill.substr(begin + kBegin.size(), end - begin - kBegin.size()), '\n'))
    if (auto change = change_of(line)) out.push_back(std::move(*change));
  return out;
}

std::optional<PendingSkillChanges> pending_from(std::string_view skill, std::string_view round,
                                                const std::vector<std::string>& asks,
                                                const std::vector<std::string>& put_off_list_copy) {
  const auto taken = skill_changes_list(round);
  std::vector<CatchUpRelease> releases;
  for (const auto& ask : asks)
    if (auto release = catch_up_release(ask)) releases.push_back(std::move(*release));
  const auto changes = listed_changes(skill);
  if (!changes) return std::nullopt;
  PendingSkillChanges pending;
  bool any = false;
  for (const auto& change : *changes) {
    if (std::find(taken.begin(), taken.end(), change.id) != taken.end()) continue;
    if (std::any_of(releases.begin(), releases.end(), [&](const auto& r) { return covers(r, change); })) continue;
    // Keeps the highest version met so far; any guards the first round, when pending.version is
    // still empty.
    if (!any || !version_at_least(pending.version, change.version)) pending.version = change.version;
    any = true;
    (change.fetch ? pending.fetches : pending.reshapes).push_back(change);
  }
  if (!any) return std::nullopt;
  // Putting off goes by the highest pending version's exact text and hides the whole set. A later
  // change with a higher version brings the older ones back with it.
  if (std::find(put_off_list_copy.begin(), put_off_list_copy.end(), pending.version) != put_off_list_copy.end())
    return std::nullopt;
  return pending;
}

}  // namespace qm::skill_changes
