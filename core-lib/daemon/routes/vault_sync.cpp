/*
 * Answers the vault-sync requests: one runs a sync and reports its outcome, one only asks for a
 * pull, and one computes a plan. The plan route takes the vault folder from the configuration and
 * hands plan_answer a planner, which runs on the blocking pool.
 */
#include "daemon/routes/vault_sync.hpp"

#include "services/vault/vault_repo.hpp"
#include "services/vault/vault_sync.hpp"
#include "utils/blocking.hpp"
#include "utils/config_service.hpp"

namespace qm::routes_vault_sync {
namespace records = vault_sync_records;

namespace {

// The vault-sync answers are written with their keys in byte order.
template <class T>
http::Response sorted_answer(const T& record, int status = 200) {
  return http::json_answer(record, status, codec::KeyOrder::Sorted);
}

}  // namespace

http::Response now_route(routes::RouteContext&, const http::Request&) {
  auto answer = vault_sync::sync_now();
  // On failure only the outcome is sent, with the status the sync gave; the rest of the body goes
  // out on success alone.
  if (answer.status != 200)
    return http::json_answer(records::SyncOutcome{answer.body.outcome}, answer.status);
  return sorted_answer(answer.body);
}

http::Response pull_route(routes::RouteContext&, const http::Request&) {
  // The snapshot is taken right after the request, so it need not show the new pull yet; the
  // answer's text names the field to watch.
  vault_sync::request_sync_now();
  return sorted_answer(records::SyncPullAnswer{true, "read /status.vault_sync.last_pull_at",
                                               vault_sync::status_snapshot()});
}

http::Response plan_route(routes::RouteContext&, const http::Request&) {
  auto config = config_service::load_config();
  // An unreadable configuration and an unset vault path are answered alike, with 409.
  if (!config || config->quillmere_path.empty())
    return sorted_answer(records::plan_without_vault(), 409);
  // The path is copied into the planner, which runs on another thread. A repository that cannot be
  // opened becomes the planner's error through QM_TRY.
  return plan_answer([root = std::filesystem::path(
                          config->quillmere_path)]() -> Result<vault_sync_records::SyncPlan> {
    auto repo = QM_TRY(vault_repo::open(root));
    return vault_repo::plan_sync(repo);
  });
}

http::Response plan_answer(Planner planner) {
  // The planner's own result is carried whole, so that its error is told
  // apart from the task's failure.
  struct Planned {
    Result<records::SyncPlan> plan;
  };
  auto task = blocking::await_blocking_task(
      [planner = std::move(planner)] { return Planned{planner()}; });
  // The task's failure is tested first, since only a finished task has a plan to look at.
  if (!task)
    return sorted_answer(records::plan_task_failed(task.error().display()), 500);
  if (!task->plan) return sorted_answer(records::plan_failed(task->plan.error().display()), 500);
  return sorted_answer(records::plan_made(std::move(*task->plan)));
}

}  // namespace qm::routes_vault_sync
