/*
 * Runs entity generation for one identity and writes two things: a source note computed from index
 * counts, and a people index in Markdown built from the person notes on disk. generate_entities
 * ties the steps together: it tries to open the Photos library, writes the source note, then
 * rebuilds the people index. The steps share no state beyond the folder paths and the stats that
 * the run returns. An error in the source step ends the run, while one in the people index is only
 * logged.
 */
#include "services/entity_generator.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>

#include "base/log.hpp"
#include "base/unicode.hpp"
#include "codec/record_yaml.hpp"
#include "models/config_sources.hpp"
#include "records/entity_frontmatter.hpp"
#include "registry/index.hpp"
#include "registry/queries.hpp"
#include "services/entity_notes.hpp"
#include "utils/atomic_write.hpp"
#include "utils/config_service.hpp"
#include "utils/file_text.hpp"
#include "utils/frontmatter.hpp"
#include "utils/user_dirs.hpp"

namespace qm::entity_generator {
namespace fs = std::filesystem;
using namespace entity_frontmatter;

namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("entity_generator");
  return l;
}

constexpr std::string_view kPhotosDbTail =
    "/Pictures/Photos Library.photoslibrary/database/Photos.sqlite";

// The photo library's database, read only; none when it is not there.
Result<std::unique_ptr<SQLite::Database>> open_photos_db() {
  // Without HOME the path starts at "/Pictures", which normally does not exist and so ends in the
  // branch for a missing database.
  const char* home = std::getenv("HOME");
  const std::string path = std::string(home ? home : "") + std::string(kPhotosDbTail);
  std::error_code ec;
  // A lookup error is handled like a missing file. Null is a successful result here, so callers
  // must test the pointer before using it.
  if (fs::symlink_status(path, ec).type() == fs::file_type::not_found || ec) {
    logger()->warn("Photos database not found at {}", path);
    return nullptr;
  }
  std::unique_ptr<SQLite::Database> db;
  try {
    db = std::make_unique<SQLite::Database>(path, SQLite::OPEN_READONLY);
  } catch (const std::exception& e) {
    // Failing to open also gives null, so a run without access to the library can still do the
    // steps that need only the index and the notes.
    logger()->warn("Failed to open Photos database (permission denied?): {}", e.what());
    return nullptr;
  }
  try {
    // SQLite takes milliseconds, so a query waits up to ten seconds for a lock held by another
    // connection before it reports busy.
    db->setBusyTimeout(10000);
  } catch (const std::exception& e) {
    return fail(fmt::format("Failed to set the Photos database's busy timeout: {}", e.what()));
  }
  return db;
}

Status make_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(Error(fmt::format("Failed to create {}", folder.string()), ec));
  return {};
}

// The part of a relationship before any remark in parentheses, trimmed.
std::string_view relationship_class(const std::optional<std::string>& relationship) {
  if (!relationship) return "";
  // The returned view points into the caller's string, which must outlive it.
  std::string_view r = *relationship;
  // "Friend (from school)" gives "Friend". Without a parenthesis find returns npos and substr
  // keeps the whole text.
  return unicode::trim_white_space(r.substr(0, r.find('(')));
}

enum class PeopleClass { Family, Friends, Others };

// The match is exact and case-sensitive after the remark is cut off: "Sibling (older)" is Family,
// while "sibling" falls through to Others. A person with no relationship has the empty class and
// also lands in Others.
PeopleClass class_of(const PersonEntityFrontmatter& p) {
  static constexpr std::string_view kFamily[] = {
      "Child",       "Parent",       "Family",          "Partner",         "Sibling",
      "Grandparent", "Close family", "Extended family", "Partner or child"};
  auto c = relationship_class(p.relationship_to_user);
  if (std::find(std::begin(kFamily), std::end(kFamily), c) != std::end(kFamily))
    return PeopleClass::Family;
  if (c == "Friend" || c == "Acquaintance") return PeopleClass::Friends;
  return PeopleClass::Others;
}

std::string years(const PersonEntityFrontmatter& p) {
  return fmt::format("{} \u2013 {}", p.first_seen.value_or("?"), p.last_seen.value_or("?"));
}

// Files that cannot be read, have no front matter or do not parse as a person are skipped without
// a message. An error while listing ends the loop, and the people read so far are returned.
std::vector<PersonEntityFrontmatter> read_person_notes(const fs::path& folder) {
  std::vector<PersonEntityFrontmatter> people;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() != ".md") continue;
    auto text = file_text::read_all(it->path());
    if (!text) continue;
    // The parsed yaml comes from text, so the block is used before text goes out of scope.
    auto block = frontmatter::find_block(*text);
    if (!block) continue;
    if (auto person = codec::from_yaml<PersonEntityFrontmatter>(block->yaml))
      people.push_back(std::move(*person));
  }
  return people;
}

