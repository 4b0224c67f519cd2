/*
 * Suggests eras by cutting a person's years into runs. detect fetches the index's rows,
 * year_profiles sums them into one profile per year with its dominant place, and eras_of joins
 * neighbouring years that agree on that place. era_from_run then adds up each finished run and
 * gives it a name, slug and dates. eras_of relies on the ascending year order that year_profiles
 * gets from its map.
 */
#include "services/life/era_detection.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/unicode.hpp"

namespace qm::era_detection {

namespace {

constexpr std::int64_t kDominantAtLeast = 3;
constexpr double kDominantShare = 0.25;
constexpr std::size_t kLongestPlacelessRun = 4;

// Each byte outside a-z and 0-9 becomes a dash, and runs of dashes shrink to one: "Malmö years"
// for 2015 to 2018 gives "malm-years-2015-2018".
std::string slug_of(const std::string& name, std::int32_t first, std::int32_t last) {
  std::string dashed;
  bool letter = false;
  for (unsigned char c : unicode::to_lower(name)) {
    const bool is_letter = c >= 'a' && c <= 'z';
    letter |= is_letter;
    dashed += is_letter || (c >= '0' && c <= '9') ? static_cast<char>(c) : '-';
  }
  std::string slug;
  for (std::size_t at = 0; at < dashed.size();) {
    const auto end = std::min(dashed.find('-', at), dashed.size());
    if (end > at) slug += (slug.empty() ? "" : "-") + dashed.substr(at, end - at);
    at = end + 1;
  }
  // The years keep two eras in the same place apart. A name without letters is already made of its
  // years and gets no second copy.
  if (letter) slug += fmt::format("-{}-{}", first, last);
  return slug;
}

}  // namespace

std::vector<std::string> top_three(const std::map<std::string, std::int64_t>& counts) {
  std::vector<std::pair<std::string, std::int64_t>> sorted(counts.begin(), counts.end());
  // The map hands the names over in order, and the stable sort keeps that order among equal
  // counts.
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<std::string> names;
  for (std::size_t i = 0; i < sorted.size() && i < 3; ++i) names.push_back(sorted[i].first);
  return names;
}

std::vector<YearProfile> year_profiles(const registry::EraRows& rows) {
  std::map<std::int32_t, YearProfile> years;
  for (const auto& row : rows.places) {
    YearProfile& p = years[row.year];
    p.year = row.year;
    // Items without a place count here as well, so they lower every place's share of the year.
    p.items += row.count;
    if (!row.place) continue;
    const std::string place(unicode::trim_white_space(*row.place));
    if (!place.empty()) p.places[place] += row.count;
  }
  for (const auto& row : rows.people) {
    auto it = years.find(row.year);
    // This needs the places loop to have run first, as that is what creates the years.
    if (it == years.end()) continue;  // people of a year without items make no year
    std::string_view text = row.people;
    for (std::size_t at = 0; at <= text.size();) {
      const auto end = std::min(text.find(',', at), text.size());
      const std::string name(unicode::trim_white_space(text.substr(at, end - at)));
      if (!name.empty()) ++it->second.people[name];
      at = end + 1;
    }
  }
  std::vector<YearProfile> out;
  for (auto& [year, p] : years) {
    const auto top = std::max_element(p.places.begin(), p.places.end(),
                                      [](const auto& a, const auto& b) { return a.second < b.second; });
    // Both limits must hold: with 20 items a place needs 5, while with 4 items the floor of 3
    // decides. Among equal counts max_element keeps the first name in order.
    if (top != p.places.end() && top->second >= kDominantAtLeast &&
        static_cast<double>(top->second) >= kDominantShare * static_cast<double>(p.items))
      p.dominant_place = top->first;
    out.push_back(std::move(p));
  }
  return out;
}

// The run must not be empty. Its first year's dominant place names the whole era, which fits
// because eras_of joins only years with the same one.
EraCandidate era_from_run(const std::vector<YearProfile>& run) {
  EraCandidate era;
  const std::int32_t first = run.front().year, last = run.back().year;
  std::map<std::string, std::int64_t> places, people;
  for (const auto& p : run) {
    era.photo_count += p.items;
    for (const auto& [name, n] : p.places) places[name] += n;
    for (const auto& [name, n] : p.people) people[name] += n;
  }
  era.top_places = top_three(places);
  era.top_people = top_three(people);
  if (run.front().dominant_place)
    era.name = *run.front().dominant_place + " years";
  else
    era.name = first == last ? fmt::format("{}", first) : fmt::format("{}\u2013{}", first, last);
  era.slug = slug_of(era.name, first, last);
  era.date_start = fmt::format("{:04}-01", first);
  era.date_end = fmt::format("{:04}-12", last);
  return era;
}

std::vector<EraCandidate> eras_of(const std::vector<YearProfile>& profiles) {
  std::vector<EraCandidate> eras;
  std::vector<YearProfile> run;
  for (const auto& p : profiles) {
    // A missing year or a change of place ends the run. Years without a dominant place also match
    // each other, but only up to four: 2010 to 2015 becomes 2010–2013 and 2014–2015.
    const bool joins = !run.empty() && p.year == run.back().year + 1 &&
                       (p.dominant_place == run.back().dominant_place
                            ? (p.dominant_place.has_value() || run.size() < kLongestPlacelessRun)
                            : false);
    if (!joins && !run.empty()) {
      eras.push_back(era_from_run(run));
      run.clear();
    }
    run.push_back(p);
  }
  // The loop stores a run only when the next one starts, so the last is still open here.
  if (!run.empty()) eras.push_back(era_from_run(run));
  std::reverse(eras.begin(), eras.end());
  return eras;
}

Result<std::vector<EraCandidate>> detect(const registry::ReadOnlyIndex& index,
                                         const std::optional<std::string>& identity_id) {
  const auto rows = QM_TRY(registry::era_rows(index, identity_id));
  return eras_of(year_profiles(rows));
}

}  // namespace qm::era_detection
