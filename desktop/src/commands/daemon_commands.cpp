// The daemon's commands: the banner and its restart, the pages' start of the
// daemon, plain GETs of daemon paths, the Logs folder, the processing
// screen's footer, its start, stop and restart and its posts to the daemon,
// and the hand-over of the first work when the first run is done.

#include <fmt/format.h>

#include "app/app_folders.hpp"
#include "app/app_log.hpp"
#include "codec/ordered_json.hpp"
#include "commands/command_handler.hpp"
#include "daemon_link/daemon_link.hpp"
#include "daemon_link/daemon_start.hpp"

namespace qm::command_handler {
namespace {

/// The arguments of daemon_get.
struct DaemonGetArgs {
  std::string path;
};

/// The arguments of screen_daemon_action.
struct ScreenDaemonActionArgs {
  std::string action;
};

/// The arguments of screen_daemon_post.
struct ScreenDaemonPostArgs {
  std::string path;
  std::optional<nlohmann::json> body;
};

}  // namespace
}  // namespace qm::command_handler

template <>
struct qm::codec::Describe<qm::command_handler::DaemonGetArgs> {
  static constexpr std::string_view name = "DaemonGetArgs";
  static constexpr auto fields = std::make_tuple(
      field("path", &command_handler::DaemonGetArgs::path));
};

template <>
struct qm::codec::Describe<qm::command_handler::ScreenDaemonActionArgs> {
  static constexpr std::string_view name = "ScreenDaemonActionArgs";
  static constexpr auto fields = std::make_tuple(
      field("action", &command_handler::ScreenDaemonActionArgs::action));
};

template <>
struct qm::codec::Describe<qm::command_handler::ScreenDaemonPostArgs> {
  static constexpr std::string_view name = "ScreenDaemonPostArgs";
  static constexpr auto fields = std::make_tuple(
      field("path", &command_handler::ScreenDaemonPostArgs::path),
      field("body", &command_handler::ScreenDaemonPostArgs::body));
};

