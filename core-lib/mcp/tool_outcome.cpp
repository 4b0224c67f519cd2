#include "mcp/tool_outcome.hpp"

#include <utility>

namespace qm::tool_outcome {

ToolOutcome text(std::string text) {
  return ToolResult{{ToolContent{"text", std::move(text)}}, false};
}

ToolOutcome error_text(std::string text) {
  return ToolResult{{ToolContent{"text", std::move(text)}}, true};
}

ToolOutcome internal_error(std::string message) {
  return RpcError{kRpcInternalError, std::move(message), std::nullopt};
}

RpcError params_error(const std::string& reader_message) {
  return RpcError{kRpcInvalidParams, "failed to deserialize parameters: " + reader_message,
                  std::nullopt};
}

nlohmann::json result_to_json(const ToolResult& result) {
  nlohmann::json content = nlohmann::json::array();
  for (const auto& item : result.content)
    content.push_back({{"type", item.type}, {"text", item.text}});
  return {{"content", std::move(content)}, {"isError", result.is_error}};
}

}  // namespace qm::tool_outcome
