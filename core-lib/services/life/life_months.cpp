/*
 * Reads month and year notes into entries and saves a person's own text for a month. Each read
 * takes one path: a checked key gives the file, parse_note splits it into front matter and body,
 * and entry_from_note picks the fields out. Lists are built from the same steps and sorted newest
 * first. Saving goes the other way under the note's lock, changes a few front matter keys,
 * replaces the body, and reads the note back for its answer.
 */
#include "services/life/life_months.hpp"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/unicode.hpp"
#include "models/app_config.hpp"
#include "utils/atomic_write.hpp"
#include "utils/config_service.hpp"
#include "utils/file_text.hpp"
#include "utils/frontmatter.hpp"
#include "utils/note_edit.hpp"

namespace qm::life_months {
namespace fs = std::filesystem;
namespace yaml = codec::yaml;
using life_records::LifeEntry;
using life_records::LifeEntryView;
using life_records::LifeYear;
using life_records::PeriodPerson;

namespace {

// Both limits count the items accepted, so a list item that can't be read uses up no place.
constexpr std::size_t kShownPhotos = 3;
constexpr std::size_t kShownPeople = 8;

// Falls back to the default configuration when the stored one can't be loaded, so there is always
// a folder to answer.
fs::path life_dir() {
  auto config = config_service::load_config();
  return app_config::notes_dir(config ? *config : app_config::default_app_config()) / "life";
}

bool four_digits(std::string_view text) {
  return text.size() == 4 && ascii::all_digits(text);
}

// Accepts exactly "YYYY-MM" with a month from 01 to 12: "2024-03" passes, "2024-3" and "2024-13"
// don't. Callers cut the key at fixed places, 0 to 4 and from 5, and rely on this shape.
bool is_month_key(std::string_view key) {
  const auto dash = key.find('-');
  if (dash == std::string_view::npos || !four_digits(key.substr(0, dash))) return false;
  const std::string_view mm = key.substr(dash + 1);
  if (mm.size() != 2 || mm[0] < '0' || mm[0] > '9' || mm[1] < '0' || mm[1] > '9') return false;
  const int m = (mm[0] - '0') * 10 + (mm[1] - '0');
  return m >= 1 && m <= 12;
}

// Takes null, so the result of a find can be passed in directly; a missing key counts as false.
bool is_true(const yaml::Node* node) {
  return node && node->is_scalar() && yaml::resolve(*node) == yaml::ScalarType::Bool &&
         (node->text == "true" || node->text == "True" || node->text == "TRUE");
}

// A person is written either as a bare name or as a mapping with name, slug, role and child. A
// blank bare name, a mapping without a name and any other kind of node give none, and the caller
// skips them.
std::optional<PeriodPerson> person_of(const yaml::Node& item) {
  if (item.is_scalar()) {
    auto text = frontmatter::string_value(&item);
    if (!text) return std::nullopt;
    const std::string name(unicode::trim_white_space(*text));
    if (name.empty()) return std::nullopt;
    return PeriodPerson{name, std::nullopt, std::nullopt, false};
  }
  if (!item.is_mapping()) return std::nullopt;
  auto name = frontmatter::yaml_string_field(item, "name");
  if (!name) return std::nullopt;
  return PeriodPerson{std::move(*name), frontmatter::yaml_string_field(item, "slug"),
                      frontmatter::yaml_string_field(item, "role"), is_true(item.find("child"))};
}

std::optional<std::string> read_text(const fs::path& note) {
  auto text = file_text::read_all(note);
  if (!text || !unicode::is_valid_utf8(*text)) return std::nullopt;
  return std::move(*text);
}

// The path is optional so that the path functions can be chained in: a key they refuse ends here
// as no entry, just as a missing file does.
std::optional<LifeEntryView> read_entry(const std::optional<fs::path>& note, std::string_view key) {
  if (!note) return std::nullopt;
  auto text = read_text(*note);
  if (!text) return std::nullopt;
  ParsedNote parsed = parse_note(*text);
  LifeEntryView view;
  // Fills the LifeEntry part of the view alone; body and path belong to the view and are set after
  // it.
  static_cast<LifeEntry&>(view) = entry_from_note(key, parsed.mapping);
  view.body = std::string(unicode::trim_white_space(parsed.body));
  view.path = unicode::path_to_utf8_lossy(*note);
  return view;
}

/// The ".md" files of a folder, by name without the extension.
std::vector<std::pair<std::string, fs::path>> md_files(const fs::path& dir) {
  std::vector<std::pair<std::string, fs::path>> out;
  std::error_code ec;
  // A path that is missing or is no folder sets the error code and gives an empty list, so
  // list_month_entries can pass in stray files.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = unicode::path_to_utf8_lossy(it->path().filename());
    std::error_code e;
    // The length test drops a file called just ".md", which would leave an empty name.
    if (name.size() > 3 && name.ends_with(".md") && !it->is_directory(e))
      out.emplace_back(name.substr(0, name.size() - 3), it->path());
  }
  return out;
}

// Goes through the YAML writer as a mapping of one entry, so quoting and line breaks are its
// concern and the pieces can be joined as text.
std::string entry_text(std::string_view key, const yaml::Node& value) {
  yaml::Node one = yaml::Node::mapping();
  one.entries.push_back({yaml::Node::scalar(std::string(key)), value});
  return yaml::write_node(one);
}

}  // namespace

