/*
 * Turns settled file changes below "parsed-time-logs" into index updates and progress events. The
 * watch thread enters each changed path into a first due table; the worker's loop takes out the
 * paths that have been quiet long enough and sorts them by name. A data.json moves on to a second
 * table with a longer delay, which a third thread drains into the timeline service. A Markdown
 * note is read, its front matter parsed, and the result emitted as "time-logs-updated".
 */
#include "workers/time_logs_watcher.hpp"

#include <set>
#include <thread>

#include "base/debug_text.hpp"
#include "base/log.hpp"
#include "base/unicode.hpp"
#include "codec/codec.hpp"
#include "codec/record_yaml.hpp"
#include "registry/slot.hpp"
#include "services/life/timeline_service.hpp"
#include "utils/file_text.hpp"
#include "utils/due_table.hpp"
#include "utils/file_watch.hpp"
#include "utils/periodic.hpp"

namespace qm::time_logs_watcher {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("time_logs_watcher");
  return l;
}

// An absent list stays absent, while an empty one gives an empty string; "A" and "B" give "A, B".
std::optional<std::string> joined(const std::optional<std::vector<std::string>>& list) {
  if (!list) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < list->size(); ++i)
    out += (i ? ", " : "") + (*list)[i];
  return out;
}

// Turns hours into minutes, so 1.5 gives 90; an absent value stays absent.
std::optional<double> times_sixty(const std::optional<double>& hours) {
  return hours ? std::optional<double>(*hours * 60) : std::nullopt;
}

// Log text for an optional value: "None" when absent, otherwise for example "Some(90)" for a
// number.
template <class T>
std::string debug_of(const std::optional<T>& v) {
  if (!v) return "None";
  if constexpr (std::is_same_v<T, std::string>) return debug_text::optional_quoted(v);
  else return fmt::format("Some({})", *v);
}

// Holds what the three threads share. The threads are locals of run and are joined before it
// returns, so they can't outlive the members they use.
class Watch {
 public:
  Watch(worker_types::WorkerInputs inputs, const Timings& timings)
      : inputs_(std::move(inputs)), timings_(timings), parsed_(inputs_.notes_dir / "parsed-time-logs") {}

  void run(std::stop_token stop) {
    logger()->info("Starting time logs watcher...");
    // False means that the stop came while the folder was still missing.
    if (!wait_for_folder(stop)) return;
    auto watcher = file_watch::Watcher::create([this](const file_watch::Event& e) { on_event(e); });
    Status watching = watcher ? watcher->watch(parsed_, file_watch::Depth::Recursive)
                              : Status(std::unexpected(watcher.error()));
    if (!watching) {
      logger()->error("Time logs watcher error: {}", watching.error().display());
      return;
    }
    logger()->info("Watching parsed time logs directory: {}", parsed_.string());
    std::jthread watch_thread([&](std::stop_token own) { watcher->run(own); });
    // Re-indexing has its own thread, so a long index update doesn't delay the events for changed
    // notes.
    std::jthread reindex_thread([this](std::stop_token own) { reindex_loop(own); });
    // Each jthread has a stop source of its own. Passing the worker's stop to both at once lets
    // them wind down together, not one after the other in their destructors.
    std::stop_callback forward(stop, [&] {
      watch_thread.request_stop();
      reindex_thread.request_stop();
    });
    while (periodic::sleep_for(timings_.quiet_poll, stop))
      for (const auto& path : quiet_.take_due(Clock::now()))
        handle(path);
  }

 private:
  bool wait_for_folder(const std::stop_token& stop) {
    std::error_code ec;
    // An error while checking counts as "not there", so the wait goes on.
    if (fs::exists(parsed_, ec)) return true;
    logger()->info("Parsed time logs directory not yet created by Obsidian plugin: {}", parsed_.string());
    logger()->info("Time logs watcher waiting for directory to be created...");
    do {
      if (!periodic::sleep_for(timings_.folder_poll, stop)) return false;
    } while (!fs::exists(parsed_, ec));
    logger()->info("Parsed time logs directory now exists, starting watcher");
    return true;
  }

  // On the watch thread: a path is looked at once it has been quiet.
  void on_event(const file_watch::Event& event) {
    // An event at 10.0 s makes its paths due at 12.0 s with the default quiet time.
    const auto due = Clock::now() + timings_.quiet;
    auto add = [&](const fs::path& p) { quiet_.set(unicode::path_to_utf8_lossy(p), due); };
    if (event.paths.empty()) {
      // The kernel dropped events: every data.json is looked at again.
      for (const auto& file : file_watch::files_below(parsed_))
        if (file.filename() == "data.json") add(file);
      return;
    }
    for (const auto& path : event.paths) {
      std::error_code ec;
      if (event.folder && fs::is_directory(path, ec)) {
        // Files written into a new folder before its watch began.
        for (const auto& file : file_watch::files_below(path))
          add(file);
        continue;
      }
      // The event of a folder that no longer exists ends up here and adds nothing.
      if (!event.folder) add(path);
    }
  }

  void schedule_reindex(const std::string& data_json) {
    // Keyed by the path of the data.json, so changes to several notes of one log lead to the same
    // entry.
    pending_.set(data_json, Clock::now() + timings_.reindex_delay);
  }

