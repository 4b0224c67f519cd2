/*
 * Creates loggers by name and routes them through one shared sink, which starts with standard
 * error and may gain a rotating file. init replaces the level settings from QM_LOG and updates
 * loggers that already exist; get applies the same settings to those it creates, so the two may
 * come in either order. Because the loggers hold the shared sink and not its targets, a file added
 * later also receives lines from loggers made earlier. Messages with control characters are
 * escaped before they reach the sink.
 */
#include "base/log.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <mutex>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "base/ascii.hpp"
#include "base/debug_text.hpp"

namespace qm::log {
namespace {

// Log lines carry outside text (file names, request paths, child output): a
// control character in it is escaped, so that one call writes one line and
// no text can forge a line of its own or drive the terminal.
class OneLineLogger final : public spdlog::logger {
 public:
  using spdlog::logger::logger;

 protected:
  // The usual message, without controls, goes on without a copy. Otherwise a copy of the record
  // gets the escaped payload; the payload is a view, so `escaped` must live until the base call
  // returns.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    const std::string_view text(msg.payload.data(), msg.payload.size());
    if (!debug_text::has_controls(text)) return spdlog::logger::sink_it_(msg);
    const std::string escaped = debug_text::escape_controls(text);
    spdlog::details::log_msg one_line = msg;
    one_line.payload = spdlog::string_view_t(escaped.data(), escaped.size());
    spdlog::logger::sink_it_(one_line);
  }
};

// Loggers of the HTTP and TLS layers are noisy at info.
constexpr std::string_view kQuietModules[] = {"http_server", "http_client", "tls"};

// The Z is a literal character and is true because line_format asks for UTC; the two must change
// together.
constexpr const char* kPattern = "%Y-%m-%dT%H:%M:%S.%eZ %^%l%$ %n: %v";

// Guards g_spec and makes the lookup and registration in get one step. It is not recursive: code
// that holds it must not call get or level_for.
std::mutex g_mutex;
LevelSpec g_spec;

// The one sink of every logger: standard error, and the log file once added.
std::shared_ptr<spdlog::sinks::dist_sink_mt> shared_sink() {
  static const auto sink = [] {
    auto dist = std::make_shared<spdlog::sinks::dist_sink_mt>();
    dist->add_sink(std::make_shared<spdlog::sinks::stderr_sink_mt>());
    return dist;
  }();
  return sink;
}

std::unique_ptr<spdlog::formatter> line_format() {
  return std::make_unique<spdlog::pattern_formatter>(kPattern, spdlog::pattern_time_type::utc);
}

// Whether standard error is this very file.
bool stderr_is(const std::filesystem::path& file) {
  // Compares device and inode, not names, so a link to the file counts as the same file. A file
  // that does not exist yet fails stat and answers false.
  struct stat err {}, target {};
  return ::fstat(2, &err) == 0 && ::stat(file.c_str(), &target) == 0 &&
         err.st_dev == target.st_dev && err.st_ino == target.st_ino;
}

// Names match exactly and in lower case, so "INFO" is not a level.
std::optional<spdlog::level::level_enum> parse_level(std::string_view s) {
  static constexpr std::pair<std::string_view, spdlog::level::level_enum> kLevels[] = {
      {"trace", spdlog::level::trace},       {"debug", spdlog::level::debug},
      {"info", spdlog::level::info},         {"warn", spdlog::level::warn},
      {"warning", spdlog::level::warn},      {"error", spdlog::level::err},
      {"critical", spdlog::level::critical}, {"off", spdlog::level::off},
  };
  for (auto [name, level] : kLevels) {
    if (s == name) return level;
  }
  return std::nullopt;
}

std::string_view trim(std::string_view s) {
  return ascii::trim(s, ascii::kBlanks);
}

// The caller holds g_mutex. The first entry for the name wins, then the default from QM_LOG, then
// the quiet list, then info. A default therefore overrides the quiet list: with "debug", the tls
// logger is at debug and not at warn.
spdlog::level::level_enum level_for_locked(std::string_view module) {
  for (const auto& [name, level] : g_spec.per_logger) {
    if (name == module) return level;
  }
  if (g_spec.default_level) return *g_spec.default_level;
  for (auto quiet : kQuietModules) {
    if (quiet == module) return spdlog::level::warn;
  }
  return spdlog::level::info;
}

}  // namespace

