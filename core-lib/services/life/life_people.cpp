/*
 * Builds one list of people from two sources: the Markdown notes in the "people" folder of each
 * identity, then the mentions in the month entries. The notes come first and give the base
 * details. An index keyed by lower-cased slug and name then ties a mention to a known person or
 * adds a new one. Months are walked oldest first, so what a later month says about a role replaces
 * what an earlier one said.
 */
#include "services/life/life_people.hpp"

#include <algorithm>
#include <system_error>
#include <unordered_map>

#include "base/ascii.hpp"
#include "base/unicode.hpp"
#include "codec/yaml.hpp"
#include "utils/file_text.hpp"
#include "utils/frontmatter.hpp"

namespace qm::life_people {
namespace fs = std::filesystem;
using life_records::LifePerson;

namespace {

// None when the file cannot be read or has no front matter block. Front matter that does not parse
// to a mapping gives an empty mapping, which list_people then passes over for want of a name.
std::optional<codec::yaml::Node> front_matter(const fs::path& note) {
  auto text = file_text::read_all(note);
  if (!text) return std::nullopt;
  auto parts = frontmatter::split(*text);
  if (!parts) return std::nullopt;
  auto node = codec::yaml::parse(parts->yaml);
  if (!node || !node->is_mapping()) return codec::yaml::Node::mapping();
  return std::move(*node);
}

bool is_true(const codec::yaml::Node* node) {
  return node != nullptr && node->is_scalar() &&
         codec::yaml::resolve(*node) == codec::yaml::ScalarType::Bool &&
         codec::yaml::parse_bool(node->text) == true;
}

// Counts just a plain, unquoted integer: a missing key, a quoted "12", a word or a number that
// does not fit 64 unsigned bits gives 0.
std::uint64_t photo_count(const codec::yaml::Node* node) {
  if (node == nullptr || !node->is_scalar() ||
      node->style != codec::yaml::ScalarStyle::Plain)
    return 0;
  auto value = codec::yaml::parse_int(node->text);
  if (!value) return 0;
  return value->to_u64().value_or(0);
}

// Holds the "is_me" flag beside the person until list_people has split the user's own note from
// the rest.
struct Gathered {
  LifePerson person;
  bool me = false;
};

}  // namespace

std::optional<std::string> text_field(const codec::yaml::Node& mapping, std::string_view key) {
  return frontmatter::yaml_string_field(mapping, key);
}

life_records::LifePeopleAnswer list_people(const fs::path& registry_dir,
                                           std::vector<life_records::LifeEntry> months) {
  std::vector<Gathered> gathered;
  std::error_code ec;
  // With an error code passed in, a folder that cannot be opened gives an end iterator instead of
  // an exception, so an identity without a "people" folder adds nobody.
  for (const auto& identity : fs::directory_iterator(registry_dir, ec)) {
    std::error_code inner;
    for (const auto& note : fs::directory_iterator(identity.path() / "people", inner)) {
      if (note.path().extension() != ".md") continue;
      auto map = front_matter(note.path());
      if (!map) continue;
      auto name = text_field(*map, "name");
      if (!name) continue;
      Gathered g;
      g.person.name = *name;
      g.person.relationship = text_field(*map, "relationship_to_user");
      g.person.child = g.person.relationship &&
                       ascii::equals_ignoring_case(*g.person.relationship, "child");
      // The file name stands in for a missing slug, so "anna.md" without one gets "anna".
      g.person.slug = text_field(*map, "slug").value_or(note.path().stem().string());
      g.person.photo_count = photo_count(map->find("photo_count"));
      g.person.first_seen = text_field(*map, "first_seen");
      g.person.last_seen = text_field(*map, "last_seen");
      g.person.best_photo = text_field(*map, "best_photo_uuid");
      g.me = is_true(map->find("is_me"));
      gathered.push_back(std::move(g));
    }
  }
  life_records::LifePeopleAnswer answer;
  for (auto& g : gathered) {
    if (g.me)
      answer.me = std::move(g.person);
    else
      answer.people.push_back(std::move(g.person));
  }
  // Maps to positions, not pointers, because the merge below appends to the vector. The prefixes
  // "s:" and "n:" keep a slug from matching a name. For a repeated slug the last person wins, for
  // a repeated name the first.
  std::unordered_map<std::string, std::size_t> index;
  for (std::size_t i = 0; i < answer.people.size(); ++i) {
    const auto& p = answer.people[i];
    if (p.slug) index["s:" + unicode::to_lower(*p.slug)] = i;
    index.try_emplace("n:" + unicode::to_lower(p.name), i);
  }
  // "YYYY-MM" text sorts in date order. A role given in 2019-03 is therefore replaced by one given
  // in 2021-06, whatever order the caller passed.
  std::stable_sort(months.begin(), months.end(),
                   [](const life_records::LifeEntry& a, const life_records::LifeEntry& b) { return a.period < b.period; });
  for (const auto& month : months) {
    for (const auto& mention : month.people) {
      std::optional<std::size_t> at;
      if (mention.slug)
        if (auto it = index.find("s:" + unicode::to_lower(*mention.slug)); it != index.end())
          at = it->second;
      // The name is tried also when the mention has a slug that matched nobody.
      if (!at)
        if (auto it = index.find("n:" + unicode::to_lower(mention.name)); it != index.end())
          at = it->second;
      if (!at) {
        LifePerson added;
        added.name = mention.name;
        added.slug = mention.slug;
        answer.people.push_back(std::move(added));
        at = answer.people.size() - 1;
        // Indexed at once, so a later month with the same name finds this person instead of adding
        // another.
        index.emplace("n:" + unicode::to_lower(mention.name), *at);
      }
      auto& person = answer.people[*at];
      // Two mentions in one month still add that month once.
      if (std::find(person.months.begin(), person.months.end(), month.period) ==
          person.months.end())
        person.months.push_back(month.period);
      // A mention without a role leaves the earlier role standing, and a child mark is never taken
      // back.
      if (mention.role) person.role = mention.role;
      if (mention.child) person.child = true;
    }
  }
  life_records::sort_people(answer.people);
  return answer;
}

}  // namespace qm::life_people
