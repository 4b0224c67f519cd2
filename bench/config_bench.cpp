// A cached load of config.json: the daemon loads the configuration in about
// two hundred places, many on every worker tick.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "utils/config_service.hpp"

namespace {

void BM_CachedLoad(benchmark::State& state) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("qm-config-bench-" + std::to_string(::getpid()));
  ::setenv("QM_CONFIG_DIR", dir.c_str(), 1);
  qm::AppConfig config = qm::config::default_app_config();
  config.quillmere_path = "/home/ann/Vault";
  config.selected_assets = {"photos", "voicememos", "timetracking"};
  config.identities.push_back({"ann-personal", "Ann", "2025-03-01T09:15:42+00:00", true, {}});
  if (!qm::config_service::save_config(config)) {
    state.SkipWithError("save failed");
    return;
  }
  for (auto _ : state) {
    auto loaded = qm::config_service::load_config();
    benchmark::DoNotOptimize(loaded);
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_CachedLoad);

}  // namespace
