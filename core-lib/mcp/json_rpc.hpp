#pragma once
// JSON-RPC 2.0 messages, one per line, read and written by the record codec.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "codec/describe.hpp"
#include "mcp/tool_outcome.hpp"

namespace qm {

/// Any message a peer sends: a request (id and method), a notification
/// (method, no id) or an answer (id and result or error).
struct RpcMessage {
  std::optional<std::string> jsonrpc;
  std::optional<nlohmann::json> id;
  std::optional<std::string> method;
  std::optional<nlohmann::json> params;
  std::optional<nlohmann::json> result;
  std::optional<nlohmann::json> error;
};

}  // namespace qm

namespace qm::json_rpc {

/// Reads one line; errors carry the reader's text.
Result<RpcMessage> read_message(std::string_view line);

/// Whether an id is one JSON-RPC allows (a string or an integer).
bool valid_id(const nlohmann::json& id);

/// Compact lines with keys in byte order, no line break at the end.
std::string result_line(const nlohmann::json& id, const nlohmann::json& result);
std::string error_line(const nlohmann::json& id, const RpcError& error);
std::string request_line(const nlohmann::json& id, std::string_view method,
                         const nlohmann::json& params);
std::string notification_line(std::string_view method);

}  // namespace qm::json_rpc
