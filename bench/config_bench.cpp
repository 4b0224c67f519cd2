// A cached load of config.json: the daemon loads the configuration in about
// two hundred places, many on every worker tick.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "utils/config_service.hpp"
#include "utils/file_text.hpp"

namespace {

void BM_CachedLoad(benchmark::State& state) {
  namespace fs = std::filesystem;
  const fs::path dir =
      fs::temp_directory_path() / ("qm-config-bench-" + std::to_string(::getpid()));
  ::setenv("QM_CONFIG_DIR", dir.c_str(), 1);
  qm::AppConfig config = qm::app_config::default_app_config();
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

namespace {

std::string read_fixture(const char* name) {
  return qm::file_text::read_all(std::filesystem::path(QM_FIXTURES_DIR) / "config" / name)
      .value_or(std::string());
}

// Writing config.json: the full record (every key set) to its pretty text,
// checked byte for byte against the fixture the tests also use.
void BM_WriteConfigJson(benchmark::State& state) {
  const std::string expected = read_fixture("full_written.json");
  auto record = qm::app_config::deserialize_app_config(std::string_view(expected));
  if (!record) {
    state.SkipWithError("fixture does not read");
    return;
  }
  if (qm::app_config::serialize_app_config(*record) != expected) {
    state.SkipWithError("written text differs from the fixture");
    return;
  }
  for (auto _ : state) {
    auto text = qm::app_config::serialize_app_config(*record);
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * expected.size()));
}
BENCHMARK(BM_WriteConfigJson);

}  // namespace