// "info,registry=trace" gives the default level info and one entry, registry at trace. Empty items
// are skipped, but one bad item rejects the whole text, so no half-applied filter results. Of
// several bare levels the last one counts.
std::optional<LevelSpec> parse_level_spec(std::string_view text) {
  LevelSpec spec;
  text = trim(text);
  if (text.empty()) return std::nullopt;
  while (!text.empty()) {
    auto comma = text.find(',');
    std::string_view item = trim(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    if (item.empty()) continue;
    auto eq = item.find('=');
    if (eq == std::string_view::npos) {
      auto level = parse_level(item);
      if (!level) return std::nullopt;
      spec.default_level = level;
    } else {
      auto name = trim(item.substr(0, eq));
      auto level = parse_level(trim(item.substr(eq + 1)));
      if (name.empty() || !level) return std::nullopt;
      spec.per_logger.emplace_back(std::string(name), *level);
    }
  }
  return spec;
}

void init() {
  // Carries the bad value out of the locked block: the warning goes through get, which locks
  // g_mutex itself and would deadlock inside it.
  std::optional<std::string> not_understood;
  {
    std::lock_guard lock(g_mutex);
    g_spec = {};
    if (const char* env = std::getenv("QM_LOG")) {
      if (auto spec = parse_level_spec(env))
        g_spec = std::move(*spec);
      else
        not_understood = env;
    }
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) {
      l->set_level(level_for_locked(l->name()));
    });
  }
  // A mistyped filter would otherwise leave a person wondering where the
  // lines they asked for went.
  if (not_understood)
    get("log")->warn(
        "QM_LOG={} is not understood; the default levels apply. It takes a level or "
        "name=level items joined by commas (\"debug\", \"info,registry=trace\"); the levels "
        "are trace, debug, info, warn, error, critical and off",
        debug_text::quoted(*not_understood));
}

spdlog::level::level_enum level_for(std::string_view module) {
  std::lock_guard lock(g_mutex);
  return level_for_locked(module);
}

std::shared_ptr<spdlog::logger> get(const std::string& module) {
  std::lock_guard lock(g_mutex);
  // Lookup and registration happen under one lock, so two threads asking for a new name get the
  // same logger; spdlog throws when a name is registered twice.
  if (auto existing = spdlog::get(module)) return existing;
  auto logger = std::make_shared<OneLineLogger>(module, shared_sink());
  logger->set_level(level_for_locked(module));
  // The formatter goes to the shared sink, which passes a copy on to its current targets.
  logger->set_formatter(line_format());
  // A person reading the log file sees a line as soon as it is logged.
  logger->flush_on(spdlog::level::info);
  spdlog::register_logger(logger);
  return logger;
}

Result<FileSink> add_file_sink(const std::filesystem::path& file, std::size_t max_bytes,
                               std::size_t kept_files) {
  std::error_code ec;
  // The error code keeps this call from throwing and is not looked at; if the folder is still
  // missing, opening the file below reports the failure.
  std::filesystem::create_directories(file.parent_path(), ec);
  if (stderr_is(file)) return FileSink::StderrIsTheFile;
  std::shared_ptr<spdlog::sinks::rotating_file_sink_mt> sink;
  try {
    sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(file.string(), max_bytes,
                                                                  kept_files);
  } catch (const spdlog::spdlog_ex& e) {
    return fail("Could not open the log file {}: {}", file.string(), e.what());
  }
  // Set here because the shared sink hands its format to the targets it has at that moment, not to
  // one added afterwards.
  sink->set_formatter(line_format());
  shared_sink()->add_sink(std::move(sink));
  return FileSink::Added;
}

}  // namespace qm::log
