#include "daemon/lifecycle.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "base/debug_text.hpp"
#include "base/log.hpp"
#include "codec/codec.hpp"
#include "utils/build_info.hpp"
#include "daemon/one_per_vault.hpp"
#include "daemon/routes.hpp"
#include "daemon/service_tasks.hpp"
#include "daemon/startup.hpp"
#include "daemon/worker_launch.hpp"
#include "registry/index.hpp"
#include "services/media/demo_seed.hpp"
#include "services/entities/entity_generator.hpp"
#include "services/vault/note_changes.hpp"
#include "utils/app_process_watch.hpp"
#include "utils/blocking.hpp"
#include "utils/config_service.hpp"
#include "utils/heap.hpp"
#include "utils/periodic.hpp"
#include "utils/port_file.hpp"
#include "utils/thread_set.hpp"
#include "utils/user_dirs.hpp"
#include "utils/vault_edition.hpp"
#include "utils/vault_paths.hpp"

namespace qm::lifecycle {
namespace fs = std::filesystem;
namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("lifecycle");
  return l;
}

constexpr std::chrono::milliseconds kWatchPeriod{60'000};
// While the notes are watched, the vault is walked only when something
// changed, and once every this many periods all the same (a change that the
// system did not report, on a network share say).
constexpr std::uint64_t kWalkAnywayEvery = 60;
constexpr std::chrono::seconds kGatePause{3};
constexpr std::chrono::seconds kStopLimit{15};
// The daemon's log file in the per-user logs folder, where the MCP tool that
// reads the logs and a person look for it: rotated past 10 MiB, three kept.
constexpr std::string_view kLogFileName = "daemon.log";
constexpr std::size_t kLogFileBytes = 10 * 1024 * 1024;
constexpr std::size_t kKeptLogFiles = 3;

// Settings that exist for tests only: a shorter watch period and progress ping.
std::optional<std::chrono::milliseconds> env_millis(const char* name) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return std::nullopt;
  char* end = nullptr;
  long long ms = std::strtoll(text, &end, 10);
  if (*end != '\0' || ms <= 0) return std::nullopt;
  return std::chrono::milliseconds(ms);
}

// A daemon started in the background (by the transcribe command, by the
// desktop application or by hand) has its log to read afterwards, as well
// as the standard error it writes to.
void log_to_file() {
  const fs::path file = user_dirs::app_logs_dir() / kLogFileName;
  auto added = log::add_file_sink(file, kLogFileBytes, kKeptLogFiles);
  if (!added) logger()->warn("{}", added.error().display());
}

// A full rebuild, then the secondary indexes it leaves to be built after
// it has answered. Blocking.
Result<uint64_t> build_then_complete_indexes(const RegistryIndex& index,
                                             const registry::ProgressSink& progress) {
  auto n = registry::build_full_index(index, progress);
  if (n)
    if (auto built = registry::complete_indexes(index); !built)
      logger()->warn("Failed to build the secondary indexes: {}", built.error().display());
  return n;
}

std::string time_stamp() {
  return fmt::format(
      "{:%H:%M:%S}",
      fmt::localtime(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now())));
}

// Runs the entity generation on the published index; none while there is
// no index.
std::optional<Result<entity_generator::EntityGenerationStats>> entities_on_index(
    DaemonState& state, const fs::path& registry_dir, const std::string& identity) {
  return state.registry->with_index(
      [&](const RegistryIndex* index)
          -> std::optional<Result<entity_generator::EntityGenerationStats>> {
        if (!index) return std::nullopt;
        return entity_generator::generate_entities(registry_dir, identity, *index);
      });
}

struct WatchLoop {
  std::shared_ptr<DaemonState> state;
  fs::path registry_dir;
  std::string identity;

  std::unique_ptr<note_changes::NoteChanges> notes = nullptr;

  /// Whether this period's update pass has anything to look at.
  bool notes_may_have_changed(std::uint64_t cycle) {
    if (!notes) {
      // Tried again each period: the Registry folder may not exist yet.
      auto watched = note_changes::NoteChanges::watch(registry_dir);
      if (!watched) {
        logger()->debug("Notes not watched, walking the vault each period: {}",
                        watched.error().display());
        return true;
      }
      notes = std::move(*watched);
    }
    return notes->take_changes() || cycle % kWalkAnywayEvery == 0;
  }

