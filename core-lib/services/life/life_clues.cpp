/*
 * Saves a clue about a period of life as a small Markdown note with a YAML head. write_clue checks
 * its input, picks a year folder, builds the note and writes it under a name made of the UTC time
 * and clue_slug's form of the period.
 */
#include "services/life/life_clues.hpp"

#include <ctime>
#include <system_error>

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "base/utc_time.hpp"
#include "codec/yaml.hpp"
#include "decisions/life_periods.hpp"
#include "utils/atomic_write.hpp"
#include "utils/note_edit.hpp"

namespace qm::life_clues {
namespace fs = std::filesystem;

namespace {

std::tm utc_of(std::chrono::system_clock::time_point now) {
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm utc{};
  gmtime_r(&t, &utc);
  return utc;
}

}  // namespace

// Each character other than an ASCII letter, digit or dash becomes one underscore, however many
// bytes it has: "2019 été" gives "2019__t_".
std::string clue_slug(std::string_view period) {
  std::string slug;
  for (std::size_t i = 0; i < period.size();) {
    // A byte that starts no valid sequence has length 0; the minimum of 1 keeps the loop from
    // standing still.
    const std::size_t n = std::max<std::size_t>(1, unicode::utf8_sequence_length(period, i));
    const char c = period[i];
    const bool kept = n == 1 && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                 (c >= '0' && c <= '9') || c == '-');
    slug += kept ? c : '_';
    i += n;
  }
  return slug;
}

Result<fs::path> write_clue(const fs::path& notes, std::string_view period_text,
                            std::string_view text_in, std::chrono::system_clock::time_point now) {
  const std::string text(unicode::trim_white_space(text_in));
  // Both checks come before any folder is made, so refused input leaves nothing on disk.
  if (text.empty()) return fail("Nothing to add");
  const std::string period(unicode::trim_white_space(period_text));
  if (period.empty()) return fail("No period to add the clue to");
  const std::tm utc = utc_of(now);
  // The current UTC year stands for "era-" periods and for those parse_period cannot read;
  // otherwise the period's first year picks the folder.
  std::int32_t year = utc.tm_year + 1900;
  if (!period.starts_with("era-"))
    if (auto parsed = life_periods::parse_period(period)) year = parsed->first.year;
  const fs::path folder = notes / "life" / "clues" / fmt::format("{:04}", year);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(ec.message());

  codec::yaml::Emitter yaml;
  yaml.begin_mapping();
  yaml.key("record");
  yaml.plain("clue");
  yaml.key("about");
  yaml.text(period);
  yaml.key("added_at");
  yaml.text(utc_time::rfc3339(std::chrono::time_point_cast<std::chrono::nanoseconds>(now),
                               utc_time::Suffix::PlusZero));
  yaml.end_mapping();
  const std::string note = "---\n" + std::move(yaml).finish() + "---\n\n" + text + "\n";

  char stamp[32];
  // Uses the same UTC moment as added_at, in a form without colons that sorts by time.
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%S", &utc);
  const std::string stem = fmt::format("{}-{}", stamp, clue_slug(period));
  // The folder's clues are named under one lock, so two clues of the same
  // second take two names.
  auto lock = note_edit::lock_note(folder / (stem + ".md"));
  fs::path path = folder / (stem + ".md");
  // The first free name is taken, starting with "-2" for the second clue. The lock stays in scope
  // past the write, so the name found here is still free for others that lock.
  for (int n = 2; fs::exists(path, ec); ++n) path = folder / fmt::format("{}-{}.md", stem, n);
  if (auto written = atomic_write::write_file_atomic(path, note); !written)
    return fail(written.error().display());
  return path;
}

}  // namespace qm::life_clues
