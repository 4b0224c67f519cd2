// Audio intake of the real daemon program, against the tools a person would
// use by hand:
// - 1 GiB to POST /listen/{id}/audio and 512 MiB to POST
//   /transcriptions/record: the growth of the daemon's peak resident memory
//   (goal: under 64 MiB) and the throughput against `cp` of the same file
//   beside the vault (goal: at least 0.8 of it); each the best of three;
// - 200 GET /listen/{id}?wait=60 held: the 95th percentile of 50 GET /health
//   (goal: under 10 ms);
// - POST /transcriptions/import-file of a 4 GB video: the growth of the
//   daemon's peak memory (goal: under 64 MiB) and its time against
//   `xxhsum -H3` and `cp` of the same file, one after the other (goal:
//   within 1.2 of their sum); each the best of two rounds.
// The vaults live under TMPDIR; the 4 GB video lies beside this program (on
// disk, not in memory), and each copy of it is removed at once: the shared
// machine's disk has no room for two.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core-lib/daemon/http_test_client.hpp"
#include "daemon_child.hpp"
#include "health_probe.hpp"

namespace fs = std::filesystem;
using namespace qm;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

/// A line of /proc/PID/status in MiB ("VmRSS", "VmHWM").
double status_mib(pid_t pid, std::string_view key) {
  std::ifstream in(fmt::format("/proc/{}/status", pid));
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(key) && line.size() > key.size() && line[key.size()] == ':')
      return std::strtod(line.c_str() + key.size() + 1, nullptr) / 1024.0;
  return 0;
}

/// Sets the daemon's peak resident memory back to what it holds now.
void reset_peak(pid_t pid) {
  std::ofstream(fmt::format("/proc/{}/clear_refs", pid)) << "5";
}

struct RunningDaemon {
  process::Child child;
  std::uint16_t port = 0;
  std::string err;
  fs::path root;

  RunningDaemon(process::Child c, fs::path r) : child(std::move(c)), root(std::move(r)) {}
  RunningDaemon(RunningDaemon&&) = default;
  ~RunningDaemon() {
    if (child.pid() > 0) {
      ::kill(child.pid(), SIGTERM);
      (void)child.wait();
    }
    std::error_code ec;
    if (!root.empty()) fs::remove_all(root, ec);
  }
  pid_t pid() const { return child.pid(); }
  fs::path media() const { return root / "vault/Media"; }
  /// Where `cp` writes: beside the vault, so that no watcher sees it.
  fs::path copies() const { return root / "copies"; }
};

/// A daemon over a fresh vault under `root`, removed with it.
std::optional<RunningDaemon> start_daemon(const fs::path& root) {
  fs::remove_all(root);
  fs::create_directories(root / "vault/Registry/me");
  fs::create_directories(root / "vault/Notes");
  fs::create_directories(root / "vault/Media");
  fs::create_directories(root / "copies");
  process::SpawnOptions options;
  options.env = bench::private_daemon_env(root);
  options.stderr_mode = process::Stdio::Pipe;
  options.stdout_mode = process::Stdio::Null;
  auto child = process::spawn(bench::daemon_program(), {"daemon", "--port", "0"}, options);
  if (!child) return std::nullopt;
  RunningDaemon d(std::move(*child), root);
  if (!bench::read_until(d.child, d.err, bench::kWatching)) return std::nullopt;
  auto at = d.err.find(bench::kListening);
  d.port = static_cast<std::uint16_t>(std::stoi(d.err.substr(at + bench::kListening.size())));
  return d;
}

/// Writes `size` bytes of varied content to `path`.
bool make_file(const fs::path& path, std::uint64_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::string block(kMiB, '\0');
  for (std::size_t i = 0; i < block.size(); ++i)
    block[i] = static_cast<char>((i * 2654435761u) >> 13);
  for (std::uint64_t left = size; left > 0 && out;) {
    auto n = std::min<std::uint64_t>(left, block.size());
    out.write(block.data(), static_cast<std::streamsize>(n));
    left -= n;
  }
  return static_cast<bool>(out);
}

/// The wall time of one run of a program; a negative time when it failed.
double timed_run(const std::string& program, const std::vector<std::string>& args) {
  process::RunOptions options;
  options.time_limit = 30min;
  auto t0 = Clock::now();
  auto run = process::run(program, args, options);
  double took = seconds_since(t0);
  return run && run->status.success() ? took : -1;
}

/// `cp` of `source` to `target`, timed, then the copy removed.
double timed_cp(const fs::path& source, const fs::path& target) {
  double took = timed_run("cp", {source.string(), target.string()});
  fs::remove(target);
  return took;
}

