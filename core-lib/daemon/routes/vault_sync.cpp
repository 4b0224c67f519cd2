#include "daemon/routes/vault_sync.hpp"

#include "codec/codec.hpp"
#include "services/vault_repo.hpp"
#include "services/vault_sync.hpp"
#include "utils/blocking.hpp"
#include "utils/config_service.hpp"

namespace qm::routes_vault_sync {
namespace records = vault_sync_records;

http::Response now_route(const http::Request&) {
  auto answer = vault_sync::sync_now();
  if (answer.status != 200)
    return http::Response::json(
        codec::write_json_value(nlohmann::json{{"outcome", answer.body.outcome}}), answer.status);
  return http::Response::json(
      codec::to_json(answer.body, codec::JsonStyle::Compact, codec::KeyOrder::Sorted));
}

http::Response pull_route(const http::Request&) {
  vault_sync::request_sync_now();
  records::SyncPullAnswer answer{true, "read /status.vault_sync.last_pull_at",
                                 vault_sync::status_snapshot()};
  return http::Response::json(
      codec::to_json(answer, codec::JsonStyle::Compact, codec::KeyOrder::Sorted));
}

http::Response plan_route(const http::Request&) {
  auto config = config_service::load_config();
  if (!config || config->quillmere_path.empty())
    return http::Response::json(codec::to_json(records::plan_without_vault(),
                                               codec::JsonStyle::Compact, codec::KeyOrder::Sorted),
                                409);
  auto planned = blocking::await_blocking_task(
      [root = std::filesystem::path(
           config->quillmere_path)]() -> Result<vault_sync_records::SyncPlan> {
        auto repo = QM_TRY(vault_repo::open(root));
        return vault_repo::plan_sync(repo);
      });
  if (planned)
    return http::Response::json(codec::to_json(records::plan_made(std::move(*planned)),
                                               codec::JsonStyle::Compact, codec::KeyOrder::Sorted));
  return http::Response::json(codec::to_json(records::plan_failed(planned.error().display()),
                                             codec::JsonStyle::Compact, codec::KeyOrder::Sorted),
                              500);
}

}  // namespace qm::routes_vault_sync
