// The transcription worker's own costs:
// - the pending-audio scan over an index of 100,000 rows, of which a few are
//   voice memos waiting for a transcript (the scan's answer is checked);
// - one short memo through the whole job (lock, transcription, final write,
//   events) against the sidecar stand-in in scripted mode, next to the same
//   memo sent to the engine directly: the difference is the job's own cost.
// Peak RSS of the process is reported as a counter.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "integrations/speech_engine.hpp"
#include "integrations/speech_engine_transcribe.hpp"
#include "models/app_config.hpp"
#include "registry/index.hpp"
#include "registry/slot.hpp"
#include "utils/app_events.hpp"
#include "utils/config_service.hpp"
#include "workers/pending_audio.hpp"
#include "workers/transcription_job.hpp"

namespace {
namespace fs = std::filesystem;
using namespace qm;

// The work folder's name, kept apart from any object that is destroyed at
// exit, for the removal that runs then.
char g_work_dir[4096];

fs::path work_dir() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / fmt::format("qm-transcription-bench-{}", ::getpid());
    fs::create_directories(d / "config");
    std::snprintf(g_work_dir, sizeof g_work_dir, "%s", d.c_str());
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(g_work_dir, ec);
    });
    ::setenv("QM_CONFIG_DIR", (d / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", d.c_str(), 1);
    ::setenv("QM_LOG", "warn", 1);
    AppConfig config;
    config.quillmere_path = (d / "vault").string();
    config.identities.push_back(Identity{"me", "Me", "2024-01-01T00:00:00Z", true, std::nullopt});
    config.active_identity_id = "me";
    (void)config_service::save_config(config);
    return d;
  }();
  return dir;
}

fs::path registry() {
  return work_dir() / "vault" / "Registry";
}

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

double peak_rss_mib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

constexpr int kPendingMemos = 20;

/// An index of `rows` rows: kPendingMemos pending voice memos with notes,
/// and done items of which every third is a photo, a transcribed voice memo
/// and a transcribed video (the kinds the scan's query selects).
const RegistryIndex& index_of(std::int64_t rows) {
  static std::map<std::int64_t, RegistryIndex> built;
  if (auto it = built.find(rows); it != built.end()) return it->second;
  auto db_path = work_dir() / fmt::format("index-{}.sqlite", rows);
  auto index = registry::open(registry(), db_path).value();
  for (int i = 0; i < kPendingMemos; ++i) {
    auto note = registry() / "me/voice/2024/05" / fmt::format("memo-{}.md", i);
    write(note, "---\nstatus: pending\naudio_status: pending\n---\n");
    (void)registry::upsert_item(index, note);
  }
  SQLite::Database db(db_path.string(), SQLite::OPEN_READWRITE);
  SQLite::Transaction tx(db);
  SQLite::Statement insert(
      db,
      "INSERT INTO registry_items (file_path, item_type, status, audio_status, visual_status, captured_at, indexed_at) VALUES (?1, ?3, 'done', ?4, 'done', ?2, ?2)");
  constexpr const char* kKinds[] = {"photo", "voice_memo", "video"};
  for (std::int64_t i = kPendingMemos; i < rows; ++i) {
    const char* kind = kKinds[i % 3];
    insert.bind(1, (registry() / fmt::format("me/{}/2020/01/p{}.md", kind, i)).string());
    insert.bind(2, 1600000000 + i);
    insert.bind(3, kind);
    insert.bind(4, i % 3 == 0 ? "not_applicable" : "done");
    insert.exec();
    insert.reset();
  }
  tx.commit();
  return built.emplace(rows, index).first->second;
}

void BM_PendingAudioScan(benchmark::State& state) {
  RegistrySlot slot;
  slot.publish(index_of(state.range(0)));
  for (auto _ : state) {
    auto items = pending_audio::find_pending_audio(registry(), slot, pending_audio::Scope::All);
    if (items.size() != kPendingMemos) state.SkipWithError("wrong number of pending memos");
    benchmark::DoNotOptimize(items);
  }
  state.counters["peak_rss_mib"] = peak_rss_mib();
}
BENCHMARK(BM_PendingAudioScan)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// ---- one memo through the job, against the engine alone

class NullEmitter final : public EventEmitter {
 public:
  void emit(std::string_view, nlohmann::json) override {}
};

std::shared_ptr<speech_engine::Engine> engine() {
  static auto s = [] {
    auto script = work_dir() / "script.json";
    write(script, R"({"files": {"memo.wav": {"events": [
      {"type": "progress", "progress": 50},
      {"type": "segment", "start": 0, "end": 1.5, "text": " Hello"},
      {"type": "segment", "start": 1.5, "end": 3, "text": " world"}]}}})");
    ::setenv("VOCARI_SCRIPT", script.c_str(), 1);
    auto model = work_dir() / "Corvanta" / "models" / "ggml-bench.bin";
    write(model, "model");
    speech_engine::EngineSettings settings;
    settings.sidecar_program = fs::path(QM_SPEECH_SIDECAR_BIN);
    auto engine = speech_engine::create_engine("bench", model, settings);
    (void)speech_engine::ensure_ready(*engine);
    return engine;
  }();
  return s;
}

/// Three seconds of 16 kHz mono PCM, as a recorder writes it: the job reads
/// its duration for the coverage note.
std::string wav_of_three_seconds() {
  constexpr std::uint32_t kRate = 16000, kBytes = kRate * 2 * 3;
  auto le = [](std::uint32_t v, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
      out += static_cast<char>((v >> (8 * i)) & 0xFF);
    return out;
  };
  return "RIFF" + le(36 + kBytes, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(1, 2) + le(kRate, 4) +
         le(kRate * 2, 4) + le(2, 2) + le(16, 2) + "data" + le(kBytes, 4) +
         std::string(kBytes, '\0');
}

fs::path memo_audio() {
  auto audio = work_dir() / "vault" / "audio" / "memo.wav";
  if (!fs::exists(audio)) write(audio, wav_of_three_seconds());
  return audio;
}

void BM_EngineAlone(benchmark::State& state) {
  auto s = engine();
  auto audio = memo_audio();
  for (auto _ : state) {
    auto transcript = speech_engine_transcribe::transcribe_file(*s, audio, {});
    if (!transcript) state.SkipWithError("transcription failed");
  }
  state.counters["peak_rss_mib"] = peak_rss_mib();
}
BENCHMARK(BM_EngineAlone)->Iterations(100)->Unit(benchmark::kMillisecond);

void BM_JobPerMemo(benchmark::State& state) {
  auto s = engine();
  auto audio = memo_audio();
  NullEmitter events;
  transcription_job::JobContext context;
  context.registry_dir = registry();
  context.engine = s.get();
  context.events = &events;
  context.language = "auto";
  auto note = registry() / "me/voice/2024/06/01/job.md";
  for (auto _ : state) {
    state.PauseTiming();
    write(
        note,
        "---\nstatus: pending\nvisual_status: not_applicable\naudio_status: pending\nsource_file: " +
            audio.string() + "\nvoice_source: app_recorded\n---\n# Voice Memo\n");
    state.ResumeTiming();
    auto update = transcription_job::process_item({note, false}, context);
    if (!update || update->audio_status != "done") state.SkipWithError("job failed");
  }
  state.counters["peak_rss_mib"] = peak_rss_mib();
}
BENCHMARK(BM_JobPerMemo)->Iterations(100)->Unit(benchmark::kMillisecond);

}  // namespace