  void run() {
    fmt::print(stderr, "\nWatching for changes (Ctrl+C to stop)...\n");
    auto period = env_millis("QM_WATCH_INTERVAL_MS").value_or(kWatchPeriod);
    std::uint64_t cycle = 0;
    bool changes = true;
    // No tick is skipped: a late cycle is followed at once by the ones due.
    // Start-up has just brought the index up to date: the first pass waits
    // one period, and walks only when a note changed since start-up began
    // looking at them.
    auto next = std::chrono::steady_clock::now() + period;
    for (;;) {
      std::this_thread::sleep_until(next);
      next += period;
      ++cycle;
      if (state->shutting_down) {
        port_file::remove_if_ours(state->http_port);
        return;
      }
      auto events = state->events;
      if (notes_may_have_changed(cycle)) update(*events, changes);
      if (cycle % 60 == 0 || (cycle % 5 == 0 && changes)) {
        changes = false;
        refresh(*events);
      }
    }
  }

  void update(EventEmitter& events, bool& changes) {
    auto count = state->registry->with_index(
        [](const RegistryIndex* index) -> std::optional<Result<uint64_t>> {
          if (!index) return std::nullopt;
          return blocking::await_blocking_task([index] {
            return registry::incremental_update(*index, [](uint32_t, const std::string&) {});
          });
        });
    if (!count) return;
    if (!*count) {
      fmt::print(stderr, "[{}] Error: {}\n", time_stamp(), count->error().display());
    } else if (**count > 0) {
      fmt::print(stderr, "[{}] Re-indexed {} files\n", time_stamp(), **count);
      events.emit("incremental-update", {{"count", **count}});
      changes = true;
    }
  }

  void refresh(EventEmitter& events) {
    auto counts = entities_on_index(*state, registry_dir, identity);
    if (!counts) return;
    if (!*counts) {
      logger()->warn("Periodic entity refresh failed: {}", counts->error().display());
      return;
    }
    auto c = **counts;
    auto changed = c.people_created + c.people_updated + c.places_created + c.places_updated +
                   c.groups_created + c.groups_updated;
    if (changed > 0) fmt::print(stderr, "[{}] Entity refresh: {} changes\n", time_stamp(), changed);
    if (c.people_created + c.places_created + c.groups_created + c.events_created > 0)
      events.emit("entity-generation-complete",
                  codec::to_value(entity_generator::completion_payload(c)));
  }
};

// Binds the listener by the port rule, records the bound port in the state
// and the port file, and announces it.
Result<std::unique_ptr<http::Server>> start_listener(
    const std::shared_ptr<DaemonState>& state, std::uint16_t requested) {
  bool default_rule = requested == 0 && std::getenv("QM_CONFIG_DIR") == nullptr;
  std::uint16_t first = default_rule ? kDefaultPort : requested;
  routes::RouteSettings settings;
  if (auto ping = env_millis("QM_PROGRESS_PING_MS")) settings.progress_ping = *ping;
  auto start = [&](std::uint16_t port) {
    http::ServerOptions options;
    options.port = port;
    return routes::start_server(state, options, settings);
  };
  auto server = start(first);
  if (!server && !default_rule)
    return fail("Failed to start daemon HTTP server: {}", server.error().display());
  if (!server) {
    logger()->warn("Daemon HTTP bind on port {} failed ({}). Retrying with OS-assigned port.",
                   first, server.error().display());
    fmt::print(stderr, "warning: port {} busy ({}); retrying with OS-assigned port\n", first,
               debug_text::escape_controls(server.error().display()));
    server = start(0);
    if (!server)
      return std::unexpected(
          std::move(server.error()).context("Failed to start daemon HTTP server (fallback)"));
  }
  std::uint16_t bound = (*server)->port();
  state->http_port = bound;
  QM_TRY_CTX(port_file::write_port(bound), "Failed to write port file");
  fmt::print(stderr, "HTTP API + photo server listening on http://127.0.0.1:{}\n", bound);
  return std::move(*server);
}

