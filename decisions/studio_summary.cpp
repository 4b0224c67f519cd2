/*
 * Condenses one studio's texts into a StudioSummary. The charter supplies title and purpose, the
 * last reply is parsed when there is one, and the queue notes are sorted, counted by status and
 * listed unless done. Only the charter's purpose is worked out here; the other readings come from
 * studio_lanes.
 */
#include "decisions/studio_summary.hpp"

#include <algorithm>

#include "base/ascii.hpp"
#include "base/unicode.hpp"
#include "decisions/studio_lanes.hpp"

namespace qm::studio_summary {
namespace {

// Takes the first paragraph of prose: blank and heading lines are skipped until text begins, and
// the next one ends it. "# Clips\n\nMakes\nvideos.\n\nMore" gives "Makes videos."; a charter
// without prose gives an empty string.
std::string purpose_of(std::string_view charter) {
  std::string out;
  bool collecting = false;
  const std::string body = studio_lanes::strip_frontmatter(charter);
  for (std::string_view line : ascii::split(body, '\n')) {
    line = unicode::trim_white_space(line);
    const bool stop = line.empty() || line.starts_with('#');
    if (!collecting) {
      if (stop) continue;
      collecting = true;
    } else if (stop) {
      break;
    }
    if (!out.empty()) out += ' ';
    out.append(line);
  }
  return out;
}

}  // namespace

StudioSummary studio_summary(std::string_view name, std::string_view folder, std::string_view charter,
                             std::vector<QueueNote> queue, const std::optional<std::string>& last_reply) {
  StudioSummary summary;
  summary.name = std::string(name);
  summary.title = studio_lanes::note_title(charter).value_or(std::string(name));
  summary.purpose = purpose_of(charter);
  summary.folder = std::string(folder);
  if (last_reply)
    if (auto reply = studio_lanes::read_last_reply(*last_reply))
      summary.last_reply = LastReply{std::move(reply->at), std::move(reply->card), std::move(reply->line)};
  // Descending by file name, so "b.md" is listed before "a.md".
  std::sort(queue.begin(), queue.end(), [](const QueueNote& a, const QueueNote& b) { return a.file_name > b.file_name; });
  for (const auto& note : queue) {
    const std::string status = studio_lanes::frontmatter_value(note.text, "status").value_or("open");
    if (status == "done") {
      ++summary.done;
      // Done briefs are counted but not listed, so the queue's size equals open + working +
      // blocked.
      continue;
    }
    if (status == "working") {
      ++summary.working;
    } else if (status == "blocked") {
      ++summary.blocked;
    } else {
      // A missing or unknown status counts as open, yet the listed brief keeps its own word:
      // "paused" raises open and is shown as "paused".
      ++summary.open;
    }
    summary.queue.push_back({"queue/" + note.file_name, studio_lanes::note_title(note.text).value_or(note.file_name),
                             status, studio_lanes::frontmatter_value(note.text, "map"),
                             studio_lanes::frontmatter_value(note.text, "period")});
  }
  return summary;
}

}  // namespace qm::studio_summary
