/*
 * Brings the registry index up to date at start-up and hands it to the shared daemon state. One
 * reconciling pass, full or incremental, has to succeed before two repair steps run, and failures
 * of those steps only produce warnings. The index stays local until the end, so it appears in the
 * state only after all of this.
 */
#include "cli/index_startup.hpp"

#include <iostream>

#include "base/log.hpp"
#include "daemon/daemon_state.hpp"
#include "services/registry_index.hpp"
#include "utils/blocking.hpp"

namespace qm::cli {
namespace {
void say(const std::string& line) { std::cerr << line << '\n'; }
}  // namespace

Status init_registry_index(const std::filesystem::path& registry_dir, DaemonState& state) {
  say("Initializing registry index...");
  state::set_shared_text(state, std::string("Opening the registry index\u2026"));
  auto opened = registry_index::open_default(registry_dir);
  if (!opened) {
    state::set_shared_text(state, std::nullopt);
    return fail(std::move(opened.error()));
  }
  RegistryIndex index = std::move(*opened);

  bool full = registry_index::needs_full_rebuild(index);
  if (!full) {
    auto empty = registry_index::is_empty(index);
    // The error test comes first, so the value is read only when the count succeeded.
    full = !empty || *empty;  // a count that cannot be taken selects the full build
  }
  Result<uint64_t> pass = [&]() -> Result<uint64_t> {
    if (full) {
      say("Building full index...");
      state::set_shared_text(state, std::string("Building the index from your vault\u2026"));
      // The task captures its own copy of index; the local one stays usable for the repairs and
      // the final move.
      return blocking::await_blocking_task(
          [index] { return registry_index::build_full_index(index, registry_index::report_index_progress()); });
    }
    say("Running incremental update...");
    state::set_shared_text(state, std::string("Catching the index up with your vault\u2026"));
    return blocking::await_blocking_task(
        [index] { return registry_index::incremental_update(index, registry_index::report_index_progress()); });
  }();
  if (!pass) {
    log::get("daemon")->error("[DAEMON_START] registry index reconciliation failed: {}", pass.error().message());
    say(fmt::format("error: registry index reconciliation failed: {}", pass.error().message()));
    state::set_shared_text(state, std::nullopt);
    return fail(std::move(pass.error()));
  }
  // Zero is worded by the kind of pass: a full build reports "Indexed 0 items", an incremental one
  // says the index is up to date.
  if (full) say(fmt::format("Indexed {} items", *pass));
  else say(*pass > 0 ? fmt::format("Updated {} items", *pass) : std::string("Index is up to date"));

  if (auto reset = registry_index::reset_stale_processing(index); !reset)
    say(fmt::format("Warning: failed to scrub orphan processing: {}", reset.error().message()));
  else if (*reset > 0)
    say(fmt::format("Scrubbed {} orphan processing entries", *reset));
  if (auto pruned = registry_index::prune_orphaned_questions(index); !pruned)
    say(fmt::format("Warning: failed to prune orphaned questions: {}", pruned.error().message()));
  else if (*pruned > 0)
    say(fmt::format("Pruned {} orphaned question entries", *pruned));

  {
    // The lock covers just the assignment and is released before the stage text is cleared. After
    // the move, index must not be used here again.
    std::unique_lock lock(state.registry.mu);
    state.registry.index = std::move(index);
  }
  state::set_shared_text(state, std::nullopt);
  return {};
}

}  // namespace qm::cli
