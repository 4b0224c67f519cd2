/*
 * Finds Markdown time logs, parses those that need it and writes one data.json for each. A run
 * starts in generate_all, which collects and sorts the sources, derives each one's output place
 * and hands it to generate_for_file. That step compares hashes first and reaches for the script
 * engine only when the text has to be parsed. One LazyParser is shared by the whole run, so the
 * engine is built at most once successfully. The two settings readers stand apart: callers fetch
 * the folder and factor from them and pass the values in.
 */
#include "services/time_logs/time_log_generator.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>
#include <utility>

#include "base/log.hpp"
#include "base/unicode.hpp"
#include "base/utc_time.hpp"
#include "codec/codec.hpp"
#include "services/time_logs/time_data_json.hpp"
#include "utils/atomic_write.hpp"
#include "utils/file_text.hpp"
#include "utils/local_zone.hpp"
#include "utils/path_guard.hpp"

namespace qm::time_log_generator {
namespace fs = std::filesystem;

namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("time_log_generator");
  return l;
}

// A number in its shortest form, whole numbers without a decimal point.
std::string shortest(double v) { return fmt::format("{}", v); }

fs::path settings_path(const fs::path& notes_dir) {
  return notes_dir / ".obsidian" / "plugins" / "quillmere-ai" / "data.json";
}

/// The plug-in's time-tracking settings, or none (logged) when missing or
/// unreadable; `what` names the value asked for in the not-found line.
std::optional<ObsidianTimeTrackingSettings> read_settings(const fs::path& notes_dir,
                                                          std::string_view fallback_line) {
  const fs::path path = settings_path(notes_dir);
  auto text = file_text::read_all(path);
  if (!text) {
    // The line arrives as a parameter, so fmt cannot check it at compile time; it may hold one
    // placeholder, for the path.
    logger()->debug(fmt::runtime(fallback_line), path.string());
    return std::nullopt;
  }
  auto settings = codec::from_json<ObsidianPluginSettings>(*text);
  if (!settings) {
    logger()->warn("Failed to parse Obsidian plugin settings at {}: {}", path.string(),
                   settings.error().display());
    return std::nullopt;
  }
  // A file that parses but has no timeTracking still counts as found: the struct's own
  // initialisers supply 1.0 and "time-logs", and no fallback line is logged.
  return settings->time_tracking.value_or(ObsidianTimeTrackingSettings{});
}

/// The factor a source's own front matter sets ("reporting_factor:" in its
/// leading --- block), if any.
std::optional<double> front_matter_factor(std::string_view text) {
  std::vector<std::string_view> lines;
  // The bound is inclusive so that the text after a final newline counts as a line too: "a\n"
  // gives "a" and "", and an empty text gives one empty line.
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  if (lines.empty() || unicode::trim_white_space(lines[0]) != "---") return std::nullopt;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::string_view line = unicode::trim_white_space(lines[i]);
    if (line == "---") break;
    if (!line.starts_with("reporting_factor:")) continue;
    // 17 is the length of "reporting_factor:", so "reporting_factor: 1.5" leaves "1.5". The first
    // line with this key decides; later ones are not looked at.
    std::string_view value = unicode::trim_white_space(line.substr(17));
    double factor = 0;
    // from_chars stops at the first character it cannot use, so the end pointer must be compared
    // as well: "1.5x" parses as 1.5 but ends before the x and is refused. It also accepts "inf"
    // and "nan", hence the finite test.
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), factor);
    // A value that is not a finite number would be stored as null, which no
    // reader of the file accepts: such a line leaves the global factor.
    if (ec != std::errc() || end != value.data() + value.size() || !std::isfinite(factor))
      return std::nullopt;
    return factor;
  }
  return std::nullopt;
}

/// The earlier file's hash and tracked minutes, when it reads.
struct EarlierFile {
  std::optional<std::string> hash;
  // Empty when the earlier file has no entries array, which is reported as "(none)" and not as 0.
  std::optional<double> minutes;
};

/// Only the stored hash, read without building a value tree: the test that
/// skips an unchanged log reads nothing else.
struct StoredHash {
  struct Metadata {
    std::optional<std::string> source_hash;
  } metadata;
};

// Declared here but defined below the Describe specialisations: they must be seen before from_json
// is instantiated for StoredHash, and they cannot be written inside this unnamed namespace.
std::optional<std::string> stored_hash(const std::string& text);

// Each part is read on its own, so a file without usable metadata can still give its minutes. Text
// that is not a JSON object gives an empty result, not an error, since the caller is about to
// replace the file anyway.
EarlierFile read_earlier(const std::string& text) {
  EarlierFile earlier;
  auto tree = codec::parse_json_value(text);
  if (!tree || !tree->is_object()) return earlier;
  if (auto m = tree->find("metadata"); m != tree->end() && m->is_object())
    if (auto h = m->find("sourceHash"); h != m->end() && h->is_string())
      earlier.hash = h->get<std::string>();
  if (auto e = tree->find("entries"); e != tree->end() && e->is_array())
    earlier.minutes = time_data_json::tracked_minutes(*e);
  return earlier;
}

