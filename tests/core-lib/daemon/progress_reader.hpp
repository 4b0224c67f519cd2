#pragma once
// The daemon's progress stream as a test reads it: events kept in order as
// they come, waited for by a condition.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "codec/codec.hpp"
#include "http_test_client.hpp"

namespace qm::test {
struct Event {
  std::string name;
  nlohmann::json payload;
};

/// The events of the progress stream, read as they come.
class ProgressReader {
 public:
  explicit ProgressReader(std::uint16_t port)
      : stream_(port, HttpCall{"GET", "/progress", {}, {}}) {}
  int status() const { return stream_.status(); }

  /// Reads until an event from the `from`th on satisfies `match`; answers
  /// its position, or none on timeout.
  std::optional<std::size_t> wait_for(const std::function<bool(const Event&)>& match,
                                      std::chrono::seconds limit, std::size_t from = 0) {
    for (std::size_t i = from; i < events.size(); ++i)
      if (match(events[i])) return i;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      auto chunk = stream_.read_until("\n\n", left);
      if (!chunk) return std::nullopt;
      auto at = chunk->find("data: ");
      if (at == std::string::npos) continue;
      auto value = codec::parse_json_value(chunk->substr(at + 6));
      if (!value) continue;
      events.push_back({(*value)["event"].get<std::string>(), (*value)["payload"]});
      if (events.size() > from && match(events.back())) return events.size() - 1;
    }
    return std::nullopt;
  }

  /// The asset-status details sent for one note up to position `until`, in
  /// order, with "timeline-updated" after the note was picked up.
  std::vector<std::string> steps_of(const std::filesystem::path& note, std::size_t until) const {
    std::vector<std::string> out;
    for (std::size_t i = 0; i <= until && i < events.size(); ++i) {
      const auto& e = events[i];
      if (e.name == "timeline-updated" && !out.empty()) out.push_back("timeline-updated");
      if (e.name != "asset-status-updated" || e.payload.value("file_path", "") != note.string())
        continue;
      out.push_back(e.payload["detail"].is_string() ? e.payload["detail"].get<std::string>() : "");
    }
    return out;
  }

  std::vector<Event> events;

 private:
  HttpStream stream_;
};

}  // namespace qm::test