/// Sends a POST of `size` bytes of `source` to `target` and reads the answer
/// to its end; the answer's text, empty when the exchange failed.
std::string post_file(std::uint16_t port, const std::string& target, const fs::path& source,
                      std::uint64_t size) {
  int fd = test::connect_loopback(port);
  if (fd < 0) return {};
  auto head = fmt::format(
      "POST {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nContent-Type: application/octet-stream\r\n"
      "Content-Length: {}\r\nConnection: close\r\n\r\n",
      target, port, size);
  std::string answer;
  int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in >= 0 && test::send_all(fd, head)) {
    off_t offset = 0;
    while (static_cast<std::uint64_t>(offset) < size) {
      auto n = ::sendfile(fd, in, &offset, size - static_cast<std::uint64_t>(offset));
      if (n <= 0 && errno != EINTR) break;
    }
    char buf[4096];
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 300'000) <= 0) break;
      auto n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      answer.append(buf, static_cast<std::size_t>(n));
    }
  }
  if (in >= 0) ::close(in);
  ::close(fd);
  return answer;
}

nlohmann::json answer_json(const std::string& answer) {
  auto at = answer.find("\r\n\r\n");
  if (at == std::string::npos) return nullptr;
  return nlohmann::json::parse(answer.substr(at + 4), nullptr, false);
}

/// A new listen request, marked as recording: its id, or empty.
std::string recording_listen_request(std::uint16_t port, bool keep) {
  auto created = test::http_call(
      port, {"POST", "/listen", {{"Content-Type", "application/json"}},
             nlohmann::json{{"prompt", "bench"}, {"keep", keep}}.dump()});
  auto value = nlohmann::json::parse(created.body, nullptr, false);
  if (!value.is_object() || !value.contains("request")) return {};
  std::string id = value["request"]["id"];
  auto started = test::http_call(port, {"POST", "/listen/" + id + "/started", {}, {}});
  return started.status == 200 ? id : std::string();
}

/// One upload against `cp`, measured on a daemon of its own.
void BM_Upload(benchmark::State& st, std::uint64_t size, bool listen) {
  auto daemon = start_daemon(fs::temp_directory_path() / "qm-bench-voice-upload");
  if (!daemon) {
    st.SkipWithError("the daemon did not start");
    return;
  }
  const fs::path source = daemon->root / "upload.wav";
  if (!make_file(source, size)) {
    st.SkipWithError("could not write the upload");
    return;
  }
  // The best of the rounds: the shared machine is noisy.
  double cp_s = 1e9, upload_s = 1e9, growth = 0, base = 0;
  for (auto _ : st) {
    cp_s = std::min(cp_s, timed_cp(source, daemon->copies() / "cp-copy.wav"));
    std::string target = "/transcriptions/record?ext=wav&ephemeral=true";
    if (listen) {
      auto id = recording_listen_request(daemon->port, false);
      if (id.empty()) {
        st.SkipWithError("no listen request");
        return;
      }
      target = "/listen/" + id + "/audio?ext=wav";
    }
    base = status_mib(daemon->pid(), "VmRSS");
    reset_peak(daemon->pid());
    auto t0 = Clock::now();
    auto answer = post_file(daemon->port, target, source, size);
    upload_s = std::min(upload_s, seconds_since(t0));
    growth = std::max(growth, status_mib(daemon->pid(), "VmHWM") - base);
    auto value = answer_json(answer);
    if (!value.is_object() || value.value("ok", false) != true) {
      st.SkipWithError(("the upload failed: " + answer.substr(0, 300)).c_str());
      return;
    }
    fs::remove(value.value("file_path", std::string()));
    for (const auto& entry : fs::directory_iterator(daemon->media()))
      fs::remove(entry.path());
  }
  fs::remove(source);
  const double mib = static_cast<double>(size) / kMiB;
  st.counters["cp_s"] = cp_s;
  st.counters["upload_s"] = upload_s;
  st.counters["cp_MiB_per_s"] = mib / cp_s;
  st.counters["upload_MiB_per_s"] = mib / upload_s;
  st.counters["throughput_vs_cp"] = cp_s / upload_s;
  st.counters["rss_base_MiB"] = base;
  st.counters["peak_growth_MiB"] = growth;
}

double health_p95_ms(std::uint16_t port) {
  return bench::health_p95_ms(port, 50);
}

void BM_HealthUnderLongPolls(benchmark::State& st) {
  constexpr int kPolls = 200;
  auto daemon = start_daemon(fs::temp_directory_path() / "qm-bench-voice-polls");
  if (!daemon) {
    st.SkipWithError("the daemon did not start");
    return;
  }
  double quiet = 0, held = 0, growth = 0;
  int answered_early = 0;
  for (auto _ : st) {
    quiet = health_p95_ms(daemon->port);
    std::vector<std::string> ids;
    for (int i = 0; i < kPolls; ++i)
      ids.push_back(recording_listen_request(daemon->port, false));
    if (std::ranges::count(ids, std::string()) > 0) {
      st.SkipWithError("no listen request");
      return;
    }
    const double base = status_mib(daemon->pid(), "VmRSS");
    std::vector<int> fds;
    for (const auto& id : ids) {
      int fd = test::connect_loopback(daemon->port);
      if (fd < 0) continue;
      test::send_all(fd, fmt::format("GET /listen/{}?wait=60 HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n"
                                     "Connection: close\r\n\r\n",
                                     id, daemon->port));
      fds.push_back(fd);
    }
    std::this_thread::sleep_for(500ms);
    held = health_p95_ms(daemon->port);
    growth = status_mib(daemon->pid(), "VmRSS") - base;
    for (int fd : fds) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 0) > 0) ++answered_early;
    }
    for (const auto& id : ids)
      (void)test::http_call(daemon->port, {"POST", "/listen/" + id + "/cancel", {}, {}});
    for (int fd : fds)
      ::close(fd);
  }
  st.counters["quiet_p95_ms"] = quiet;
  st.counters["held_p95_ms"] = held;
  st.counters["polls_answered_early"] = answered_early;
  st.counters["rss_growth_MiB"] = growth;
}

