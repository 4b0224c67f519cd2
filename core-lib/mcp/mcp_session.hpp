#pragma once
// Serving the MCP server on a pair of byte streams: newline-delimited
// JSON-RPC 2.0 (initialize, ping, tools/list, tools/call, notifications and
// cancellation). Each tools/call runs on a thread of its own, owned by the
// session, and is answered when it ends; a call the client cancelled is not
// answered. At most `kMaxCallsAtOnce` calls run at once: one more is answered
// at once with the error `kRpcServerBusy`, so that a burst of calls cannot
// start threads (each with its own index connection) without bound. Only
// protocol messages are written to the output stream.

#include <cstddef>

#include "base/error.hpp"
#include "mcp/mcp_server.hpp"

namespace qm::mcp_session {

inline constexpr std::size_t kMaxCallsAtOnce = 8;
/// The JSON-RPC code of a call refused while `kMaxCallsAtOnce` run (the
/// range -32000..-32099 is the server's own).
inline constexpr int kRpcServerBusy = -32000;

/// Serves until the input ends, then waits for the calls in flight. Fails
/// with "connection closed before initialization" when the input ends before
/// the client initialised, or with the stream's error.
Status serve(const McpServer& server, int in_fd, int out_fd);

}  // namespace qm::mcp_session
