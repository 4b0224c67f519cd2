#pragma once
// The life archive's People map: the party and who files of the people on
// it, what the person says about someone logged on their party file with the
// relation it implies, relations read from free words, and the map seeded
// from the names in the first set-up answer.

#include <cstdint>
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

/// A person the archive knows, as the caller read them from the people
/// notes and the months that name them.
struct ArchivePerson {
  std::string name;
  std::optional<std::string> slug;
  /// What the person's note says the person is to the user, and a second,
  /// free description.
  std::optional<std::string> relationship_label;
  std::optional<std::string> relationship_description;
  /// A date, or a date and time.
  std::optional<std::string> first_seen;
  std::optional<std::string> last_seen;
  /// "YYYY-MM" of each month whose note names the person.
  std::vector<std::string> months;
  std::uint32_t photo_count = 0;
  bool own_child = false;
};

/// The slug of an archive person: the given one, else the name's; empty
/// for a person to skip.
std::string slug_of(const ArchivePerson& person);

/// The files to create for the archive's people not on the map yet: the map
/// file when missing, then each person's who file (when missing) and party
/// file with the log lines the archive gives (when missing).
std::vector<NewFile> seed_from_archive(const std::vector<ArchivePerson>& people,
                                       const std::optional<std::string>& user_name,
                                       const std::vector<std::string>& existing, std::string_view today);

/// How the user knows a person, from the last line of the party file that
/// the user said (or named in the first answer): its date and a description.
struct HowWeKnow {
  std::string date;
  std::string text;
  friend bool operator==(const HowWeKnow&, const HowWeKnow&) = default;
};
std::optional<HowWeKnow> how_we_know(std::string_view party);

/// One entry of the section on who these people are.
struct PersonLine {
  std::string name;
  std::string slug;
  std::string text;
  /// The day the user said so.
  std::optional<std::string> said_on;
  /// How many of the person's months fall into the span.
  std::uint64_t months_in_span = 0;
  friend bool operator==(const PersonLine&, const PersonLine&) = default;
};

/// A span of months by its first and last "YYYY-MM".
using MonthSpan = std::pair<std::string, std::string>;
/// A vault file: its vault-relative path and its text.
using VaultText = std::pair<std::string, std::string>;

/// The people of a span: what the archive's people notes say each person is,
/// and what the user said on the People map, most months in the span first,
/// at most 40. `files` are the vault's files in path order.
std::vector<PersonLine> people_in_span(const std::vector<VaultText>& files, const std::vector<ArchivePerson>& people,
                                       const std::optional<MonthSpan>& span);
/// The prompt section on who these people are; empty for no people.
std::string people_section(const std::vector<PersonLine>& lines);

}  // namespace qm::people_map
