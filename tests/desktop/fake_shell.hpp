#pragma once
// The window shell as the commands' tests see it: it counts what it was asked.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "commands/command_handler.hpp"
#include "terminal/terminal_session.hpp"

namespace qm::test {

struct FakeShell : command_handler::ShellPort {
  int quits = 0;
  int hides = 0;
  void quit() override { ++quits; }
  void hide_main_window() override { ++hides; }
  Status reveal_folder(const std::filesystem::path&) override {
    return fail(std::string("no file manager here"));
  }
  void follow_progress() override {}
  /// The web addresses handed to the browser, in order.
  std::vector<std::string> opened_links;
  Status open_web_link(const std::string& url) override {
    opened_links.push_back(url);
    return {};
  }

  /// The events sent to the pages, in order.
  void emit_event(std::string_view event, std::string payload_json) override {
    std::lock_guard lock(mu);
    events.emplace_back(std::string(event), std::move(payload_json));
    cv.notify_all();
  }
  /// Waits (at most `limit`) until an event of this name has been sent; the
  /// events so far.
  std::vector<std::pair<std::string, std::string>> wait_for_event(
      std::string_view event, std::chrono::seconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(mu);
    cv.wait_for(lock, limit, [&] {
      return std::any_of(events.begin(), events.end(),
                         [&](const auto& e) { return e.first == event; });
    });
    return events;
  }
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<std::string, std::string>> events;
  /// The application's terminal session, whose events come here.
  terminal_session::Session terminal{[this](std::string_view event, std::string payload) {
    emit_event(event, std::move(payload));
  }};
};

}  // namespace qm::test