/// The folder beside this program: on disk, where a 4 GB file may lie.
fs::path beside_program() {
  return fs::read_symlink("/proc/self/exe").parent_path();
}

/// A video with sound of `size` bytes: a short MPEG-TS clip made by ffmpeg,
/// repeated (MPEG-TS packets stand on their own).
bool make_video(const fs::path& path, std::uint64_t size) {
  const fs::path clip = path.parent_path() / "qm-bench-voice-clip.ts";
  auto made = process::run(
      "ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=1280x720:rate=30",
                 "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "10", "-c:v",
                 "libx264", "-preset", "ultrafast", "-c:a", "aac", "-f", "mpegts", clip.string()});
  if (!made || !made->status.success()) return false;
  std::ifstream in(clip, std::ios::binary);
  std::string block((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  fs::remove(clip);
  block.resize(block.size() / 188 * 188);
  if (block.empty()) return false;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (std::uint64_t left = size; left > 0 && out;) {
    auto n = std::min<std::uint64_t>(left, block.size());
    out.write(block.data(), static_cast<std::streamsize>(n));
    left -= n;
  }
  return static_cast<bool>(out);
}

/// A file removed when it goes out of scope.
struct Removed {
  fs::path path;
  ~Removed() {
    std::error_code ec;
    fs::remove(path, ec);
  }
};

/// Flushes a file to disk, so that no earlier step's writes weigh on the
/// next one.
void flush(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ::fdatasync(fd);
  ::close(fd);
}

/// Rounds of `xxhsum`, `cp` and an import on a fresh daemon: the disk of a
/// shared machine is noisy, so each figure is the best of its rounds.
void BM_ImportFile(benchmark::State& st) {
  constexpr std::uint64_t kSize = 4'000'000'000;
  constexpr int kRounds = 2;
  const Removed source{beside_program() / "qm-bench-voice-film.ts"};
  if (!make_video(source.path, kSize)) {
    st.SkipWithError("could not make the video");
    return;
  }
  flush(source.path);
  double hash_s = 1e9, cp_s = 1e9, import_s = 1e9, growth = 0, base = 0;
  for (auto _ : st) {
    for (int round = 0; round < kRounds; ++round) {
      hash_s = std::min(hash_s, timed_run("xxhsum", {"-H3", source.path.string()}));
      auto daemon = start_daemon(fs::temp_directory_path() / "qm-bench-voice-import");
      if (!daemon) {
        st.SkipWithError("the daemon did not start");
        return;
      }
      cp_s = std::min(cp_s, timed_cp(source.path, daemon->copies() / "cp-copy.ts"));
      base = status_mib(daemon->pid(), "VmRSS");
      reset_peak(daemon->pid());
      auto t0 = Clock::now();
      auto reply = test::http_call(daemon->port,
                                   {"POST", "/transcriptions/import-file",
                                    {{"Content-Type", "application/json"}},
                                    nlohmann::json{{"path", source.path.string()}}.dump()});
      import_s = std::min(import_s, seconds_since(t0));
      growth = std::max(growth, status_mib(daemon->pid(), "VmHWM") - base);
      auto value = nlohmann::json::parse(reply.body, nullptr, false);
      if (reply.status != 200 || !value.is_object() || value.value("status", "") != "pending") {
        st.SkipWithError(("the import failed: " + reply.body.substr(0, 300)).c_str());
        return;
      }
      std::uintmax_t copied = 0;
      for (const auto& entry : fs::directory_iterator(daemon->media()))
        if (entry.path().extension() == ".ts") copied = entry.file_size();
      if (copied != kSize) {
        st.SkipWithError(fmt::format("the copy in Media holds {} bytes", copied).c_str());
        return;
      }
      // The copy goes with the daemon's folder.
    }
  }
  st.counters["xxhsum_s"] = hash_s;
  st.counters["cp_s"] = cp_s;
  st.counters["import_s"] = import_s;
  st.counters["import_vs_xxhsum_plus_cp"] = import_s / (hash_s + cp_s);
  st.counters["rss_base_MiB"] = base;
  st.counters["peak_growth_MiB"] = growth;
}

}  // namespace

BENCHMARK_CAPTURE(BM_Upload, listen_audio_1GiB, 1024 * kMiB, true)
    ->Iterations(3)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Upload, record_512MiB, 512 * kMiB, false)
    ->Iterations(3)
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_HealthUnderLongPolls)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_ImportFile)->Iterations(1)->Unit(benchmark::kSecond);