fs::path months_dir() { return life_dir() / "months"; }
fs::path years_dir() { return life_dir() / "years"; }

std::optional<fs::path> month_note_path(const fs::path& months, std::string_view key) {
  // Checked before the cuts below: "2024-03" becomes 2024/03.md, and a short key would make substr
  // throw.
  if (!is_month_key(key)) return std::nullopt;
  return months / std::string(key.substr(0, 4)) / fmt::format("{}.md", key.substr(5));
}

std::optional<fs::path> year_note_path(const fs::path& years, std::string_view key) {
  if (!four_digits(key)) return std::nullopt;
  return years / fmt::format("{}.md", key);
}

// Without a front matter block the whole text is the body. With a block that doesn't parse as a
// mapping, just the body is filled.
ParsedNote parse_note(std::string_view text) {
  ParsedNote parsed;
  auto block = frontmatter::find_block(text);
  if (!block) {
    parsed.body = std::string(text);
    return parsed;
  }
  parsed.body = std::string(block->body);
  auto map = yaml::parse(block->yaml);
  if (map && map->is_mapping()) {
    parsed.mapping = std::move(*map);
    // Set together with the mapping and never alone, because save_month_entry hands both to
    // entry_texts as two forms of the same block.
    parsed.yaml = std::string(block->yaml);
  }
  return parsed;
}

bool edited_by_person(std::string_view note_text) {
  return is_true(parse_note(note_text).mapping.find("entry_edited"));
}

LifeEntry entry_from_note(std::string_view key, const yaml::Node& mapping) {
  LifeEntry entry;
  entry.period = std::string(key);
  // Tells whether the front matter has an "entry" value; the body isn't looked at.
  entry.has_entry = frontmatter::yaml_string_field(mapping, "entry").has_value();
  entry.title = frontmatter::yaml_string_field(mapping, "entry_title");
  entry.edited = is_true(mapping.find("entry_edited"));
  entry.written_at = frontmatter::yaml_string_field(mapping, "entry_written_at");
  if (const auto* photos = mapping.find("photos"); photos && photos->is_sequence())
    for (const auto& item : photos->items) {
      if (entry.photos.size() == kShownPhotos) break;
      if (auto text = frontmatter::string_value(&item)) entry.photos.push_back(std::move(*text));
    }
  if (const auto* people = mapping.find("people"); people && people->is_sequence())
    for (const auto& item : people->items) {
      if (entry.people.size() == kShownPeople) break;
      if (auto person = person_of(item)) entry.people.push_back(std::move(*person));
    }
  return entry;
}

std::optional<LifeEntryView> read_month_entry(const fs::path& months, std::string_view key) {
  return read_entry(month_note_path(months, key), key);
}

std::optional<LifeEntryView> read_year_entry(const fs::path& years, std::string_view key) {
  return read_entry(year_note_path(years, key), key);
}

