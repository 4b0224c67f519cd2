/*
 * Turns the raw output of a server process into log lines and download progress reports.
 * read_lines collects bytes into whole lines and passes each to handle_line, which logs it first
 * and then looks for progress figures, so lines that do not match still reach the log.
 */
#include "integrations/swiftlm_progress.hpp"

#include <unistd.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include <re2/re2.h>

#include "base/unicode.hpp"
#include "utils/process.hpp"

namespace qm::swiftlm_progress {
namespace {

constexpr double kMiB = 1048576.0;

// The whole text must be one plain decimal: "12.5" gives 12.5, while "1.2.3", which the pattern's
// [\d.]+ lets through, stops at the second dot and gives nothing.
std::optional<double> read_number(std::string_view text) {
  double value = 0;
  auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// A float to an unsigned count: the fraction dropped, negative gives 0, and
// a value beyond the range gives the largest count.
std::uint64_t saturate(double value) {
  // Written as a negation so that NaN also ends here; converting it to an integer would be
  // undefined.
  if (!(value > 0)) return 0;
  if (value >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

}  // namespace

const re2::RE2& progress_pattern() {
  // The lazy .*? leaves all the digits to the first group: "Download: 42%" gives 42, where a
  // greedy one would leave just the 2.
  static const re2::RE2 pattern(R"(\[SwiftLM\] Download:.*?(\d+)%.*\(([\d.]+) MB / ([\d.]+) MB\))");
  return pattern;
}

void handle_line(std::FILE* log, model_download_progress::ModelDownloadProgress& reporter,
                 std::string_view line) {
  if (log != nullptr) {
    std::string text(line);
    text += '\n';
    (void)std::fwrite(text.data(), 1, text.size(), log);
    (void)std::fflush(log);
  }
  std::string percent_text, done_text, total_text;
  if (!re2::RE2::PartialMatch(line, progress_pattern(), &percent_text, &done_text, &total_text))
    return;
  auto percent = read_number(percent_text);
  auto done = read_number(done_text);
  auto total = read_number(total_text);
  if (!percent || !done || !total) return;
  // With "(1.5 MB / 3.0 MB)" this reports 1572864 of 3145728 bytes. A total of 0 falls back to the
  // percentage out of 100.
  auto total_bytes = saturate(*total * kMiB);
  if (*total > 0 && total_bytes != 0) {
    model_download_progress::report_progress(reporter, saturate(*done * kMiB), total_bytes,
                                             "downloading");
  } else {
    model_download_progress::report_progress(reporter, saturate(*percent), 100, "downloading");
  }
}

void read_lines(int fd, std::FILE* log, model_download_progress::ModelDownloadProgress& reporter,
                const std::stop_token& stop) {
  std::string buffer;
  char block[4096];
  for (;;) {
    auto n = process::read_until_stop(fd, block, sizeof block, stop);
    if (n == 0) break;
    buffer.append(block, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (auto end = buffer.find_first_of("\r\n"); end != std::string::npos;
         end = buffer.find_first_of("\r\n", start)) {
      if (end > start)
        handle_line(log, reporter,
                    unicode::to_utf8_lossy(std::string_view(buffer).substr(start, end - start)));
      start = end + 1;
    }
    // The unfinished rest stays for the next block. Text is converted only once its line is
    // complete, so a character split between two blocks is joined first.
    buffer.erase(0, start);
  }
  if (!buffer.empty()) handle_line(log, reporter, unicode::to_utf8_lossy(buffer));
  ::close(fd);
}

}  // namespace qm::swiftlm_progress
