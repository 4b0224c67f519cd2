#include "mcp/tools_studios.hpp"

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "codec/codec.hpp"
#include "mcp/tool_services.hpp"
#include "services/studios.hpp"
#include "utils/local_zone.hpp"

namespace qm::tools_studios {

ToolOutcome create_studio(const McpServer& server, CreateStudioParams p) {
  auto vault = tool_services::data_folder(server);
  if (!vault) return std::move(vault.error());
  const std::string name(unicode::trim_white_space(p.name.value_or("")));
  if (name.empty()) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& studio : studios::list_studios(*vault)) list.push_back(codec::to_value(studio));
    return tool_outcome::text(codec::write_json_value({{"studios", std::move(list)}}, codec::JsonStyle::Pretty));
  }
  auto made = studios::make_studio(*vault, {name, p.title.value_or(""), p.purpose.value_or(""), p.makes, local_zone::today_text()});
  if (!made) return RpcError{kRpcInvalidParams, made.error().display(), std::nullopt};
  return tool_outcome::text(codec::write_json_value(
      {{"next", fmt::format("Brief it with `tool studio_brief studio={}`; its session starts with the brief.", name)},
       {"studio", codec::to_value(*made)}},
      codec::JsonStyle::Pretty));
}

}  // namespace qm::tools_studios