// An inode number is unique only within its device, so both make up the key. The defaulted
// comparison supplies the ordering std::set needs.
struct FolderId {
  dev_t device;
  ino_t inode;
  auto operator<=>(const FolderId&) const = default;
};

// Walks depth first, with `seen` and `out` shared by all levels. A folder that cannot be listed
// ends the whole walk with an error, and `out` may then be partly filled.
Status collect_into(const fs::path& folder, std::set<FolderId>& seen,
                    std::vector<fs::path>& out) {
  struct stat st {};
  // The folder is recorded before its children are visited, which is what stops a link back to a
  // parent from recursing forever. If stat fails nothing is recorded, and opening the folder below
  // decides the outcome.
  if (::stat(folder.c_str(), &st) == 0 && !seen.insert({st.st_dev, st.st_ino}).second)
    return {};  // reached again through a link
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return fail(Error(fmt::format("Failed to read directory: {}", folder.string()), ec));
  std::vector<fs::directory_entry> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(Error(folder.string(), ec));
    entries.push_back(*it);
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops as if the
  // listing were complete; only this check tells the two apart.
  if (ec) return fail(Error(folder.string(), ec));
  for (const auto& entry : entries) {
    std::error_code e;
    if (entry.is_directory(e)) {
      QM_TRY(collect_into(entry.path(), seen, out));
      continue;
    }
    const std::string name = entry.path().filename().string();
    auto dot = name.rfind('.');
    // The last dot counts and must not be the first character: "a.b.md" is taken, ".md" and "a.MD"
    // are not.
    if (dot != std::string::npos && dot > 0 && name.substr(dot + 1) == "md")
      out.push_back(entry.path());
  }
  return {};
}

/// Path order: component by component, each compared byte-wise.
bool component_less(const fs::path& a, const fs::path& b) {
  // Comparing whole strings would put "a-b.md" before "a/c.md", because '-' sorts below '/'. By
  // component, "a" is a prefix of "a-b.md" and comes first, so a folder's files stay together.
  return std::lexicographical_compare(
      a.begin(), a.end(), b.begin(), b.end(),
      [](const fs::path& x, const fs::path& y) { return x.native() < y.native(); });
}

}  // namespace
}  // namespace qm::time_log_generator

template <>
struct qm::codec::Describe<qm::time_log_generator::StoredHash::Metadata> {
  static constexpr std::string_view name = "TimeLogDataMetadata";
  static constexpr auto fields = std::make_tuple(
      field("sourceHash", &qm::time_log_generator::StoredHash::Metadata::source_hash));
};
template <>
struct qm::codec::Describe<qm::time_log_generator::StoredHash> {
  static constexpr std::string_view name = "TimeLogDataJson";
  static constexpr auto fields =
      std::make_tuple(field("metadata", &qm::time_log_generator::StoredHash::metadata));
};

