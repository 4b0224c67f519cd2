// Speech-to-text and model download figures:
// - transcribing a 60-second spoken clip with the sidecar stand-in called
//   directly (its real-time factor), and through the daemon's speech engine
//   (the engine's overhead is the ratio of the two times);
// - a resumable download of a 256 MiB file from a local server, against
//   `curl -o` of the same file.
// Peak memory is reported beside each (the sidecar's, and this process's
// growth during the download).
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "integrations/downloader.hpp"
#include "integrations/speech_engine.hpp"
#include "integrations/speech_engine_transcribe.hpp"
#include "integrations/speech_sidecar.hpp"
#include "utils/ffmpeg.hpp"
#include "utils/http_client.hpp"
#include "utils/process.hpp"

namespace fs = std::filesystem;
using namespace qm;
using Clock = std::chrono::steady_clock;

namespace {

// Must agree with the "-t 60" that cuts the clip in spoken_clip(): real_time_factor is scaled by
// this constant, not by the clip's measured length.
constexpr double kClipSeconds = 60.0;
// 268,435,456 bytes, a whole multiple of the 1 MiB block FileServer writes: 256 writes end exactly
// on this size, which is also the length the server announces.
constexpr std::uintmax_t kDownloadBytes = 256ull * 1024 * 1024;

const char* const kText =
    "The committee met on Tuesday morning to review the plans for the new library. "
    "Several members asked about the budget, and the treasurer explained that the costs "
    "had been checked twice. After a short break, the architect showed drawings of the "
    "reading room, the children's corner and the garden. Everyone agreed that the windows "
    "should face the river. The meeting ended with a vote, and the plans were accepted. ";

// The first call makes the folder and sets the environment, so it has to come before any engine or
// sidecar work that reads those variables. Later calls only return the path.
fs::path work_dir() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / fmt::format("qm-speech-bench-{}", ::getpid());
    fs::create_directories(d / "config");
    // The clip, the model and the downloads take some 800 MB: gone when
    // the program ends.
    static const struct RemovedAtExit {
      // Holds its own copy of the path: the outer `dir` finishes construction after this object
      // and is therefore destroyed before it.
      fs::path dir;
      ~RemovedAtExit() {
        // The error_code overload keeps a failed removal from throwing out of a destructor, which
        // would terminate the program.
        std::error_code ec;
        fs::remove_all(dir, ec);
      }
    } removed{d};
    // The engine reads its configuration and its models folder from here.
    ::setenv("QM_CONFIG_DIR", (d / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", d.c_str(), 1);
    return d;
  }();
  return dir;
}

// A 60-second clip of espeak-ng speech, looped to length.
fs::path spoken_clip() {
  // Built once and shared by both transcription benchmarks. If the lambda throws, the static stays
  // uninitialised and the next call tries again.
  static const fs::path clip = [] {
    const fs::path speech = work_dir() / "speech.wav", out = work_dir() / "clip60.wav";
    auto espeak = process::find_in_path("espeak-ng");
    if (!espeak) throw std::runtime_error("espeak-ng is missing (scripts/install-deps)");
    (void)process::run(espeak->string(), {"-w", speech.string(), "-g", "10", kText});
    // "-stream_loop -1" repeats the speech without end, so "-t" is what stops ffmpeg. The output
    // is 16 kHz mono.
    auto ffmpeg = ffmpeg::find_ffmpeg();
    (void)process::run(*ffmpeg, {"-v", "error", "-stream_loop", "-1", "-i", speech.string(), "-t",
                                 "60", "-ar", "16000", "-ac", "1", "-y", out.string()});
    return out;
  }();
  return clip;
}

fs::path model_file() {
  const fs::path model = work_dir() / "Corvanta" / "models" / "ggml-bench.bin";
  fs::create_directories(model.parent_path());
  // Five bytes of text, not model weights: enough only for a sidecar that does not parse the file.
  // The temporary stream closes at the end of this statement, so the file is complete before its
  // path is returned.
  std::ofstream(model) << "model";
  return model;
}

// Peak resident memory of a process in MiB (VmHWM).
double peak_rss_mib(pid_t pid) {
  // Gives 0 when the process is gone or the line is absent. Otherwise the six-character label is
  // cut off, and stod skips the blanks and stops before "kB": "VmHWM: 204800 kB" gives 200.
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

void BM_SidecarDirect(benchmark::State& state) {
  const fs::path clip = spoken_clip();
  speech_sidecar::SpawnOptions options;
  options.ffmpeg = fs::path(*ffmpeg::find_ffmpeg());
  options.no_gpu = true;
  auto process = speech_sidecar::spawn(QM_SPEECH_SIDECAR_BIN, options);
  // The order matters: the process is dereferenced only after spawn is known to have succeeded.
  // Starting and loading stay outside the timed loop.
  if (!process || !speech_sidecar::load_model(**process, model_file(), std::nullopt)) {
    state.SkipWithError("the sidecar did not start");
    return;
  }
  std::size_t events = 0;
  for (auto _ : state) {
    http_client::Request request;
    request.method = "POST";
    request.url = speech_sidecar::base_url(**process) + "/v1/audio/transcriptions";
    request.form = {{"file", {}, clip, "clip60.wav", "application/octet-stream"},
                    {"stream", "true", {}, {}, {}},
                    {"language", "en", {}, {}, {}}};
    auto answer = http_client::send(request);
    if (!answer || answer->status != 200) {
      state.SkipWithError("the transcription failed");
      return;
    }
    // Counts newline characters, so events_per_run is the average number of lines in an answer.
    events += static_cast<std::size_t>(std::count(answer->body.begin(), answer->body.end(), '\n'));
  }
  // kIsRate divides the audio seconds by the elapsed time and kInvert turns the result over,
  // giving elapsed time per second of audio. Three runs in 9 s: 180 / 9 = 20, inverted 0.05; lower
  // is faster.
  state.counters["real_time_factor"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kClipSeconds,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["events_per_run"] =
      static_cast<double>(events) / static_cast<double>(state.iterations());
  // Read while the sidecar is still held by `process`, since its /proc entry disappears with it.
  state.counters["sidecar_peak_rss_mib"] = peak_rss_mib((*process)->pid());
}

void BM_EngineTranscription(benchmark::State& state) {
  const fs::path clip = spoken_clip();
  speech_engine::EngineSettings settings;
  settings.sidecar_program = fs::path(QM_SPEECH_SIDECAR_BIN);
  auto engine = speech_engine::create_engine("bench", model_file(), settings);
  if (!speech_engine::ensure_ready(*engine)) {
    state.SkipWithError("the engine did not start its sidecar");
    return;
  }
  speech_engine_transcribe::TranscribeOptions options;
  options.language = "en";
  for (auto _ : state) {
    auto transcript = speech_engine_transcribe::transcribe_file(*engine, clip, options);
    if (!transcript) {
      state.SkipWithError("the transcription failed");
      return;
    }
    benchmark::DoNotOptimize(transcript->text);
  }
  state.counters["real_time_factor"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kClipSeconds,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  // The pointer is tested and used under one lock; with an empty slot the memory counter is simply
  // left out.
  std::lock_guard lock(engine->sidecar_slot->mutex);
  if (engine->sidecar_slot->process)
    state.counters["sidecar_peak_rss_mib"] = peak_rss_mib(engine->sidecar_slot->process->pid());
}

// A local file server for the download figures (no range support needed: every
// download starts from zero).
struct FileServer {
  fs::path file = work_dir() / "payload.bin";
  httplib::Server server;
  std::thread thread;
  int port = 0;

  FileServer() {
    // A payload of any other size, such as one cut short, is written again.
    if (!fs::exists(file) || fs::file_size(file) != kDownloadBytes) {
      std::ofstream out(file, std::ios::binary);
      std::string block(1 << 20, '\0');
      // 131 is odd, so every 256 consecutive bytes hold each byte value once.
      for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>(i * 131);
      for (std::uintmax_t n = 0; n < kDownloadBytes; n += block.size())
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    server.Get("/payload.bin", [this](const httplib::Request&, httplib::Response& res) {
      // One stream per request, so parallel downloads do not move each other's read position. The
      // shared pointer keeps it open after this handler returns, while the provider is still being
      // called.
      auto in = std::make_shared<std::ifstream>(file, std::ios::binary);
      res.set_content_provider(
          kDownloadBytes, "application/octet-stream",
          [in](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            // Each call sends at most 256 KiB and httplib calls again with the next offset, 1,024
            // calls for the whole payload. The buffer is reused per server thread, which keeps
            // memory flat.
            static thread_local std::string buf(256 * 1024, '\0');
            in->seekg(static_cast<std::streamoff>(offset));
            std::size_t n = std::min(length, buf.size());
            in->read(buf.data(), static_cast<std::streamsize>(n));
            return sink.write(buf.data(), n);
          });
    });
    // Binding before the thread starts means url() has its port as soon as the constructor
    // returns.
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
  }
  ~FileServer() {
    // stop() has to come first: it makes listen_after_bind() return, without which join() would
    // wait forever.
    server.stop();
    thread.join();
  }
  std::string url() const { return fmt::format("http://127.0.0.1:{}/payload.bin", port); }
};

// Its constructor calls work_dir(), so that folder's statics are complete first and destroyed
// last: the server stops before its payload is deleted.
FileServer& file_server() {
  static FileServer server;
  return server;
}

void BM_DownloadResumable(benchmark::State& state) {
  auto& server = file_server();
  const fs::path target = work_dir() / "downloaded.bin";
  // Taken after the server has written its payload. The peak never falls, so growth shows only
  // what exceeds earlier benchmarks: after a 300 MiB peak, a download reaching 120 MiB reports 0.
  // The server shares this process, so its buffers count too.
  const double rss_before = peak_rss_mib(::getpid());
  for (auto _ : state) {
    // Leaves nothing to resume, so each iteration fetches the full file. The removal is timed,
    // here and in the curl loop alike.
    fs::remove(target);
    auto done = downloader::download_resumable(downloader::make_downloader(), server.url(), target,
                                               [](std::uint64_t, std::uint64_t) {});
    if (!done) {
      state.SkipWithError("the download failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kDownloadBytes));
  state.counters["peak_rss_growth_mib"] = peak_rss_mib(::getpid()) - rss_before;
}

void BM_DownloadCurl(benchmark::State& state) {
  auto& server = file_server();
  const fs::path target = work_dir() / "curl.bin";
  auto curl = process::find_in_path("curl");
  for (auto _ : state) {
    fs::remove(target);
    // The time includes starting a curl process for each download.
    auto run = process::run(curl->string(), {"-s", "-o", target.string(), server.url()});
    if (!run || !run->status.success()) {
      state.SkipWithError("curl failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kDownloadBytes));
}

}  // namespace

// Wall time is used because the work happens largely in other processes or threads, which the
// benchmark thread's CPU time would miss.
BENCHMARK(BM_SidecarDirect)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_EngineTranscription)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_DownloadResumable)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_DownloadCurl)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
