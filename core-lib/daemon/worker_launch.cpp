/*
 * Turns the feature switches into running workers. worker_plan maps the switches to an ordered
 * list of names; the launch and the later supervisor passes both walk that list and hand enabled
 * names to start_named_worker, whose Launch tells them what to print and whether there is a handle
 * to keep. A list of known names limits each worker of the plan to one start attempt, while
 * DaemonState holds the names of those that run. The supervisor thread comes last, after that
 * shared list has been set.
 */
#include "daemon/worker_launch.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>

#include <fmt/format.h>

#include "base/debug_text.hpp"
#include "base/log.hpp"
#include "daemon/daemon_wiring.hpp"
#include "daemon/gpu_scheduler_loop.hpp"
#include "daemon/local_engine.hpp"
#include "daemon/local_llm.hpp"
#include "integrations/ollama_sidecar.hpp"
#include "services/entities/knowledge_graph.hpp"
#include "services/agents/vault_layout.hpp"
#include "utils/config_service.hpp"
#include "utils/agent_lookup.hpp"
#include "utils/periodic.hpp"
#include "utils/process.hpp"
#include "utils/task_pool.hpp"
#include "utils/thread_set.hpp"
#include "workers/resource_monitor.hpp"
#include "workers/session_sweeper.hpp"

namespace qm::worker_launch {
namespace fs = std::filesystem;
namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("worker_launch");
  return l;
}

// The wait comes before a pass, so the first pass runs at least five seconds after the launch.
constexpr std::chrono::seconds kSupervisorPause{5};