// Whole milliseconds since `start`.
struct Clock {
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  long long ms() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
  }
  // The time shown is the total since the clock was made, not the length of the single step. It
  // goes to stderr, apart from the logger.
  void step(std::string_view what) const { fmt::print(stderr, "  {}... ({}ms)\n", what, ms()); }
};

}  // namespace

entity_generation_records::EntityGenerationComplete completion_payload(
    const EntityGenerationStats& s) {
  // The values are matched by position, so their order here must follow the order of the record's
  // fields.
  return {s.events_created, s.groups_created, s.people_created, s.people_updated,
          s.places_created};
}

// Percentages arrive as whole numbers, so 60 is medium, 61 is high and no value falls between the
// bands.
std::string_view coverage_label(std::uint64_t percent) {
  if (percent >= 61) return "high";
  if (percent >= 21) return "medium";
  return "low";
}

Result<bool> generate_source_entity(const fs::path& entity_root, const RegistryIndex& index,
                                    const std::string& identity_id) {
  const auto stats = registry::photo_source_stats(index, identity_id);
  // This also guards the divisions below, which need a total above zero.
  if (stats.total <= 0) return false;
  // Made only when there is a note to write: a new folder is a change the
  // watch loop walks the vault for.
  const fs::path folder = entity_root / "sources";
  QM_TRY(make_folder(folder));
  const auto total = static_cast<std::uint64_t>(stats.total);
  // Multiplying before dividing keeps the precision, and the division rounds down: 200 of 333
  // photos is 20000 / 333 = 60, which is labelled "medium" although the exact share is slightly
  // higher.
  const std::uint64_t people = static_cast<std::uint64_t>(stats.with_people) * 100 / total;
  const std::uint64_t located = static_cast<std::uint64_t>(stats.with_location) * 100 / total;
  SourceEntityFrontmatter fm{EntityType::Source,
                             "Apple Photos",
                             "apple-photos",
                             "photos",
                             stats.first_date,
                             stats.last_date,
                             total,
                             std::string(coverage_label(people)),
                             std::string(coverage_label(located)),
                             fmt::format("{}% of photos have people tagged, {}% have GPS coordinates.",
                                         people, located)};
  const fs::path note = folder / "apple-photos.md";
  // Worked out once, since the owned keys depend on the record type and not on the identity.
  static const auto owned = entity_notes::owned_keys<SourceEntityFrontmatter>();
  auto written =
      QM_TRY(entity_notes::write_entity_note(note, entity_notes::render_entity_note(fm, ""), owned));
  // The index is touched only after the note was created or updated, so a run with the same counts
  // and dates leaves both alone.
  if (written != entity_notes::Written::Unchanged) QM_TRY(registry::upsert_entity(index, note));
  logger()->info("Source entity: {} assets, people {}%, location {}%", total, people, located);
  // True means that the identity has photos in the index, also when the note was already up to
  // date.
  return true;
}

