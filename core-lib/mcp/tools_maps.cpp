#include "mcp/tools_maps.hpp"

#include "codec/codec.hpp"
#include "decisions/zel_review.hpp"
#include "mcp/tool_services.hpp"
#include "services/outgoing_review.hpp"
#include "utils/local_zone.hpp"

namespace qm::tools_maps {

Result<nlohmann::json> zel_send_check(const std::filesystem::path& vault, std::string_view path) {
  const std::string text = QM_TRY(outgoing_review::read_record(vault, path));
  const auto why = zel_review::check_ready_to_send(text, local_zone::now_text("%Y-%m-%dT%H:%M"));
  if (!why) return nlohmann::json{{"ready", true}};
  return nlohmann::json{{"ready", false}, {"why", *why}};
}

ToolOutcome zel_review(const McpServer& server, ZelReviewParams p) {
  auto vault = tool_services::data_folder(server);
  if (!vault) return std::move(vault.error());
  auto answer = p.send_check.value_or(false) ? zel_send_check(*vault, p.path)
                                             : outgoing_review::run_review(*vault, p.path);
  if (!answer) return RpcError{kRpcInvalidParams, answer.error().display(), std::nullopt};
  return tool_outcome::text(codec::write_json_value(*answer, codec::JsonStyle::Pretty));
}

}  // namespace qm::tools_maps