std::vector<LifeEntry> list_month_entries(const fs::path& months) {
  std::vector<LifeEntry> out;
  std::error_code ec;
  for (fs::directory_iterator it(months, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string year = unicode::path_to_utf8_lossy(it->path().filename());
    for (const auto& [name, path] : md_files(it->path())) {
      const std::string key = fmt::format("{}-{}", year, name);
      // Folder and file name are tested as one key, so 2024/notes.md ("2024-notes") and a file in
      // a folder that is no year both drop out.
      if (!is_month_key(key)) continue;
      // A month note that can't be read is still listed, with its period and otherwise empty
      // fields.
      out.push_back(entry_from_note(key, parse_note(read_text(path).value_or("")).mapping));
    }
  }
  // Comparing the keys as text gives date order, since year and month have a fixed width.
  std::sort(out.begin(), out.end(), [](const LifeEntry& a, const LifeEntry& b) { return a.period > b.period; });
  return out;
}

// A year is listed when it has a note of its own or at least one month, so months without a year
// note aren't lost.
std::vector<LifeYear> list_years(const fs::path& years, const fs::path& months) {
  const auto month_entries = list_month_entries(months);
  std::vector<std::string> keys;
  for (const auto& m : month_entries) keys.push_back(m.period.substr(0, 4));
  for (const auto& [name, path] : md_files(years))
    if (four_digits(name)) keys.push_back(name);
  std::sort(keys.begin(), keys.end(), std::greater<>());
  // unique removes only neighbours that are equal, so the sort has to come first.
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  std::vector<LifeYear> out;
  for (const auto& key : keys) {
    LifeYear year;
    const auto note = year_note_path(years, key);
    // The path can be dereferenced because each key is four digits: checked for the year files,
    // and cut from a valid month key for the others.
    static_cast<LifeEntry&>(year) = entry_from_note(key, parse_note(read_text(*note).value_or("")).mapping);
    for (const auto& m : month_entries)
      if (m.period.starts_with(key)) year.months.push_back(m);
    out.push_back(std::move(year));
  }
  return out;
}

// Keeps the front matter entries it doesn't set as they were written and marks the note as edited,
// which edited_by_person reads later. A month without a note yet gets a new one.
Result<LifeEntryView> save_month_entry(const fs::path& months, std::string_view key, std::string_view body) {
  const auto note = month_note_path(months, key);
  if (!note) return fail("not a month: {}", key);
  {
    // Covers the read, the rebuild and the write, so a change made by another holder of the lock
    // in between can't be lost. The block ends before the note is read back.
    auto held = note_edit::lock_note(*note);
    const ParsedNote parsed = parse_note(read_text(*note).value_or(""));
    // One text for each mapping entry, in the same order; the loop below uses one index for both.
    const auto texts = frontmatter::entry_texts(parsed.yaml, parsed.mapping);
    // The values this save sets, by key; every other entry stays as written.
    std::vector<std::pair<std::string, yaml::Node>> set = {
        {"entry", yaml::Node::scalar(frontmatter::yaml_string_field(parsed.mapping, "entry").value_or("drafted"))},
        {"entry_edited", yaml::Node::scalar("true")},
    };
    // An existing rollup_type leaves both rollup keys untouched. Without it both are set, and a
    // rollup_status already there is replaced by "done".
    if (!parsed.mapping.find("rollup_type")) {
      set.emplace_back("rollup_type", yaml::Node::scalar("monthly"));
      set.emplace_back("rollup_status", yaml::Node::scalar("done"));
    }
    std::string yaml_text;
    std::vector<bool> placed(set.size(), false);
    for (std::size_t i = 0; i < parsed.mapping.entries.size(); ++i) {
      const std::string& k = parsed.mapping.entries[i].key.text;
      auto it = std::find_if(set.begin(), set.end(), [&](const auto& s) { return s.first == k; });
      if (it == set.end()) {
        yaml_text += texts[i];
      } else if (!placed[static_cast<std::size_t>(it - set.begin())]) {
        // The new value takes the place of the key's first occurrence. A repeat of the key is left
        // out, so the result holds it once.
        placed[static_cast<std::size_t>(it - set.begin())] = true;
        yaml_text += entry_text(it->first, it->second);
      }
    }
    // Keys the note didn't have yet go to the end, in the order of the set.
    for (std::size_t i = 0; i < set.size(); ++i)
      if (!placed[i]) yaml_text += entry_text(set[i].first, set[i].second);
    const std::string text = fmt::format("---\n{}---\n\n{}\n", yaml_text, unicode::trim_white_space(body));
    QM_TRY(atomic_write::write_file_atomic(*note, text));
  }
  auto saved = read_month_entry(months, key);
  // The write has succeeded by now, so this error leaves the new text on disk.
  if (!saved) return fail("saved but could not read back {}", key);
  return std::move(*saved);
}

}  // namespace qm::life_months
