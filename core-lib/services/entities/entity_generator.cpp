/*
 * Runs one entity generation for an identity, and builds the source note and the people index
 * itself. generate_entities sends demo identities to their own run and otherwise keeps an order
 * that matters: faces reach the index first, the social-graph cache is filled before places and
 * groups are drawn from it, and best photos follow the notes they are set on. Steps that need the
 * photo library are left out when there is none. A failure in a required step ends the run, while
 * the others go through reported and leave their counts at zero.
 */
#include "services/entities/entity_generator.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/unicode.hpp"
#include "codec/record_yaml.hpp"
#include "models/config_sources.hpp"
#include "records/entity_frontmatter.hpp"
#include "records/record_checks.hpp"
#include "registry/index.hpp"
#include "registry/photos_db.hpp"
#include "registry/queries.hpp"
#include "services/entities/entity_generator_internal.hpp"
#include "services/entities/entity_notes.hpp"
#include "utils/atomic_write.hpp"
#include "utils/config_service.hpp"
#include "utils/file_text.hpp"
#include "utils/frontmatter.hpp"
#include "utils/user_dirs.hpp"

namespace qm::entity_generator {
namespace fs = std::filesystem;
using namespace entity_frontmatter;
using detail::logger;

namespace {

// The part of a relationship before any remark in parentheses, trimmed.
std::string_view relationship_class(const std::optional<std::string>& relationship) {
  if (!relationship) return "";
  // Without a parenthesis find gives npos and the whole text is kept; "Friend (from school)" gives
  // "Friend". The view points into the caller's string, so it must not outlive it.
  std::string_view r = *relationship;
  return unicode::trim_white_space(r.substr(0, r.find('(')));
}

enum class PeopleClass { Family, Friends, Others };

// Matches spelling and case exactly: "friend" or an unknown word lands in Others, as does a person
// with no relationship.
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

// A step whose failure is reported and the run goes on.
template <class T>
std::optional<T> reported(std::string_view step, Result<T> r) {
  // A failure becomes an empty optional, so the caller can fall back with value_or or skip its
  // counts; the error itself goes to stderr and the log.
  if (r) return std::move(*r);
  fmt::print(stderr, "  ERROR: {}: {}\n", step, r.error().display());
  logger()->error("Entity generation: {} failed: {}", step, r.error().display());
  return std::nullopt;
}

void reported(std::string_view step, Status r) {
  if (r) return;
  fmt::print(stderr, "  ERROR: {}: {}\n", step, r.error().display());
  logger()->error("Entity generation: {} failed: {}", step, r.error().display());
}

}  // namespace

namespace detail {

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("entity_generator");
  return l;
}

Status make_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(Error(fmt::format("Failed to create {}", folder.string()), ec));
  return {};
}

// Directory order is unspecified, so the sort gives repeated runs the same order. A folder that is
// missing or cannot be opened gives an empty list through ec instead of an exception.
std::vector<fs::path> note_files(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".md") files.push_back(it->path());
  std::sort(files.begin(), files.end());
  return files;
}

// The steady clock does not jump when the system time is set.
long long ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

}  // namespace detail

entity_generation_records::EntityGenerationComplete completion_payload(
    const EntityGenerationStats& s) {
  // Filled by position: the order here must stay that of the record's fields, which is not the
  // order in EntityGenerationStats.
  return {s.events_created, s.groups_created, s.people_created, s.people_updated,
          s.places_created};
}

std::string_view coverage_label(std::uint64_t percent) {
  // Tested from the top down, so each step needs only its lower bound: 61 is high, 60 and 21 are
  // medium, 20 is low.
  if (percent >= 61) return "high";
  if (percent >= 21) return "medium";
  return "low";
}

Result<bool> generate_source_entity(const fs::path& entity_root, const RegistryIndex& index,
                                    const std::string& identity_id) {
  const auto stats = registry::photo_source_stats(index, identity_id);
  // Also keeps the percentages below from dividing by zero.
  if (stats.total <= 0) return false;
  // Made only when there is a note to write: a new folder is a change the
  // watch loop walks the vault for.
  const fs::path folder = entity_root / "sources";
  QM_TRY(detail::make_folder(folder));
  const auto total = static_cast<std::uint64_t>(stats.total);
  // Multiplied before dividing, as whole-number division would otherwise lose the share: 2 of 3
  // gives 200 / 3 = 66, which is high, while 2 / 3 * 100 would give 0.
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
  static const auto owned = frontmatter_keys::owned_keys<SourceEntityFrontmatter>();
  auto written =
      QM_TRY(entity_notes::write_entity_note(note, entity_notes::render_entity_note(fm, ""), owned));
  // The index is told only about a note that changed; the function answers true either way, since
  // the identity has photos.
  if (written != entity_notes::Written::Unchanged) QM_TRY(registry::upsert_entity(index, note));
  logger()->info("Source entity: {} assets, people {}%, location {}%", total, people, located);
  return true;
}

