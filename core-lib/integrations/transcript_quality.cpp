/*
 * Checks a transcript for signs of failed speech recognition and words the findings as notes.
 * quality_note runs detect_issues, which gathers its findings as variants, then joins the phrases
 * issue_text makes of them. The repetition search compares raw bytes, while the other checks share
 * one decoded list of code points. coverage_note stands apart: it compares two times and never
 * sees the text.
 */
#include "integrations/transcript_quality.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "base/debug_text.hpp"
#include "base/unicode.hpp"

namespace qm::transcript_quality {
namespace {
constexpr std::size_t kShortestPiece = 3;
constexpr std::size_t kLongestPiece = 40;
constexpr std::uint64_t kLeastRun = 3;
constexpr std::size_t kTooShort = 8;

// No lambda given to it below is generic, so a new alternative in QualityIssue stops the build
// until issue_text handles it.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> out;
  for (std::size_t pos = 0; pos < text.size();) {
    auto len = unicode::utf8_sequence_length(text, pos);
    if (len == 0) {  // an undecodable byte counts as a replacement character
      out.push_back(U'\uFFFD');
      ++pos;
      continue;
    }
    out.push_back(unicode::decode_utf8(text, pos, len));
    pos += len;
  }
  return out;
}

// Class 0 covers whatever lies outside the ranges, such as digits, spaces and punctuation. The
// highest class must stay below the size of the seen array in detect_issues.
int script_class(char32_t c) {
  auto in = [c](char32_t a, char32_t b) { return c >= a && c <= b; };
  if (in('A', 'Z') || in('a', 'z') || in(0xC0, 0x24F) || in(0x1E00, 0x1EFF)) return 1;
  if (in(0x370, 0x3FF) || in(0x1F00, 0x1FFF)) return 2;
  if (in(0x400, 0x52F)) return 3;
  if (in(0x530, 0x58F)) return 4;
  if (in(0x590, 0x5FF)) return 5;
  if (in(0x600, 0x6FF) || in(0x750, 0x77F)) return 6;
  if (in(0x900, 0x97F)) return 7;
  if (in(0xE00, 0xE7F)) return 8;
  if (in(0x1100, 0x11FF) || in(0x3130, 0x318F) || in(0xAC00, 0xD7AF)) return 9;
  if (in(0x3040, 0x309F)) return 10;
  if (in(0x30A0, 0x30FF)) return 11;
  if (in(0x3400, 0x4DBF) || in(0x4E00, 0x9FFF) || in(0x20000, 0x2A6DF)) return 12;
  return 0;
}

// The ranges above hold only letters and marks; a mark between two letters
// of one script keeps them adjacent, which is what the check wants.

std::string clock_text(double secs) {
  // Rounding comes before the choice of form, so 3599.6 reads 1:00:00 and not 60:00; a negative
  // time reads 0:00.
  auto whole = static_cast<long long>(std::max(0.0, std::round(secs)));
  if (whole < 3600) return fmt::format("{}:{:02}", whole / 60, whole % 60);
  return fmt::format("{}:{:02}:{:02}", whole / 3600, whole / 60 % 60, whole % 60);
}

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

// For each piece length, slides a start through the text and counts the equal pieces straight
// after it. In "la la la la la ", length 3 finds five copies at position 0; length 6 is skipped,
// as three copies need 18 bytes and the text has 15.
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
        // Resumes after the counted copies, so a run is not counted again from its later bytes.
        p += run * length;
      } else {
        p += 1;
      }
    }
  }
  // A piece is cut by bytes and may split a character, so the winner is repaired here; its
  // position still counts input bytes.
  if (best) best->chunk = unicode::to_utf8_lossy(text.substr(best->position, best_length));
  return best;
}

std::vector<QualityIssue> detect_issues(std::string_view text) {
  std::vector<QualityIssue> issues;
  if (auto rep = detect_repetition(text); rep && rep->run > 2) {
    auto points = code_points(rep->chunk);
    bool spaced = std::any_of(points.begin(), points.end(), unicode::is_white_space);
    // Length is measured on the repaired piece. Eight copies of "la " make 24 bytes and are
    // reported; seven make 21 and are not.
    if (rep->chunk.size() * rep->run >= (spaced ? 24u : 18u))
      issues.push_back(AdjacentRepetition{rep->chunk, rep->run});
  }
  auto points = code_points(text);
  auto replacements =
      static_cast<std::uint64_t>(std::count(points.begin(), points.end(), U'\uFFFD'));
  if (replacements > 2)
    issues.push_back(ReplacementChars{
        replacements, static_cast<double>(replacements) /
                          static_cast<double>(std::max<std::size_t>(points.size(), 1))});
  // A text of 100 characters has 96 windows: 14 distinct ones give 0.146 and are reported, 15 give
  // 0.156 and are not.
  if (points.size() >= 100) {
    std::unordered_set<std::u32string> windows;
    for (std::size_t i = 0; i + 5 <= points.size(); ++i)
      windows.emplace(points.begin() + static_cast<std::ptrdiff_t>(i),
                      points.begin() + static_cast<std::ptrdiff_t>(i + 5));
    double ratio = static_cast<double>(windows.size()) / static_cast<double>(points.size() - 4);
    if (ratio < 0.15) issues.push_back(LowDiversity{ratio});
  }
  bool seen[13] = {};
  unsigned transitions = 0;
  int previous = 0;
  for (char32_t c : points) {
    int cls = script_class(c);
    if (cls != 0) {
      seen[cls] = true;
      if (previous != 0 && previous != cls) ++transitions;
    }
    // Set for class 0 too, so a space or digit between two scripts breaks the contact and no
    // transition is counted.
    previous = cls;
  }
  auto distinct = static_cast<std::uint8_t>(std::count(std::begin(seen), std::end(seen), true));
  // Two scripts kept apart by spaces pass; a third script or one direct contact is enough. The cap
  // keeps the count within 8 bits.
  if (distinct > 2 || transitions > 0)
    issues.push_back(
        MixedScripts{distinct, static_cast<std::uint8_t>(std::min(transitions, 255u))});
  return issues;
}

std::optional<std::string> quality_note(std::string_view text) {
  auto issues = detect_issues(text);
  if (issues.empty()) return std::nullopt;
  std::vector<std::string> texts;
  for (const auto& issue : issues)
    texts.push_back(issue_text(issue));
  return fmt::format("Quality issues detected (full text preserved): {}", fmt::join(texts, "; "));
}

std::optional<std::string> coverage_note(double recording_secs, double transcript_end_secs) {
  // Both limits must be crossed. Ending at 500 s of 600 s is short of 510 s and leaves 100 s, so a
  // note follows; 75 s of 100 s leaves only 25 s, so none does.
  if (transcript_end_secs >= 0.85 * recording_secs || recording_secs - transcript_end_secs < 30)
    return std::nullopt;
  return fmt::format("The transcript ends at {} of a {} recording (text kept as transcribed).",
                     clock_text(transcript_end_secs), clock_text(recording_secs));
}

}  // namespace qm::transcript_quality
