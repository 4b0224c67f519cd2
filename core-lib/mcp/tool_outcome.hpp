#pragma once
// What every MCP tool call ends with: a tool result (content items and the
// error flag) or a JSON-RPC error that the session sends in place of a result.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace qm {

/// JSON-RPC 2.0 error codes the server answers.
inline constexpr int kRpcParseError = -32700;
inline constexpr int kRpcInvalidRequest = -32600;
inline constexpr int kRpcMethodNotFound = -32601;
inline constexpr int kRpcInvalidParams = -32602;
inline constexpr int kRpcInternalError = -32603;

/// A JSON-RPC error object.
struct RpcError {
  int code = kRpcInternalError;
  std::string message;
  std::optional<nlohmann::json> data;
};

/// One content item of a tool result: a text, or an image (base64 data).
struct ToolContent {
  ToolContent() = default;
  ToolContent(std::string type_word, std::string text_value)
      : type(std::move(type_word)), text(std::move(text_value)) {}
  static ToolContent image(std::string base64_data, std::string mime);

  std::string type = "text";
  std::string text;
  std::string data;       // image items: the bytes in standard base64
  std::string mime_type;  // image items: "image/png"
};

/// The MCP tool-call result.
struct ToolResult {
  std::vector<ToolContent> content;
  bool is_error = false;
};

using ToolOutcome = std::variant<ToolResult, RpcError>;

namespace tool_outcome {

/// A result of one text item.
ToolOutcome text(std::string text);
/// A result of one image item.
ToolOutcome image(std::string base64_data, std::string mime_type);
/// A failure told to the agent as one text item (isError true).
ToolOutcome error_text(std::string text);
/// -32603 with the text as message.
ToolOutcome internal_error(std::string message);
/// -32602 "failed to deserialize parameters: {}".
RpcError params_error(const std::string& reader_message);

/// The result in its MCP wire form ({"content": [...], "isError": bool}).
nlohmann::json result_to_json(const ToolResult& result);

}  // namespace tool_outcome
}  // namespace qm
