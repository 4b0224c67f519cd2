#pragma once
// The life archive's People map: the party and who files of the people on
// it, what the person says about someone logged on their party file with the
// relation it implies, relations read from free words, and the map seeded
// from the names in the first set-up answer.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm::people_map {

inline constexpr std::string_view kMapsFolder = "Notes/quillmere/maps";
inline constexpr std::string_view kWhoFolder = "Notes/quillmere/who";
inline constexpr std::string_view kMapName = "life";

enum class PersonRelation { Family, Close, Friend, Colleague, Neighbour, Acquaintance };

enum class RelationCategory { Family, Friend, Colleague, Neighbour, Other };

/// A file to create: its vault-relative path and its text.
using NewFile = std::pair<std::string, std::string>;

struct NamedPerson {
  std::string name;
  std::optional<PersonRelation> relation;
  friend bool operator==(const NamedPerson&, const NamedPerson&) = default;
};

std::string map_path();
std::string party_path(std::string_view slug);
std::string who_path(std::string_view slug);

/// Line breaks become spaces and em dashes hyphens, trimmed.
std::string to_one_line(std::string_view text);
std::string set_front_matter_field(std::string_view text, std::string_view key, std::string_view value);
/// The party file with a remark line appended at the end of its "## Log".
std::string append_log(std::string_view party, std::string_view event, std::optional<std::string_view> sector,
                       std::optional<std::string_view> kind, std::string_view what, std::string_view date);
std::string say_with_relation(std::string_view party, PersonRelation relation, std::string_view words,
                              std::string_view date);
std::string say_in_words(std::string_view party, std::string_view words, std::string_view date);
/// The relation free words give: family, friend, colleague, neighbour or none.
std::optional<PersonRelation> relation_from_words(std::string_view words);
RelationCategory relation_category(const std::optional<std::string>& label, const std::optional<std::string>& description,
                                   bool own_child);
/// The who file and the party file of a person added by hand.
std::vector<NewFile> new_person_files(std::string_view slug, std::string_view name);
/// The people of the set-up note's "- named:" line.
std::vector<NamedPerson> named_in_setup(std::string_view setup_note);
/// The files to create for the named people that are not on the map yet.
std::vector<NewFile> seed_from_setup(const std::vector<NamedPerson>& named, const std::optional<std::string>& own_name,
                                     const std::vector<std::string>& existing, std::string_view today);
/// The slug of a name: lower-case ASCII letters, digits and "_", runs of
/// anything else one "-".
std::string slug_of(std::string_view name);

}  // namespace qm::people_map
