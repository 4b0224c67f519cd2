#include "daemon/routes/vault_sync.hpp"

#include "services/vault_repo.hpp"
#include "services/vault_sync.hpp"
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
  if (answer.status != 200)
    return http::json_answer(records::SyncOutcome{answer.body.outcome}, answer.status);
  return sorted_answer(answer.body);
}

http::Response pull_route(routes::RouteContext&, const http::Request&) {
  vault_sync::request_sync_now();
  return sorted_answer(records::SyncPullAnswer{true, "read /status.vault_sync.last_pull_at",
                                               vault_sync::status_snapshot()});
}

http::Response plan_route(routes::RouteContext&, const http::Request&) {
  auto config = config_service::load_config();
  if (!config || config->quillmere_path.empty())
    return sorted_answer(records::plan_without_vault(), 409);
  auto planned = blocking::await_blocking_task(
      [root = std::filesystem::path(
           config->quillmere_path)]() -> Result<vault_sync_records::SyncPlan> {
        auto repo = QM_TRY(vault_repo::open(root));
        return vault_repo::plan_sync(repo);
      });
  if (planned) return sorted_answer(records::plan_made(std::move(*planned)));
  return sorted_answer(records::plan_failed(planned.error().display()), 500);
}

}  // namespace qm::routes_vault_sync
