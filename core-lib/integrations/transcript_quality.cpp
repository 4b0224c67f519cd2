#include "integrations/transcript_quality.hpp"

#include <fmt/format.h>

#include "base/debug_text.hpp"
#include "base/unicode.hpp"

namespace qm::transcript_quality {
namespace {
constexpr std::size_t kShortestPiece = 3;
constexpr std::size_t kLongestPiece = 40;
constexpr std::uint64_t kLeastRun = 3;
constexpr std::size_t kTooShort = 8;

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
}  // namespace

std::string issue_text(const QualityIssue& issue) {
  return std::visit(
      Overloaded{
          [](const AdjacentRepetition& i) {
            return fmt::format("adjacent_repetition unit={} run={}", debug_text::quoted(i.unit),
                               i.run);
          },
          [](const ReplacementChars& i) {
            return fmt::format("replacement_chars count={} ratio={:.4f}", i.count, i.ratio);
          },
          [](const LowDiversity& i) {
            return fmt::format("low_diversity unique_5gram_ratio={:.3f}", i.unique_5gram_ratio);
          },
          [](const MixedScripts& i) {
            return fmt::format("mixed_scripts distinct={} no_boundary_transitions={}", i.distinct,
                               i.no_boundary_transitions);
          },
      },
      issue);
}

std::optional<RepeatedChunk> detect_repetition(std::string_view text) {
  if (text.size() <= kTooShort) return std::nullopt;
  std::optional<RepeatedChunk> best;
  std::size_t best_length = 0;
  for (std::size_t length = kShortestPiece; length <= kLongestPiece; ++length) {
    if (3 * length > text.size()) continue;
    std::size_t p = 0;
    while (p + 2 * length <= text.size()) {
      const std::string_view piece = text.substr(p, length);
      std::uint64_t run = 1;
      for (std::size_t next = p + length; next + length <= text.size(); next += length) {
        if (text.substr(next, length) != piece) break;
        ++run;
      }
      if (run >= kLeastRun) {
        if (!best || run > best->run) {
          best = RepeatedChunk{{}, p, run};
          best_length = length;
        }
        p += run * length;
      } else {
        p += 1;
      }
    }
  }
  if (best) best->chunk = unicode::to_utf8_lossy(text.substr(best->position, best_length));
  return best;
}

}  // namespace qm::transcript_quality
