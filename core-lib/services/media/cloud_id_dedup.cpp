/*
 * Scores a note by adding up what its first lines earn, line by line, from a table of front-matter
 * keys.
 */
#include "services/media/cloud_id_dedup.hpp"

#include <string_view>

#include "utils/file_text.hpp"

namespace qm::cloud_id_dedup {
namespace {

struct Rule {
  std::string_view start;
  // Demands a value after the key: "caption: ab" has 11 bytes and earns 40, a bare "caption:" has
  // 8 and earns nothing. Not consulted when `exact` is set.
  std::size_t shortest;  // bytes of the whole line
  bool exact;
  std::uint32_t adds;
};

constexpr Rule kRules[] = {
    {"caption:", 11, false, 40},       {"triage_status:", 14, false, 25}, {"visual_status: done", 19, true, 20},
    {"audio_status: done", 18, true, 10}, {"transcription:", 17, false, 5},  {"people:", 9, false, 5},
    {"location_name:", 16, false, 5},
};

constexpr std::size_t kLinesRead = 50;

std::uint32_t line_score(std::string_view line) {
  for (const auto& rule : kRules) {
    const bool meets = rule.exact ? line == rule.start : line.starts_with(rule.start) && line.size() >= rule.shortest;
    if (meets) return rule.adds;
  }
  return 0;
}

}  // namespace

std::uint32_t enrichment_score(const std::filesystem::path& note) {
  auto text = file_text::read_all(note);
  if (!text) return 0;
  std::uint32_t score = 0;
  std::string_view rest = *text;
  for (std::size_t n = 0; n < kLinesRead && !rest.empty(); ++n) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // With its "\r" left on, "visual_status: done" in a CRLF note would fail the exact comparison.
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    score += line_score(line);
    if (end == std::string_view::npos) break;
    rest = rest.substr(end + 1);
  }
  return score;
}

}  // namespace qm::cloud_id_dedup
