/*
 * Finds, creates, archives and restores the map folders of a vault, with the disk as the only
 * state. A folder counts as a map when holds_map_file finds a regular map.md in it, and the lists,
 * the moves and the creation share that test. Archiving and restoring mirror each other: check the
 * name and the source, check that the target is free, read the map's name, then rename the folder.
 * create_map looks at live and archived maps before its first write, then writes map.md and after
 * it the opening ask.
 */
#include "services/revenue_maps.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/unicode.hpp"
#include "base/utc_time.hpp"
#include "decisions/card_frontmatter.hpp"
#include "utils/atomic_write.hpp"
#include "utils/file_text.hpp"
#include "utils/slug.hpp"
#include "utils/vault_walk.hpp"

namespace qm::revenue_maps {
namespace fs = std::filesystem;

namespace {

// Lies above both the live and the archive folder, so read_map_notes also takes in the notes of
// archived maps.
constexpr std::string_view kRoot = "Notes/leadloom";
// The notes read at once, as the dreamer's rounds read them.
constexpr std::size_t kMaxMapFiles = 20000;
constexpr std::size_t kMaxNoteBytes = 16 << 20;

// The error_code overload turns a missing or unreadable path into false instead of an exception,
// so one bad folder cannot end a listing.
bool holds_map_file(const fs::path& folder) {
  std::error_code ec;
  return fs::is_regular_file(folder / "map.md", ec);
}

std::string map_name(const fs::path& folder, std::string_view slug) {
  auto text = file_text::read_all(folder / "map.md");
  if (text)
    if (auto name = card_frontmatter::field(*text, "name")) return *name;
  return std::string(slug);
}

// Shared by the live and the archived list. A missing folder sets ec and gives an empty list, and
// an error partway ends the loop with the entries found so far.
std::vector<MapEntry> maps_in(const fs::path& folder) {
  std::vector<MapEntry> out;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!holds_map_file(it->path())) continue;
    const std::string slug = unicode::path_to_utf8_lossy(it->path().filename());
    out.push_back({map_name(it->path(), slug), slug});
  }
  std::ranges::sort(out, {}, &MapEntry::slug);
  return out;
}

// One folder name: not empty, no separator or drive colon, not hidden.
bool is_folder_name(std::string_view slug) {
  // The leading-dot rule also refuses `.` and `..`, and the separator rule keeps a slug from
  // reaching outside its parent folder: `a/../b` fails on the slash, while `v1.2` passes.
  return !slug.empty() && slug.find_first_of("/\\:") == std::string_view::npos && !slug.starts_with('.');
}

