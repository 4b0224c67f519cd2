#pragma once
// The follower of the daemon's progress stream (GET /progress): one thread
// per process that tells the pages, by the event "progress:changed", when
// the daemon's archive changed, and keeps a table of live transcription
// progress by file path for the screens that show it. It reconnects every
// 2 seconds, whatever the cause, and looks the port up afresh each time.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace qm::progress_follower {

/// The daemon events whose names are passed on to the pages, in this order.
inline constexpr std::string_view kForwarded[] = {
    "asset-status-updated",    "voice-memo-recorded",     "registry-updated",
    "timeline-updated",        "transcription-deleted",   "transcription-cancelled",
    "transcription-retranscribe-queued", "transcription-source-deleted"};

struct LiveProgressEntry {
  std::optional<double> progress_percent;
  std::optional<double> transcribed_secs;
  std::string file_path;
  std::string status;
  std::optional<std::string> item_type;
  std::optional<std::string> detail;
  std::optional<std::string> partial_text;
  std::chrono::steady_clock::time_point updated_at;
};

/// The process-wide table of live progress; an entry replaces the earlier
/// one of its file path whole.
class LiveProgress {
 public:
  void put(LiveProgressEntry entry);
  /// The entry of the path, else of the same path with "\\" read as "/".
  std::optional<LiveProgressEntry> find(const std::string& file_path);

 private:
  std::mutex mu_;
  std::map<std::string, LiveProgressEntry, std::less<>> entries_;
};
LiveProgress& live_progress();

/// What one stream line asks for.
struct LineEffect {
  std::optional<std::string> forward;  // the event name for "progress:changed"
  std::optional<LiveProgressEntry> entry;
};
LineEffect read_line(std::string_view line);

/// Writes a line only when its key has none yet, its text changed, or 600
/// seconds have passed since the key's last line.
class RepeatFilter {
 public:
  bool admit(const std::string& key, const std::string& text, std::chrono::steady_clock::time_point now);

 private:
  std::mutex mu_;
  std::map<std::string, std::pair<std::string, std::chrono::steady_clock::time_point>> last_;
};

/// The follower's thread, joined on destruction. `emit` receives each
/// forwarded event's name as the JSON payload of "progress:changed".
class Follower {
 public:
  Follower(std::filesystem::path vault, std::function<void(const std::string& payload_json)> emit,
           std::chrono::milliseconds retry = std::chrono::seconds(2));
  ~Follower();
  Follower(const Follower&) = delete;
  Follower& operator=(const Follower&) = delete;

 private:
  void run(std::stop_token stop);
  bool pause(const std::stop_token& stop);
  std::filesystem::path vault_;
  std::function<void(const std::string&)> emit_;
  std::chrono::milliseconds retry_;
  RepeatFilter filter_;
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::jthread thread_;
};

}  // namespace qm::progress_follower
