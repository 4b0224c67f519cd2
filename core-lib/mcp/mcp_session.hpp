#pragma once
// Serving the MCP server on a pair of byte streams: newline-delimited
// JSON-RPC 2.0 (initialize, ping, tools/list, tools/call, the empty
// completion, prompt and resource lists, notifications and cancellation).
// Each tools/call runs on a thread of its own, owned by the session, and is
// answered when it ends; a call the client cancelled is not
// answered. At most `kMaxCallsAtOnce` calls run at once: one more is answered
// at once with the error `kRpcServerBusy`, so that a burst of calls cannot
// start threads (each with its own index connection) without bound. Only
// protocol messages are written to the output stream.

#include <cstddef>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "mcp/mcp_types.hpp"

namespace qm::mcp_session {

inline constexpr std::size_t kMaxCallsAtOnce = 8;
/// The JSON-RPC code of a call refused while `kMaxCallsAtOnce` run (the
/// range -32000..-32099 is the server's own).
inline constexpr int kRpcServerBusy = -32000;

/// Serves until the input ends, then waits for the calls in flight. Fails
/// with "connection closed before initialization" when the input ends before
/// the client initialised, or with the stream's error.
Status serve(const McpServer& server, int in_fd, int out_fd);

/// The answer to `initialize`: the server's information, in the client's
/// protocol version when that is older than the server's.
nlohmann::json initialize_answer(const McpServer& server, const nlohmann::json& params);

/// The answer to a method that needs no more than the server: ping, the tool
/// list, and the empty completion, prompt and resource lists; none for every
/// other method.
std::optional<nlohmann::json> plain_answer(const McpServer& server, std::string_view method);

}  // namespace qm::mcp_session