// The started workers' handles, kept for the life of the process and never
// joined: dropping them would not stop the tasks either.
void start_workers(const AppConfig& config, const fs::path& registry_dir,
                   const std::shared_ptr<DaemonState>& state) {
  static std::mutex kept_mutex;
  static std::vector<worker_manager::WorkerTask> kept;
  auto tasks = worker_launch::start_sidecars_and_workers(config, registry_dir, state);
  fmt::print(stderr, "Started {} background workers\n", tasks.size());
  std::lock_guard lock(kept_mutex);
  for (auto& task : tasks)
    kept.push_back(std::move(task));
}

// The demo data of a demo identity, on the published index when there is one.
void seed_demo_data(DaemonState& state, const AppConfig& config, const std::string& identity) {
  const Identity* active = app_config::find_active_identity(config);
  if (!active || !active->demo_dataset_root) return;

  const fs::path root = *active->demo_dataset_root;
  state.registry->with_index([&](const RegistryIndex* index) {
    auto seeded = demo_seed::seed_demo_voice(root, identity, index);
    if (!seeded)
      logger()->warn("Demo voice seed failed: {}", seeded.error().display());
    else if (*seeded > 0)
      fmt::print(stderr, "Seeded {} demo voice memos\n", *seeded);
    if (!index) return;
    auto pruned = demo_seed::match_demo_photos(root, identity, *index);
    if (!pruned)
      logger()->warn("Demo photo prune failed: {}", pruned.error().display());
    else if (*pruned > 0)
      fmt::print(stderr, "Pruned {} retired demo photos\n", *pruned);
  });
}

// Moves into the vault's agent working folder, where every daemon of the
// vault runs, and stops the earlier daemons found there.
void enter_agent_folder() {
  fs::path agent_cwd = vault_paths::agent_cwd();
  std::error_code cwd_error;
  fs::current_path(agent_cwd, cwd_error);
  if (cwd_error) {
    logger()->warn("Could not set daemon working directory to {} ({}) — children will inherit {}",
                   agent_cwd.string(), cwd_error.message(), startup::current_dir_text());
  } else if (auto stopped = one_per_vault::stop_earlier_daemons(agent_cwd, kStopLimit);
             stopped > 0) {
    logger()->warn("one daemon per vault: stopped {} earlier daemon(s) of this vault", stopped);
  }
}

void print_banner(const AppConfig& config, const fs::path& registry_dir, bool pre_onboarding,
                  bool once) {
  const auto& identity = config.active_identity_id;
  fmt::print(stderr, "{} Daemon\n", app_config::kProductName);
  if (pre_onboarding) {
    fmt::print(
        stderr, "Pre-onboarding: quillmere_path={}\n identity={}\n",
        debug_text::escape_controls(config.quillmere_path),
        identity ? fmt::format("Some({})", debug_text::quoted(*identity)) : std::string("None"));
    fmt::print(stderr, "Mode: HTTP-only (registry + workers skipped until onboarding finishes)\n");
  } else {
    fmt::print(stderr, "Registry: {}\nIdentity: {}\nMode: {}\n",
               debug_text::escape_controls(registry_dir.string()),
               debug_text::escape_controls(identity.value_or("")),
               once ? "one-shot" : "continuous");
  }
  fmt::print(stderr, "\n");
}

// The notes below the Registry folder, watched from now on; none when the
// folder cannot be watched yet (the watch loop tries again each period).
std::unique_ptr<note_changes::NoteChanges> watch_notes_from_now(const fs::path& registry_dir) {
  auto watched = note_changes::NoteChanges::watch(registry_dir);
  if (!watched) return nullptr;
  (void)(*watched)->take_changes();
  return std::move(*watched);
}

// The index at start: opened, caught up and published, or skipped before
// onboarding (the setup gate builds it later).
Status start_index(const std::shared_ptr<DaemonState>& state, const fs::path& registry_dir,
                   bool pre_onboarding) {
  if (!pre_onboarding) return init_registry_index(registry_dir, state);
  fmt::print(stderr, "Skipping registry index (pre-onboarding)\n");
  daemon_state::set_startup_stage(*state, std::nullopt);
  return {};
}

