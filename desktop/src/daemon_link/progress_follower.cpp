/*
 * Reads the daemon's progress stream on a background thread and turns its lines into table entries
 * and forwarded event names. Follower::run connects, cuts the received pieces into lines and gives
 * each to read_line, whose LineEffect says what to store in the shared LiveProgress table and what
 * to emit. When a stream ends or cannot be opened, the thread waits for the retry time and starts
 * again, with RepeatFilter keeping equal failure lines out of the log.
 */
#include "daemon_link/progress_follower.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "app/app_folders.hpp"
#include "app/app_log.hpp"
#include "base/ascii.hpp"
#include "codec/codec.hpp"
#include "utils/http_client.hpp"

namespace qm::progress_follower {
namespace {

constexpr auto kRepeatAfter = std::chrono::seconds(600);
/// How long one wait for the stream's next piece lasts before the follower
/// looks whether it is being stopped.
constexpr auto kPieceWait = std::chrono::milliseconds(500);

// An absent key, null or a value of another type gives none, so one odd field does not cost the
// rest of the entry.
std::optional<std::string> text_of(const nlohmann::json& o, std::string_view key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<double> number_of(const nlohmann::json& o, std::string_view key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

}  // namespace

void LiveProgress::put(LiveProgressEntry entry) {
  std::lock_guard lock(mu_);
  // The key is copied before the call, since entry is moved from within it.
  const std::string key = entry.file_path;
  entries_.insert_or_assign(key, std::move(entry));
}

std::optional<LiveProgressEntry> LiveProgress::find(const std::string& file_path) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(file_path);
  if (it != entries_.end()) return it->second;
  // A path the daemon wrote with backslashes is the same file.
  auto forward = [](std::string text) {
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
  };
  const std::string wanted = forward(file_path);
  // Reached only when the exact key is missing; it walks the whole table, so "a\b.wav" stored by
  // the daemon is found by "a/b.wav".
  for (const auto& [path, entry] : entries_)
    if (forward(path) == wanted) return entry;
  return std::nullopt;
}

LiveProgress& live_progress() {
  static LiveProgress table;
  return table;
}

// Each line is read by itself, so the JSON must stand whole on one "data:" line. Blank lines,
// other stream fields and text that is no JSON object have no effect.
LineEffect read_line(std::string_view line) {
  LineEffect out;
  if (line.size() < 5 || !line.starts_with("data:")) return out;
  const std::string_view text = ascii::trim(line.substr(5));
  if (text.empty()) return out;
  auto value = codec::parse_json_value(text);
  if (!value || !value->is_object()) return out;
  const std::string event = text_of(*value, "event").value_or("");
  if (event == "asset-status-updated") {
    auto it = value->find("payload");
    if (it != value->end() && it->is_object()) {
      const auto& p = *it;
      // Without a file_path there is no key to store under, so no entry is made, yet the event
      // name can still be forwarded below.
      if (auto file = text_of(p, "file_path")) {
        out.entry = LiveProgressEntry{number_of(p, "progress_percent"), number_of(p, "transcribed_secs"), *file,
                                      text_of(p, "status").value_or(""), text_of(p, "item_type"),
                                      text_of(p, "detail"), text_of(p, "partial_text"),
                                      std::chrono::steady_clock::now()};
      }
    }
  }
  // Runs for asset-status-updated as well, so one line can both fill the table and notify the
  // pages.
  for (auto name : kForwarded)
    if (event == name) out.forward = event;
  return out;
}

bool RepeatFilter::admit(const std::string& key, const std::string& text, std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(mu_);
  auto it = last_.find(key);
  // A refused call leaves the stored time alone, so a steadily repeated text still appears now and
  // then: admitted at second 0, refused at 599, admitted again at 600.
  if (it != last_.end() && it->second.first == text && now - it->second.second < kRepeatAfter) return false;
  last_[key] = {text, now};
  return true;
}

// The thread starts inside the initializer list. thread_ is declared last, so the fields run uses
// are built before it starts and outlive its join.
Follower::Follower(std::filesystem::path vault, std::function<void(const std::string&)> emit,
                   std::chrono::milliseconds retry)
    : vault_(std::move(vault)), emit_(std::move(emit)), retry_(retry),
      thread_([this](std::stop_token stop) { run(stop); }) {}

Follower::~Follower() {
  // The stop request wakes a wait in pause; a wait on an open stream sees it once the current
  // piece wait of 500 ms is over. The join follows when thread_ is destroyed.
  thread_.request_stop();
  cv_.notify_all();
}

bool Follower::pause(const std::stop_token& stop) {
  std::unique_lock lock(mu_);
  // The predicate stays false, so a bare notify does not end the wait; the retry time running out
  // or a stop request does.
  return !cv_.wait_for(lock, stop, retry_, [] { return false; });
}

void Follower::run(std::stop_token stop) {
  auto ended = [&](const std::string& why) {
    const std::string line = fmt::format("progress stream ended: {}", why);
    if (filter_.admit("progress", line, std::chrono::steady_clock::now())) app_log::log_line("live", line);
  };
  while (!stop.stop_requested()) {
    const auto port = app_folders::daemon_port(vault_);
    if (!port) {
      if (!pause(stop)) return;
      continue;
    }
    http_client::Request request;
    request.url = fmt::format("http://127.0.0.1:{}/progress", *port);
    request.options.max_redirects = 0;
    request.options.connect_timeout = std::chrono::seconds(5);
    auto stream = http_client::BodyStream::open(std::move(request));
    if (!stream) {
      ended(stream.error().display());
    } else if (stream->status() >= 400) {
      ended(fmt::format("GET /progress answered {}", http_client::status_text(stream->status())));
    } else {
      std::string pending;
      for (bool open = true; open && !stop.stop_requested();) {
        // The short wait lets the loop condition check for a stop even while the daemon sends
        // nothing.
        auto piece = stream->next(kPieceWait);
        switch (piece.kind) {
          case http_client::BodyPiece::Kind::TimedOut:
            continue;
          case http_client::BodyPiece::Kind::End:
            open = false;
            continue;
          case http_client::BodyPiece::Kind::Failed:
            ended(piece.data);
            open = false;
            continue;
          case http_client::BodyPiece::Kind::Chunk:
            break;
        }
        // A piece may end in the middle of a line: after "data: {}\nda" the first line is handled
        // and "da" stays in pending until the next piece completes it.
        pending += piece.data;
        for (auto at = pending.find('\n'); at != std::string::npos; at = pending.find('\n')) {
          const std::string line = pending.substr(0, at);
          pending.erase(0, at + 1);
          auto effect = read_line(ascii::trim_end(line, "\r"));
          if (effect.entry) live_progress().put(std::move(*effect.entry));
          // The name is written as JSON text, so registry-updated is emitted with its quotation
          // marks.
          if (effect.forward && emit_) emit_(codec::write_json_value(nlohmann::json(*effect.forward)));
        }
        // A line longer than any the daemon writes is dropped, not kept growing.
        if (pending.size() > 1024 * 1024) pending.clear();
      }
    }
    // Also reached after a plain end of the stream, so a daemon that closes it at once is not
    // asked again without a gap.
    if (!pause(stop)) return;
  }
}

}  // namespace qm::progress_follower
