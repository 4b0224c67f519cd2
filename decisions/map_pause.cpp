/*
 * Rewrites the front matter of a note line by line: old pause keys are dropped, new ones go last
 * when pausing, and everything from the closing "---" on is copied unchanged.
 */
#include "decisions/map_pause.hpp"

#include "base/ascii.hpp"

namespace qm::map_pause {

std::optional<std::string> set_paused(std::string_view note, bool paused, std::string_view at) {
  std::string_view rest;
  if (note.starts_with("---\n")) {
    rest = note.substr(4);
  } else if (note.starts_with("---\r\n")) {
    rest = note.substr(5);
  } else {
    return std::nullopt;
  }
  std::string_view front_matter;
  std::string_view closing;  // the rest of the note from the closing "---" on
  if (const auto end = rest.find("\n---"); end != std::string_view::npos) {
    front_matter = rest.substr(0, end);
    closing = rest.substr(end + 1);
  } else if (rest.starts_with("---")) {
    // The closing marker follows the opening one directly, so no line break precedes it in rest
    // and front_matter stays empty.
    closing = rest;
  } else {
    return std::nullopt;
  }
  std::string out = "---\n";
  if (!front_matter.empty()) {
    for (std::string_view line : ascii::split(front_matter, '\n')) {
      if (line.ends_with('\r')) line.remove_suffix(1);
      const bool nested = line.starts_with(' ') || line.starts_with('\t');
      const auto colon = line.find(':');
      const std::string_view key =
          colon == std::string_view::npos ? std::string_view{} : ascii::trim_end(line.substr(0, colon));
      // Dropped in both cases, so pausing twice renews the time without doubling the keys.
      // Indented keys belong to another entry and stay.
      if (!nested && (key == "paused" || key == "paused_at")) continue;
      out.append(line).append("\n");
    }
  }
  if (paused) out.append("paused: true\npaused_at: ").append(at).append("\n");
  out.append(closing);
  return out;
}

}  // namespace qm::map_pause