// The two tasks that end a continuous daemon: the stop signals (and the
// application's end, when one is named) and, when asked for, idleness.
void start_service_tasks(const std::shared_ptr<DaemonState>& state, const DaemonOptions& options) {
  auto app = app_process_watch::open_app_process();
  if (app)
    logger()->info("[DAEMON_START] tied to {}: stops when it is gone", "the app's process handle");
  else
    logger()->info("[DAEMON_START] no app named in {}: runs until stopped", "QM_APP_PID");
  service_tasks::start_shutdown_signal_task(std::move(app), state);
  if (options.idle_shutdown) service_tasks::start_idle_reaper_task(state, *options.idle_shutdown);
}

// Prints, emits and runs the entity generation on the published index.
void generate_entities_with_progress(DaemonState& state, const fs::path& registry_dir,
                                     const std::string& identity) {
  fmt::print(stderr, "Generating entities...\n");
  state.events->emit("entity-generation-started", nlohmann::json::object());
  auto counts = entities_on_index(state, registry_dir, identity);
  if (!counts) return;
  if (!*counts) {
    fmt::print(stderr, "Entity generation failed: {}\n",
               debug_text::escape_controls(counts->error().display()));
    state.events->emit("entity-generation-error", {{"error", counts->error().display()}});
    return;
  }
  const auto& c = **counts;
  fmt::print(stderr, "\nEntities: {} people, {} places, {} groups, {} events\n",
             c.people_created + c.people_updated, c.places_created + c.places_updated,
             c.groups_created + c.groups_updated, c.events_created);
  state.events->emit("entity-generation-complete",
                     codec::to_value(entity_generator::completion_payload(c)));
}

// Waits (3 s between passes) until onboarding and migrations are done, then
// builds and publishes the index and starts entities and workers. Runs on a
// thread of the daemon's own set.
void start_setup_gate_task(std::shared_ptr<DaemonState> state) {
  auto gate = [state = std::move(state)](std::stop_token stop) {
    AppConfig config;
    std::string identity;
    for (;;) {
      if (!periodic::sleep_for(kGatePause, stop)) return;
      if (state->shutting_down) return;
      config_service::invalidate_cache();
      config = config_service::load_config().value_or(app_config::default_app_config());
      if (config.quillmere_path.empty() || startup::layout_migration_pending(config) ||
          !config.active_identity_id)
        continue;
      identity = *config.active_identity_id;
      break;
    }
    auto registry_dir = app_config::registry_dir(config);
    fmt::print(stderr, "Setup gate cleared — building registry + starting workers.\n");
    if (auto opened = registry::open_default(registry_dir)) {
      auto built = blocking::await_blocking_task([&] {
        return build_then_complete_indexes(*opened, registry::report_index_progress());
      });
      if (!built)
        logger()->warn("Post-onboarding index build failed: {}", built.error().display());
      state->registry->publish(std::move(*opened));
    }
    generate_entities_with_progress(*state, registry_dir, identity);
    start_workers(config, registry_dir, state);
  };
  thread_set::daemon_threads().start("setup-gate", std::move(gate));
}

}  // namespace

