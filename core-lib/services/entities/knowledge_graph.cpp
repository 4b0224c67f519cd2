/*
 * Turns the place notes on disk into PlaceEntry records, and those into the known_places form.
 * load_places builds on load_place_entries, which passes each ".md" file to read_place and leaves
 * out the ones that fail. One bad note therefore costs only itself, while a folder that cannot be
 * listed fails the call.
 */
#include "services/entities/knowledge_graph.hpp"

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/unicode.hpp"
#include "codec/record_yaml.hpp"
#include "utils/file_text.hpp"

namespace qm::knowledge_graph {
namespace fs = std::filesystem;

namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("knowledge_graph");
  return l;
}

// Each check fails with its own message, which load_place_entries puts into its warning.
Result<PlaceEntry> read_place(const fs::path& file) {
  auto text = file_text::read_all(file);
  if (!text) return fail(Error("Failed to read the place note", text.error()));
  if (!unicode::is_valid_utf8(*text)) return fail("stream did not contain valid UTF-8");
  if (!std::string_view(*text).starts_with("---")) return fail("No frontmatter found");
  // The first "---" after the opening one ends the front matter.
  auto end = text->find("---", 3);
  if (end == std::string::npos) return fail("No closing frontmatter delimiter");
  // With "---\nname: Home\n---\n" the closing mark is at 15, so the 12 characters from offset 3 go
  // to the YAML reader.
  auto place = QM_TRY(codec::from_yaml<PlaceEntry>(std::string_view(*text).substr(3, end - 3)));
  if (place.name.empty()) return fail("Place name is empty");
  return place;
}

}  // namespace

Result<std::vector<PlaceEntry>> load_place_entries(const fs::path& notes_dir) {
  const fs::path folder = notes_dir / "life" / "places";
  std::error_code ec;
  (void)fs::status(folder, ec);
  // An error from the status call also gives the empty list, as a missing folder does.
  if (ec || !fs::exists(folder, ec)) return std::vector<PlaceEntry>{};
  fs::directory_iterator it(folder, ec);
  if (ec) return fail(Error(fmt::format("Failed to list {}", folder.string()), ec));
  std::vector<PlaceEntry> places;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return fail(Error(fmt::format("Failed to list {}", folder.string()), ec));
    const fs::path file = it->path();
    if (file.extension() != ".md") continue;
    auto place = read_place(file);
    if (!place) {
      logger()->warn("Failed to parse place file {}: {}", file.string(), place.error().display());
      continue;
    }
    logger()->debug("Loaded place: {} ({}, {})", place->name, place->latitude, place->longitude);
    places.push_back(std::move(*place));
  }
  // A failed increment leaves the iterator equal to end, so the loop stops and the error has to be
  // checked again here.
  if (ec) return fail(Error(fmt::format("Failed to list {}", folder.string()), ec));
  logger()->info("Loaded {} semantic places from {}", places.size(), folder.string());
  return places;
}

Result<std::vector<known_places::KnownPlace>> load_places(const fs::path& notes_dir) {
  auto entries = QM_TRY(load_place_entries(notes_dir));
  std::vector<known_places::KnownPlace> places;
  places.reserve(entries.size());
  // The names are moved out, so entries must not be used after this loop.
  for (auto& e : entries)
    places.push_back({std::move(e.name), e.latitude, e.longitude, e.radius_meters});
  return places;
}

}  // namespace qm::knowledge_graph
