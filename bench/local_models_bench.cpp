// A generate round trip through the daemon's model-server client to the
// stand-in, against a bare HTTP request of the same body on a kept-open
// socket: the client's overhead (request building, JSON reading and
// writing, its transfer thread) against the goal of under 1 ms.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "codec/codec.hpp"
#include "integrations/ollama_client.hpp"
#include "model_server_standin.hpp"
#include "integrations/ollama_sidecar.hpp"
#include "records/local_model_records.hpp"
#include "utils/process.hpp"

namespace {
using namespace qm;
using namespace std::chrono_literals;

constexpr std::uint16_t kPort = 21999;

// The stand-in, started once for the whole program.
struct StandIn {
  process::Child child = bench::start_model_server_standin(QM_STANDIN_OLLAMA, kPort);
};

StandIn& stand_in() {
  static StandIn server;
  return server;
}

const std::string& body() {
  static const std::string text = codec::to_json(local_model_records::GenerateRequest{
      "qwen3:4b", "Summarise the day in one sentence.", {}, false, false});
  return text;
}

double peak_rss_mb() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_GenerateThroughClient(benchmark::State& state) {
  stand_in();
  ollama_client::OllamaClient client(fmt::format("http://localhost:{}", kPort));
  for (auto _ : state) {
    auto text = client.generate("qwen3:4b", "Summarise the day in one sentence.", {});
    if (!text) state.SkipWithError(text.error().display().c_str());
    benchmark::DoNotOptimize(text);
  }
  state.counters["peak_rss_mb"] = peak_rss_mb();
}
BENCHMARK(BM_GenerateThroughClient)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The same body on a raw socket of its own, as the client opens one per
// request; the answer is read to the end and not parsed.
void BM_GenerateBareRequest(benchmark::State& state) {
  stand_in();
  const std::string request = fmt::format(
      "POST /api/generate HTTP/1.1\r\nHost: localhost:{}\r\nContent-Type: application/json\r\n"
      "Connection: close\r\nContent-Length: {}\r\n\r\n{}",
      kPort, body().size(), body());
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(kPort);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  for (auto _ : state) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      state.SkipWithError("no stand-in");
      break;
    }
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    answer.clear();
    char buf[8192];
    for (;;) {
      auto n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      answer.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (answer.find("\"response\"") == std::string::npos) state.SkipWithError("no answer");
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_GenerateBareRequest)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
