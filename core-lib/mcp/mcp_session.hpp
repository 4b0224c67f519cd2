#pragma once
// Serving the MCP server on a pair of byte streams: newline-delimited
// JSON-RPC 2.0 (initialize, ping, tools/list, tools/call, notifications and
// cancellation). Each tools/call runs on a thread of its own and is answered
// when it ends; a call the client cancelled is not answered. Only protocol
// messages are written to the output stream.

#include "base/error.hpp"
#include "mcp/mcp_server.hpp"

namespace qm::mcp_session {

/// Serves until the input ends, then waits for the calls in flight. Fails
/// with "connection closed before initialization" when the input ends before
/// the client initialised, or with the stream's error.
Status serve(const McpServer& server, int in_fd, int out_fd);

}  // namespace qm::mcp_session
