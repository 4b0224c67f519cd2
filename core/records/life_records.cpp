/*
 * Holds the rules behind the people list and the life map's bodies: ranking people, checking slugs
 * and periods, and mapping a relationship to what gets recorded.
 */
#include "records/life_records.hpp"

#include <algorithm>

#include "base/unicode.hpp"
#include "records/record_checks.hpp"

namespace qm::life_records {

void sort_people(std::vector<LifePerson>& people) {
  // Being stable, the sort keeps the incoming order of people equal in months, photos and name.
  std::ranges::stable_sort(people, [](const LifePerson& a, const LifePerson& b) {
    if (a.months.size() != b.months.size()) return a.months.size() > b.months.size();
    if (a.photo_count != b.photo_count) return a.photo_count > b.photo_count;
    return a.name < b.name;
  });
}

Status check_say_body(const SayBody& body) {
  if (!record_checks::is_slug(body.slug)) return fail("not a person on the map");
  return {};
}

Result<std::string> clue_period(const ClueBody& body) {
  const std::string_view period = unicode::trim_white_space(body.period);
  // The length test admits only the YYYY form: "2024-05" has seven characters and is refused.
  const bool year = period.size() == 4 && record_checks::is_period_slug(period);
  const bool era = period.starts_with("era-") && record_checks::is_slug(period);
  if (!year && !era) return fail("not a year or an era: {}", body.period);
  // Checked after the period, so a body wrong in both reports the period.
  if (record_checks::is_blank(body.text)) return fail("Nothing to add");
  return std::string(period);
}

SayEffect say_effect(RelationshipKind who) {
  switch (who) {
    case RelationshipKind::Family:
      return {"family", "family", "family"};
    case RelationshipKind::Close:
      return {"close", std::nullopt, std::nullopt};
    case RelationshipKind::Friend:
      return {"friend", "friends", "friend"};
    case RelationshipKind::Colleague:
      return {"around", "work", "colleague"};
    case RelationshipKind::Neighbour:
      return {"around", "neighbourhood", "neighbour"};
    case RelationshipKind::Acquaintance:
      // Shares the fallback below, which also covers a value outside the enumerators.
      break;
  }
  return {"note", "elsewhere", "other"};
}

}  // namespace qm::life_records