namespace qm::time_log_generator {
namespace {

std::optional<std::string> stored_hash(const std::string& text) {
  auto read = codec::from_json<StoredHash>(text);
  // An empty optional never equals a hash, so a file that does not read leads to a fresh parse.
  return read ? read->metadata.source_hash : std::nullopt;
}

}  // namespace

// The pointer refers to the parser held inside this object and is valid only while the object
// lives unmoved. A failed creation leaves the member empty, so the next call tries again.
Result<time_log_parser::Parser*> LazyParser::get() {
  if (!parser_) {
    auto made = time_log_parser::Parser::create();
    // generate_all compares this exact text to tell a missing engine from a single bad file;
    // change both together.
    if (!made) return fail(std::move(made.error()).context("Failed to create JsTimeParser"));
    parser_.emplace(std::move(*made));
  }
  return &*parser_;
}

std::string time_logs_folder(const fs::path& notes_dir) {
  auto settings = read_settings(
      notes_dir, "Obsidian plugin settings not found at {}, using default logs folder 'time-logs'");
  if (!settings) return "time-logs";
  const std::string& folder = settings->logs_folder;
  // The folder is the plug-in's own setting, but a value leading out of the
  // notes folder would have the generator read files elsewhere.
  if (!path_guard::resolve_within(notes_dir / folder, notes_dir)) {
    logger()->warn("Logs folder '{}' of the Obsidian plugin settings lies outside {}, using 'time-logs'",
                   folder, notes_dir.string());
    return "time-logs";
  }
  logger()->debug("Read logs folder '{}' from Obsidian plugin settings", folder);
  return folder;
}

double reporting_factor(const fs::path& notes_dir) {
  auto settings = read_settings(
      notes_dir, "Obsidian plugin settings not found at {}, using default reporting factor 1.0");
  if (!settings) return 1.0;
  logger()->debug("Read reporting factor {} from Obsidian plugin settings",
                  shortest(settings->reporting_factor));
  return settings->reporting_factor;
}

Result<std::vector<fs::path>> collect_time_log_files(const fs::path& folder) {
  std::vector<fs::path> files;
  std::set<FolderId> seen;
  QM_TRY(collect_into(folder, seen, files));
  return files;
}

// With the relative path "2024/week.md", the output folder is parsed_root/2024/week and the
// recorded path "time-logs/2024/week.md". That prefix is fixed, whatever the logs folder is
// called.
SourcePlace place_of(const fs::path& relative, const fs::path& parsed_root) {
  fs::path without_extension = relative;
  without_extension.replace_extension();
  return {parsed_root / without_extension, "time-logs/" + relative.string()};
}

Result<TimeLogGenerateOutcome> generate_for_file(const fs::path& source, const fs::path& output_dir,
                                                 const std::string& source_path, double factor,
                                                 LazyParser& parser, ParseMode mode) {
  auto text = file_text::read_all(source);
  if (!text || !unicode::is_valid_utf8(*text)) {
    Error e(fmt::format("Failed to read source file: {}", source.string()));
    return fail(text ? e : Error(e.message(), text.error()));
  }
  // The hash covers the source text alone. A new front matter factor therefore changes it, while a
  // new global factor does not and reaches an unchanged log's file only through ParseMode::Force.
  const std::string hash = time_data_json::source_hash(*text);
  const fs::path data_json = output_dir / "data.json";
  const auto earlier_text = file_text::read_all(data_json);
  if (mode == ParseMode::IfChanged && earlier_text && stored_hash(*earlier_text) == hash) return TimeLogSkipped{};
  // Must be read before the write below replaces the file, or the previous minutes are lost.
  const EarlierFile earlier = earlier_text ? read_earlier(*earlier_text) : EarlierFile{};
  if (auto own = front_matter_factor(*text)) factor = *own;

  time_log_parser::Parser* engine = QM_TRY(parser.get());
  auto answer = engine->parse(*text, local_zone::name());
  if (!answer) return fail(std::move(answer.error()).context(fmt::format("Failed to parse: {}", source.string())));
  const nlohmann::json entries = time_data_json::entry_values(answer->entries);
  TimeLogFileResult result{source_path, answer->status, earlier.minutes,
                           time_data_json::tracked_minutes(entries)};
  TimeLogDataWrittenMetadata metadata{
      hash, answer->status,
      utc_time::now_rfc3339(), source_path, factor};

  // Nothing on disk is touched until the parse has succeeded, so a log that fails to parse keeps
  // its earlier data.json.
  std::error_code ec;
  fs::create_directories(output_dir, ec);
  if (ec) return fail(Error(fmt::format("Failed to create output dir: {}", output_dir.string()), ec));
  auto written = atomic_write::write_file_atomic(data_json, time_data_json::file_text(metadata, entries));
  if (!written)
    return fail(std::move(written.error()).context(fmt::format("Failed to write: {}", data_json.string())));
  return result;
}

Result<TimeLogGenerateSummary> generate_all(const fs::path& logs_dir, const fs::path& parsed_root,
                                            double factor, ParseMode mode) {
  LazyParser parser;
  TimeLogGenerateSummary summary;
  std::error_code ec;
  // A missing logs folder is an empty run, not a failure.
  if (!fs::exists(logs_dir, ec)) return summary;
  std::vector<fs::path> files = QM_TRY(collect_time_log_files(logs_dir));
  std::sort(files.begin(), files.end(), component_less);
  // In a completed run this equals generated plus skipped plus the number of errors, as each file
  // ends in exactly one of them.
  summary.files_found = files.size();
  for (const auto& file : files) {
    const fs::path relative = file.lexically_relative(logs_dir);
    if (relative.empty() || *relative.begin() == "..") return fail("Failed to compute relative path");
    const SourcePlace place = place_of(relative, parsed_root);
    auto outcome = generate_for_file(file, place.output_dir, place.source_path, factor, parser, mode);
    // Without an engine no log can be parsed: the run ends.
    if (!outcome && outcome.error().message() == "Failed to create JsTimeParser") return fail(outcome.error());
    if (!outcome) {
      std::string line = fmt::format("{}: {}", file.string(), outcome.error().message());
      logger()->warn("Error parsing time log: {}", line);
      summary.errors.push_back(std::move(line));
      continue;
    }
    if (std::holds_alternative<TimeLogSkipped>(*outcome)) {
      logger()->debug("Skipped (unchanged): {}", file.string());
      ++summary.skipped;
      continue;
    }
    auto& result = std::get<TimeLogFileResult>(*outcome);
    logger()->info("Parsed: {}", file.string());
    // Differences under 0.01 count as rounding: 90 to 90.005 logs nothing, 90 to 95 does, and so
    // does a first parse without earlier minutes.
    if (!result.previous_minutes || std::abs(*result.previous_minutes - result.tracked_minutes) >= 0.01)
      logger()->info("Tracked minutes changed for {}: {} -> {}", result.source_path,
                     result.previous_minutes ? shortest(*result.previous_minutes) : "(none)",
                     shortest(result.tracked_minutes));
    // The move comes last because the log lines above still read the result.
    summary.results.push_back(std::move(result));
    ++summary.generated;
  }
  return summary;
}

}  // namespace qm::time_log_generator
