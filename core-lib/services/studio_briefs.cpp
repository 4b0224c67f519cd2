/*
 * Checks a brief and files it as a Markdown note in the queue of an existing studio.
 * write_studio_brief tests in turn the vault's edition, the studio's name and charter, the title
 * and body, and the map, so a brief refused by these checks leaves nothing on disk. Only then does
 * it make the queue folder, put the note's text together and write it under a name from
 * brief_file_name.
 */
#include "services/studio_briefs.hpp"

#include <system_error>

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "decisions/product_editions.hpp"
#include "utils/atomic_write.hpp"
#include "utils/slug.hpp"

namespace qm::studio_briefs {
namespace fs = std::filesystem;
using product_editions::Edition;

namespace {

// Has to match kMapsFolder in revenue_maps.hpp, under which create_map puts the map.md that is
// looked for here.
constexpr std::string_view kMapsFolder = "Notes/leadloom/maps";
constexpr std::size_t kSlugMax = 60;

// Puts the title on one line, as it becomes the note's heading; blank input gives an empty string,
// which the caller refuses.
std::string collapsed(std::string_view text) {
  std::string out;
  for (const auto word : unicode::split_white_space(text)) {
    if (!out.empty()) out += ' ';
    out.append(word);
  }
  return out;
}

// Treats a blank value like a missing one, so an optional field left empty writes no line into the
// note.
std::optional<std::string> given(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  const auto text = unicode::trim_white_space(*value);
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

}  // namespace

std::string brief_file_name(std::string_view created, std::string_view title) {
  std::string slug = slug::slugify(title);
  // The cut can land right behind a dash, so the trimming has to come after it: a slug with a
  // single dash as its 60th character ends up 59 long.
  if (slug.size() > kSlugMax) slug.resize(kSlugMax);
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  if (slug.empty()) slug = "brief";
  return fmt::format("{}-{}.md", created, slug);
}

Result<std::string> write_studio_brief(const fs::path& vault, const studios::StudioBrief& brief) {
  const Edition edition = studios::studios_edition(vault);
  if (edition == Edition::Scribewell || edition == Edition::Tallyhand || edition == Edition::Tendwell ||
      edition == Edition::Coinwise)
    return fail("{} has no studios.", product_editions::row(edition).display_name);
  const std::string folder(studios::studios_folder(edition));
  const auto valid = slug::validate(brief.studio);
  // The name must come back from validate unchanged, because it is used as it stands as a folder
  // name below.
  if (!valid || *valid != brief.studio) return fail("`{}` is not a studio name", brief.studio);
  if (!studios::studio_has_charter(vault, brief.studio)) {
    std::vector<std::string> names;
    for (const auto& studio : studios::list_studios(vault)) names.push_back(studio.name);
    if (names.empty())
      return fail(
          "There is no studio `{}`, and this vault has none yet. Ask the person whether to make one "
          "(`create_studio`).",
          brief.studio);
    return fail("There is no studio `{}`. This vault's studios: {}.", brief.studio, fmt::join(names, ", "));
  }
  const std::string title = collapsed(brief.title);
  const std::string body(unicode::trim_white_space(brief.body));
  if (title.empty() || body.empty())
    return fail(
        "A brief needs a `title` and its `brief` (the bet and next step, the reader, the message, the proof, what "
        "to make)");
  const auto map = given(brief.map);
  std::error_code ec;
  if (map && !fs::is_regular_file(vault / kMapsFolder / *map / "map.md", ec))
    return fail("There is no map `{0}` ({1}/{0}/map.md).", *map, kMapsFolder);

  const fs::path queue = vault / folder / brief.studio / "queue";
  // Gives no error when the folder is there already; it is made here for a studio that has a
  // charter but no queue yet.
  fs::create_directories(queue, ec);
  if (ec) return fail("Could not create {}: {}", unicode::path_to_utf8_lossy(queue), ec.message());
  std::string name = brief_file_name(brief.created, title);
  for (int n = 2; fs::exists(fs::symlink_status(queue / name, ec)); ++n)
    name = brief_file_name(brief.created, fmt::format("{} {}", title, n));

  std::string note = "---\nrecord: brief\nstudio: " + brief.studio + "\n";
  for (const auto& [key, value] : {std::pair{"map", map}, std::pair{"sector", given(brief.sector)},
                                   std::pair{"bet", given(brief.bet)}, std::pair{"period", given(brief.period)},
                                   std::pair{"about", given(brief.about)}})
    if (value) note += fmt::format("{}: {}\n", key, *value);
  note += fmt::format("from: {}\nstatus: open\ncreated: {}\n---\n# {}\n\n{}\n", brief.from, brief.created, title, body);
  if (auto written = atomic_write::write_file_atomic(queue / name, note); !written)
    return fail("Could not write the brief: {}", written.error().display());
  return fmt::format("{}/{}/queue/{}", folder, brief.studio, name);
}

}  // namespace qm::studio_briefs