Status init_registry_index(const fs::path& registry_dir,
                           const std::shared_ptr<DaemonState>& state) {
  fmt::print(stderr, "Initializing registry index...\n");
  daemon_state::set_startup_stage(*state, "Opening the registry index\u2026");
  auto opened = registry::open_default(registry_dir);
  if (!opened) {
    daemon_state::set_startup_stage(*state, std::nullopt);
    return std::unexpected(std::move(opened.error()));
  }
  RegistryIndex index = std::move(*opened);
  bool full = registry::needs_full_rebuild(index);
  if (!full) {
    auto count = registry::count_items(index);
    full = !count || *count == 0;
  }
  auto progress = registry::report_index_progress();
  Result<uint64_t> pass = 0;
  if (full) {
    fmt::print(stderr, "Building full index...\n");
    daemon_state::set_startup_stage(*state, "Building the index from your vault\u2026");
    pass = blocking::await_blocking_task(
        [&] { return build_then_complete_indexes(index, progress); });
  } else {
    fmt::print(stderr, "Running incremental update...\n");
    daemon_state::set_startup_stage(*state, "Catching the index up with your vault\u2026");
    pass = blocking::await_blocking_task(
        [&] { return registry::incremental_update(index, progress); });
  }
  if (!pass) {
    logger()->error("[DAEMON_START] registry index reconciliation failed: {}",
                    pass.error().message());
    fmt::print(stderr, "error: registry index reconciliation failed: {}\n", pass.error().message());
    daemon_state::set_startup_stage(*state, std::nullopt);
    return std::unexpected(std::move(pass.error()));
  }
  if (full)
    fmt::print(stderr, "Indexed {} items\n", *pass);
  else if (*pass > 0)
    fmt::print(stderr, "Updated {} items\n", *pass);
  else
    fmt::print(stderr, "Index is up to date\n");
  if (auto reset = registry::reset_stale_processing(index); !reset)
    fmt::print(stderr, "Warning: failed to scrub orphan processing: {}\n", reset.error().message());
  else if (*reset > 0)
    fmt::print(stderr, "Scrubbed {} orphan processing entries\n", *reset);
  if (auto pruned = registry::prune_orphaned_questions(index); !pruned)
    fmt::print(stderr, "Warning: failed to prune orphaned questions: {}\n",
               pruned.error().message());
  else if (*pruned > 0)
    fmt::print(stderr, "Pruned {} orphaned question entries\n", *pruned);
  state->registry->publish(std::move(index));
  daemon_state::set_startup_stage(*state, std::nullopt);
  return {};
}

Status run_daemon(const DaemonOptions& options) {
  log_to_file();
  heap::keep_freed_heap_small();
  registry::configure_sqlite();
  auto config = QM_TRY_CTX(config_service::load_config(), "Failed to load config");
  enter_agent_folder();
  if (startup::needs_fresh_install_bootstrap(config, config.active_identity_id)) {
    QM_TRY(startup::fresh_install_bootstrap(config));
  }
  vault_edition::migrate_vault_config_dir(config.quillmere_path);

  const fs::path registry_dir = app_config::registry_dir(config);
  const std::string identity = config.active_identity_id.value_or("");
  const bool pre_onboarding = config.quillmere_path.empty() || !config.active_identity_id;
  print_banner(config, registry_dir, pre_onboarding, options.once);

  auto state = DaemonState::create();
  logger()->warn("[DAEMON_START] pid={} brand=quillmere version={} commit={} registry_path={}",
                 ::getpid(), QM_VERSION, build_info::git_commit(), registry_dir.string());

  if (options.once) {
    QM_TRY(start_index(state, registry_dir, pre_onboarding));
    if (!pre_onboarding) generate_entities_with_progress(*state, registry_dir, identity);
    fmt::print(stderr, "\nDone.\n");
    return {};
  }

  auto server = QM_TRY(start_listener(state, options.port));
  // The notes are watched from before the start-up pass looks at them: a
  // change from then on is seen, and what came before is the pass's own.
  auto notes = watch_notes_from_now(registry_dir);
  QM_TRY(start_index(state, registry_dir, pre_onboarding));
  startup::run_startup_corrections(registry_dir, state->http_port, state->registry);
  auto worker_config = config_service::load_config().value_or(app_config::default_app_config());

  bool held = QM_TRY(startup::decide_hold(options.force_migrate, pre_onboarding, state));
  if (held) {
    start_setup_gate_task(state);
  } else {
    generate_entities_with_progress(*state, registry_dir, identity);
    seed_demo_data(*state, worker_config, identity);
    start_workers(worker_config, registry_dir, state);
  }

  start_service_tasks(state, options);
  WatchLoop{state, registry_dir, identity, std::move(notes)}.run();
  // The loop ends only when the stop request was seen; the server is left to
  // the end of the process like the workers.
  (void)server.release();
  return {};
}

}  // namespace qm::lifecycle
