#pragma once
// A stand-in daemon for the tools that reach the vault's daemon: an HTTP
// server on a free loopback port, named by the vault's port file, that
// answers /health; each test adds the routes it needs.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <httplib.h>

#include "utils/vault_paths.hpp"

namespace qm::test {

class FakeDaemon {
 public:
  FakeDaemon() {
    server.Get("/health", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("{}", "application/json");
    });
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running())
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::filesystem::create_directories(vault_paths::vault_cache_dir());
    std::ofstream(vault_paths::vault_cache_dir() / vault_paths::kDaemonPortFile) << port;
  }
  ~FakeDaemon() {
    server.stop();
    thread.join();
  }
  /// Answers each POST to `path` with `*reply` (JSON) and keeps its body in
  /// `*body`; both stay the caller's.
  void answer_posts(const std::string& path, const std::string* reply, std::string* body) {
    server.Post(path, [reply, body](const httplib::Request& req, httplib::Response& res) {
      *body = req.body;
      res.set_content(*reply, "application/json");
    });
  }
  httplib::Server server;
  int port = 0;
  std::thread thread;
};

}  // namespace qm::test
