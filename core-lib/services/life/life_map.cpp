/*
 * Joins the archive's people with the map notes in the vault. Paths are handled as "Notes/..."
 * text and pass through notes_relative_path before they become files. Reading gathers the notes
 * into a map keyed by that text; seeding compares the registry's people and the set-up answer with
 * those keys and writes what is new. A remark about one person changes their party file in place
 * under the note's lock, while people_context turns the same data into text and writes nothing.
 */
#include "services/life/life_map.hpp"

#include <algorithm>
#include <set>
#include <system_error>

#include "base/unicode.hpp"
#include "records/record_checks.hpp"
#include "services/life/life_months.hpp"
#include "services/life/life_people.hpp"
#include "utils/atomic_write.hpp"
#include "utils/file_text.hpp"
#include "utils/local_zone.hpp"
#include "utils/note_edit.hpp"

namespace qm::life_map {
namespace fs = std::filesystem;

namespace {

// notes_relative_path takes this off and read_map_files puts it on again, so a key from the map
// can go straight to write_note.
constexpr std::string_view kNotesPrefix = "Notes/";

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// a kind is added. A value outside the enum ends as Acquaintance.
people_map::PersonRelation relation_of(life_records::RelationshipKind who) {
  using K = life_records::RelationshipKind;
  using R = people_map::PersonRelation;
  switch (who) {
    case K::Family: return R::Family;
    case K::Close: return R::Close;
    case K::Friend: return R::Friend;
    case K::Colleague: return R::Colleague;
    case K::Neighbour: return R::Neighbour;
    case K::Acquaintance: return R::Acquaintance;
  }
  return R::Acquaintance;
}

}  // namespace

std::optional<fs::path> notes_relative_path(const fs::path& notes, std::string_view path) {
  if (!path.starts_with(kNotesPrefix)) return std::nullopt;
  std::string_view rest = path.substr(kNotesPrefix.size());
  fs::path joined = notes;
  std::size_t start = 0;
  // Runs one step past the end so that the last part, which has no separator after it, is checked
  // and joined too.
  for (std::size_t i = 0; i <= rest.size(); ++i) {
    // The backslash counts as a separator on each platform, so "a\..\b" is cut up and refused as
    // "a/../b" is.
    if (i < rest.size() && rest[i] != '/' && rest[i] != '\\') continue;
    const std::string_view part = rest.substr(start, i - start);
    if (part.empty() || part == ".." || part == ".") return std::nullopt;
    joined /= std::string(part);
    start = i + 1;
  }
  return joined;
}

Status write_note(const fs::path& notes, std::string_view path, std::string_view text) {
  auto target = notes_relative_path(notes, path);
  if (!target) return fail("{} is not a life map path", path);
  // Held until the function returns, which covers the whole write. A caller that already holds
  // this note's lock should write the file directly, as say does.
  auto lock = note_edit::lock_note(*target);
  if (auto written = atomic_write::write_file_atomic(*target, text); !written)
    return fail(written.error().display());
  return {};
}

std::map<std::string, std::string> read_map_files(const fs::path& notes) {
  std::map<std::string, std::string> files;
  for (std::string_view folder : {people_map::kMapsFolder, people_map::kWhoFolder}) {
    auto root = notes_relative_path(notes, folder);
    if (!root) continue;
    std::error_code ec;
    fs::recursive_directory_iterator walk(*root, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && walk != fs::recursive_directory_iterator(); walk.increment(ec)) {
      std::error_code kind;
      if (!walk->is_regular_file(kind) || walk->path().extension() != ".md") continue;
      auto text = file_text::read_all(walk->path());
      // Unreadable notes and those that aren't valid UTF-8 are left out of the map.
      if (!text || !unicode::is_valid_utf8(*text)) continue;
      std::string key = std::string(kNotesPrefix) +
                        unicode::path_to_utf8_lossy(walk->path().lexically_relative(notes));
      // On Windows the relative path has backslashes. The keys need "/" to match the vault paths
      // that the map's rules build.
      std::replace(key.begin(), key.end(), '\\', '/');
      files.emplace(std::move(key), std::move(*text));
    }
  }
  return files;
}

// Lists the people from the registry together with the month entries, then copies each into the
// shape the map's rules take. The user's own name is kept apart from the others.
MapPeople people_and_me(const fs::path& notes, const fs::path& registry) {
  auto listed = life_people::list_people(registry,
                                         life_months::list_month_entries(notes / "life" / "months"));
  MapPeople out;
  if (listed.me) out.own_name = listed.me->name;
  for (const auto& p : listed.people) {
    people_map::ArchivePerson person;
    person.name = p.name;
    person.slug = p.slug;
    person.relationship_label = p.relationship;
    person.relationship_description = p.role;
    person.first_seen = p.first_seen;
    person.last_seen = p.last_seen;
    person.months = p.months;
    // Held at 4294967295, the largest 32-bit value, because a plain cast of a larger count would
    // wrap round to a small one.
    person.photo_count = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(p.photo_count, std::numeric_limits<std::uint32_t>::max()));
    person.own_child = p.child;
    out.people.push_back(std::move(person));
  }
  // Moved only now, since the loop above still reads from this list.
  out.listed = std::move(listed.people);
  return out;
}

