/*
 * Lists or creates the vault's studios and queues briefs for them. Both tools find the data folder
 * first and leave the files to the studios service. A brief is written before its session is
 * started, because the text that starts the round names the brief's path.
 */
#include "mcp/tools_studios.hpp"

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "codec/codec.hpp"
#include "mcp/tool_services.hpp"
#include "mcp/tools_rounds.hpp"
#include "services/agents/studios.hpp"
#include "utils/local_zone.hpp"

namespace qm::tools_studios {

ToolOutcome create_studio(const McpServer& server, CreateStudioParams p) {
  auto vault = tool_services::data_folder(server);
  if (!vault) return std::move(vault.error());
  const std::string name(unicode::trim_white_space(p.name.value_or("")));
  // A missing or blank name asks for the list; title, purpose and makes are then ignored.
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

ToolOutcome studio_brief(const McpServer& server, StudioBriefParams p) {
  auto vault = tool_services::data_folder(server);
  if (!vault) return std::move(vault.error());
  // Keeps "not given" apart from "given but blank": no value stays no value, while "  " becomes an
  // empty string.
  auto trimmed = [](const std::optional<std::string>& text) -> std::optional<std::string> {
    if (!text) return std::nullopt;
    return std::string(unicode::trim_white_space(*text));
  };
  studios::StudioBrief brief;
  brief.studio = std::string(unicode::trim_white_space(p.studio));
  brief.title = std::move(p.title);
  brief.body = std::move(p.brief);
  brief.map = trimmed(p.map);
  brief.sector = std::move(p.sector);
  brief.bet = std::move(p.bet);
  brief.period = trimmed(p.period);
  brief.about = trimmed(p.about);
  // A map of "  " is present but empty after trimming, so both tests are needed before it is named
  // as the origin.
  brief.from = brief.map && !brief.map->empty() ? fmt::format("a round for {}", *brief.map) : "a session";
  brief.created = local_zone::today_text();
  auto path = studios::write_studio_brief(*vault, brief);
  if (!path) return RpcError{kRpcInvalidParams, path.error().display(), std::nullopt};

  TriggerDreamerParams round{"studio", std::nullopt,
                             fmt::format("A new brief is in your queue: `{}`. Work it as your charter says.", *path),
                             brief.studio};
  auto started = tools_rounds::start_round(server, std::move(round));
  if (!started) return std::move(started.error());
  // The round was handled without an error but no session began. The brief stays in the queue, so
  // the answer names its path along with the reason.
  if (!started->started)
    return tool_outcome::error_text(
        fmt::format("The brief is written ({}), but the studio's session did not start: {}", *path, started->said));
  return tool_outcome::text(fmt::format("Brief written: {}. {}", *path, started->said));
}

}  // namespace qm::tools_studios