  void reindex_loop(std::stop_token stop) {
    while (periodic::sleep_for(timings_.reindex_poll, stop)) {
      for (const auto& path : pending_.take_due(Clock::now())) {
        logger()->info("Processing debounced data.json update: {}", path);
        // The entry has already left the table, so without a registry or an event sink the update
        // is dropped, not retried.
        if (inputs_.registry && inputs_.events)
          timeline_service::update_time_entries_for_file(*inputs_.registry, *inputs_.events, path);
      }
    }
  }

  void handle(const std::string& text) {
    const fs::path path(text);
    const std::string name = unicode::path_to_utf8_lossy(path.filename());
    logger()->debug("Time logs watcher received file event: {} (filename: {})", text, name);
    if (name.starts_with(".")) return;
    if (name == "data.json") {
      logger()->debug("Scheduling debounced data.json update: {}", text);
      schedule_reindex(text);
      return;
    }
    if (!text.ends_with(".md")) return;
    // A note in "x/data/a.md" belongs to "x/data.json", so its change also schedules that file.
    // The note itself is still parsed below.
    if (path.parent_path().filename() == "data") {
      const fs::path data_json = path.parent_path().parent_path() / "data.json";
      std::error_code ec;
      if (fs::exists(data_json, ec)) {
        const std::string key = unicode::path_to_utf8_lossy(data_json);
        logger()->debug("Time log .md changed in data/ dir, scheduling debounced data.json update: {}", key);
        schedule_reindex(key);
      }
    }
    auto content = file_text::read_all(path);
    // Checked in order: readable, valid UTF-8, then front matter. A note deleted in the meantime
    // fails the first check and leaves just a debug line.
    Result<TimeLogsUpdatedEvent> event =
        !content ? Result<TimeLogsUpdatedEvent>(fail(Error("Failed to read the note", content.error())))
        : !unicode::is_valid_utf8(*content) ? Result<TimeLogsUpdatedEvent>(fail("stream did not contain valid UTF-8"))
                                           : parse_time_log_note(path, *content);
    if (!event) {
      logger()->debug("Could not parse time log file {}: {}", text, event.error().display());
      return;
    }
    // The first sight of a path in this run counts as new, even if the file is older; this choice
    // affects the logging alone.
    if (known_.insert(text).second)
      logger()->info("New time log: {} (type: {}, date: {}, hour: {}, client: {}, project: {}, category: {}, mins: {})",
                     text, debug_of(event->file_type), debug_of(event->date), debug_of(event->hour),
                     debug_of(event->client), debug_of(event->project), debug_of(event->category),
                     debug_of(event->tracked_mins));
    else
      logger()->debug("Time log modified: {} (type: {}, client: {}, project: {}, mins: {})", text,
                      debug_of(event->file_type), debug_of(event->client), debug_of(event->project),
                      debug_of(event->tracked_mins));
    if (inputs_.events) inputs_.events->emit("time-logs-updated", codec::to_value(*event));
  }

  // Must stay declared before parsed_, whose initializer reads inputs_.notes_dir.
  worker_types::WorkerInputs inputs_;
  Timings timings_;
  fs::path parsed_;
  // Filled on the watch thread and drained by the worker's loop.
  DueTable quiet_;
  // Filled by the worker's loop and drained on the re-index thread.
  DueTable pending_;
  // Touched by the worker's loop alone, so it needs no lock.
  std::set<std::string> known_;
};

}  // namespace

std::optional<std::string> extract_frontmatter(std::string_view text) {
  // Trimming first lets blank lines stand before the opening dashes. A text of "---", "type: x",
  // "---" and a body, each on its own line, gives "type: x".
  text = unicode::trim_white_space(text);
  if (!text.starts_with("---")) return std::nullopt;
  text.remove_prefix(3);
  auto end = text.find("---");
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(unicode::trim_white_space(text.substr(0, end)));
}

Result<TimeLogsUpdatedEvent> parse_time_log_note(const fs::path& path, std::string_view text) {
  auto yaml = extract_frontmatter(text);
  if (!yaml) return fail("No frontmatter found");
  TimeLogsUpdatedEvent event;
  event.path = unicode::path_to_utf8_lossy(path);
  // The same YAML is tried as a time entry first. A failed decode or another type is no error here
  // and falls through to the summary.
  if (auto entry = codec::from_yaml<TimeDataFrontmatter>(*yaml); entry && entry->type == "time-data") {
    event.file_type = entry->type;
    event.date = entry->date;
    event.hour = entry->hour;
    event.client = entry->client;
    event.project = entry->project;
    event.category = entry->category;
    event.tracked_mins = entry->tracked_mins;
    event.reported_mins = entry->reported_mins;
    return event;
  }
  if (auto summary = codec::from_yaml<TimeLogSummaryFrontmatter>(*yaml);
      summary && summary->type == "time-log-summary") {
    event.file_type = summary->type;
    // A summary has no single day, so its range text goes into the date field and the hour stays
    // absent.
    event.date = summary->date_range;
    event.client = joined(summary->clients);
    event.project = joined(summary->projects);
    event.category = joined(summary->categories);
    // Summaries hold hours, the event minutes: 2.5 tracked hours are sent as 150.
    event.tracked_mins = times_sixty(summary->tracked_hours);
    event.reported_mins = times_sixty(summary->reported_hours);
  }
  return event;
}

void run_with(worker_types::WorkerInputs inputs, std::stop_token stop, const Timings& timings) {
  Watch(std::move(inputs), timings).run(stop);
}

void run(worker_types::WorkerInputs inputs, std::stop_token stop) {
  run_with(std::move(inputs), stop, Timings{});
}

}  // namespace qm::time_logs_watcher
