/*
 * A session reads JSON-RPC messages line by line from one descriptor and writes the answers to
 * another. serve loops on a single thread: LineReader cuts the input into lines, and Session
 * answers simple methods at once but starts a thread for each accepted tool call. Answers may
 * therefore leave in another order than their requests and are matched by id. One mutex guards the
 * call counts and id sets, another keeps output lines whole, and the two are not held together.
 * When input ends or fails, serve waits for the running calls before it returns.
 */
#include "mcp/mcp_session.hpp"

#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "base/log.hpp"
#include "codec/codec.hpp"
#include "mcp/json_rpc.hpp"
#include "mcp/mcp_server.hpp"
#include "utils/thread_set.hpp"

namespace qm::mcp_session {
namespace {

// A line longer than this is refused as a parse error and skipped.
constexpr std::size_t kMaxLineBytes = 64u << 20;

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("mcp_session");
  return l;
}

// Reads whole lines from a file descriptor.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}

  // A line without its "\n" (and a "\r" before it); none at the end of input.
  // `too_long` is set for a line that was dropped for its length.
  Result<std::optional<std::string>> next(bool& too_long) {
    too_long = false;
    std::string line;
    while (true) {
      // Starts where the last search ended, so a long line arriving in many chunks is not searched
      // again from its beginning each time.
      auto nl = buffer_.find('\n', scanned_);
      if (nl != std::string::npos) {
        line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        scanned_ = 0;
        // This line break ends an overlong line whose start is already gone. The tail is dropped
        // too, and the caller gets one empty line with too_long set, so the sender is refused
        // once.
        if (discarding_) {
          discarding_ = false;
          too_long = true;
          return std::optional<std::string>(std::string());
        }
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return std::optional<std::string>(std::move(line));
      }
      scanned_ = buffer_.size();
      // The limit is 67108864 bytes. Clearing the buffer here bounds the memory a line without an
      // end can take; reading goes on until its line break turns up.
      if (buffer_.size() > kMaxLineBytes) {
        buffer_.clear();
        scanned_ = 0;
        discarding_ = true;
      }
      char chunk[65536];
      ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(Error::from_errno("Failed to read the MCP input", errno));
      }
      if (n == 0) {
        // An overlong line cut off by the end of input counts as no line and gets no refusal.
        if (buffer_.empty() || discarding_) return std::optional<std::string>();
        // A last line without a line break is still delivered. The swap empties the buffer, so the
        // next call reports the end.
        line.swap(buffer_);
        scanned_ = 0;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return std::optional<std::string>(std::move(line));
      }
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
  std::string buffer_;
  std::size_t scanned_ = 0;
  bool discarding_ = false;
};

class Session {
 public:
  Session(const McpServer& server, int out_fd) : server_(server), out_fd_(out_fd) {}