std::string people_context(const fs::path& notes, const fs::path& registry,
                           const std::optional<people_map::MonthSpan>& span) {
  const auto files = read_map_files(notes);
  const std::vector<people_map::VaultText> texts(files.begin(), files.end());
  auto lines = people_map::people_in_span(texts, people_and_me(notes, registry).people, span);
  // A span's context names the people of its months only; the whole
  // archive's names everyone who has a line.
  if (span) std::erase_if(lines, [](const people_map::PersonLine& line) { return line.months_in_span == 0; });
  return people_map::people_section(lines);
}

Result<std::size_t> write_map_notes(const AppConfig& config) {
  const fs::path notes = app_config::notes_dir(config);
  const auto files = read_map_files(notes);
  const auto people = people_and_me(notes, app_config::registry_dir(config));
  // Taken once, so the notes of one run bear the same date even when it passes midnight.
  const std::string today = local_zone::today_text();
  // The paths that exist already, which the seeding gets so that it can tell which notes are new.
  std::vector<std::string> known;
  for (const auto& [path, text] : files) known.push_back(path);
  auto notes_to_write = people_map::seed_from_archive(people.people, people.own_name, known, today);
  if (auto setup = file_text::read_all(notes / "setup.md"); setup && unicode::is_valid_utf8(*setup)) {
    // The archive's new notes aren't on disk yet. Adding their paths here lets the set-up seeding
    // know of them, so a person in both sources needn't be seeded twice.
    for (const auto& [path, text] : notes_to_write) known.push_back(path);
    auto named = people_map::seed_from_setup(people_map::named_in_setup(*setup), people.own_name,
                                            known, today);
    notes_to_write.insert(notes_to_write.end(), named.begin(), named.end());
  }
  std::size_t written = 0;
  for (const auto& [path, text] : notes_to_write) {
    // A failed write ends the run with its error. Notes written before it stay, and the next run
    // finds them among the known paths.
    QM_TRY(write_note(notes, path, text));
    ++written;
  }
  return written;
}

Status say(const AppConfig& config, const life_records::SayBody& body) {
  if (!life_records::check_say_body(body)) return fail("not a person on the map");
  const fs::path notes = app_config::notes_dir(config);
  const std::string path = people_map::party_path(body.slug);
  auto target = notes_relative_path(notes, path);
  if (!target) return fail("not a person on the map");
  // Read, change and replace under the note's lock, so two says on one
  // person both land.
  auto lock = note_edit::lock_note(*target);
  auto text = file_text::read_all(*target);
  // Nothing is created here: a person without a party file is an error, unlike in
  // record_party_relationship.
  if (!text) return fail("{} has no record yet", body.slug);
  const std::string changed =
      people_map::say_with_relation(*text, relation_of(body.who), body.words, local_zone::today_text());
  // Written directly and not through write_note, which would ask for the lock that is already held
  // here.
  if (auto written = atomic_write::write_file_atomic(*target, changed); !written)
    return fail(written.error().display());
  return {};
}

Result<bool> record_party_relationship(const AppConfig& config, std::string_view slug,
                                       const std::optional<std::string>& name,
                                       std::string_view relationship) {
  const fs::path notes = app_config::notes_dir(config);
  // The slug must be one plain file name without ".." before a path is built from it, so it can't
  // lead into another folder.
  auto party = record_checks::is_plain_file_name(slug) && slug.find("..") == std::string_view::npos
                   ? notes_relative_path(notes, people_map::party_path(slug))
                   : std::nullopt;
  if (!party) return fail("{} is not a person on the map", slug);
  std::error_code ec;
  // A person of the archive the map has not drawn yet is there once the map
  // has caught up; whether that worked shows in the party file alone.
  if (!fs::exists(*party, ec)) (void)write_map_notes(config);
  // Tested again because the catch-up above may have made the file. Its result was dropped, so
  // this test is what decides.
  if (!fs::exists(*party, ec)) {
    const std::string known =
        name ? std::string(unicode::trim_white_space(*name)) : std::string();
    // Without a usable name no file can be begun for the person, and the answer is false and not
    // an error.
    if (known.empty()) return false;
    for (const auto& [path, text] : people_map::new_person_files(slug, known)) {
      auto target = notes_relative_path(notes, path);
      if (target && fs::exists(*target, ec)) continue;  // a who file of their own stays
      QM_TRY(write_note(notes, path, text));
    }
  }
  const std::string today = local_zone::today_text();
  auto written = note_edit::rewrite_note_text(
      *party, [&](const std::optional<std::string>& text) -> Result<std::optional<std::string>> {
        // The file can vanish between the test above and this read. Handing back no text then
        // avoids starting a note that holds nothing but the remark.
        if (!text) return std::nullopt;
        return people_map::say_in_words(*text, relationship, today);
      });
  if (!written) return fail(written.error().display());
  return *written;
}

}  // namespace qm::life_map
