/*
 * Builds the values a tool call can end with and renders a finished result as JSON. The result
 * builders set the error flag themselves; the RPC error builders leave the data field without a
 * value.
 */
#include "mcp/tool_outcome.hpp"

#include <utility>

namespace qm {

// The text stays empty on purpose: result_to_json picks the keys by type and sends data and MIME
// type instead.
ToolContent ToolContent::image(std::string base64_data, std::string mime) {
  ToolContent item("image", "");
  item.data = std::move(base64_data);
  item.mime_type = std::move(mime);
  return item;
}

}  // namespace qm

namespace qm::tool_outcome {

ToolOutcome text(std::string text) {
  return ToolResult{{ToolContent{"text", std::move(text)}}, false};
}

ToolOutcome image(std::string base64_data, std::string mime_type) {
  return ToolResult{{ToolContent::image(std::move(base64_data), std::move(mime_type))}, false};
}

ToolOutcome error_text(std::string text) {
  return ToolResult{{ToolContent{"text", std::move(text)}}, true};
}

ToolOutcome internal_error(std::string message) {
  return RpcError{kRpcInternalError, std::move(message), std::nullopt};
}

// Returns the bare RpcError, which with_record turns into a ToolOutcome on return.
RpcError params_error(const std::string& reader_message) {
  return RpcError{kRpcInvalidParams, "failed to deserialize parameters: " + reader_message,
                  std::nullopt};
}

nlohmann::json result_to_json(const ToolResult& result) {
  nlohmann::json content = nlohmann::json::array();
  for (const auto& item : result.content) {
    // Any type other than "image" is written as a text item, and its data and mime_type are left
    // out.
    if (item.type == "image")
      content.push_back({{"type", item.type}, {"data", item.data}, {"mimeType", item.mime_type}});
    else
      content.push_back({{"type", item.type}, {"text", item.text}});
  }
  return {{"content", std::move(content)}, {"isError", result.is_error}};
}

}  // namespace qm::tool_outcome