namespace qm::command_handler {
namespace {

using command_table::NoArgs;

/// A start the quit ends at once rather than waiting out the daemon's answer.
Answer start_or_adopt(CommandContext& ctx) {
  // A start that waited for the lock while the app quit starts nothing.
  if (ctx.quitting.stop_requested()) return fail(std::string("the application is quitting"));
  daemon_start::WaitLimits limits;
  limits.stop = ctx.quitting;
  auto state = daemon_start::start_or_adopt_daemon(ctx.held, ctx.vault, limits);
  if (!state) return fail(state.error());
  return std::move(*state);
}

Answer daemon_banner(CommandContext& ctx, const NoArgs&) {
  return banner::daemon_banner(ctx.health, ctx.held, banner::unix_seconds_now());
}

Answer daemon_banner_restart(CommandContext& ctx, const NoArgs&) {
  auto lock = ctx.held.try_start_lock();
  if (!lock.owns_lock()) return fail(std::string("the helper is already being restarted"));
  if (ctx.held.paused_since()) ctx.held.clear_restart_pause();
  ctx.health.set_restarting(true);
  if (ctx.held.holds_daemon().held) supervised_daemon::stop_owned_daemon(ctx.held);
  ctx.held.set_held_stopped(false);
  ctx.held.record_restart(banner::unix_seconds_now());
  auto started = start_or_adopt(ctx);
  ctx.health.set_restarting(false);
  app_log::log_line("daemon", fmt::format("restarted from the banner: {}", started ? "ok" : "failed"));
  if (!started) return fail(started.error());
  return nullptr;
}

Answer start_daemon(CommandContext& ctx, const NoArgs&) {
  auto lock = ctx.held.start_lock();
  return start_or_adopt(ctx);
}

Answer daemon_get(CommandContext& ctx, const DaemonGetArgs& args) {
  auto body = daemon_link::daemon_get(ctx.vault, args.path);
  if (!body) return fail(body.error());
  return std::move(*body);
}

Answer daemon_banner_reveal_log(CommandContext& ctx, const NoArgs&) {
  QM_TRY(reveal_in_file_manager(ctx, app_folders::logs_dir()));
  return nullptr;
}

/// The processing screen's footer: running, checking or offline.
nlohmann::ordered_json daemon_footer(const std::filesystem::path& vault) {
  const auto port = app_folders::daemon_port(vault);
  nlohmann::ordered_json out;
  if (!port) {
    out["state"] = "checking";
    out["label"] = "Checking…";
  } else if (daemon_link::http_get_local(*port, "/status")) {
    out["state"] = "running";
    out["label"] = "Daemon running";
  } else {
    out["state"] = "offline";
    out["label"] = "Daemon offline";
  }
  out["port"] = port ? nlohmann::ordered_json(*port) : nlohmann::ordered_json(nullptr);
  return out;
}

Answer screen_daemon_state(CommandContext& ctx, const NoArgs&) { return daemon_footer(ctx.vault); }

Answer screen_daemon_action(CommandContext& ctx, const ScreenDaemonActionArgs& args) {
  const std::string action = args.action;
  if (action != "start" && action != "stop" && action != "restart")
    return fail(fmt::format("unknown daemon action {}", action));
  auto lock = ctx.held.try_start_lock();
  if (!lock.owns_lock()) return fail(std::string("the daemon is already being started or stopped"));
  if (action != "start") {
    if (!ctx.held.holds_daemon().held)
      return fail(
          std::string("this app did not start the daemon that is running, so it cannot stop it"));
    supervised_daemon::stop_owned_daemon(ctx.held);
    ctx.held.set_held_stopped(action == "stop");
  }
  if (action != "stop") {
    ctx.held.set_held_stopped(false);
    if (action == "restart") ctx.held.record_restart(banner::unix_seconds_now());
    if (auto started = start_or_adopt(ctx); !started) return fail(started.error());
  }
  return daemon_footer(ctx.vault);
}

/// The daemon's answer to a maintenance post: a body that is not JSON is kept
/// as a text; an object whose "ok" is false is a refusal.
Answer maintenance_answer(const daemon_link::Reply& reply) {
  if (!reply) return fail(reply.error());
  auto parsed = codec::parse_ordered_json(*reply);
  nlohmann::ordered_json answer = parsed ? std::move(*parsed) : nlohmann::ordered_json(*reply);
  if (answer.is_object())
    if (auto ok = answer.find("ok"); ok != answer.end() && ok->is_boolean() && !ok->get<bool>())
      return fail(daemon_link::error_or(answer, "the daemon refused"));
  return answer;
}

/// The processing screen's posts: the failed items' retry (by kind) and the
/// two maintenance actions. No other daemon path is reached from here.
Answer screen_daemon_post(CommandContext& ctx, const ScreenDaemonPostArgs& args) {
  const std::string path = args.path;
  if (path != "/retry" && path != "/generate-entities" && path != "/index/rebuild")
    return fail(fmt::format("{} is not a daemon path this screen may post to", path));
  const nlohmann::json body = args.body.value_or(nlohmann::json::object());
  auto answer = maintenance_answer(daemon_link::daemon_post(ctx.vault, path, body));
  if (path != "/retry") return answer;
  // A retry the daemon refused (an unknown kind) was not queued.
  if (!answer) return fail(fmt::format("Retry request failed: {}", answer.error().display()));
  std::string kind = "all";
  if (body.is_object())
    if (auto named = body.find("kind"); named != body.end() && named->is_string()) kind = named->get<std::string>();
  return nlohmann::ordered_json{
      {"ok", true}, {"message", fmt::format("Retry ({}) queued — the daemon is resetting failed assets.", kind)}};
}

/// Hands the vault to the daemon once the first run is done: its first round.
Answer start_first_work(CommandContext& ctx, const NoArgs&) {
  constexpr std::string_view kCadence = "first-run";
  app_log::log_line("round", fmt::format("first run handed over: starting a {} round", kCadence));
  auto answer = daemon_link::read_answer(daemon_link::daemon_post(ctx.vault, "/dreamer/trigger", {{"cadence", kCadence}}));
  if (!answer) return fail(answer.error());
  if (daemon_link::answered_ok(*answer)) return std::string(kCadence);
  const std::string why = daemon_link::error_or(*answer, "the work did not start");
  app_log::log_line("round", fmt::format("the {} round did not start: {}", kCadence, why));
  return fail(why);
}

}  // namespace

std::span<const command_table::Command> daemon_commands() {
  using namespace command_table;
  static constexpr Command kCommands[] = {
      command<daemon_banner>("daemon_banner", kBack),
      command<daemon_banner_restart>("daemon_banner_restart", kBack),
      command<daemon_banner_reveal_log>("daemon_banner_reveal_log", kBack),
      command<daemon_get>("daemon_get", kBack),
      command<start_daemon>("start_daemon", kBack),
      command<screen_daemon_state>("screen_daemon_state", kWaits),
      command<screen_daemon_action>("screen_daemon_action", kWaits),
      command<screen_daemon_post>("screen_daemon_post", kWaits),
      command<start_first_work>("start_first_work", kBack),
  };
  return kCommands;
}

}  // namespace qm::command_handler
