#pragma once
// A small vault with a registry index of known rows, and the MCP server built
// for it the way the command line builds it.

#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "mcp/mcp_server.hpp"
#include "support/test_env.hpp"

namespace qm::test {

class McpFixture : public TempEnvTest {
 protected:
  void SetUp() override;

  /// Makes `id` the configuration's active identity.
  void use_identity(const std::string& id);
  /// Runs one statement on the index with write access.
  void sql(const std::string& text);

  /// tools/call of an offered tool; `arguments` is JSON text ("" for none).
  ToolOutcome call(std::string_view tool, std::string_view arguments = "");
  /// The texts of a result's items joined by "\n--\n"; fails on an RpcError.
  std::string text(const ToolOutcome& outcome);
  bool is_error(const ToolOutcome& outcome);
  /// The message of a protocol error ("" for a tool result).
  std::string rpc_message(const ToolOutcome& outcome);
  /// The code and message of a protocol error ({0, "a tool result"} for a
  /// tool result).
  static std::pair<int, std::string> rpc_error(const ToolOutcome& outcome);
  /// A server on the same vault that routes every group, the unoffered too.
  McpServer every_group_server() const;

  std::filesystem::path vault;
  McpServer server;
};

}  // namespace qm::test
