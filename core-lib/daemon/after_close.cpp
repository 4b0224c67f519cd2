/*
 * Starts an agent session on the task pool and returns without waiting for it; since no result
 * goes back to the caller, a refusal by the scheduler ends as a warning in the log.
 */
#include "daemon/after_close.hpp"

#include "base/log.hpp"
#include "services/books/favour_ask.hpp"
#include "utils/task_pool.hpp"
#include "workers/round_scheduler.hpp"

namespace qm::after_close {
namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("after_close");
  return l;
}

}  // namespace

void start_session(std::shared_ptr<EventEmitter> events, product_editions::Edition edition,
                   const std::filesystem::path& vault, const std::string& period,
                   const std::string& program) {
  // The task can outlive the call, so it owns copies of the arguments, and the fact block is built
  // inside it too.
  task_pool::spawn([events = std::move(events), edition, vault, period, program] {
    round_scheduler::RoundRequest request{vault,        program,
                                       std::nullopt, favour_ask::fact_block(vault, period, edition),
                                       period,       std::nullopt};
    auto started = round_scheduler::start_round("after-close", request, *events);
    if (started.is_refused())
      logger()->warn("Failed to spawn the after-close session for {}: {}", period,
                     started.error->display());
  });
}

}  // namespace qm::after_close