// Does not follow links, so a dangling symlink still counts as taken. An error other than "not
// found" gives another file type and also answers true, which makes the moves refuse when in
// doubt.
bool anything_at(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

// Escapes for the double-quoted `name` in map_template: `6" pan` becomes `6\" pan`. Going byte by
// byte suits UTF-8, since neither a backslash nor a quote occurs inside a multi-byte character.
std::string quote_name(std::string_view name) {
  std::string out;
  for (const char c : name) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

std::string map_template(std::string_view name, const std::optional<std::string>& shared) {
  std::vector<std::string> places;
  if (shared) {
    std::string_view rest = *shared;
    // For `a, ,b` the pieces are `a`, a blank one that is dropped, and `b`. On the last piece find
    // gives npos and substr(0, npos) takes all that is left. The loop must end there, because npos
    // + 1 wraps to 0 and the same text would be read again.
    while (true) {
      const auto comma = rest.find(',');
      const auto piece = unicode::trim_white_space(rest.substr(0, comma));
      if (!piece.empty()) places.emplace_back(piece);
      if (comma == std::string_view::npos) break;
      rest = rest.substr(comma + 1);
    }
  }
  std::string text = fmt::format("---\nrecord: map\nname: \"{}\"\n", quote_name(name));
  if (!places.empty()) text += fmt::format("shared: [{}]\n", fmt::join(places, ", "));
  text += "---\n\n## Market\n\n## Lede\n\n## Sources\n\n## Maturity\n";
  return text;
}

std::string ask_text(std::string_view name, const std::optional<std::string>& site,
                     const std::optional<std::string>& about) {
  const std::string_view trimmed_site = site ? unicode::trim_white_space(*site) : std::string_view();
  std::string text =
      !trimmed_site.empty()
          ? fmt::format("Draw this new map for the first time: {}. Read what it offers at {} (this is the answer to "
                        "first run's \"Tell me what you offer, or point me to it\" for this map).",
                        name, trimmed_site)
          : fmt::format("Draw this new map for the first time: {}. Only the name was given: find what it offers "
                        "yourself (its site, the person's other maps and files, the web), and ask the person by card "
                        "only what you cannot find, as first run's \"Tell me what you offer, or point me to it\".",
                        name);
  if (about && !unicode::trim_white_space(*about).empty())
    text += fmt::format("\n\n{}", unicode::trim_white_space(*about));
  return text;
}

std::string edition_name(product_editions::Edition edition) {
  return std::string(product_editions::row(edition).display_name);
}

}  // namespace

zel_records::VaultFiles read_map_notes(const fs::path& vault) {
  zel_records::VaultFiles files;
  std::vector<vault_walk::Skipped> skipped;
  vault_walk::visit_md_files(
      vault / kRoot, vault,
      [&](const std::string& path) {
        if (files.size() >= kMaxMapFiles) return;
        auto text = file_text::read_regular(path, kMaxNoteBytes);
        if (!text || !unicode::is_valid_utf8(*text)) return;
        // Keys are relative to the vault and use `/` on every platform, so a lookup does not
        // depend on the system's separator.
        std::string key = unicode::path_to_utf8_lossy(fs::path(path).lexically_relative(vault));
        std::ranges::replace(key, '\\', '/');
        files.emplace(std::move(key), std::move(*text));
      },
      skipped);
  return files;
}

std::vector<MapEntry> list_maps(const fs::path& vault) { return maps_in(vault / kMapsFolder); }

std::vector<MapEntry> list_archived_maps(const fs::path& vault) { return maps_in(vault / kArchiveFolder); }

Result<MovedMap> archive_map_folder(const fs::path& vault, std::string_view given) {
  const std::string slug(unicode::trim_white_space(given));
  const fs::path live = vault / kMapsFolder / slug;
  // is_folder_name has to come first: `||` stops there, so a bad slug never reaches the disk
  // through `live`, which is only a joined path so far.
  if (!is_folder_name(slug) || !holds_map_file(live))
    return fail("there is no map `{}` ({}/{}/map.md)", slug, kMapsFolder, slug);
  // The map to be archived is still counted here, so two live maps are the least that lets one go.
  if (list_maps(vault).size() < 2)
    return fail("`{}` is the only map: add the next product before you stop tracking this one, or Home has nothing "
                "to draw",
                slug);
  const std::string target = fmt::format("{}/{}", kArchiveFolder, slug);
  if (anything_at(vault / target)) return fail("{}/ already exists: move or rename it before archiving `{}` again", target, slug);
  // The name is read before the rename, while map.md is still under `live`.
  MovedMap moved{slug, map_name(live, slug), target};
  std::error_code ec;
  fs::create_directories(vault / kArchiveFolder, ec);
  if (ec) return fail("cannot create the archive: {}", ec.message());
  fs::rename(live, vault / target, ec);
  if (ec) return fail("cannot move {}/{} to {}: {}", kMapsFolder, slug, target, ec.message());
  return moved;
}

Result<MovedMap> restore_map_folder(const fs::path& vault, std::string_view given) {
  const std::string slug(unicode::trim_white_space(given));
  const fs::path archived = vault / kArchiveFolder / slug;
  if (!is_folder_name(slug) || !holds_map_file(archived))
    return fail("there is no archived map `{}` ({}/{}/map.md)", slug, kArchiveFolder, slug);
  const std::string target = fmt::format("{}/{}", kMapsFolder, slug);
  if (anything_at(vault / target)) return fail("{}/ exists already: a live map has the slug `{}`", target, slug);
  MovedMap moved{slug, map_name(archived, slug), target};
  std::error_code ec;
  fs::create_directories(vault / kMapsFolder, ec);
  if (ec) return fail("cannot create {}: {}", kMapsFolder, ec.message());
  fs::rename(archived, vault / target, ec);
  if (ec) return fail("cannot move {}/{} back: {}", kArchiveFolder, slug, ec.message());
  return moved;
}

Result<CreatedMap> create_map(const fs::path& vault, product_editions::Edition edition, const NewMap& request,
                              std::int64_t now_unix) {
  using product_editions::Edition;
  if (edition != Edition::Leadloom && edition != Edition::Salesmith)
    return fail("{}: does not keep maps: create_map is for a map brand's vault", edition_name(edition));
  std::vector<std::string_view> words;
  // Splits at ASCII white space and joins with single spaces, so a line break or a double space in
  // the request cannot reach the one-line `name` field: `Blue`, a newline and `Lamp` become `Blue
  // Lamp`. At trailing blanks the trim leaves nothing, length is 0 and the loop ends.
  for (std::string_view rest = request.name; !rest.empty();) {
    rest = unicode::trim_white_space_start(rest);
    const auto end = std::ranges::find_if(rest, [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; });
    const auto length = static_cast<std::size_t>(end - rest.begin());
    if (length > 0) words.push_back(rest.substr(0, length));
    rest.remove_prefix(length);
  }
  const std::string name = fmt::format("{}", fmt::join(words, " "));
  if (name.empty()) return fail("name is empty: say what the map is for (a product, brand or service)");
  std::string slug;
  const std::string_view given = request.slug ? unicode::trim_white_space(*request.slug) : std::string_view();
  if (!given.empty()) {
    const std::string form = slug::slugify_ascii(given);
    // A given slug is refused, not silently changed, when slugify_ascii would alter it; the
    // message offers the altered form. As `given` is not blank here, an empty form is refused as
    // well.
    if (form != given) return fail("`{}` is not a slug (lowercase ASCII words joined by `-`); `{}` is", given, form);
    slug = form;
  } else {
    slug = slug::slugify_ascii(name);
    if (slug.empty()) return fail("`{}` gives no slug: pass slug=<lowercase-words>", name);
  }
  const std::string folder = fmt::format("{}/{}", kMapsFolder, slug);
  if (holds_map_file(vault / folder))
    return fail("the map `{}` already exists: {}/ (its map.md is there); pick another slug=, or work in that one", slug,
                folder);
  // An archived map keeps its slug reserved: a new live map with the same slug would make
  // restore_map_folder refuse to bring the old one back.
  const std::string archived = fmt::format("{}/{}", kArchiveFolder, slug);
  if (holds_map_file(vault / archived))
    return fail("the map `{}` was archived: {}/. Bring it back with `{} tool archive_map map={} restore=true`, or "
                "pick another slug=",
                slug, archived, kCommandName, slug);

  std::error_code ec;
  fs::create_directories(vault / folder, ec);
  if (ec) return fail("cannot create {}: {}", folder, ec.message());
  // The test above may be out of date by now, so the result is read in three ways: an error, false
  // when map.md is already there, or true when this call made it.
  auto made = atomic_write::link_new_file(vault / folder / "map.md", map_template(name, request.shared));
  if (!made) return fail("cannot write {}/map.md: {}", folder, made.error().message());
  if (!*made) return fail("the map `{}` already exists: {}/ (its map.md is there)", slug, folder);

  const fs::path asks = vault / folder / "asks";
  fs::create_directories(asks, ec);
  if (ec) return fail("cannot create {}: {}", asks.string(), ec.message());
  const auto at = utc_time::Instant{std::chrono::seconds{now_unix}};
  const std::string ask = fmt::format("{}/asks/{}.md", folder, utc_time::compact_stamp(at));
  const std::string ask_note =
      fmt::format("---\nasked_at: {}\nstatus: open\n---\n\n{}\n", utc_time::rfc3339_from_unix(now_unix, utc_time::Suffix::Z),
                  unicode::trim_white_space(ask_text(name, request.site, request.about)));
  if (auto written = atomic_write::write_file_atomic(vault / ask, ask_note); !written)
    return fail("cannot write {}: {}", ask, written.error().display());
  return CreatedMap{slug, name, folder, ask,
                    fmt::format("Start its round with `{} tool trigger_dreamer cadence=growth-round map={}`: it "
                                "answers the ask and draws the map for the first time.",
                                kCommandName, slug)};
}

}  // namespace qm::revenue_maps
