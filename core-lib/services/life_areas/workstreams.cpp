/*
 * Reads an edition's workstream folders from the vault into listing records. read_edition_setup
 * walks the folders and hands each readable charter to summarise, which adds the log entry and the
 * job counts. workstream_cards joins question cards to those summaries by name, so the summaries
 * have to be made first. Nothing is kept between calls, and what cannot be read is left out rather
 * than reported.
 */
#include "services/life_areas/workstreams.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "decisions/card_frontmatter.hpp"
#include "services/agents/studios.hpp"
#include "utils/file_text.hpp"
#include "utils/slug.hpp"

namespace qm::workstreams {
namespace fs = std::filesystem;
using studios::frontmatter_field;

namespace {

std::vector<std::string_view> body_lines(std::string_view note) {
  return card_frontmatter::lines(studios::note_body(note));
}

std::string_view folder_word(Edition edition) { return product_editions::row(edition).folder_word; }

// Scans from the top and returns the first line that starts with "- " once trimmed, so the log has
// to be kept newest first for this to be the latest entry.
std::optional<std::string> last_log_entry(const fs::path& log) {
  auto text = file_text::read_all(log);
  if (!text) return std::nullopt;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = unicode::trim_white_space(rest.substr(0, end));
    if (line.starts_with("- ")) return std::string(line.substr(2));
    // A last line without a newline has to stop here: npos + 1 wraps to 0, so the step below would
    // scan the same text forever.
    if (end == std::string_view::npos) break;
    rest = rest.substr(end + 1);
  }
  return std::nullopt;
}

}  // namespace

fs::path edition_notes_path(const fs::path& vault, Edition edition, std::string_view name) {
  return vault / "Notes" / folder_word(edition) / "workstreams" / name;
}

std::optional<std::string> note_title(std::string_view note) {
  // The second character must be a space, so "## Part" is no title. A matching line with only
  // blanks after the mark gives an empty title, not none, and then a caller's value_or fallback
  // does not apply.
  for (const auto line : body_lines(note))
    if (line.starts_with("# ")) return std::string(unicode::trim_white_space(line.substr(2)));
  return std::nullopt;
}

std::string first_paragraph(std::string_view note) {
  std::string paragraph;
  for (const auto raw : body_lines(note)) {
    const auto line = unicode::trim_white_space(raw);
    // A blank line or a heading is skipped before the text and ends it afterwards: "# Plan", "",
    // "One", "two", "", "Three" gives "One two".
    const bool stops = line.empty() || line.starts_with('#');
    if (paragraph.empty() && stops) continue;
    if (stops) break;
    if (!paragraph.empty()) paragraph += ' ';
    paragraph.append(line);
  }
  return paragraph;
}

WorkstreamSummary summarise(const fs::path& vault, Edition edition, std::string_view name, std::string_view charter) {
  const fs::path folder = edition_notes_path(vault, edition, name);
  WorkstreamSummary summary;
  summary.name = std::string(name);
  summary.title = note_title(charter).value_or(std::string(name));
  summary.purpose = first_paragraph(charter);
  summary.area = frontmatter_field(charter, "area");
  summary.wake = frontmatter_field(charter, "wake");
  summary.folder = fmt::format("Notes/{}/workstreams/{}", folder_word(edition), name);
  summary.last = last_log_entry(folder / "log.md");
  std::vector<std::pair<std::string, std::string>> jobs;
  std::error_code ec;
  // A missing queue folder sets ec, so the loop does not run and the job list stays empty. An
  // error part way keeps the jobs read so far.
  for (fs::directory_iterator it(folder / "queue", ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() != ".md") continue;
    if (auto entry = studios::read_entry_text(it->path())) jobs.push_back(std::move(*entry));
  }
  // Directory order is unspecified, so the jobs are sorted by file name, descending: "b.md" is
  // listed before "a.md".
  std::sort(jobs.begin(), jobs.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& [file, text] : jobs) {
    const std::string status = frontmatter_field(text, "status").value_or("open");
    // Finished jobs are counted but kept out of the queue list.
    if (status == "done") {
      ++summary.done;
      continue;
    }
    // An unknown status counts as open while the queue item keeps its own word: "later" raises
    // open by one and is still listed as "later".
    if (status == "working") ++summary.working;
    else if (status == "blocked") ++summary.blocked;
    else ++summary.open;
    summary.queue.push_back({fmt::format("queue/{}", file), note_title(text).value_or(file), status});
  }
  return summary;
}

std::vector<WorkstreamCard> workstream_cards(const std::vector<std::pair<std::string, std::string>>& cards,
                                             const std::vector<WorkstreamSummary>& summaries) {
  std::vector<WorkstreamCard> out;
  for (const auto& [slug, text] : cards) {
    WorkstreamCard card;
    card.slug = slug;
    card.question = frontmatter_field(text, "question").value_or("");
    card.note = frontmatter_field(text, "note");
    card.kind = frontmatter_field(text, "kind");
    // Only the comparison is trimmed; card.kind keeps the text as it was read.
    card.tap_only = card.kind && unicode::trim_white_space(*card.kind) == "consent";
    card.workstream = frontmatter_field(text, "workstream");
    // A card without a workstream field matches no summary, and neither does one naming an
    // unlisted workstream. Both are still returned, without an area taken from a summary.
    const auto summary = std::find_if(summaries.begin(), summaries.end(), [&](const WorkstreamSummary& s) {
      return card.workstream && s.name == *card.workstream;
    });
    const bool named = summary != summaries.end();
    if (named) card.area = summary->area;
    card.books = frontmatter_field(text, "books");
    // The card's own books win. The fallback needs a summary whose set was filled after summarise,
    // which does not fill it.
    if (!card.books && named && !summary->set.empty()) card.books = summary->set;
    card.list = frontmatter_field(text, "list");
    card.review = frontmatter_field(text, "review");
    card.suggested_actions = studios::frontmatter_list(text, "suggested_actions");
    card.asked_at = frontmatter_field(text, "asked_at");
    out.push_back(std::move(card));
  }
  return out;
}

std::vector<WorkstreamSummary> read_edition_setup(const fs::path& vault, Edition edition) {
  std::vector<WorkstreamSummary> all;
  std::error_code ec;
  const fs::path root = vault / "Notes" / folder_word(edition) / "workstreams";
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = unicode::path_to_utf8_lossy(it->path().filename());
    // The validated slug must equal the folder name, so a name that validation rejects or would
    // change is passed over and summary.name always matches the folder on disk.
    if (!slug::validate(name) || *slug::validate(name) != name) continue;
    auto charter = file_text::read_all(it->path() / "CHARTER.md");
    if (!charter) continue;
    all.push_back(summarise(vault, edition, name, *charter));
  }
  std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return all;
}

}  // namespace qm::workstreams
