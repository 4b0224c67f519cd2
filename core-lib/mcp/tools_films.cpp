/*
 * Takes an agent's edit list, given inline or as a file in the vault, through to a finished render
 * and answers the render's report as JSON. The checks run from settings to input to ffmpeg, and
 * the first that fails ends the call with its own message, so no render starts on a bad edit list.
 * The render itself runs in a blocking task that owns copies of what it needs, and this call waits
 * for it.
 */
#include "mcp/tools_films.hpp"

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "codec/codec.hpp"
#include "mcp/tools_daemon.hpp"
#include "mcp/vault_path_guard.hpp"
#include "records/film_records.hpp"
#include "services/films/film_render.hpp"
#include "utils/blocking.hpp"
#include "utils/config_service.hpp"
#include "utils/ffmpeg.hpp"
#include "utils/file_text.hpp"

namespace qm::tools_films {
namespace {

// An edit list is a JSON file of a few kilobytes; anything much larger is
// not one.
constexpr std::size_t kEditListLimit = 8 * 1024 * 1024;

// The render's own result, kept apart from a failure of the worker that ran
// it.
struct RenderOutcome {
  Result<film_records::RenderReport> report;
};

}  // namespace

ToolOutcome render_film(const McpServer& server, RenderFilmParams params) {
  auto config = config_service::load_config();
  if (!config) return tool_outcome::internal_error(config.error().display());
  if (config->quillmere_path.empty())
    return tool_outcome::internal_error("No data folder configured (quillmere_path is empty)");
  const std::string vault = config->quillmere_path;

  // A path of nothing but white space counts as not given, so it neither clashes with an inline
  // `edl` nor stands in for one.
  const std::string edl_path(unicode::trim_white_space(params.edl_path.value_or("")));
  const bool has_path = !edl_path.empty();
  const bool has_edl = !params.edl.is_null();
  if (has_path && has_edl) return tool_outcome::error_text("Give `edl` or `edl_path`, not both.");
  if (!has_path && !has_edl)
    return tool_outcome::error_text(
        "Give the edit list as `edl` (an object) or `edl_path` (a vault-relative JSON file).");

  // From here both sources share one variable. With a path the inline value is null, as checked
  // above, and is replaced by the parsed file.
  nlohmann::json value = std::move(params.edl);
  if (has_path) {
    // The file is read through the path the guard returned, while the messages quote the path as
    // the agent gave it.
    auto resolved = vault_path_guard::check_vault_path(edl_path, vault);
    if (!resolved) return tool_outcome::error_text(resolved.error().message());
    auto text = file_text::read_regular(*resolved, kEditListLimit);
    if (!text)
      return tool_outcome::error_text(
          fmt::format("Could not read {}: {}", edl_path, text.error().message()));
    auto parsed = codec::parse_json_value(*text);
    if (!parsed)
      return tool_outcome::error_text(
          fmt::format("{} is not JSON: {}", edl_path, parsed.error().message()));
    value = std::move(*parsed);
  }
  // An agent that sends the object as a JSON string is served.
  if (value.is_string()) {
    // Only one layer of string is unwrapped. Text that does not parse stays a string and goes on
    // to the typed decoding below, which makes the error message.
    if (auto inner = codec::parse_json_value(value.get<std::string>())) value = std::move(*inner);
  }
  auto edl = codec::from_value<film_records::Edl>(value);
  if (!edl)
    return tool_outcome::error_text(
        fmt::format("The edit list is not valid: {}", edl.error().message()));

  auto ffmpeg = ffmpeg::find_ffmpeg();
  if (!ffmpeg) return tool_outcome::error_text(ffmpeg.error().message());

  // The task captures values and no references, so it does not depend on this function's locals.
  // The edit list is moved in and must not be used after this.
  auto outcome = blocking::await_blocking_task(
      [vault, edl = std::move(*edl), ffmpeg = *ffmpeg, registry = server.registry_path] {
        // The daemon's port is given as a function, so no daemon is needed to get this far. A
        // failed lookup becomes "no port" instead of an error.
        const film_render::LibraryMediaSource sources(
            registry, std::nullopt, []() -> std::optional<std::uint16_t> {
              auto port = tools_daemon::find_vault_daemon_port();
              return port ? std::optional<std::uint16_t>(*port) : std::nullopt;
            });
        return RenderOutcome{film_render::render(vault, edl, ffmpeg, sources)};
      });
  // The worker's failure has to be tested first, since there is a report to look at only when the
  // task itself came back.
  if (!outcome)
    return tool_outcome::internal_error(
        fmt::format("render task failed: {}", outcome.error().display()));
  if (!outcome->report) return tool_outcome::error_text(outcome->report.error().message());
  return tool_outcome::text(codec::to_json(*outcome->report, codec::JsonStyle::Pretty));
}

}  // namespace qm::tools_films
