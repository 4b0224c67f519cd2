/*
 * Reads an edition's life areas out of a Markdown page and edits that page as text. list_areas
 * turns headings and their key lines into entries, and find_area searches such a list. add_area
 * and set_runs_here read the whole page, change its lines and write it back through write_page.
 * Nothing is cached between calls, so a change shows at the next list_areas.
 */
#include "services/life_areas/areas_page.hpp"

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/unicode.hpp"
#include "services/agents/studios.hpp"
#include "services/life_areas/help_list_setup.hpp"
#include "utils/file_text.hpp"
#include "utils/slug.hpp"

namespace qm::areas_page {
namespace fs = std::filesystem;

namespace {

// "# Areas" has a single hash, so list_areas does not take it for an area heading.
constexpr std::string_view kPageStart = "---\nrecord: areas\n---\n# Areas\n";

// One accepted value of a "runs" line. `word` must be in lower case, because the page's value is
// lowered before the comparison; `edition` is filled for the HandedOff rows alone.
struct RunsWord {
  std::string_view word;
  Runs runs;
  std::optional<Edition> edition;
};
// Several words may lead to one edition, as "tallyhandai" and "tallyhand" do. A word without a row
// leaves the area InTabs.
constexpr RunsWord kRunsWords[] = {
    {"here", Runs::Here, std::nullopt},
    {"tendwell", Runs::Here, std::nullopt},
    {"quillmere", Runs::HandedOff, Edition::Quillmere},
    {"vedavareviz", Runs::HandedOff, Edition::Scribewell},
    {"scribewell", Runs::HandedOff, Edition::Scribewell},
    {"tallyhandai", Runs::HandedOff, Edition::Tallyhand},
    {"tallyhand", Runs::HandedOff, Edition::Tallyhand},
    {"coinwise", Runs::HandedOff, Edition::Coinwise},
    {"leadloom", Runs::HandedOff, Edition::Leadloom},
    {"salesmith", Runs::HandedOff, Edition::Salesmith},
    {"the salesmith", Runs::HandedOff, Edition::Salesmith},
    {"health", Runs::Health, std::nullopt},
    {"brightpulse", Runs::Health, std::nullopt},
};

std::string_view strip_backticks(std::string_view text) {
  return ascii::trim(text, "`");
}

// The lines are views into `text`, which must outlive them. "a\r\nb\n" gives "a" and "b": the
// carriage return goes, and a final newline adds no empty line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start < text.size();) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// A page that cannot be read comes back as empty text, so list_areas finds no areas in it.
std::string read_page(const fs::path& vault, Edition edition) {
  auto text = file_text::read_all(vault / page_path(edition));
  return text ? std::move(*text) : std::string();
}

// write_via_tmp answers with an error when it fails and with nothing when it succeeds, so a filled
// result is the failure case.
Status write_page(const fs::path& vault, Edition edition, std::string_view text) {
  if (auto failed = help_list_setup::write_via_tmp(vault / page_path(edition), text))
    return fail(*failed);
  return {};
}

}  // namespace

std::string page_path(Edition edition) {
  return fmt::format("Notes/{}/areas.md", product_editions::row(edition).folder_word);
}

std::vector<AreaEntry> list_areas(const fs::path& vault, Edition edition) {
  // Keeps the page's bytes alive for the views that the loop cuts from them.
  const std::string text = read_page(vault, edition);
  std::vector<AreaEntry> areas;
  for (const auto raw : split_lines(studios::note_body(text))) {
    std::string_view line = unicode::trim_white_space(raw);
    // The space is part of the test, so a "### " heading starts no area.
    if (line.starts_with("## ")) {
      AreaEntry area;
      area.title = std::string(unicode::trim_white_space(line.substr(3)));
      area.slug = slug::slugify(area.title);
      areas.push_back(std::move(area));
      continue;
    }
    // Key lines before the first heading belong to no area, and areas.back() below needs a
    // non-empty list.
    if (areas.empty()) continue;
    // Bullets are optional: "- runs: here" reads the same as "runs: here".
    while (line.starts_with("- "))
      line.remove_prefix(2);
    // Only the first colon divides key from value, so a value may hold colons of its own.
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string key = ascii::to_lower(unicode::trim_white_space(line.substr(0, colon)));
    const std::string_view value = unicode::trim_white_space(line.substr(colon + 1));
    AreaEntry& area = areas.back();
    if (key == "set") {
      area.set = slug::slugify(strip_backticks(value));
    } else if (key == "runs") {
      const std::string word = ascii::to_lower(value);
      // Both fields are reset first so that the last runs line wins outright: "quillmere" followed
      // by "here" ends as Here with no edition left over.
      area.runs = Runs::InTabs;
      area.handed_to.reset();
      for (const auto& row : kRunsWords)
        if (row.word == word) {
          area.runs = row.runs;
          area.handed_to = row.edition;
        }
    } else if (key == "tabs") {
      // A later tabs line replaces the earlier one. "Mail, ,`Bank`" gives "Mail" and "Bank", as
      // empty pieces are dropped. The last piece sets `start` to one past the size, which ends the
      // loop.
      area.tabs.clear();
      for (std::size_t start = 0; start <= value.size();) {
        auto comma = value.find(',', start);
        if (comma == std::string_view::npos) comma = value.size();
        const auto piece =
            strip_backticks(unicode::trim_white_space(value.substr(start, comma - start)));
        if (!piece.empty()) area.tabs.emplace_back(piece);
        start = comma + 1;
      }
    }
  }
  return areas;
}

// Returns a copy, so the result stays valid after the list is gone. With several matches the first
// in page order is taken.
std::optional<AreaEntry> find_area(const std::vector<AreaEntry>& areas, std::string_view area) {
  const std::string wanted_slug = slug::slugify(area);
  const std::string wanted_title = ascii::to_lower(unicode::trim_white_space(area));
  for (const auto& entry : areas)
    if (entry.slug == wanted_slug || ascii::to_lower(entry.title) == wanted_title) return entry;
  return std::nullopt;
}

// Appends without looking for the title, so one already on the page gets a second section.
Status add_area(const fs::path& vault, Edition edition, std::string_view title) {
  std::string text = read_page(vault, edition);
  if (unicode::trim_white_space(text).empty()) text = std::string(kPageStart);
  // Without this, a page lacking a final newline would lose the blank line before the heading. "#
  // Areas\n" plus "Home" becomes "# Areas\n\n## Home\nruns: here\n".
  if (!text.ends_with('\n')) text += '\n';
  text += fmt::format("\n## {}\nruns: here\n", title);
  return write_page(vault, edition, text);
}

// Copies the page line by line and touches only sections whose title matches, ASCII case aside;
// slugs are not compared, unlike in find_area. When no title matches, the lines are written back
// as they were and the result is still success.
Status set_runs_here(const fs::path& vault, Edition edition, std::string_view title) {
  const std::string text = read_page(vault, edition);
  const std::string wanted = ascii::to_lower(unicode::trim_white_space(title));
  std::vector<std::string> out;
  bool in_area = false;
  bool replaced = false;
  for (const auto line : split_lines(text)) {
    const std::string_view trimmed = unicode::trim_white_space(line);
    if (trimmed.starts_with("## ")) {
      // The next heading closes the matched section, so this is the last chance to add the line it
      // lacked.
      if (in_area && !replaced) out.emplace_back("runs: here");
      in_area = ascii::to_lower(unicode::trim_white_space(trimmed.substr(3))) == wanted;
      replaced = false;
      out.emplace_back(line);
      continue;
    }
    // A bulleted "- runs:" line is not matched here and stays. The line then added at the
    // section's end still prevails, because list_areas lets the last one win.
    if (in_area && unicode::trim_white_space_start(line).starts_with("runs:")) {
      out.emplace_back("runs: here");
      replaced = true;
      continue;
    }
    out.emplace_back(line);
  }
  // The page's last section has no heading after it to trigger the same step in the loop.
  if (in_area && !replaced) out.emplace_back("runs: here");
  // split_lines removed the line ends, so a CRLF page is written back with plain newlines.
  return write_page(vault, edition, fmt::format("{}\n", fmt::join(out, "\n")));
}

}  // namespace qm::areas_page
