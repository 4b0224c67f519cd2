/*
 * Judges a task by its trimmed text alone, in order of cost: word count first, then substring
 * searches in a lower-cased copy, while the log keeps the original spelling.
 */
#include "workers/task_filter.hpp"

#include "base/log.hpp"
#include "base/unicode.hpp"

namespace qm::task_filter {
namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("task_filter");
  return l;
}

template <std::size_t N>
bool contains_any(const std::string& text, const std::array<std::string_view, N>& parts) {
  for (auto part : parts)
    if (text.find(part) != std::string::npos) return true;
  return false;
}

}  // namespace

bool is_quality_task(const triage_records::ExtractedTask& task) {
  const std::string_view trimmed = unicode::trim_white_space(task.task);
  if (trimmed.empty()) return false;
  const std::size_t words = unicode::split_white_space(trimmed).size();
  if (words < 3) {
    logger()->debug("Triage filter: rejected task with {} words: {}", words, trimmed);
    return false;
  }
  const std::string lower = unicode::to_lower(trimmed);
  if (contains_any(lower, kAiLikePhrases)) {
    logger()->debug("Triage filter: rejected AI-like task: {}", trimmed);
    return false;
  }
  // The searches also match inside longer words: "hop" is found in "workshop". The limit to three
  // words keeps a task such as "book a workshop for Friday" from being rejected as a child's
  // speech.
  if (words == 3 && contains_any(lower, kChildrenSpeechWords)) {
    logger()->debug("Triage filter: rejected children's speech: {}", trimmed);
    return false;
  }
  return true;
}

}  // namespace qm::task_filter