bool contains(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The agent program the configured harness drives, found in PATH; empty when
// missing (the workers decide what to do without it).
std::string agent_program() {
  // A config that cannot be loaded leaves codex false, so the lookup then falls back to "claude".
  auto config = config_service::load_config();
  bool codex = config && config->agent_harness == AgentHarnessKind::Codex;
  return agent_lookup::find_agent_binary(codex ? "codex" : "claude").value_or(std::string());
}

void start_ollama_if_needed(const AppConfig& config, const AppFeatures& features,
                            const std::shared_ptr<DaemonState>& state) {
  // The backend counts only while claude_code is on: with it off and claude_backend at
  // OllamaLocal, photo captioning alone can ask for the sidecar.
  bool engine_uses_ollama =
      features.claude_code && (config.claude_backend == ClaudeBackend::OllamaLocal ||
                               config.claude_backend == ClaudeBackend::OllamaCloud);
  if (!features.caption_photos && !engine_uses_ollama) {
    fmt::print(
        stderr,
        "  [sidecar] ollama — not started: photo captioning is off and the AI engine ({}) does not run through "
        "Ollama; it starts on demand if that changes\n",
        config_settings::backend_log_name(config.claude_backend));
    return;
  }
  // Neither a missing binary nor a failed start stops the launch; the function prints the reason
  // and returns, and the workers are started all the same.
  auto program = ollama_sidecar::find_bundled_binary();
  if (!program) {
    fmt::print(
        stderr,
        "  [sidecar] ollama — bundled binary not found; VLM work will skip until a system ollama is running on "
        ":{}\n",
        ollama_sidecar::preferred_port());
    return;
  }
  // Filled in place by start. If that fails, this pointer is dropped on return and state->ollama
  // stays as it was.
  auto sidecar = std::make_shared<ollama_sidecar::OllamaSidecar>();
  if (auto started = ollama_sidecar::start(*sidecar, *program); !started) {
    fmt::print(stderr, "  [sidecar] ollama — failed to start: {}\n",
               debug_text::escape_controls(started.error().display()));
    return;
  }
  fmt::print(stderr, "  [sidecar] ollama — started from {}\n",
             debug_text::escape_controls(program->string()));
  state->ollama.set(local_engine::hold_sidecar(std::move(sidecar)));
}

// The two fixed tasks of the launch, each a task of its own; answers the
// names started.
std::vector<std::string> start_fixed_tasks(const std::shared_ptr<DaemonState>& state) {
  // These two run whatever the switches say. They are not in worker_plan, so the supervisor
  // neither starts nor reports them.
  task_pool::spawn([](std::stop_token stop) { resource_monitor::run(stop); });
  fmt::print(stderr, "  [worker] {} — started\n", "resource_monitor");
  // The lambda holds its own shared_ptr, so the state lives at least as long as the task's
  // function.
  task_pool::spawn([state](std::stop_token stop) { local_llm::run_idle_manager(state, stop); });
  fmt::print(stderr, "  [worker] {} — started\n", "local_llm_idle");
  return {"resource_monitor", "local_llm_idle"};
}

// How one start of a worker ended, and the line start-up prints for it.
enum class LaunchKind { Started, Adopted, NotBuilt, NotAvailable, Failed };

// Callers test kind and task separately, because a running worker need not come with a handle:
// Adopted leaves task empty.
struct Launch {
  LaunchKind kind = LaunchKind::NotAvailable;
  std::optional<worker_manager::WorkerTask> task;
  std::string failure;  // set for LaunchKind::Failed
};

// An adopted worker counts as running and gets its name listed, although there is no handle for it
// here.
bool is_running(const Launch& launch) {
  return launch.kind == LaunchKind::Started || launch.kind == LaunchKind::Adopted;
}

// "started" for a worker started now; `started_text` lets the supervisor say
// that the worker was switched on after start-up.
void print_launch(std::string_view name, const Launch& launch,
                  std::string_view started_text = "started") {
  switch (launch.kind) {
    case LaunchKind::Started:
      fmt::print(stderr, "  [worker] {} — {}\n", name, started_text);
      return;
    case LaunchKind::Adopted:
      fmt::print(stderr, "  [worker] {} — adopted\n", name);
      return;
    case LaunchKind::NotBuilt:
      fmt::print(stderr, "  [worker] {} — not built yet\n", name);
      return;
    case LaunchKind::NotAvailable:
      fmt::print(stderr, "  [worker] {} — not available on this platform\n", name);
      return;
    case LaunchKind::Failed:
      fmt::print(stderr, "  [worker] {} — failed to start: {}\n", name,
                 debug_text::escape_controls(launch.failure));
      return;
  }
}

Launch start_gpu_scheduler(const std::shared_ptr<DaemonState>& state) {
  auto started = gpu_scheduler_loop::start_gpu_scheduler(state);
  if (!started) {
    // The error goes to the log here and also travels in failure, from which print_launch writes
    // the start-up line.
    logger()->warn("Could not start the GPU scheduler: {}", started.error().display());
    return {LaunchKind::Failed, std::nullopt, started.error().display()};
  }
  if (started->kind == gpu_scheduler_loop::SchedulerStartKind::Adopted)
    return {LaunchKind::Adopted, std::nullopt, {}};
  return {LaunchKind::Started, std::move(started->dispatch_loop), {}};
}

// The photo library's access as the reconciler asks it; none while the
// access check is not part of the build.
std::function<bool()> photos_access_granted() {
  const auto& status = daemon_wiring::services().photos_access_status;
  // An empty function stands for "no check"; whoever receives it has to test it first, since
  // calling an empty std::function throws.
  if (!status) return {};
  // The capture copies the function object although status is a reference. The state is asked anew
  // at each call, so access granted after the worker started can still be noticed.
  return [status] { return status().state == photo_files::PhotosAccess::State::Granted; };
}

// Starts one worker by name ("gpu_scheduler" here, every other name through
// the worker manager).
Launch start_named_worker(const WorkerLaunchContext& context, std::string_view name) {
  const auto& state = context.state;
  if (name == "gpu_scheduler") return start_gpu_scheduler(state);
  auto task = worker_manager::start_worker(worker_types::WorkerInputs{
      .name = std::string(name),
      .registry_dir = context.registry_dir,
      .notes_dir = context.notes_dir,
      .data_dir = context.data_dir,
      .agent_program = context.agent_program,
      .events = state->events,
      .registry = state->registry,
      .load_places = knowledge_graph::load_places,
      .scan_signal = state->scan_signal,
      .scheduler_flag = state->scheduler_flag,
      .transcription_active = state->transcription_active,
      .photos_access_granted = photos_access_granted(),
  });
  if (task) return {LaunchKind::Started, std::move(task), {}};
  // An empty task does not say why nothing started, so the manager is asked for the kind; any
  // other reason is reported as not available.
  if (worker_manager::kind_of(name) == worker_manager::WorkerKind::NotBuilt)
    return {LaunchKind::NotBuilt, std::nullopt, {}};
  return {LaunchKind::NotAvailable, std::nullopt, {}};
}

}  // namespace

std::vector<PlanEntry> worker_plan(const AppFeatures& f) {
  // List order is start order, and the names are the keys start_named_worker passes on. They view
  // string literals, so entries stay valid after the call. With capture_videos as the only switch
  // on, photo_watcher is enabled but geocoding_processor is not.
  return {
      {"voice_watcher", f.capture_voice_memos},
      {"media_watcher", true},
      {"vault_sync", true},
      {"photo_watcher", f.capture_photos || f.capture_videos},
      {"gpu_scheduler", f.caption_photos || f.transcribe_audio},
      {"reconciler", true},
      {"geocoding_processor", f.capture_photos},
      {"metadata_enrichment_processor", f.capture_photos},
      {"time_logs_watcher", f.capture_time_logs},
      {"time_logs_source_watcher", f.capture_time_logs},
      {"time_rollup_processor", f.time_reporting},
      {"dreamer_cron", f.claude_code},
      {"utility_claude_cron", f.claude_code},
      {"rollup_watcher", f.generate_rollups},
      {"rollup_processor", f.generate_rollups},
      {"questions_watcher", true},
      {"breadcrumb_processor", true},
  };
}

bool notes_folder_is_link(const fs::path& data_dir) {
  std::error_code ec;
  // symlink_status looks at the link itself, so a link whose target is gone still counts. A
  // missing entry or a failed query answers false.
  return fs::is_symlink(fs::symlink_status(data_dir / "Notes", ec)) && !ec;
}

