// Film text: one drawtext filter per line of text, its values quoted for the
// filter graph, the words wrapped to the frame, and a fallback face for text
// beyond the Latin script. The text itself reaches ffmpeg through a file.

#include <cerrno>
#include <charconv>
#include <cstring>
#include <cmath>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/unicode.hpp"
#include "services/films/film_render.hpp"

namespace qm::film_render {
namespace fs = std::filesystem;

namespace {

// Serif faces that lack most scripts beyond Latin.
bool is_narrow_serif(std::string_view font) {
  // Only the file name counts, in any case and after either kind of slash, so C:\Fonts\Georgia.ttf
  // matches. The test is by prefix, which takes in bold and italic files as well.
  const auto slash = font.find_last_of("/\\");
  const std::string name =
      ascii::to_lower(slash == std::string_view::npos ? font : font.substr(slash + 1));
  return name.starts_with("georgia") || name.starts_with("times new roman") ||
         name.starts_with("dejavuserif");
}

bool beyond_latin(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    // At least one byte is consumed each time, so a malformed sequence cannot stall the loop.
    const std::size_t n = std::max<std::size_t>(1, unicode::utf8_sequence_length(text, i));
    const char32_t c = unicode::decode_utf8(text, i, n);
    i += n;
    // Allowed are Latin with its extensions up to U+024F, common punctuation such as dashes and
    // curly quotes, and the euro sign. A single character outside, such as a Greek letter, decides
    // the answer.
    const bool latin = c <= 0x024F || (c >= 0x2010 && c <= 0x2027) ||
                       (c >= 0x2030 && c <= 0x203A) || c == 0x20AC;
    if (!latin) return true;
  }
  return false;
}

}  // namespace

// to_chars gives the shortest text that reads back as the same number and ignores the locale, so
// the decimal mark is always a point: 0.55 stays 0.55 and 3.0 becomes 3.
std::string number_text(double value) {
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

// Two layers in a fixed order: backslashes for the filter's option parser, then single quotes for
// the filter graph around the result. Since nothing can be escaped inside single quotes, a quote
// closes them, adds an escaped quote and opens them again. Thus C:/a becomes 'C\:/a' and it's
// becomes 'it\'\''s'.
std::string quote_filter_value(std::string_view value) {
  std::string escaped;
  for (char c : value) {
    if (c == '\'' || c == ':' || c == '\\') escaped += '\\';
    escaped += c;
  }
  std::string quoted = "'";
  for (char c : escaped) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  quoted += '\'';
  return quoted;
}

// Fills each line greedily and counts characters, not bytes. With a limit of 11, "the quick brown"
// gives "the quick" and "brown", as 9 + 1 + 5 is too long. A word over the limit gets a line of
// its own, uncut; blank text gives no lines.
std::vector<std::string> wrap_words(std::string_view text, std::size_t most_characters) {
  std::vector<std::string> lines;
  std::size_t length = 0;
  for (auto word : unicode::split_white_space(text)) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < word.size(); ++chars)
      i += std::max<std::size_t>(1, unicode::utf8_sequence_length(word, i));
    if (!lines.empty() && length + 1 + chars <= most_characters) {
      lines.back() += ' ';
      lines.back() += word;
      length += 1 + chars;
    } else {
      lines.emplace_back(word);
      length = chars;
    }
  }
  return lines;
}

// Takes 84 % of the width and half the font size as the width of a character: 1920 pixels at size
// 48 give 1612.8 / 24, so 67. At least 8 are allowed, however narrow the frame.
std::size_t line_limit(std::uint32_t width, double size) {
  return static_cast<std::size_t>(std::max(8.0, std::floor(0.84 * width / (0.5 * size))));
}

std::string drawtext_filter(const TextLayer& layer, const fs::path& fonts_dir) {
  std::string font = layer.font;
  // The face changes only when both tests hold and one of the two files exists; otherwise the
  // layer's own font stays.
  if (is_narrow_serif(font) && beyond_latin(layer.text)) {
    for (const char* face : {"DejaVuSans.ttf", "DejaVuSansCondensed.ttf"}) {
      std::error_code ec;
      if (fs::is_regular_file(fonts_dir / face, ec)) {
        font = path_text(fonts_dir / face);
        break;
      }
    }
  }
  for (char& c : font)
    if (c == '\\') c = '/';
  const std::string box =
      layer.box ? fmt::format(":box=1:boxcolor=black@{}:boxborderw={:.0f}",
                              number_text(layer.box->opacity), layer.box->border)
                : std::string();
  // The leading comma appends this to a filter chain, so the result cannot stand first in one.
  // With expansion=none a percent sign in the text is drawn as it is. The expressions for x, y and
  // alpha are quoted because a bare comma would end the filter.
  return fmt::format(
      ",drawtext=fontfile={}:textfile={}:expansion=none:fontsize={:.0f}:fontcolor={}:x={}:y={}:"
      "shadowcolor=black@0.55:shadowx=2:shadowy=2{}:alpha={}",
      quote_filter_value(font), quote_filter_value(path_text(layer.text_file)), layer.size,
      layer.colour, quote_filter_value("(w-text_w)/2"), quote_filter_value(layer.y), box,
      quote_filter_value(layer.alpha));
}

Status write_work_file(const fs::path& file, std::string_view text) {
  // Cleared so that an old error is not reported as the reason for a failure here.
  errno = 0;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Closing flushes the buffer, so a write that fails only then is still seen by the test below.
  out.close();
  if (!out) return fail(errno != 0 ? std::strerror(errno) : "could not write the file");
  return {};
}

// The job's counter gives each text a file of its own, from text-000.txt on, so a later text does
// not overwrite one that an earlier filter points to.
Result<fs::path> write_text_file(FilmJob& job, std::string_view text) {
  const fs::path file = job.work / fmt::format("text-{:03}.txt", job.text_files++);
  QM_TRY(write_work_file(file, text));
  return file;
}

}  // namespace qm::film_render
