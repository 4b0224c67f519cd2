/*
 * Creates, lists, archives, restores and pauses maps, where a map is a folder holding a map.md and
 * its slug is the folder's name. Whether it is live or archived depends only on which of two
 * parent folders holds it, so archiving and restoring are a single rename each. The state is in
 * the vault's files and is read again on each call. create_map also leaves a first ask note, which
 * a later round answers to draw the map. Live maps are found through read_leadloom_notes, archived
 * ones by scanning the archive folder.
 */
#include "services/maps/revenue_maps.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/ascii.hpp"
#include "base/unicode.hpp"
#include "base/utc_time.hpp"
#include "decisions/card_frontmatter.hpp"
#include "decisions/map_pause.hpp"
#include "decisions/revenue_map_ask.hpp"
#include "services/maps/map_keepalive.hpp"
#include "services/agents/wakeups.hpp"
#include "utils/atomic_write.hpp"
#include "utils/file_text.hpp"
#include "utils/note_edit.hpp"
#include "utils/slug.hpp"
#include "utils/vault_walk.hpp"

namespace qm::revenue_maps {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view kLeadloom = "Notes/leadloom";
constexpr std::size_t kMaxNotes = 20000;
constexpr std::size_t kMaxNoteBytes = 16 << 20;
constexpr std::size_t kMaxMapText = 200;

// A map text that can only name one folder of the maps or archive folder.
bool is_map_text(std::string_view map) {
  // Refusing a leading "." covers ".", ".." and hidden folders, and refusing both separators keeps
  // a joined path one level deep.
  return !map.empty() && map.find('/') == std::string_view::npos && map.find('\\') == std::string_view::npos &&
         !map.starts_with('.');
}

// Looks at the entry itself without following a link, so a dangling link counts as taken and
// nothing is created or moved over it.
bool exists_at(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// Follows links, unlike exists_at, and answers false when the path cannot be examined.
bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// Escapes for the double-quoted name in map_md_text: 6" pipe becomes 6\" pipe. Line breaks are not
// handled here; create_map has already turned them into spaces.
std::string quoted_name(std::string_view name) {
  std::string out;
  for (const char c : name) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

std::string name_of(std::string_view map_md, std::string_view slug) {
  return card_frontmatter::field(map_md, "name").value_or(std::string(slug));
}

// An empty view means the edition keeps maps; otherwise it is the name to put in the refusal.
std::string_view refusing_edition(product_editions::Edition edition) {
  using E = product_editions::Edition;
  return edition == E::Leadloom || edition == E::Salesmith ? std::string_view() : product_editions::row(edition).display_name;
}

// Creates map.md only when nothing is there yet, and writes it.
Status write_new_map_md(const fs::path& file, std::string_view slug, std::string_view folder, std::string_view text) {
  // O_EXCL makes the test and the creation one step, so of two calls racing for the same slug only
  // one gets the file and the other is told that it exists.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == EEXIST) return fail("the map `{}` already exists: {}/ (its map.md is there)", slug, folder);
    return fail("cannot write {}/map.md: {}", folder, std::generic_category().message(errno));
  }
  std::size_t done = 0;
  // A write may take fewer bytes than offered, so the loop goes on from `done`; one interrupted by
  // a signal is simply tried again.
  while (done < text.size()) {
    const auto wrote = ::write(fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) {
      // Saved first, because close can overwrite errno and the message would then name the wrong
      // cause.
      const int error = errno;
      ::close(fd);
      return fail("cannot write {}/map.md: {}", folder, std::generic_category().message(error));
    }
    done += static_cast<std::size_t>(wrote);
  }
  // Some file systems report a failed write only at close, so its result counts as part of the
  // write.
  if (::close(fd) != 0) return fail("cannot write {}/map.md: {}", folder, std::generic_category().message(errno));
  return {};
}

}  // namespace

// Keys are vault-relative with "/" on each platform, such as "Notes/leadloom/maps/acme/map.md", so
// callers can match them as text. Notes that are unreadable, too big or not valid UTF-8 are left
// out without an error.
revenue_map::VaultFiles read_leadloom_notes(const fs::path& vault) {
  revenue_map::VaultFiles files;
  std::vector<vault_walk::Skipped> skipped;
  std::size_t looked_at = 0;
  vault_walk::visit_md_files(
      vault / kLeadloom, vault,
      [&](const std::string& path) {
        // Counts each file offered, usable or not. Past the cap the walk still goes on, but the
        // files are no longer read.
        if (++looked_at > kMaxNotes) return;
        auto text = file_text::read_regular(path, kMaxNoteBytes);
        if (!text || !unicode::is_valid_utf8(*text)) return;
        std::string key = unicode::path_to_utf8_lossy(fs::path(path).lexically_relative(vault));
        std::ranges::replace(key, '\\', '/');
        files.emplace(std::move(key), std::move(*text));
      },
      skipped);
  return files;
}

std::optional<std::string> read_map_note(const fs::path& vault, std::string_view map) {
  const std::string_view slug = unicode::trim_white_space(map);
  // Must come before the join below, since a text like "../x" would otherwise name a file outside
  // the maps folder. A bad name and a missing map give the same empty answer.
  if (!is_map_text(slug) || slug.size() > kMaxMapText) return std::nullopt;
  auto text = file_text::read_all(vault / kMapsFolder / std::string(slug) / "map.md");
  if (!text) return std::nullopt;
  return std::move(*text);
}

std::string map_name(const fs::path& map_md, std::string_view slug) {
  auto text = file_text::read_all(map_md);
  if (!text) return std::string(slug);
  return name_of(*text, slug);
}

// With the name Acme and the shared items a and b, the frontmatter holds name: "Acme" and shared:
// [a, b]; without items the shared line is left out. The section headings start empty.
std::string map_md_text(std::string_view name, const std::vector<std::string>& shared) {
  std::string text = fmt::format("---\nrecord: map\nname: \"{}\"\n", quoted_name(name));
  if (!shared.empty()) text += fmt::format("shared: [{}]\n", fmt::join(shared, ", "));
  text += "---\n\n## Market\n\n## Lede\n\n## Sources\n\n## Maturity\n";
  return text;
}

// The wording depends on whether a site is known: the agent is either pointed to it or told to
// search first and ask the person last. `about` follows after a blank line in both cases.
std::string first_ask_text(std::string_view name, const std::optional<std::string>& site,
                           const std::optional<std::string>& about) {
  std::string text =
      site ? fmt::format("Draw this new map for the first time: {}. Read what it offers at {} (this is the answer to "
                         "first run's \"Tell me what you offer, or point me to it\" for this map).",
                         name, *site)
           : fmt::format("Draw this new map for the first time: {}. Only the name was given: find what it offers "
                         "yourself (its site, the person's other maps and files, the web), and ask the person by card "
                         "only what you cannot find, as first run's \"Tell me what you offer, or point me to it\".",
                         name);
  if (about) text += "\n\n" + *about;
  return text;
}

// The request and both folders are checked before the first directory is made, so a request
// refused by those checks leaves the vault untouched.
Result<CreatedMap> create_map(const fs::path& vault, product_editions::Edition edition, const NewMap& request,
                              std::int64_t now, std::string_view command_word) {
  std::vector<std::string> shared;
  // Blank pieces are dropped, so "a, ,b" gives a and b.
  if (request.shared)
    for (std::string_view piece : ascii::split(*request.shared, ','))
      if (auto item = std::string(unicode::trim_white_space(piece)); !item.empty()) shared.push_back(std::move(item));
  if (const auto refusing = refusing_edition(edition); !refusing.empty())
    return fail("{} does not keep maps: create_map is for a map brand's vault", refusing);
  // Collapses each run of white space to one space, which also keeps a line break out of the
  // frontmatter.
  const std::string name = fmt::format("{}", fmt::join(unicode::split_white_space(request.name), " "));
  if (name.empty()) return fail("name is empty: say what the map is for (a product, brand or service)");
  const auto site = unicode::trimmed_or_none(request.site);
  const auto about = unicode::trimmed_or_none(request.about);

  std::string slug;
  if (const auto wanted = unicode::trimmed_or_none(request.slug)) {
    const std::string form = slug::slugify_ascii(*wanted);
    // A given slug is checked, not silently corrected: "Big Idea" is refused and the message
    // offers the accepted form.
    if (form != *wanted) return fail("`{}` is not a slug (lowercase ASCII words joined by `-`); `{}` is", *wanted, form);
    slug = *wanted;
  } else {
    slug = slug::slugify_ascii(name);
  }
  // An empty slug would make the map's folder the maps folder itself.
  if (slug.empty()) return fail("`{}` gives no slug: pass slug=<lowercase-words>", name);

  const std::string folder = fmt::format("{}/{}", kMapsFolder, slug);
  const std::string archived = fmt::format("{}/{}", kArchiveFolder, slug);
  // Gives the helpful message in the usual case; the exclusive open in write_new_map_md still
  // decides if map.md appears between this test and the write.
  if (exists_at(vault / folder / "map.md"))
    return fail("the map `{}` already exists: {}/ (its map.md is there); pick another slug=, or work in that one", slug,
                folder);
  // Taking an archived map's slug would leave that map stuck, because restore_map refuses when the
  // live folder exists.
  if (exists_at(vault / archived / "map.md"))
    return fail(
        "the map `{}` was archived: {}/. Bring it back with `{} tool archive_map map={} restore=true`, or pick "
        "another slug=",
        slug, archived, command_word, slug);
  std::error_code ec;
  // An existing folder without a map.md is no error here, and the new map is created inside it.
  fs::create_directories(vault / folder, ec);
  if (ec) return fail("cannot create {}: {}", folder, ec.message());
  QM_TRY(write_new_map_md(vault / folder / "map.md", slug, folder, map_md_text(name, shared)));

  const auto ask = revenue_map_ask::ask_note(slug, first_ask_text(name, site, about), std::nullopt, now);
  if (!ask) return fail("cannot write {}: the first ask is empty", folder);
  const fs::path ask_file = vault / ask->path;
  fs::create_directories(ask_file.parent_path(), ec);
  if (ec) return fail("cannot create {}: {}", ask_file.parent_path().string(), ec.message());
  if (auto wrote = atomic_write::write_file_atomic(ask_file, ask->text); !wrote)
    return fail("cannot write {}: {}", ask->path, wrote.error().display());
  return CreatedMap{slug, name, folder, ask->path,
                    fmt::format("Start its round with `{} tool trigger_dreamer cadence=growth-round map={}`: it "
                                "answers the ask and draws the map for the first time.",
                                command_word, slug)};
}

// Moves the whole folder, so the notes inside it go along and restore_map can bring them back.
Result<MovedMap> archive_map(const fs::path& vault, std::string_view map) {
  const std::string slug(unicode::trim_white_space(map));
  if (!is_map_text(slug) || !is_file(vault / kMapsFolder / slug / "map.md"))
    return fail("there is no map `{}` ({}/{}/map.md)", slug, kMapsFolder, slug);
  // Counts live maps only: with two the move may go on, with one it is refused so that one always
  // stays after this call.
  if (list_maps(vault).size() <= 1)
    return fail(
        "`{}` is the only map: add the next product before you stop tracking this one, or Home has nothing to draw",
        slug);
  const std::string archived = fmt::format("{}/{}", kArchiveFolder, slug);
  // Tests the folder, not just its map.md, since a rename can replace an empty directory on POSIX
  // systems.
  if (exists_at(vault / archived))
    return fail("{}/ already exists: move or rename it before archiving `{}` again", archived, slug);
  // Read before the rename, after which this path no longer exists.
  const std::string name = map_name(vault / kMapsFolder / slug / "map.md", slug);
  std::error_code ec;
  fs::create_directories(vault / kArchiveFolder, ec);
  if (ec) return fail("cannot create the archive: {}", ec.message());
  fs::rename(vault / kMapsFolder / slug, vault / archived, ec);
  if (ec) return fail("cannot move {}/{} to {}: {}", kMapsFolder, slug, archived, ec.message());
  return MovedMap{slug, name, archived};
}

// The mirror of archive_map, without its rule on the last map. A live folder with this slug blocks
// the move even if it has no map.md.
Result<MovedMap> restore_map(const fs::path& vault, std::string_view map) {
  const std::string slug(unicode::trim_white_space(map));
  if (!is_map_text(slug) || !is_file(vault / kArchiveFolder / slug / "map.md"))
    return fail("there is no archived map `{}` ({}/{}/map.md)", slug, kArchiveFolder, slug);
  const std::string folder = fmt::format("{}/{}", kMapsFolder, slug);
  if (exists_at(vault / folder)) return fail("{}/ exists already: a live map has the slug `{}`", folder, slug);
  const std::string name = map_name(vault / kArchiveFolder / slug / "map.md", slug);
  std::error_code ec;
  fs::create_directories(vault / kMapsFolder, ec);
  if (ec) return fail("cannot create {}: {}", kMapsFolder, ec.message());
  fs::rename(vault / kArchiveFolder / slug, vault / folder, ec);
  if (ec) return fail("cannot move {}/{} back: {}", kArchiveFolder, slug, ec.message());
  return MovedMap{slug, name, folder};
}

std::vector<MapEntry> list_maps(const fs::path& vault) {
  std::vector<MapEntry> out;
  for (const auto& [slug, md] : revenue_map::map_slugs(revenue_map::growth_profile(), read_leadloom_notes(vault)))
    out.push_back({name_of(md, slug), slug});
  return out;
}

std::vector<MapEntry> list_archived_maps(const fs::path& vault) {
  std::vector<MapEntry> out;
  std::error_code ec;
  // A missing archive folder sets `ec` and gives an empty list instead of an exception; an error
  // midway ends the scan with the entries found so far.
  for (fs::directory_iterator it(vault / kArchiveFolder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path map_md = it->path() / "map.md";
    if (!is_file(map_md)) continue;
    std::string slug = unicode::path_to_utf8_lossy(it->path().filename());
    std::string name = map_name(map_md, slug);
    out.push_back({std::move(name), std::move(slug)});
  }
  // A directory scan has no fixed order, so sorting by slug keeps the list the same from call to
  // call.
  std::ranges::sort(out, [](const MapEntry& a, const MapEntry& b) {
    return std::tie(a.slug, a.name) < std::tie(b.slug, b.name);
  });
  return out;
}

// Answers the state asked for, also when map.md already had it.
Result<bool> set_map_paused(const fs::path& vault, std::string_view map, bool paused) {
  const std::string slug(unicode::trim_white_space(map));
  const fs::path file = vault / kMapsFolder / slug / "map.md";
  {
    // An edit of the round writing map.md meanwhile is never lost.
    auto lock = note_edit::lock_note(file);
    // Read after the lock is taken, so the change is worked out from the latest text.
    // read_map_note also refuses a slug that is no single folder name.
    const auto text = read_map_note(vault, slug);
    if (!text) return fail("there is no map `{}`", map);
    const std::string stamp =
        utc_time::now_rfc3339(utc_time::Suffix::Z, utc_time::Precision::WholeSeconds);
    const auto changed = map_pause::set_paused(*text, paused, stamp);
    if (!changed) return fail("{}'s map.md has no frontmatter", slug);
    // Identical text is not written again, which leaves the file's modification time alone.
    if (*changed != *text)
      if (auto wrote = atomic_write::write_file_atomic(file, *changed); !wrote) return fail(wrote.error().display());
  }
  // Resuming drops the map's keepalive entry, and the record is saved only if there was one.
  // Pausing leaves it as it is.
  if (!paused) {
    auto record = map_keepalive::load_record(vault);
    if (record.erase(slug) > 0)
      if (auto saved = map_keepalive::save_record(vault, record); !saved) return fail(saved.error().display());
  }
  return paused;
}

// A map that cannot be read counts as not paused.
bool map_paused(const fs::path& vault, std::string_view map) {
  const auto text = read_map_note(vault, map);
  return text && revenue_map::map_is_paused(*text);
}

// Notes and wakeups are loaded once before the loop, so the entries of all maps rest on the same
// reading of the vault.
std::vector<json> map_states(const fs::path& vault, std::string_view today) {
  const auto wakeups = wakeups::load_wakeups(vault);
  const auto notes = read_leadloom_notes(vault);
  std::vector<json> out;
  for (const auto& [slug, md] : revenue_map::map_slugs(revenue_map::growth_profile(), notes))
    out.push_back(map_keepalive::map_entry(slug, md, notes, today, wakeups));
  return out;
}

}  // namespace qm::revenue_maps
