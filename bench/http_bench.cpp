// GET /health throughput with 16 keep-alive connections (wrk), against the
// daemon's server and, in the same run, a minimal server of the same HTTP
// library (Asio and Beast, as the Beast examples write one) answering the same
// bytes with the same threads and connection settings. The counters are
// requests per second, their ratio (goal: at least 0.8) and each server's CPU
// time per request.

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "daemon/routes.hpp"
#include "daemon/routes/status.hpp"

namespace {

using namespace qm;

struct WrkRun {
  double rps = 0;
  double requests = 0;
  double cpu_secs = 0;  // this process's CPU time (user and system) while wrk ran
};

double process_cpu_secs() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto secs = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return secs(usage.ru_utime) + secs(usage.ru_stime);
}

// Only one of the two servers is loaded at a time, so the process's CPU time
// over a run is that server's cost of its requests: a figure that the load of
// other programs on the machine disturbs far less than requests per second.
WrkRun run_wrk(std::uint16_t port, int seconds) {
  auto cmd = fmt::format("wrk -t4 -c16 -d{}s http://127.0.0.1:{}/health 2>&1", seconds, port);
  WrkRun run;
  auto cpu_before = process_cpu_secs();
  {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(cmd.c_str(), "r"), ::pclose);
    if (!pipe) return run;
    char line[512];
    while (std::fgets(line, sizeof line, pipe.get())) {
      std::sscanf(line, "Requests/sec: %lf", &run.rps);
      if (std::strstr(line, " requests in ")) std::sscanf(line, " %lf", &run.requests);
    }
  }
  run.cpu_secs = process_cpu_secs() - cpu_before;
  return run;
}

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

// The floor: one strand per connection on a shared context, read a request,
// write the answer, again while the client keeps the connection.
class FloorSession : public std::enable_shared_from_this<FloorSession> {
 public:
  FloorSession(tcp::socket socket, const std::string& body)
      : socket_(std::move(socket)), body_(body) {}

  void read() {
    request_ = {};
    http::async_read(socket_, buffer_, request_,
                     [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                       if (!ec) self->answer();
                     });
  }

 private:
  void answer() {
    response_ = {};
    response_.result(http::status::ok);
    response_.version(request_.version());
    response_.set(http::field::content_type, "application/json");
    response_.body() = body_;
    response_.keep_alive(request_.keep_alive());
    response_.prepare_payload();
    http::async_write(socket_, response_,
                      [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                        if (!ec && self->response_.keep_alive()) self->read();
                      });
  }

  tcp::socket socket_;
  const std::string& body_;
  boost::beast::flat_buffer buffer_;
  http::request<http::string_body> request_;
  http::response<http::string_body> response_;
};

class FloorServer {
 public:
  FloorServer(std::string body, std::size_t threads) : body_(std::move(body)) {
    tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(tcp::acceptor::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen(asio::socket_base::max_listen_connections);
    accept();
    for (std::size_t i = 0; i < threads; ++i)
      threads_.emplace_back([this] { io_.run(); });
  }
  ~FloorServer() {
    io_.stop();
    for (auto& t : threads_)
      t.join();
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  void accept() {
    acceptor_.async_accept(asio::make_strand(io_),
                           [this](boost::system::error_code ec, tcp::socket socket) {
                             if (ec) return;
                             socket.set_option(tcp::no_delay(true));
                             std::make_shared<FloorSession>(std::move(socket), body_)->read();
                             accept();
                           });
  }

  std::string body_;
  asio::io_context io_;
  tcp::acceptor acceptor_{io_};
  std::vector<std::thread> threads_;
};

void BM_HealthThroughput(benchmark::State& st) {
  auto state = DaemonState::create();
  qm::http::ServerOptions options;
  auto ours = routes::start_server(state, options);
  if (!ours) {
    st.SkipWithError(ours.error().display().c_str());
    return;
  }
  // The bytes our route answers, served as they are by the floor server.
  auto context = routes::make_context(state);
  auto reply = routes_status::health_route(context, qm::http::Request{});
  FloorServer floor(reply.body, options.io_threads);
  const int floor_port = floor.port();

  // Short runs, alternating which server goes first, so that drift of the
  // machine hits both alike; the ratio is the median of the rounds' ratios, so
  // that a burst of other work during one run does not decide it.
  constexpr int kRounds = 7;
  constexpr int kSeconds = 2;
  WrkRun ours_sum, floor_sum;
  std::vector<double> ratios;
  auto add = [](WrkRun& sum, const WrkRun& run) {
    sum.rps += run.rps / kRounds;
    sum.requests += run.requests;
    sum.cpu_secs += run.cpu_secs;
  };
  for (auto _ : st) {
    for (int round = 0; round < kRounds; ++round) {
      WrkRun floor_run, ours_run;
      if (round % 2 == 0) {
        floor_run = run_wrk(static_cast<std::uint16_t>(floor_port), kSeconds);
        ours_run = run_wrk((*ours)->port(), kSeconds);
      } else {
        ours_run = run_wrk((*ours)->port(), kSeconds);
        floor_run = run_wrk(static_cast<std::uint16_t>(floor_port), kSeconds);
      }
      add(floor_sum, floor_run);
      add(ours_sum, ours_run);
      ratios.push_back(floor_run.rps > 0 ? ours_run.rps / floor_run.rps : 0);
    }
  }
  (*ours)->stop();
  auto us_per_request = [](const WrkRun& sum) {
    return sum.requests > 0 ? sum.cpu_secs * 1e6 / sum.requests : 0;
  };
  st.counters["ours_rps"] = ours_sum.rps;
  st.counters["floor_rps"] = floor_sum.rps;
  std::ranges::nth_element(ratios, ratios.begin() + static_cast<std::ptrdiff_t>(ratios.size() / 2));
  st.counters["ratio"] = ratios.empty() ? 0 : ratios[ratios.size() / 2];
  st.counters["ours_cpu_us_per_req"] = us_per_request(ours_sum);
  st.counters["floor_cpu_us_per_req"] = us_per_request(floor_sum);
}
BENCHMARK(BM_HealthThroughput)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