  // Runs only on the reading thread. The order of the checks matters: a message without an id is
  // treated as a notification before the version check, so it gets no error answer.
  void handle_line(const std::string& line) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) return;
    auto message = json_rpc::read_message(line);
    if (!message) {
      write(json_rpc::error_line(
          nullptr, {kRpcParseError, "Parse error: " + message.error().message(), {}}));
      return;
    }
    if (!message->method) return;  // an answer: this server sends no requests
    const std::string& method = *message->method;
    nlohmann::json params = message->params.value_or(nlohmann::json::object());
    if (!message->id) {
      handle_notification(method, params);
      return;
    }
    const nlohmann::json& id = *message->id;
    // The id is echoed only if it is valid. An id of 1.5 is neither a string nor an integer, so
    // the error carries null instead.
    if (!json_rpc::valid_id(id) || message->jsonrpc.value_or("") != "2.0") {
      write(json_rpc::error_line(json_rpc::valid_id(id) ? id : nlohmann::json(nullptr),
                                 {kRpcInvalidRequest, "Invalid request", {}}));
      return;
    }
    if (method == "initialize") {
      // Needs no lock, as only the reading thread touches it. It does not gate other methods;
      // serve reads it at the end.
      initialized_ = true;
      write(json_rpc::result_line(id, mcp_session::initialize_answer(server_, params)));
    } else if (method == "tools/call") {
      start_call(id, params);
    } else if (auto answer = mcp_session::plain_answer(server_, method)) {
      write(json_rpc::result_line(id, *answer));
    } else {
      // Logging, prompts, resources and tasks are not offered: the method
      // itself is the message.
      write(json_rpc::error_line(id, {kRpcMethodNotFound, method, {}}));
    }
  }

  bool initialized() const { return initialized_; }

  void refuse_long_line() {
    write(json_rpc::error_line(
        nullptr, {kRpcParseError,
                  fmt::format("Parse error: a message longer than {} bytes", kMaxLineBytes),
                  {}}));
  }

  // Waits until every call in flight has answered.
  void drain() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return in_flight_ == 0; });
  }

 private:
  void handle_notification(const std::string& method, const nlohmann::json& params) {
    if (method == "notifications/cancelled" && params.is_object()) {
      auto it = params.find("requestId");
      if (it == params.end() || !json_rpc::valid_id(*it)) return;
      std::lock_guard lock(mutex_);
      // Keys are dumped JSON, which keeps the number 1 apart from the string "1". Recording only
      // running calls stops a late cancellation from silencing a later call that reuses the id.
      // The tool itself runs on; only its answer is dropped.
      if (running_.contains(it->dump())) cancelled_.insert(it->dump());
    }
    // notifications/initialized and others need no answer.
  }

  void start_call(const nlohmann::json& id, const nlohmann::json& params) {
    if (!params.is_object() || !params.contains("name") || !params["name"].is_string()) {
      write(json_rpc::error_line(id, {kRpcInvalidParams, "tools/call needs a tool `name`", {}}));
      return;
    }
    std::string name = params["name"].get<std::string>();
    if (params.contains("task")) {
      logger()->info("Enqueueing task for tool call: {}", name);
      write(json_rpc::error_line(id, {kRpcInternalError, "Task processing not implemented", {}}));
      return;
    }
    nlohmann::json arguments =
        params.contains("arguments") ? params["arguments"] : nlohmann::json();
    std::string key = id.dump();
    bool busy = false;
    {
      // The check and the counting share one lock, because finishing calls lower serving_ from
      // their own threads. Counting before the thread starts means drain cannot miss the call.
      std::lock_guard lock(mutex_);
      busy = serving_ >= kMaxCallsAtOnce;
      if (!busy) {
        ++serving_;
        ++in_flight_;
        running_.insert(key);
      }
    }
    // Answered outside the lock, so a slow reader of the output does not hold up calls that are
    // finishing.
    if (busy) {
      write(json_rpc::error_line(
          id, {kRpcServerBusy,
               fmt::format("Server busy: {} tool calls are running; call again when one of them "
                           "has answered",
                           kMaxCallsAtOnce),
               {}}));
      return;
    }
    // Everything is captured by value, since id and arguments belong to a message that is gone
    // once handle_line returns.
    calls_.start("mcp-call", [this, id, key, name = std::move(name),
                              arguments = std::move(arguments)](std::stop_token) {
      ToolOutcome outcome = mcp_server::call_tool(server_, name, arguments);
      std::string line = std::holds_alternative<ToolResult>(outcome)
                             ? json_rpc::result_line(
                                   id, tool_outcome::result_to_json(std::get<ToolResult>(outcome)))
                             : json_rpc::error_line(id, std::get<RpcError>(outcome));
      bool cancelled = false;
      {
        std::lock_guard lock(mutex_);
        --serving_;  // before the answer: a client that heard it may call again
        running_.erase(key);
        cancelled = cancelled_.erase(key) > 0;
      }
      if (!cancelled) write(line);
      std::lock_guard lock(mutex_);
      // Lowered only after the write, so drain cannot return while an answer is still unsent.
      if (--in_flight_ == 0) idle_.notify_all();
    });
  }

  void write(std::string line) {
    line += '\n';
    // Held for the whole loop: a write may take only part of a line, say 60 of 100 bytes, and
    // another thread's line must not land before the other 40.
    std::lock_guard lock(write_mutex_);
    std::string_view rest = line;
    while (!rest.empty()) {
      ssize_t n = ::write(out_fd_, rest.data(), rest.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        logger()->warn("MCP output closed: {}", std::strerror(errno));
        return;
      }
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  const McpServer& server_;
  int out_fd_;
  bool initialized_ = false;
  std::mutex write_mutex_;
  std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t in_flight_ = 0;  // started and not yet answered
  std::size_t serving_ = 0;    // whose tool has not returned yet
  std::set<std::string> running_;
  std::set<std::string> cancelled_;
  // Last: the calls in flight end before what they use goes.
  thread_set::ThreadSet calls_;
};

}  // namespace

Status serve(const McpServer& server, int in_fd, int out_fd) {
  Session session(server, out_fd);
  LineReader reader(in_fd);
  Status ended;
  while (true) {
    bool too_long = false;
    auto line = reader.next(too_long);
    if (!line) {
      ended = fail(std::move(line.error()));
      break;
    }
    if (!*line) break;
    if (too_long) {
      session.refuse_long_line();
      continue;
    }
    session.handle_line(**line);
  }
  // Also done after a read error, so calls already accepted can still answer.
  session.drain();
  // A read error takes precedence over a missing initialize. Input that ends at once gives the
  // second failure.
  if (!ended) return ended;
  if (!session.initialized()) return fail("connection closed before initialization");
  return {};
}

// Versions are dates written year first, so comparing text compares dates. A client asking for
// "2024-11-05" gets that back, while "2025-06-18" is answered with the server's own "2025-03-26".
nlohmann::json initialize_answer(const McpServer& server, const nlohmann::json& params) {
  nlohmann::json info = mcp_server::server_info(server);
  // An older client is answered in its own version.
  if (params.is_object())
    if (auto asked = params.find("protocolVersion"); asked != params.end() && asked->is_string() &&
                                                      asked->get<std::string>() < mcp_server::kProtocolVersion)
      info["protocolVersion"] = *asked;
  return info;
}

// Handles the methods that need no id, parameters or thread. No value means the method is unknown,
// which handle_line turns into an error; prompts and resources get empty lists instead.
std::optional<nlohmann::json> plain_answer(const McpServer& server, std::string_view method) {
  if (method == "ping") return nlohmann::json::object();
  if (method == "tools/list") return mcp_server::list_tools(server);
  if (method == "completion/complete") return nlohmann::json{{"completion", {{"values", nlohmann::json::array()}}}};
  if (method == "prompts/list") return nlohmann::json{{"prompts", nlohmann::json::array()}};
  if (method == "resources/list") return nlohmann::json{{"resources", nlohmann::json::array()}};
  if (method == "resources/templates/list") return nlohmann::json{{"resourceTemplates", nlohmann::json::array()}};
  return std::nullopt;
}

}  // namespace qm::mcp_session
