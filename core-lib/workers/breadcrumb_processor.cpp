#include "workers/breadcrumb_processor.hpp"

#include "base/log.hpp"
#include "base/utc_time.hpp"
#include "registry/index.hpp"
#include "registry/slot.hpp"
#include "utils/blocking.hpp"
#include "utils/config_service.hpp"
#include "utils/periodic.hpp"

namespace qm::breadcrumb_processor {
namespace fs = std::filesystem;

namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("breadcrumb_processor");
  return l;
}

std::string_view kind_name(const BreadcrumbSourceType& type) {
  static constexpr std::string_view kNames[] = {"git",      "git",      "browser", "imessage",    "health",
                                                "slack",    "telegram", "whatsapp", "chat-export", "transactions"};
  static_assert(std::size(kNames) == std::variant_size_v<BreadcrumbSourceType>);
  return kNames[type.index()];
}

void emit(const Context& context, const BreadcrumbSource& source, std::string_view what, nlohmann::json payload) {
  if (!context.events) return;
  payload["source_id"] = source.id;
  payload["label"] = source.label;
  context.events->emit(fmt::format("breadcrumb-import-{}-{}", source.id, what), std::move(payload));
}

void record_import_time(const std::string& source_id) {
  auto config = config_service::load_config();
  if (!config) return;
  for (auto& source : config->breadcrumb_sources)
    if (source.id == source_id) {
      source.last_imported_at = utc_time::rfc3339(utc_time::now(), utc_time::Suffix::PlusZero);
      break;
    }
  (void)config_service::save_config(*config);
}

}  // namespace

void index_imported_entries(const fs::path& notes_dir, const std::string& source_id, RegistrySlot* registry) {
  const fs::path data_json = notes_dir / "parsed-time-logs" / ("breadcrumb-" + source_id) / "data.json";
  std::error_code ec;
  if (!fs::exists(data_json, ec) || registry == nullptr) return;
  registry->with_index([&](const RegistryIndex* index) {
    if (index == nullptr) {
      logger()->warn("breadcrumb_processor: index not open yet, {} waits for the next rebuild", source_id);
      return;
    }
    auto indexed = registry::index_time_log_file(*index, data_json);
    if (indexed)
      logger()->info("breadcrumb_processor: indexed {} entries of {}", *indexed, source_id);
    else
      logger()->warn("breadcrumb_processor: could not index {}: {}", source_id, indexed.error().display());
  });
}

Result<std::uint64_t> import_source(const BreadcrumbSource& source, const fs::path& registry_dir,
                                    const fs::path& notes_dir, const Context& context) {
  if (!context.importer) {
    // No importer in this build: what an earlier import wrote is indexed.
    index_imported_entries(notes_dir, source.id, context.registry.get());
    return 0;
  }
  emit(context, source, "started", {{"source_type", kind_name(source.source_type)}});
  struct Answer {
    Result<std::uint64_t> count;
  };
  auto joined = blocking::await_blocking_task(
      [&] { return Answer{context.importer(source, registry_dir, notes_dir)}; });
  if (!joined) return fail("Importer task panicked: {}", joined.error().display());
  if (!joined->count) {
    const std::string text = joined->count.error().display();
    emit(context, source, "error", {{"error", text}});
    return fail(text);
  }
  const std::uint64_t count = *joined->count;
  record_import_time(source.id);
  index_imported_entries(notes_dir, source.id, context.registry.get());
  emit(context, source, "complete", {{"count", count}});
  logger()->info("breadcrumb_processor: imported {} entries from '{}' ({})", count, source.label, source.id);
  return count;
}

Result<std::uint64_t> sync_all(const Context& context) {
  const AppConfig config = QM_TRY(config_service::load_config());
  const std::string identity = config.active_identity_id.value_or("");
  const fs::path registry_dir = app_config::registry_dir(config), notes_dir = app_config::notes_dir(config);
  std::vector<BreadcrumbSource> selected;
  for (const auto& source : config.breadcrumb_sources)
    if (source.identity_id == identity && source.enabled) selected.push_back(source);
  std::uint64_t total = 0;
  for (const auto& source : selected) {
    auto count = import_source(source, registry_dir, notes_dir, context);
    if (count)
      total += *count;
    else
      logger()->error("breadcrumb_processor: source '{}' ({}) failed: {}", source.label, source.id,
                      count.error().display());
  }
  return total;
}

Result<std::uint64_t> sync_source(const std::string& source_id, const Context& context) {
  const AppConfig config = QM_TRY(config_service::load_config());
  for (const auto& source : config.breadcrumb_sources)
    if (source.id == source_id)
      return import_source(BreadcrumbSource(source), app_config::registry_dir(config),
                           app_config::notes_dir(config), context);
  return fail("Source {} not found", source_id);
}

void run(worker_manager::WorkerInputs inputs, std::stop_token stop) {
  const auto interval = worker_manager::period_or_override(std::chrono::seconds(3600));
  logger()->info("breadcrumb_processor: starting (interval={}s)",
                 std::chrono::duration_cast<std::chrono::seconds>(interval).count());
  const Context context{inputs.events, inputs.registry, inputs.import_breadcrumb_source};
  if (!periodic::sleep_for(std::min<std::chrono::milliseconds>(interval, std::chrono::seconds(30)), stop)) return;
  do {
    if (auto total = sync_all(context); !total)
      logger()->error("breadcrumb_processor tick failed: {}", total.error().display());
  } while (periodic::sleep_for(interval, stop));
}

}  // namespace qm::breadcrumb_processor
