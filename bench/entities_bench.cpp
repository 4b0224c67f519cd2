// Entity generation at scale: a run over a synthetic photo library of
// 50,000 assets and 300 named people (goal: under 5 s and 150 MB peak), a
// run over a 50,000-entry demo manifest (the same goal), and a refresh with
// nothing changed over the demo's 5,000 entity notes (goal: no file
// written, under 300 ms). Each benchmark is best run alone
// (--benchmark_filter), so that the peak resident memory is its own. Run
// with TMPDIR on a memory file system (/dev/shm).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>

#include "core-lib/services/photo_library_fixture.hpp"
#include "registry/index.hpp"
#include "services/entities/entity_generator.hpp"
#include "services/media/photos_fixture.hpp"
#include "utils/config_service.hpp"

using namespace qm;
namespace fs = std::filesystem;

namespace {

// One size for three things: the library's assets, the index rows that stand for them, and the
// demo manifest's entries.
constexpr int kAssets = 50'000;
constexpr int kPeople = 300;
constexpr std::int64_t kStart = 1420070400;  // 2015-01-01 UTC

// ru_maxrss is in kilobytes on Linux and is the process's high-water mark. It never falls, so each
// reading also covers the building of the test data and every step before it.
double peak_rss_mib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The step hands its result out through a captured variable, since only the elapsed wall time is
// returned.
template <class F>
double timed_ms(F&& step) {
  const auto start = std::chrono::steady_clock::now();
  step();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// A fresh vault, configuration and home below TMPDIR.
struct Scratch {
  // The process id keeps benchmarks running at the same time apart. Both benchmarks of one process
  // share this path, so the constructor clears it before use.
  fs::path root = fs::temp_directory_path() / fmt::format("qm-bench-entities-{}", ::getpid());
  Scratch() {
    fs::remove_all(root);
    fs::create_directories(root / "vault/Registry");
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("QM_CONFIG_DIR", (root / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  }
  ~Scratch() { fs::remove_all(root); }
  fs::path registry() const { return root / "vault/Registry"; }
  // The id is copied before the identity is moved into the list; the other order would read a
  // moved-from string.
  bool configure(Identity identity) {
    auto config = app_config::default_app_config();
    config.quillmere_path = (root / "vault").string();
    config.active_identity_id = identity.id;
    config.identities.push_back(std::move(identity));
    return static_cast<bool>(config_service::write_config_file(config));
  }
};

// Every file below `dir` with its modification time.
std::map<fs::path, fs::file_time_type> times_below(const fs::path& dir) {
  // Keyed by path, so that snapshots taken before and after a run can be compared file by file.
  std::map<fs::path, fs::file_time_type> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out[e.path()] = e.last_write_time();
  return out;
}

void BM_LibraryRun(benchmark::State& state) {
  Scratch scratch;
  // The last field is empty here; the demo benchmark puts its dataset folder there.
  if (!scratch.configure(Identity{"me", "Me", "2024-01-01T00:00:00Z", true, std::nullopt})) {
    state.SkipWithError("config");
    return;
  }
  // Declared after scratch, so it is destroyed first: the index is closed before the folder below
  // it is removed.
  auto index = registry::open(scratch.registry(), registry::default_index_path());
  if (!index) {
    state.SkipWithError("index");
    return;
  }
  {
    // The fixture sits below the folder that HOME now names. The block ends its life, and that of
    // the second database handle, before anything is timed.
    test::PhotoLibraryFixture lib(scratch.root / "home");
    // Without one transaction around them, SQLite would commit each of the many inserts by itself.
    SQLite::Transaction tx(lib.db());
    std::vector<std::int64_t> people;
    for (int p = 0; p < kPeople; ++p)
      people.push_back(lib.person(fmt::format("Person {}", p), 100 + p, 1 + p % 5, 1 + p % 2,
                                  p == 0 ? 0.9 : 0.0));
    std::vector<std::int64_t> moments;
    // 1,000 moments three days apart share 400 place names: places 0 to 199 occur three times, 200
    // to 399 twice.
    for (int m = 0; m < 1000; ++m)
      moments.push_back(lib.moment(fmt::format("Place {}", m % 400), kStart + m * 86400 * 3, 50));
    const char* models[] = {"iPhone 12", "iPhone 15 Pro", "EOS R5", "Pixel 7", "X100V"};
    for (int a = 0; a < kAssets; ++a) {
      test::PhotoLibraryFixture::Asset asset;
      asset.uuid = fmt::format("A{:06}", a);
      // At 5,000 seconds apart, 50,000 assets span about 2,893 days, close to the 3,000 days of
      // the moments.
      asset.created = kStart + static_cast<std::int64_t>(a) * 5000;
      // Neighbouring assets go to different moments, and each moment ends up with 50 assets.
      asset.moment = moments[static_cast<std::size_t>(a % 1000)];
      asset.favorite = a % 97 == 0;
      const auto id = lib.asset(asset);
      // Small circles of friends: people of one circle share photos.
      const int circle = (a / 7) % 60;
      // One to three faces, starting at the circle's first person. Asset 8 has circle 1 and three
      // faces: people 5, 6 and 7. Asset 11 has the same circle, but its odd number shifts the
      // later faces by one: people 5, 7 and 8. A shift never repeats a person within one photo.
      for (int k = 0; k < 1 + a % 3; ++k)
        lib.face(id, people[static_cast<std::size_t>((circle * 5 + k + (k ? a % 2 : 0)) % kPeople)]);
      lib.camera(id, a % 5 == 2 ? "Canon" : "Apple", models[a % 5], a % 11 == 0 ? "front" : "back");
    }
    // Three-day memories that start nine days apart do not overlap, and the last ends on day
    // 1,794, within the assets' span.
    for (int m = 0; m < 200; ++m)
      lib.memory(fmt::format("Trip {}", m), std::nullopt, 19, kStart + m * 86400 * 9,
                 kStart + m * 86400 * 9 + 3 * 86400);
    // Other connections see the rows only after the commit; a transaction destroyed without one
    // rolls back.
    tx.commit();
    // This handle may not create the file, so it relies on registry::open above having made it. It
    // waits up to 5,000 ms for a lock.
    SQLite::Database db(registry::default_index_path().string(), SQLite::OPEN_READWRITE, 5000);
    SQLite::Transaction rows(db);
    // The rows are written straight into the index; the note files they point to are not created
    // here.
    SQLite::Statement insert(db,
                             "INSERT INTO registry_items (file_path, item_type, captured_at, "
                             "identity_id, photo_uuid) VALUES (?, 'photo', ?, 'me', ?)");
    for (int a = 0; a < kAssets; ++a) {
      insert.bind(1, fmt::format("{}/me/photos/{}.md", scratch.registry().string(), a));
      insert.bind(2, kStart + static_cast<std::int64_t>(a) * 5000);
      // Must be formatted exactly like asset.uuid above, or the row would match no asset of the
      // library.
      insert.bind(3, fmt::format("A{:06}", a));
      insert.exec();
      // SQLite refuses new bindings on a statement that has run until it is reset.
      insert.reset();
    }
    rows.commit();
  }
  for (auto _ : state) {
    // Optional, so that the lambdas can fill them in later. timed_ms runs its step at once, so the
    // dereference below finds a value, and that value may hold an error.
    std::optional<Result<entity_generator::EntityGenerationStats>> first, second;
    state.counters["first_run_ms"] =
        timed_ms([&] { first = entity_generator::generate_entities(scratch.registry(), "me", *index); });
    if (!*first) {
      state.SkipWithError(first->error().display().c_str());
      return;
    }
    state.counters["first_run_peak_rss_MiB"] = peak_rss_mib();
    state.counters["people"] = static_cast<double>((*first)->people_created);
    state.counters["groups"] = static_cast<double>((*first)->groups_created);
    // Taken between the two timed calls, so that walking the tree counts towards neither.
    const auto before = times_below(scratch.registry() / "me");
    state.counters["second_run_ms"] =
        timed_ms([&] { second = entity_generator::generate_entities(scratch.registry(), "me", *index); });
    const auto after = times_below(scratch.registry() / "me");
    std::size_t written = 0;
    // Counts files that are new or whose modification time moved, so rewriting the same bytes
    // counts too. A deleted file does not. The count check comes first because at() throws for an
    // unknown path.
    for (const auto& [file, time] : after) written += !before.count(file) || before.at(file) != time;
    state.counters["second_run_files_written"] = static_cast<double>(written);
  }
  state.counters["peak_rss_MiB"] = peak_rss_mib();
}
// One iteration only: the data is built once, so in a second pass the "first run" would find the
// notes already there.
BENCHMARK(BM_LibraryRun)->Unit(benchmark::kMillisecond)->Iterations(1);

// A demo manifest of 50,000 photos: 300 people, 4,400 places and 300
// cameras, about 5,000 notes.
void BM_DemoManifestRunAndUnchangedRefresh(benchmark::State& state) {
  Scratch scratch;
  const fs::path dataset = scratch.root / "demo";
  if (!scratch.configure(Identity{"sam-demo", "Sam", "2024-01-01T00:00:00Z", true, dataset.string()})) {
    state.SkipWithError("config");
    return;
  }
  {
    fs::create_directories(dataset / "generate/photos/manifests");
    // The file is named after the identity's id. The enclosing block closes the stream, so the
    // whole manifest is on disk before it is read.
    std::ofstream out(dataset / "generate/photos/manifests/sam-demo.yaml");
    // Days stop at 28, so every date exists. Entry 4401 gives 2019-10-06, Place 1, camera-201,
    // person_215 and person_10. Sam and persons 0 to 298 make up the 300 people. When i is a
    // multiple of 299, both cast numbers are 0 and person_0 is listed twice.
    for (int i = 0; i < kAssets; ++i)
      out << fmt::format(
          "- file: p{}\n  era: e\n  datetime: {}-{:02}-{:02}T10:00:00\n  location: {{name: Place {}, "
          "lat: 1, lon: 2}}\n  camera: camera-{}\n  cast: [sam, person_{}, person_{}]\n",
          i, 2010 + i % 12, 1 + i % 12, 1 + i % 28, i % 4400, i % 300, i % 299, (i * 7) % 299);
  }
  auto index = registry::open(scratch.registry(), registry::default_index_path());
  if (!index) {
    state.SkipWithError("index");
    return;
  }
  for (auto _ : state) {
    std::optional<Result<entity_generator::EntityGenerationStats>> run, refresh;
    state.counters["run_ms"] =
        timed_ms([&] { run = entity_generator::generate_entities(scratch.registry(), "sam-demo", *index); });
    if (!*run) {
      state.SkipWithError(run->error().display().c_str());
      return;
    }
    state.counters["run_peak_rss_MiB"] = peak_rss_mib();
    const auto before = times_below(scratch.registry() / "sam-demo");
    // Every regular file below the identity's folder is counted.
    state.counters["notes"] = static_cast<double>(before.size());
    state.counters["refresh_ms"] = timed_ms(
        [&] { refresh = entity_generator::generate_entities(scratch.registry(), "sam-demo", *index); });
    const auto after = times_below(scratch.registry() / "sam-demo");
    std::size_t written = 0;
    for (const auto& [file, time] : after) written += !before.count(file) || before.at(file) != time;
    state.counters["refresh_files_written"] = static_cast<double>(written);
    // What reading the manifest afresh costs (a first run, or a changed manifest).
    state.counters["manifest_load_ms"] =
        timed_ms([&] { (void)photos_fixture::load_photo_manifest(dataset, "sam-demo"); });
  }
  // Read after the separate manifest load, so it can be higher than run_peak_rss_MiB.
  state.counters["peak_rss_MiB"] = peak_rss_mib();
}
BENCHMARK(BM_DemoManifestRunAndUnchangedRefresh)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
