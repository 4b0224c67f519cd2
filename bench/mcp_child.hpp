#pragma once
// What the MCP benchmarks share: the real `quillmere_daemon mcp-server`
// spoken to over its standard streams, one JSON-RPC line each way, with the
// initialise handshake done, and its peak resident memory.

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "utils/process.hpp"

namespace qm::bench {

class McpChild {
 public:
  explicit McpChild(const process::Environment& env) {
    process::SpawnOptions options;
    options.env = env;
    options.stdin_mode = process::Stdio::Pipe;
    options.stdout_mode = process::Stdio::Pipe;
    auto child = process::spawn(QM_DAEMON_BIN, {"mcp-server"}, options);
    if (!child) std::abort();
    child_ = std::move(*child);
    send(
        R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-03-26","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})");
    (void)read_line();
    send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  }

  void send(std::string_view line) {
    std::string text = std::string(line) + "\n";
    if (::write(child_.stdin_fd(), text.data(), text.size()) != static_cast<ssize_t>(text.size()))
      std::abort();
  }

  std::string read_line() {
    while (true) {
      auto nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      char chunk[65536];
      ssize_t n = ::read(child_.stdout_fd(), chunk, sizeof chunk);
      if (n <= 0) std::abort();
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  /// The tools/call line of one tool with its arguments (JSON text).
  static std::string call_line(std::string_view tool, std::string_view arguments) {
    return fmt::format(R"({{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{{"name":"{}","arguments":{}}}}})",
                       tool, arguments);
  }

  // Peak resident memory of the server (VmHWM), in MiB.
  double peak_rss_mib() const {
    std::ifstream status(fmt::format("/proc/{}/status", child_.pid()));
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
    return 0;
  }

  void finish() {
    child_.close_stdin();
    (void)child_.wait();
  }

 private:
  process::Child child_;
  std::string buffer_;
};

}  // namespace qm::bench
