// A growth map's plan: the baseline, research, strategy and bets in the map's
// folder, read into what is still to do, each sector's standing and live
// bets, the reviews due and the problems found.

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/unicode.hpp"
#include "decisions/card_frontmatter.hpp"
#include "decisions/revenue_map.hpp"

namespace qm::revenue_map {
namespace {

// growth_plan reports sectors in this order, with an entry for each even when strategy.md is
// absent.
constexpr std::array<std::string_view, 6> kSectors = {"organic", "audience", "team", "referrals", "partner_sales", "paid"};
constexpr std::array<std::string_view, 6> kStages = {"finds", "understands", "tries", "first_value", "pays", "stays"};
constexpr std::array<std::string_view, 3> kStatuses = {"live", "done", "stopped"};
constexpr std::array<std::string_view, 4> kCurves = {"step", "linear", "exponential", "s_curve"};
constexpr std::array<std::string_view, 5> kVerdicts = {"worked", "nothing", "too_early", "could_not_measure", "learned"};
// Only presence is checked from this list. The choice keys and probability report their own
// absence, so adding them here would report them twice.
constexpr std::array<std::string_view, 8> kRequired = {"title",    "started", "hypothesis", "metric",
                                                       "baseline", "effect",  "review",     "stop"};

template <class List>
bool contains(const List& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

// A key's value, trimmed; empty counts as absent.

}  // namespace

// Adds a problem for a missing or unknown value but returns what was written, so a misspelt status
// stays visible in the bet and simply matches neither live nor done. bet.file must be set before
// the call, since problems carry it.
template <std::size_t N>
static std::optional<std::string> checked_choice(const Bet& bet, std::string_view note, std::string_view key,
                                                 const std::array<std::string_view, N>& allowed,
                                                 std::vector<Problem>& problems) {
  auto value = trimmed_field(note, key);
  if (!value)
    problems.push_back({bet.file, std::nullopt, fmt::format("the bet has no `{}:` ({})", key, fmt::join(allowed, " | "))});
  else if (!contains(allowed, *value))
    problems.push_back(
        {bet.file, std::nullopt, fmt::format("`{}: {}` is not one of {}", key, *value, fmt::join(allowed, ", "))});
  return value;
}

// Collects problems instead of stopping at the first, so a faulty note still yields a bet with the
// fields that could be read.
Bet check_bet(std::string_view path, std::string_view slug, std::string_view note, std::vector<Problem>& problems) {
  Bet bet;
  bet.slug = std::string(slug);
  bet.file = std::string(path);
  const auto problem = [&](std::string message) { problems.push_back({bet.file, std::nullopt, std::move(message)}); };
  if (trimmed_field(note, "record") != "bet") problem("a file in bets/ needs `record: bet`");
  for (const auto key : kRequired)
    if (!trimmed_field(note, key)) problem(fmt::format("the bet has no `{}:` (growth-plan \xC2\xA7 Bets)", key));
  bet.title = trimmed_field(note, "title");
  bet.sector = checked_choice(bet, note, "sector", kSectors, problems);
  bet.stage = checked_choice(bet, note, "stage", kStages, problems);
  bet.status = checked_choice(bet, note, "status", kStatuses, problems);
  bet.curve = checked_choice(bet, note, "curve", kCurves, problems);
  if (const auto probability = trimmed_field(note, "probability")) {
    // An unreadable or out-of-range value is reported and then cleared, so a probability that is
    // set lies from 0 to 1: 0.4 is kept, 1.5 is not.
    bet.probability = parse_amount(*probability);
    if (!bet.probability || *bet.probability < 0 || *bet.probability > 1) {
      problem(fmt::format("`probability: {}` is not a number from 0 to 1", *probability));
      bet.probability.reset();
    }
  } else {
    problem("the bet has no `probability:` (0 to 1: the chance it works at all)");
  }
  // Absence was already reported through kRequired; the date is only checked, not stored in the
  // bet.
  if (const auto started = trimmed_field(note, "started"); started && !parse_date(*started))
    problem(fmt::format("`started: {}` is not YYYY-MM-DD", *started));
  if (const auto review = trimmed_field(note, "review")) {
    // Takes a bare date or a bracketed list. For [A, 'B'] the brackets go first, then the comma
    // split, then spaces and quotes around each piece, giving A and B; empty pieces from a stray
    // comma are skipped.
    std::string_view text = *review;
    while (text.starts_with('[')) text.remove_prefix(1);
    while (text.ends_with(']')) text.remove_suffix(1);
    for (const auto piece : ascii::split(text, ',')) {
      const std::string date(ascii::trim(unicode::trim_white_space(piece), "'\""));
      if (date.empty()) continue;
      if (!parse_date(date)) problem(fmt::format("review date `{}` is not YYYY-MM-DD", date));
      // A malformed date is kept as written; growth_plan parses each date again and passes over
      // those that fail.
      bet.review.push_back(date);
    }
  }
  bet.verdict = trimmed_field(note, "verdict");
  // The verdict is stored for any status but judged only once the bet is done.
  if (bet.status == "done") {
    if (!bet.verdict)
      problem(fmt::format("a done bet needs `verdict:` ({})", fmt::join(kVerdicts, " | ")));
    else if (!contains(kVerdicts, *bet.verdict))
      problem(fmt::format("`verdict: {}` is not one of {}", *bet.verdict, fmt::join(kVerdicts, ", ")));
  }
  return bet;
}

std::optional<Plan> growth_plan(const VaultFiles& files, std::string_view slug, std::string_view today) {
  const std::string folder = std::string(growth_profile().maps_folder) + "/" + std::string(slug) + "/";
  const std::string* baseline = nullptr;
  const std::string* strategy = nullptr;
  bool has_map = false, has_message = false;
  std::vector<std::pair<std::string, const std::string*>> bet_files;
  for (const auto& [raw, text] : files) {
    const std::string path = normalise_path(raw);
    // The folder ends in a slash, so slug acme does not match the folder acme-two.
    if (!path.starts_with(folder)) continue;
    const std::string rest = path.substr(folder.size());
    // The pointers refer into files. Only notes directly in bets/ count: the search for a further
    // slash starts at 5, just past bets/, so bets/old/x.md is left out.
    if (rest == "map.md") has_map = true;
    else if (rest == "baseline.md") baseline = &text;
    else if (rest == "strategy.md") strategy = &text;
    else if (rest == "research/message.md") has_message = true;
    else if (rest.starts_with("bets/") && rest.ends_with(".md") && rest.find('/', 5) == std::string::npos)
      bet_files.push_back({path, &text});
  }
  if (!has_map) return std::nullopt;
  // Path order keeps bets and their problems in a steady order whatever the order of files.
  std::sort(bet_files.begin(), bet_files.end());
  Plan plan;
  if (!baseline) {
    plan.todo.push_back("baseline: write baseline.md, the funnel measured stage by stage (growth-plan \xC2\xA7" "1)");
  } else {
    if (trimmed_field(*baseline, "record") != "baseline")
      plan.problems.push_back({folder + "baseline.md", std::nullopt, "baseline.md needs `record: baseline`"});
    const auto lines = card_frontmatter::lines(*baseline);
    if (std::none_of(lines.begin(), lines.end(), [](std::string_view line) {
          return ascii::equals_ignoring_case(unicode::trim_white_space(line), "## Ours");
        }))
      plan.todo.push_back("baseline: list the person's own accounts, devices and addresses under `## Ours`");
  }
  if (!has_message)
    plan.todo.push_back(
        "research: write research/message.md, the core message, and the rest of research/ (growth-plan \xC2\xA7" "2)");
  struct SectorLine {
    std::string sector, standing, why;
  };
  // Holds only well-formed lines; while it is empty, the per-sector request for bets below stays
  // silent.
  std::vector<SectorLine> sector_lines;
  if (!strategy) {
    plan.todo.push_back("strategy: decide strategy.md with the person through strategy cards (growth-plan \xC2\xA7" "3)");
  } else {
    const std::string file = folder + "strategy.md";
    bool inside = false;
    for (const auto line : card_frontmatter::lines(*strategy)) {
      if (line.starts_with("## ")) {
        // Any other second-level heading ends the section; a ### heading does not start with ##
        // and a space, so it leaves inside unchanged.
        inside = ascii::equals_ignoring_case(unicode::trim_white_space(line.substr(3)), "sectors");
        continue;
      }
      const std::string_view item = unicode::trim_white_space(line);
      if (!inside || !item.starts_with("- ")) continue;
      const std::string_view rest = item.substr(2);
      std::vector<std::string> parts;
      std::size_t start = 0;
      constexpr std::string_view kSeparator = " \xC2\xB7 ";
      // Stops after two separators so that the reason may contain more of them: a, b, c and d
      // joined by the separator give a, b, and c with d as the reason.
      while (parts.size() < 2) {
        const auto at = rest.find(kSeparator, start);
        if (at == std::string_view::npos) break;
        parts.emplace_back(unicode::trim_white_space(rest.substr(start, at - start)));
        start = at + kSeparator.size();
      }
      // The remainder is added even without a separator, so parts has one to three entries and
      // parts[0] exists.
      parts.emplace_back(unicode::trim_white_space(rest.substr(start)));
      if (parts.size() < 2) {
        plan.problems.push_back(
            {file, std::nullopt,
             fmt::format("`## Sectors` line `{}` is not `- <sector> \xC2\xB7 focus|active|parked \xC2\xB7 <why>`", rest)});
      } else if (!contains(kSectors, parts[0])) {
        plan.problems.push_back({file, std::nullopt, fmt::format("`## Sectors`: `{}` is not a sector ({})", parts[0],
                                                                 fmt::join(kSectors, ", "))});
      } else if (parts[1] != "focus" && parts[1] != "active" && parts[1] != "parked") {
        plan.problems.push_back(
            {file, std::nullopt, fmt::format("`## Sectors`: `{}` is not focus, active or parked", parts[1])});
      } else {
        std::string why = parts.size() > 2 ? parts[2] : "";
        // Cuts a trailing source citation so only the reason itself is kept.
        if (const auto cite = why.find(" \xE2\x80\x94 source:"); cite != std::string::npos) why.resize(cite);
        sector_lines.push_back({parts[0], parts[1], std::string(unicode::trim_white_space(why))});
      }
    }
    if (sector_lines.empty())
      plan.todo.push_back("strategy: `## Sectors` in strategy.md says which sectors to focus on and which are parked");
  }
  for (const auto& [path, text] : bet_files) plan.bets.push_back(check_bet(path, file_stem(path), *text, plan.problems));
  for (const auto sector : kSectors) {
    SectorPlan one;
    one.sector = std::string(sector);
    // The first line for a sector wins; later duplicates are ignored.
    for (const auto& line : sector_lines)
      if (line.sector == sector) {
        one.standing = line.standing;
        if (!line.why.empty()) one.why = line.why;
        break;
      }
    for (const auto& bet : plan.bets)
      if (bet.status == "live" && bet.sector == sector) one.live.push_back(bet.slug);
    // Asked only once strategy.md has a usable sector line, so a missing strategy does not bring
    // six further requests.
    if (!sector_lines.empty() && one.live.empty() && one.standing != "parked")
      plan.todo.push_back(fmt::format("bets: {} has no live bet and is not parked in strategy.md", sector));
    plan.sectors.push_back(std::move(one));
  }
  const auto today_day = parse_date(today);
  for (const auto& bet : plan.bets) {
    if (bet.status != "live" || !today_day) continue;
    // Only the earliest readable date matters, and it is due on the day itself: with reviews on
    // days 10 and 30, the bet is listed from day 10 on under day 10's date.
    std::optional<std::pair<std::int64_t, std::string>> earliest;
    for (const auto& date : bet.review)
      if (const auto day = parse_date(date); day && (!earliest || *day < earliest->first)) earliest = {{*day, date}};
    if (earliest && *today_day >= earliest->first) plan.reviews_due.push_back({bet.slug, earliest->second});
  }
  return plan;
}

}  // namespace qm::revenue_map
