#pragma once
// A stand-in for the vault's daemon: an HTTP server on a port the system
// gives, named by the vault's port file, that records what it was sent.

#include <httplib.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/app_folders.hpp"
#include "utils/atomic_write.hpp"

namespace qm::test {

class FakeDaemon {
 public:
  struct Received {
    std::string path;
    std::string body;
    std::string query;  // as sent, without the "?"
  };
  /// Answers the requests to `path` with `answers` (texts) in turn, the last
  /// one from then on, and records each.
  void answer_post(const std::string& path, std::vector<std::string> answers) {
    server_.Post(path, [this, path, answers](const httplib::Request& req, httplib::Response& res) {
      res.set_content(next(path, req.body, query_of(req), answers), "application/json");
    });
  }
  void answer_get(const std::string& path, std::vector<std::string> answers) {
    server_.Get(path, [this, path, answers](const httplib::Request& req, httplib::Response& res) {
      res.set_content(next(path, "", query_of(req), answers), "application/json");
    });
  }
  httplib::Server& server() { return server_; }

  /// Starts serving and writes the vault's port file.
  void start(const std::filesystem::path& vault) {
    port_ = server_.bind_to_any_port("127.0.0.1");
    serving_ = std::thread([this] { server_.listen_after_bind(); });
    ASSERT_TRUE(
        atomic_write::write_file_atomic(app_folders::port_file_path(vault), std::to_string(port_)));
  }
  ~FakeDaemon() {
    server_.stop();
    if (serving_.joinable()) serving_.join();
  }
  std::vector<Received> received() {
    std::lock_guard lock(mu_);
    return received_;
  }

 private:
  static std::string query_of(const httplib::Request& req) {
    const auto mark = req.target.find('?');
    return mark == std::string::npos ? std::string() : req.target.substr(mark + 1);
  }
  std::string next(const std::string& path, std::string body, std::string query,
                   const std::vector<std::string>& answers) {
    std::lock_guard lock(mu_);
    const auto asked = static_cast<std::size_t>(std::count_if(
        received_.begin(), received_.end(), [&](const Received& r) { return r.path == path; }));
    received_.push_back({path, std::move(body), std::move(query)});
    return answers.at(std::min(asked, answers.size() - 1));
  }
  httplib::Server server_;
  std::thread serving_;
  int port_ = 0;
  std::mutex mu_;
  std::vector<Received> received_;
};

}  // namespace qm::test