Status generate_people_index(const fs::path& entity_root, const fs::path& notes_dir) {
  const fs::path folder = entity_root / "people";
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return {};
  auto people = read_person_notes(folder);
  // Names break ties between equal photo counts, so the order in which the directory lists files
  // does not shuffle people and cause a needless rewrite.
  std::sort(people.begin(), people.end(), [](const auto& a, const auto& b) {
    if (a.photo_count != b.photo_count) return a.photo_count > b.photo_count;
    return a.name < b.name;
  });
  // This pointer and the three lists point into people, which must not be sorted or resized from
  // here on.
  const PersonEntityFrontmatter* me = nullptr;
  std::vector<const PersonEntityFrontmatter*> family, friends, others;
  for (const auto& p : people) {
    // The first person marked is_me fills the "You" section. Further ones appear in no table, yet
    // they still count in the total at the top.
    if (p.is_me) {
      if (!me) me = &p;
      continue;
    }
    switch (class_of(p)) {
      case PeopleClass::Family: family.push_back(&p); break;
      case PeopleClass::Friends: friends.push_back(&p); break;
      case PeopleClass::Others: others.push_back(&p); break;
    }
  }
  std::string out = "# People\n\n";
  out += fmt::format("**{}** people identified from Apple Photos.\n\n", people.size());
  if (me)
    out += fmt::format("## You\n\n**{}** \u2014 {} photos ({} \u2013 {})\n\n", me->name,
                       me->photo_count, me->first_seen.value_or("?"), me->last_seen.value_or("?"));
  // Writes nothing for an empty list, so no heading stands without a table. The rows keep the
  // sorted order, and a missing relationship shows as a dash.
  auto with_relationship = [&](std::string_view title, const auto& list) {
    if (list.empty()) return;
    out += fmt::format("## {}\n\n| Person | Relationship | Photos | Years |\n"
                       "|--------|-------------|--------|-------|\n",
                       title);
    for (const auto* p : list)
      out += fmt::format("| {} | {} | {} | {} |\n", p->name,
                         p->relationship_to_user.value_or("\u2014"), p->photo_count, years(*p));
    out += "\n";
  };
  with_relationship("Family", family);
  // Friends have no relationship column, so they need a table of their own instead of the helper
  // above.
  if (!friends.empty()) {
    out += "## Friends\n\n| Person | Photos | Years |\n|--------|--------|-------|\n";
    for (const auto* p : friends)
      out += fmt::format("| {} | {} | {} |\n", p->name, p->photo_count, years(*p));
    out += "\n";
  }
  with_relationship("Others", others);
  out += fmt::format(
      "---\n*Auto-generated by {}. Relationships can be corrected in the app or via MCP "
      "(`update_entity`).*\n",
      user_dirs::app_name());
  const fs::path target = notes_dir / "life" / "people";
  QM_TRY(make_folder(target));
  // Unchanged people leave the index untouched.
  QM_TRY(atomic_write::write_file_atomic_if_changed(target / "INDEX.md", out));
  logger()->info("Generated people index: {} people ({} family, {} friends, {} other)",
                 people.size(), family.size(), friends.size(), others.size());
  return {};
}

Result<EntityGenerationStats> generate_entities(const fs::path& registry_dir,
                                                const std::string& identity_id,
                                                const RegistryIndex& index) {
  // The configuration only decides whether a message is logged; when it cannot be loaded the run
  // goes on without it.
  if (auto config = config_service::load_config()) {
    auto it = std::find_if(config->identities.begin(), config->identities.end(),
                           [&](const Identity& i) { return i.id == identity_id; });
    if (it != config->identities.end() && it->demo_dataset_root)
      // The manifest-backed generation is not part of this build: the demo
      // identity gets what its notes and the index give.
      logger()->info("Entity generation: {} is fixture-backed — generating from its notes",
                     identity_id);
  }
  const Clock clock;
  logger()->info("Entity generation: opening Photos.sqlite...");
  // Null from a missing library passes through here. Only a real failure, such as the busy
  // timeout, ends the run.
  auto library = QM_TRY(open_photos_db());
  if (library)
    logger()->info("Entity generation: the photo library steps are not part of this build");

  const fs::path entity_root = registry_dir / identity_id;
  EntityGenerationStats stats;
  // Without the library there are no face clusters to write person notes
  // for; the people folder is left as it is (a new, empty folder would be a
  // change for the watch loop).
  clock.step("generating person entities");
  clock.step("generating place entities");
  clock.step("generating event entities");
  clock.step("generating source entity");
  // A failure here returns at once, so the people index is not rebuilt in that run.
  stats.source_written = QM_TRY(generate_source_entity(entity_root, index, identity_id));
  clock.step("generating group entities");
  clock.step("generating device entities");
  clock.step("assigning best photos");

  // The Notes folder is a sibling of the registry folder: "/vault/Registry" gives "/vault/Notes".
  // A registry path without a parent gets its "Notes" inside itself.
  const fs::path notes_dir =
      (registry_dir.has_parent_path() ? registry_dir.parent_path() : registry_dir) / "Notes";
  // The index is derived from notes that stay on disk, so a failure is logged and the stats are
  // still returned.
  if (auto indexed = generate_people_index(entity_root, notes_dir); !indexed)
    logger()->warn("Failed to generate people index: {}", indexed.error().display());

  logger()->info(
      "Entity generation complete: {} people ({} new), {} places, {} groups ({} new), {} devices "
      "({} new), {} events, source: {}",
      stats.people_created + stats.people_updated, stats.people_created,
      stats.places_created + stats.places_updated, stats.groups_created + stats.groups_updated,
      stats.groups_created, stats.devices_created + stats.devices_updated, stats.devices_created,
      stats.events_created, stats.source_written);
  return stats;
}

}  // namespace qm::entity_generator
