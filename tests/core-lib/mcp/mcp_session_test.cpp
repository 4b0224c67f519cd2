// The MCP session's cap on the calls served at once: one call past the cap
// is answered at once with a clear error, the calls in flight are answered
// when they end, and a call made once an answer came is served again.

#include "mcp/mcp_session.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "codec/codec.hpp"

namespace qm {
namespace {
using namespace std::chrono_literals;

// The gate that holds the "wait" tool's calls until the test opens it.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t waiting = 0;
  bool open = false;
};
Gate gate;

ToolOutcome wait_at_gate(const McpServer&, const nlohmann::json&) {
  std::unique_lock lock(gate.mutex);
  ++gate.waiting;
  gate.changed.notify_all();
  gate.changed.wait(lock, [] { return gate.open; });
  return tool_outcome::text("passed");
}

const nlohmann::json& empty_schema() {
  static const nlohmann::json schema = {{"type", "object"}};
  return schema;
}

class McpSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gate.waiting = 0;
    gate.open = false;
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_), 0);
    server_.tool_router = {ToolRoute{"wait", "Waits at the test's gate", empty_schema,
                                     wait_at_gate}};
    serving_ = std::thread([this] { (void)mcp_session::serve(server_, fds_[1], fds_[1]); });
    send(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{}})");
    ASSERT_EQ(answer()["id"], 0);
  }
  void TearDown() override {
    open_gate();
    ::shutdown(fds_[0], SHUT_WR);  // the input ends: the session drains and returns
    serving_.join();
    ::close(fds_[0]);
    ::close(fds_[1]);
  }

  void send(const std::string& line) {
    const std::string text = line + "\n";
    ASSERT_EQ(::write(fds_[0], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  void call(int id) {
    send(fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"tools/call","params":{{"name":"wait"}}}})",
                     id));
  }
  // The next answer line, parsed; null when none comes within a minute.
  nlohmann::json answer() {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (buffer_.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      char chunk[4096];
      timeval limit{1, 0};
      ::setsockopt(fds_[0], SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      auto n = ::read(fds_[0], chunk, sizeof chunk);
      if (n > 0) buffer_.append(chunk, static_cast<std::size_t>(n));
    }
    auto nl = buffer_.find('\n');
    if (nl == std::string::npos) return nullptr;
    auto value = codec::parse_json_value(buffer_.substr(0, nl));
    buffer_.erase(0, nl + 1);
    return value ? *value : nlohmann::json();
  }
  bool waiting_at_gate(std::size_t count) {
    std::unique_lock lock(gate.mutex);
    return gate.changed.wait_for(lock, 60s, [&] { return gate.waiting >= count; });
  }
  void open_gate() {
    std::lock_guard lock(gate.mutex);
    gate.open = true;
    gate.changed.notify_all();
  }

  int fds_[2] = {-1, -1};
  McpServer server_;
  std::thread serving_;
  std::string buffer_;
};

TEST_F(McpSessionTest, ACallPastTheCapIsRefusedAtOnceAndTheOthersAreServed) {
  const int cap = static_cast<int>(mcp_session::kMaxCallsAtOnce);
  for (int id = 1; id <= cap; ++id)
    call(id);
  ASSERT_TRUE(waiting_at_gate(mcp_session::kMaxCallsAtOnce));

  call(cap + 1);
  auto refused = answer();
  EXPECT_EQ(refused["id"], cap + 1);
  EXPECT_EQ(refused["error"],
            nlohmann::json({{"code", mcp_session::kRpcServerBusy},
                            {"message", fmt::format("Server busy: {} tool calls are running; call "
                                                    "again when one of them has answered",
                                                    cap)}}))
      << refused;

  open_gate();
  std::set<int> answered;
  for (int i = 0; i < cap; ++i) {
    auto a = answer();
    ASSERT_TRUE(a.contains("result")) << a;
    EXPECT_EQ(a["result"]["content"][0]["text"], "passed");
    answered.insert(a["id"].get<int>());
  }
  EXPECT_EQ(answered.size(), mcp_session::kMaxCallsAtOnce);
  // Every slot is free again once the answers came.
  for (int id = 100; id < 100 + cap; ++id)
    call(id);
  for (int i = 0; i < cap; ++i)
    EXPECT_TRUE(answer().contains("result"));
}

}  // namespace
}  // namespace qm