// Builds one Markdown page from the person notes on disk: reads and sorts them, splits them into
// the user, family, friends and others, and writes the sections in that order.
Status generate_people_index(const fs::path& entity_root, const fs::path& notes_dir) {
  const fs::path folder = entity_root / "people";
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return {};
  std::vector<PersonEntityFrontmatter> people;
  for (auto& [path, person] : detail::read_entity_folder<PersonEntityFrontmatter>(folder))
    people.push_back(std::move(person));
  // Sorted before the split, so the tables inherit the order: most photos first, and the name
  // settles ties.
  std::sort(people.begin(), people.end(), [](const auto& a, const auto& b) {
    if (a.photo_count != b.photo_count) return a.photo_count > b.photo_count;
    return a.name < b.name;
  });
  // These pointers lead into people, which must not grow, shrink or be sorted again from here on.
  const PersonEntityFrontmatter* me = nullptr;
  std::vector<const PersonEntityFrontmatter*> family, friends, others;
  for (const auto& p : people) {
    if (p.is_me) {
      // After the sort, the first match is the marked person with the most photos.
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
  // Counts the user too, so it can exceed the number of rows in the tables.
  out += fmt::format("**{}** people identified from Apple Photos.\n\n", people.size());
  if (me)
    out += fmt::format("## You\n\n**{}** \u2014 {} photos ({} \u2013 {})\n\n", me->name,
                       me->photo_count, me->first_seen.value_or("?"), me->last_seen.value_or("?"));
  auto with_relationship = [&](std::string_view title, const auto& list) {
    // An empty group leaves no heading behind.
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
  // Friends and acquaintances share a table without the relationship column, so it cannot go
  // through with_relationship.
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
  QM_TRY(detail::make_folder(target));
  // Unchanged people leave the index untouched.
  QM_TRY(atomic_write::write_file_atomic_if_changed(target / "INDEX.md", out));
  logger()->info("Generated people index: {} people ({} family, {} friends, {} other)",
                 people.size(), family.size(), friends.size(), others.size());
  return {};
}

Result<EntityGenerationStats> generate_entities(const fs::path& registry_dir,
                                                const std::string& identity_id,
                                                const RegistryIndex& index) {
  // The id names the identity's folder: one plain file name only.
  if (!record_checks::is_plain_file_name(identity_id) || identity_id.find("..") != std::string::npos)
    return fail("Invalid identity id '{}'", identity_id);
  // A configuration that does not load is no reason to stop: the run goes on as for an ordinary
  // identity.
  if (auto config = config_service::load_config()) {
    auto it = std::find_if(config->identities.begin(), config->identities.end(),
                           [&](const Identity& i) { return i.id == identity_id; });
    // A demo identity returns here, before the photo library is opened.
    if (it != config->identities.end() && it->demo_dataset_root) {
      logger()->info("Entity generation: {} is fixture-backed — generating from manifest at {}",
                     identity_id, *it->demo_dataset_root);
      return generate_fixture_entities(registry_dir, identity_id, *it->demo_dataset_root, index);
    }
  }
  const auto start = std::chrono::steady_clock::now();
  auto step = [&](std::string_view what) {
    fmt::print(stderr, "  {}... ({}ms)\n", what, detail::ms_since(start));
  };
  logger()->info("Entity generation: opening Photos.sqlite...");
  // A null library means there is none to read and the run goes on; an error ends it.
  auto library = QM_TRY(open_photos_db());
  const fs::path entity_root = registry_dir / identity_id;
  EntityGenerationStats stats;
  // Comes first, so that later steps reading the index find the copied faces.
  if (library) reported("backfill_people_on_assets", backfill_people_on_assets(*library, index, identity_id));
  step("generating person entities");
  const auto people =
      QM_TRY(generate_person_entities(entity_root, index, library.get(), identity_id));
  stats.people_created = people.created;
  stats.people_updated = people.updated;
  // Place and group notes are drawn from this cache, so it must be filled before them. Without a
  // library they work from whatever the cache already holds.
  if (library)
    reported("populate_social_graph_cache",
             populate_social_graph_cache(*library, index, identity_id));
  step("generating place entities");
  const auto places = QM_TRY(generate_place_entities(entity_root, index, identity_id));
  stats.places_created = places.created;
  stats.places_updated = places.updated;
  step("generating event entities");
  if (library)
    stats.events_created =
        reported("generate_event_entities", generate_event_entities(entity_root, index, *library))
            .value_or(0);
  step("generating source entity");
  stats.source_written = QM_TRY(generate_source_entity(entity_root, index, identity_id));
  step("generating group entities");
  if (auto groups =
          reported("generate_group_entities", generate_group_entities(entity_root, index, identity_id))) {
    stats.groups_created = groups->created;
    stats.groups_updated = groups->updated;
  }
  if (library) {
    step("generating device entities");
    if (auto devices = reported("generate_device_entities",
                                generate_device_entities(entity_root, index, *library))) {
      stats.devices_created = devices->created;
      stats.devices_updated = devices->updated;
    }
    reported("backfill_camera_info_on_assets",
             backfill_camera_info_on_assets(*library, index, identity_id));
    reported("backfill_photo_facts", backfill_photo_facts(*library, index, identity_id));
    step("assigning best photos");
    // Comes after the person and place steps because it sets a key in the notes they write.
    reported("assign_best_photos", assign_best_photos(entity_root, *library, index, identity_id));
  }

  // Notes lies beside the registry folder: "Vault/Registry" gives "Vault/Notes". A bare "Registry"
  // has no parent in its path, so the folder goes inside it as "Registry/Notes".
  const fs::path notes_dir =
      (registry_dir.has_parent_path() ? registry_dir.parent_path() : registry_dir) / "Notes";
  // Runs once the steps above have finished with the person notes it reads. A failure is only a
  // warning, as the entity notes themselves are already written.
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
