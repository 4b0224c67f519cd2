// The first run's commands that need no catalog: the start state of the vault
// and making the vault folder one of ours.

#include <fmt/format.h>

#include "app_folders.hpp"
#include "base/unicode.hpp"
#include "base/utc_time.hpp"
#include "codec/codec.hpp"
#include "commands/command_handler.hpp"
#include "models/app_config.hpp"
#include "utils/atomic_write.hpp"
#include "utils/user_dirs.hpp"
#include "vault_state.hpp"

namespace qm::command_handler {
namespace {

namespace fs = std::filesystem;
using command_table::Args;

constexpr std::string_view kIdentity = "me";

Answer stage(CommandContext& ctx, const Args&) { return vault_state::gather(ctx.vault); }

Answer create_vault(CommandContext& ctx, const Args&) {
  const fs::path& vault = ctx.vault;
  std::error_code ec;
  if (fs::exists(vault, ec) && !app_folders::is_vault_folder(vault))
    return fail(fmt::format("{} already exists and is not a {} folder. I have not touched it.",
                                       unicode::path_to_utf8_lossy(vault), user_dirs::app_name()));
  const fs::path identity = vault / "Registry" / kIdentity;
  for (const fs::path& dir : {app_folders::config_dir(vault), identity / "questions", identity / "notes"}) {
    fs::create_directories(dir, ec);
    if (ec) return fail(fmt::format("{}: {}", unicode::path_to_utf8_lossy(dir), ec.message()));
  }
  const fs::path config_file = app_folders::config_dir(vault) / "config.json";
  // A vault made earlier keeps its configuration.
  if (!fs::exists(config_file, ec)) {
    AppConfig config = app_config::default_app_config();
    config.quillmere_path = unicode::path_to_utf8_lossy(vault);
    const std::string now = utc_time::rfc3339(utc_time::now(), utc_time::Suffix::Z);
    config.identities.push_back(Identity{std::string(kIdentity), "Me", now, true, std::nullopt});
    config.active_identity_id = std::string(kIdentity);
    atomic_write::WriteOptions options;
    options.mode = 0600;
    auto written = atomic_write::write_file_atomic(config_file, codec::to_json(config, codec::JsonStyle::Pretty),
                                                   options);
    if (!written) return fail(fmt::format("config.json: {}", written.error().display()));
  }
  return vault_state::gather(vault);
}

}  // namespace

void add_first_run_commands(BodyTable& table) {
  table.emplace("stage", stage);
  table.emplace("create_vault", create_vault);
}

}  // namespace qm::command_handler