void supervise_once(const WorkerLaunchContext& context, const AppFeatures& features,
                    SupervisorSets& sets) {
  for (const auto& entry : worker_plan(features)) {
    bool known = contains(sets.known, entry.name);
    if (entry.enabled && !known) {
      // Recorded before the start is tried, so a worker that fails to start is not tried again on
      // every pass.
      sets.known.emplace_back(entry.name);
      auto launch = start_named_worker(context, entry.name);
      print_launch(entry.name, launch, "started (enabled after daemon start)");
      // Handles of workers started late stay in sets, which the supervisor owns; they never reach
      // the list the launch returned.
      if (launch.task) sets.tasks.push_back(std::move(*launch.task));
      if (is_running(launch))
        context.state->worker_names.update([&](auto& names) { names.emplace_back(entry.name); });
    } else if (!entry.enabled && known && !contains(sets.reported, entry.name)) {
      // The name stays in both lists for good. A worker switched on, off, on and off again is
      // started at the first step and reported at the second; the last two do nothing, because it
      // is already known and already reported.
      sets.reported.emplace_back(entry.name);
      // Only a worker that runs keeps going; one that never started (not
      // built, or its start failed) is simply off now.
      if (contains(context.state->worker_names.get(), entry.name))
        fmt::print(stderr,
                   "  [worker] {} — now disabled in config, but already running; it keeps going "
                   "until the next daemon start\n",
                   entry.name);
      else
        fmt::print(stderr, "  [worker] {} — now disabled in config\n", entry.name);
    }
  }
}

std::vector<worker_manager::WorkerTask> start_sidecars_and_workers(
    const AppConfig& config, const fs::path& registry_dir,
    const std::shared_ptr<DaemonState>& state) {
  // Computed once for the whole launch; a switch flipped meanwhile is picked up by a later
  // supervisor pass.
  const AppFeatures features = app_config::effective_features(config);
  WorkerLaunchContext context{
      registry_dir, app_config::notes_dir(config), fs::path(config.quillmere_path), {}, state};

  // Without a vault path there is no folder to build, and data_dir stays an empty path. A failed
  // scaffold is only logged, and the launch goes on.
  if (!config.quillmere_path.empty()) {
    auto made = vault_layout::create_vault(context.data_dir, features, config.life_domains,
                                           notes_folder_is_link(context.data_dir));
    if (!made) logger()->warn("Folder scaffold failed: {}", made.error().message());
  }
  // Must be set before the worker loop, because start_named_worker hands it to each worker it
  // starts through the manager.
  context.agent_program = agent_program();
  session_sweeper::start_sweeper();

  start_ollama_if_needed(config, features, state);
  if (features.caption_photos && config.vlm_backend == VlmBackend::Swiftlm)
    fmt::print(
        stderr,
        "  [sidecar] swiftlm — vlm_backend==swiftlm but not Apple Silicon; expecting upgrade migration to flip "
        "to ollama on next launch\n");

  std::vector<worker_manager::WorkerTask> tasks;
  std::vector<std::string> started;
  // Every enabled worker is known to the supervisor from here on, whether it
  // started or not: it never starts a second copy of one started here.
  std::vector<std::string> known;
  for (const auto& entry : worker_plan(features)) {
    if (!entry.enabled) {
      fmt::print(stderr, "  [worker] {} — disabled\n", entry.name);
      continue;
    }
    known.emplace_back(entry.name);
    auto launch = start_named_worker(context, entry.name);
    print_launch(entry.name, launch);
    if (launch.task) tasks.push_back(std::move(*launch.task));
    // A worker that is not built lands in known but not in started, so switching it off later
    // prints the plain "disabled" line instead of the one saying it keeps going.
    if (is_running(launch)) started.emplace_back(entry.name);
  }
  for (auto& name : start_fixed_tasks(state))
    started.push_back(std::move(name));

  // set replaces the whole list while the supervisor appends to it, so this has to happen before
  // the supervisor starts, or a name it added could be lost.
  state->worker_names.set(started);
  state->workers_running = true;
  state->events->emit("daemon-workers-starting", nlohmann::json::object());

  // The supervisor takes over context and known, which must not be used here afterwards. It is
  // mutable because sets changes from pass to pass.
  auto supervisor = [context = std::move(context),
                     sets = SupervisorSets{std::move(known), {}, {}}](std::stop_token stop) mutable {
    for (;;) {
      if (!periodic::sleep_for(kSupervisorPause, stop)) return;
      // Checked after the pause, so a shutdown begun during the wait does not see new workers
      // started.
      if (context.state->shutting_down) return;
      auto config = config_service::load_config();
      // An unreadable config skips this pass and leaves everything as it is; the next attempt
      // follows after another pause.
      if (!config) continue;
      supervise_once(context, app_config::effective_features(*config), sets);
    }
  };
  thread_set::daemon_threads().start("supervisor", std::move(supervisor));
  return tasks;
}

}  // namespace qm::worker_launch
