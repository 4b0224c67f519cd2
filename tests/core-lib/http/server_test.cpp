// The HTTP server and route table against a real listener on port 0.

#include "http/server.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "codec/record_io.hpp"
#include "core-lib/daemon/http_test_client.hpp"
#include "utils/blocking.hpp"

namespace qm::server_test {
// Runs the HTTP server on real sockets and checks routing, body limits, host and origin checks,
// time-outs, shutdown, deferred answers and file bodies. Two fixtures each build a route table,
// start a server and keep its port; the tests then send requests from the outside and judge the
// replies. The small handlers answer with what they were given, so a reply shows which route ran
// and with which captures. Tests that need special options, or that stop the server themselves,
// start their own. Several tests compare elapsed times, so their sleeps and bounds belong together
// and must be changed together.
struct NoteBody {
  std::string name;
  std::optional<int> count;
};
}  // namespace qm::server_test

// count is optional and may be missing from the body, but name may not: {"name":"a"} reads and
// {"count":1} is a 422.
template <>
struct qm::codec::Describe<qm::server_test::NoteBody> {
  static constexpr std::string_view name = "NoteBody";
  static constexpr auto fields = std::make_tuple(field("name", &qm::server_test::NoteBody::name),
                                                 field("count", &qm::server_test::NoteBody::count));
};

namespace qm::http {
namespace {

using http::json_body;
using http::kDefaultBodyLimit;
using http::Method;
using http::Request;
using http::Response;
using http::Handler;
using http::Router;

using test::http_call;
using test::http_get;
using test::HttpCall;

// Answers the route's own name, then the captures in order, then the query. GET /entity/person/ada
// gives "entity type=person slug=ada", and /status?verbose=1 gives "status ?verbose=1", so a test
// can tell from the text which route matched.
Handler echo(std::string name) {
  return [name](const Request& r) {
    std::string text = name;
    for (const auto& c : r.captures)
      text += " " + std::string(c.name) + "=" + c.value;
    if (!r.query.empty()) text += " ?" + std::string(r.query);
    return Response::text(text, 200);
  };
}

Handler body_length() {
  return [](const Request& r) {
    // A body over the route's limit comes back as an error here, and the handler has to turn it
    // into the 413 itself.
    auto body = r.body();
    if (!body) return Response::from(body.error());
    return Response::text(std::to_string(body->size()), 200);
  };
}

// ran is held by reference, so the flag has to outlive the server that owns this handler. It is
// set only once the body has been read into a NoteBody, which is how a test tells a refusal from a
// handler that went on.
Handler json_note(bool& ran) {
  return [&ran](const Request& r) {
    auto body = json_body<server_test::NoteBody>(r);
    if (!body) return Response::from(body.error());
    ran = true;
    return Response::text(body->name, 200);
  };
}

class HttpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The paths overlap on purpose: pending against {id}, and notes against {slug}, where the two
    // routes serve different methods. The 8 caps the audio body at eight bytes; the other routes
    // take the default limit. Both {id} and :id mark a capture.
    auto router = Router::build({
        {Method::Get, "/status", echo("status")},
        {Method::Get, "/listen/pending", echo("pending")},
        {Method::Get, "/listen/{id}", echo("listen")},
        {Method::Post, "/listen/{id}/audio", body_length(), 8},
        {Method::Get, "/entity/{type}/{slug}", echo("entity")},
        {Method::Post, "/entity/{type}/notes", echo("notes")},
        {Method::Get, "/sets", echo("sets-get")},
        {Method::Post, "/sets", body_length()},
        {Method::Delete, "/breadcrumbs/sources/:id", echo("remove")},
        {Method::Post, "/notes", json_note(ran_)},
    });
    ASSERT_TRUE(router) << router.error().display();
    auto started = Server::start(std::move(*router), ServerOptions{});
    ASSERT_TRUE(started) << started.error().display();
    server_ = std::move(*started);
    // The options name no port, so the one the system chose has to be asked for after the start.
    port_ = server_->port();
  }

  // Declared before server_, so it is destroyed after it: the /notes handler keeps a reference to
  // this flag.
  bool ran_ = false;
  std::unique_ptr<Server> server_;
  std::uint16_t port_ = 0;
};

TEST_F(HttpServerTest, BindsTheLoopbackAtASystemPort) {
  EXPECT_NE(port_, 0);
}

TEST_F(HttpServerTest, RoutesLiteralsBeforeCapturesAndFallsBackToCaptures) {
  struct Case {
    std::string method, target;
    int status;
    std::string body;
  };
  // A trailing slash or a missing segment is a 404, as no capture matches nothing. Literals are
  // compared after decoding, so pend%69ng is pending and takes the literal route. POST
  // /listen/x%2Faudio is one segment after listen, "x/audio"; it matches /listen/{id}, which
  // serves only GET, hence 405 rather than the audio route.
  const Case cases[] = {
      {"GET", "/status", 200, "status"},
      {"GET", "/status?verbose=1", 200, "status ?verbose=1"},
      {"GET", "/listen/pending", 200, "pending"},
      {"GET", "/listen/abc", 200, "listen id=abc"},
      {"GET", "/entity/person/ada", 200, "entity type=person slug=ada"},
      {"POST", "/entity/person/notes", 200, "notes type=person"},
      {"DELETE", "/breadcrumbs/sources/7", 200, "remove id=7"},
      {"GET", "/nowhere", 404, ""},
      {"GET", "/listen", 404, ""},
      {"GET", "/status/", 404, ""},
      {"GET", "/listen/a/b", 404, ""},
      // Split first, then each segment decoded: an encoded slash never splits one.
      {"GET", "/listen/a%2Fb", 200, "listen id=a/b"},
      {"GET", "/listen/a%2fb%20c", 200, "listen id=a/b c"},
      {"GET", "/listen/pend%69ng", 200, "pending"},
      {"GET", "/entity/person%2Fada", 404, ""},
      {"GET", "/status%2F", 404, ""},
      {"POST", "/listen/x%2Faudio", 405, ""},
  };
  for (const auto& c : cases) {
    // A body, so that the route is looked up before it is read as well.
    auto reply = http_call(port_, HttpCall{c.method, c.target, {}, c.method == "POST" ? "x" : ""});
    EXPECT_EQ(reply.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(reply.body, c.body) << c.method << " " << c.target;
  }
}

TEST_F(HttpServerTest, HeadAnswersLikeGetWithoutBody) {
  auto get = http_get(port_, "/status");
  auto head = http_call(port_, HttpCall{"HEAD", "/status", {}, {}});
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  // The length is that of the body GET would send, 6 for "status", although HEAD sends none.
  EXPECT_EQ(head.header("Content-Length"), get.header("Content-Length"));
  EXPECT_EQ(head.header("Content-Type"), get.header("Content-Type"));
}

TEST_F(HttpServerTest, OtherMethodsOfAKnownPathAnswer405WithAllow) {
  struct Case {
    std::string method, target, allow;
  };
  // HEAD is listed wherever GET is, without a route of its own, and the Allow text is compared
  // whole, so the order of the methods counts too.
  const Case cases[] = {
      {"PUT", "/status", "GET, HEAD"},
      {"DELETE", "/sets", "GET, HEAD, POST"},
      {"GET", "/breadcrumbs/sources/7", "DELETE"},
      {"POST", "/listen/x", "GET, HEAD"},
      // The path decides first: a literal segment wins over a capture even
      // when only the capture route serves the method.
      {"GET", "/entity/person/notes", "POST"},
  };
  for (const auto& c : cases) {
    auto reply = http_call(port_, HttpCall{c.method, c.target, {}, {}});
    EXPECT_EQ(reply.status, 405) << c.method << " " << c.target;
    EXPECT_EQ(reply.header("Allow"), c.allow) << c.method << " " << c.target;
  }
}

TEST_F(HttpServerTest, BodiesAreReadUpToTheRouteLimit) {
  // The limit is inclusive: eight bytes pass and nine are refused.
  auto within = http_call(port_, HttpCall{"POST", "/listen/a/audio", {}, "12345678"});
  EXPECT_EQ(within.status, 200);
  EXPECT_EQ(within.body, "8");
  auto over = http_call(port_, HttpCall{"POST", "/listen/a/audio", {}, "123456789"});
  EXPECT_EQ(over.status, 413);
  EXPECT_EQ(over.body, "Failed to buffer the request body: length limit exceeded");
  // /sets is registered without a limit, so this pair checks the default at its exact edge.
  auto default_limit =
      http_call(port_, HttpCall{"POST", "/sets", {}, std::string(kDefaultBodyLimit, 'x')});
  EXPECT_EQ(default_limit.body, std::to_string(kDefaultBodyLimit));
  auto over_default =
      http_call(port_, HttpCall{"POST", "/sets", {}, std::string(kDefaultBodyLimit + 1, 'x')});
  EXPECT_EQ(over_default.status, 413);
}

TEST_F(HttpServerTest, BodiesThatDoNotFitTheRecordAreRefusedBeforeTheHandler) {
  struct Case {
    std::string content_type, body;
    int status;
    std::string text_start;
  };
  const Case cases[] = {
      {"text/plain", R"({"name":"a"})", 415,
       "Expected request with `Content-Type: application/json`"},
      {"application/json", R"({"name":)", 400, "Failed to parse the request body as JSON: "},
      {"application/json", R"({"count":1})", 422,
       "Failed to deserialize the JSON body into the target type: "},
  };
  for (const auto& c : cases) {
    // Cleared for each case, so that a handler run in one case cannot be mistaken for a run in the
    // next.
    ran_ = false;
    auto reply =
        http_call(port_, HttpCall{"POST", "/notes", {{"Content-Type", c.content_type}}, c.body});
    EXPECT_EQ(reply.status, c.status) << c.body;
    EXPECT_TRUE(reply.body.starts_with(c.text_start)) << reply.body;
    EXPECT_FALSE(ran_) << c.body;
  }
  // The same route with a fitting body, which shows that the refusals above came from the header
  // or the body and not from the route.
  auto ok = http_call(
      port_, HttpCall{"POST", "/notes", {{"Content-Type", "application/json"}}, R"({"name":"a"})"});
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "a");
}

TEST_F(HttpServerTest, ForeignHostIsRefused) {
  const std::string port = std::to_string(port_);
  const std::pair<std::string, int> cases[] = {
      {"127.0.0.1:" + port, 200},    {"localhost:" + port, 200},
      {"LOCALHOST:" + port, 200},    {"[::1]:" + port, 200},
      {"evil.example:" + port, 403}, {"127.0.0.1", 403},
      {"127.0.0.1:1" + port, 403},   {"localhost.evil.example:" + port, 403},
  };
  for (const auto& [host, status] : cases) {
    auto reply = http_call(port_, HttpCall{"GET", "/status", {{"Host", host}}, {}});
    EXPECT_EQ(reply.status, status) << host;
  }
}

TEST_F(HttpServerTest, CrossSiteBrowserRequestsAreRefusedBeforeRouting) {
  const std::string own = "http://127.0.0.1:" + std::to_string(port_);
  // An origin must match in scheme, host and port: https, another port, or the right port with a 0
  // appended is refused, and so is "null". Sec-Fetch-Site passes as same-origin or none. A
  // cross-site value passes only with an accepted Referer, such as the .localhost page, and a
  // Referer on its own is judged the same way. Requests with none of these headers are not refused
  // for it, as the other tests show.
  const std::pair<test::HeaderList, int> cases[] = {
      {{{"Origin", own}}, 200},
      {{{"Origin", "http://localhost:" + std::to_string(port_)}}, 200},
      {{{"Origin", "HTTP://LocalHost:" + std::to_string(port_)}}, 200},
      {{{"Origin", "http://localhost:" + std::to_string(port_) + "0"}}, 403},
      {{{"Origin", "https://localhost:" + std::to_string(port_)}}, 403},
      {{{"Origin", "tallyhand://localhost"}}, 200},
      {{{"Origin", "https://evil.example"}}, 403},
      {{{"Origin", "null"}}, 403},
      {{{"Origin", "http://127.0.0.1:9"}}, 403},
      {{{"Sec-Fetch-Site", "same-origin"}}, 200},
      {{{"Sec-Fetch-Site", "none"}}, 200},
      {{{"Sec-Fetch-Site", "cross-site"}}, 403},
      {{{"Sec-Fetch-Site", "same-site"}}, 403},
      {{{"Sec-Fetch-Site", "cross-site"}, {"Referer", "https://evil.example/page"}}, 403},
      {{{"Sec-Fetch-Site", "cross-site"}, {"Referer", "http://tallyhand.localhost/index.html"}},
       200},
      // Older browsers name only the referring page.
      {{{"Referer", "https://evil.example/page"}}, 403},
      {{{"Referer", own + "/index.html"}}, 200},
      {{{"Referer", "http://tallyhand.localhost/index.html"}}, 200},
  };
  for (const auto& [headers, status] : cases) {
    auto reply = http_call(port_, HttpCall{"GET", "/status", headers, {}});
    EXPECT_EQ(reply.status, status) << headers.front().first << ": " << headers.front().second;
  }
  // A cross-site form post never reaches its handler, whatever its path.
  auto form =
      http_call(port_, HttpCall{"POST", "/sets", {{"Origin", "https://evil.example"}}, "a=1"});
  EXPECT_EQ(form.status, 403);
  // With an accepted host this path would be a 404; the 403 shows that the host is checked before
  // the route is looked up.
  auto unknown = http_call(port_, HttpCall{"GET", "/nowhere", {{"Host", "evil.example"}}, {}});
  EXPECT_EQ(unknown.status, 403);
}

TEST(Server, BadTablesAreRefused) {
  auto dup = Router::build({{Method::Get, "/a", echo("a")}, {Method::Get, "/a", echo("b")}});
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().display(), "route GET /a is registered twice");
  // A path has to start with a slash and may not hold an empty segment.
  EXPECT_FALSE(Router::build({{Method::Get, "a", echo("a")}}));
  EXPECT_FALSE(Router::build({{Method::Get, "/a//b", echo("a")}}));
  // Two routes may not name the capture at the same place differently, even though these two
  // differ in length and could never match the same path.
  EXPECT_FALSE(
      Router::build({{Method::Get, "/x/{a}", echo("a")}, {Method::Get, "/x/{b}/y", echo("b")}}));
}

TEST(Server, PortInUseIsABindError) {
  // first stays in scope to the end of the test and so keeps the port occupied while the second
  // server tries to bind it.
  auto first = Server::start(*Router::build({{Method::Get, "/a", echo("a")}}), ServerOptions{});
  ASSERT_TRUE(first);
  ServerOptions taken;
  taken.port = (*first)->port();
  auto second = Server::start(*Router::build({{Method::Get, "/a", echo("a")}}), taken);
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().display().starts_with("could not bind 127.0.0.1:"))
      << second.error().display();
}

TEST(Server, AHeadThatTricklesInIsCutOffAtItsWholeHeadDeadline) {
  ServerOptions options;
  // Bounds the whole request head, not the gap between bytes: with a byte every 20 ms the limit is
  // reached after about 15 of them.
  options.head_timeout = std::chrono::milliseconds(300);
  auto server = Server::start(*Router::build({{Method::Get, "/a", echo("a")}}), options);
  ASSERT_TRUE(server);
  int fd = test::connect_loopback((*server)->port());
  ASSERT_GE(fd, 0);
  // One byte every 20 ms, each well within any per-byte time-out.
  const std::string head = "GET /a HTTP/1.1\r\nX-Slow: " + std::string(200, 'a');
  auto t0 = std::chrono::steady_clock::now();
  std::string answer;
  // The head is 225 bytes and never gets its closing blank line, so only a time-out can bring an
  // answer. Sent in full it would take about 4.5 s, well over the 2 s bound below, so a server
  // that restarted its clock at each byte would fail. MSG_NOSIGNAL keeps a write to a connection
  // the server has closed from ending the process with SIGPIPE.
  for (std::size_t i = 0; i < head.size() && answer.empty(); ++i) {
    ::send(fd, &head[i], 1, MSG_NOSIGNAL);
    // The poll both sets the pace, waiting up to 20 ms between bytes, and picks up the answer as
    // soon as it arrives.
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20) == 1) {
      char buf[256];
      auto n = ::recv(fd, buf, sizeof buf, 0);
      if (n > 0) answer.assign(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  EXPECT_EQ(test::status_line(answer), "HTTP/1.1 408 Request Timeout");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2000));
}

TEST(Server, StopsWithinASecondWithAnIdleKeepAliveConnection) {
  auto server =
      Server::start(*Router::build({{Method::Get, "/a", echo("a")}}), ServerOptions{});
  ASSERT_TRUE(server);
  // A keep-alive connection left open after one answer.
  test::HttpStream idle((*server)->port(),
                        HttpCall{"GET", "/a", {{"Connection", "keep-alive"}}, {}});
  ASSERT_EQ(idle.status(), 200);
  // idle is still in scope here, so its connection is open while the server stops; a stop that
  // waited for the client to hang up would not return.
  auto t0 = std::chrono::steady_clock::now();
  (*server)->stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1500));
}

// ---- deferred answers and file bodies ----------------------------------------

namespace fs = std::filesystem;

/// A file of `size` bytes whose every byte depends on its offset, so that a
/// piece sent twice or out of place shows.
fs::path patterned_file(const fs::path& dir, std::size_t size) {
  fs::create_directories(dir);
  auto path = dir / "big.bin";
  std::ofstream out(path, std::ios::binary);
  std::string block(1 << 16, '\0');
  // Writes 64 KiB at a time and cuts the last block to what is left: for 8 MiB + 17 bytes that is
  // 128 full blocks and one of 17.
  for (std::size_t off = 0; off < size; off += block.size()) {
    // The product alone repeats every 256 bytes and would make all blocks alike. The division by
    // 251 breaks that up: byte 0 is 0, byte 256 is 1, and the second block starts with 5, so
    // swapped or repeated blocks are noticed.
    for (std::size_t i = 0; i < block.size(); ++i)
      block[i] = static_cast<char>(((off + i) * 131 + (off + i) / 251) & 0xff);
    out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), size - off)));
  }
  return path;
}

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Stream buffer iterators take the bytes as they are; formatted reading would skip those that
  // look like white space.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class DeferredServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's files.
    dir_ = fs::temp_directory_path() / ("qm-http-file-" + std::to_string(::getpid()));
    // The odd 17 bytes make the file end in a short piece, whatever power of two the server reads
    // by.
    file_ = patterned_file(dir_, 8 * 1024 * 1024 + 17);
    auto router = Router::build({
        {Method::Get, "/status", echo("status")},
        {Method::Get, "/file",
         [this](const Request&) {
           // Opened anew for each request, so downloads running at once do not share a read
           // position.
           auto body = http::BodyFile::open(file_);
           if (!body) return Response::text(body.error().display(), 404);
           return Response::from_file(std::move(*body), "application/octet-stream");
         }},
        {Method::Get, "/missing",
         [this](const Request&) {
           auto body = http::BodyFile::open(dir_ / "nothing-here");
           return body ? Response::empty(200) : Response::text(body.error().display(), 404);
         }},
        // Work that takes a while (a preview being made), on the blocking pool.
        {Method::Get, "/slow/{n}",
         [](const Request& r) {
           // Copied into a string of its own, because the work runs on another thread after this
           // handler has returned.
           std::string n(r.capture("n"));
           return Response::deferred([n](http::Answer answer) {
             // The first function sleeps on the blocking pool; the second receives its result and
             // gives the answer. No server thread waits in between, which is what the timing tests
             // measure.
             blocking::run_then(
                 [n] {
                   std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                   return Response::text("done " + n, 200);
                 },
                 [answer](Result<Response> r) { answer(std::move(*r)); });
           });
         }},
        {Method::Get, "/forgotten",
         [](const Request&) { return Response::deferred([](http::Answer) {}); }},
    });
    ASSERT_TRUE(router) << router.error().display();
    ServerOptions options;
    // Few and fixed, so that 20 slow requests or 16 downloads would occupy every thread if each
    // one held a thread.
    options.io_threads = 4;
    auto started = Server::start(std::move(*router), options);
    ASSERT_TRUE(started) << started.error().display();
    server_ = std::move(*started);
    port_ = server_->port();
  }
  void TearDown() override {
    // The server goes first: its handlers use dir_ and file_ through this, and the file must not
    // vanish under a running download.
    server_.reset();
    fs::remove_all(dir_);
  }

  /// How long /status takes to answer right now.
  std::chrono::milliseconds status_time() {
    // Timed from the client's side, so it includes connecting and any wait for a free server
    // thread.
    auto t0 = std::chrono::steady_clock::now();
    auto reply = http_get(port_, "/status");
    EXPECT_EQ(reply.body, "status");
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 t0);
  }

  fs::path dir_, file_;
  std::unique_ptr<Server> server_;
  std::uint16_t port_ = 0;
};

TEST_F(DeferredServerTest, SlowWorkOnTheBlockingPoolLeavesTheServerThreadsFree) {
  // Five times as many slow requests as the server has threads.
  std::vector<std::future<test::HttpReply>> slow;
  for (int i = 0; i < 20; ++i)
    slow.push_back(std::async(std::launch::async,
                              [this, i] { return http_get(port_, "/slow/" + std::to_string(i)); }));
  // Gives the slow requests time to arrive. If each held one of the four threads, none would be
  // free until 1500 ms after the start, so a /status sent at 300 ms would wait about 1200 ms and
  // miss the bound below.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_LT(status_time(), std::chrono::milliseconds(1000));
  for (int i = 0; i < 20; ++i) {
    auto reply = slow[i].get();
    EXPECT_EQ(reply.status, 200);
    // Each request carries its own number, so answers handed to the wrong connection show.
    EXPECT_EQ(reply.body, "done " + std::to_string(i));
  }
}

TEST_F(DeferredServerTest, ADeferredAnswerNeverGivenAnswers500) {
  auto reply = http_get(port_, "/forgotten");
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body, "Internal Server Error");
}

TEST_F(DeferredServerTest, ManyLargeDownloadsAtOnceWhileStatusStaysResponsive) {
  // Half the clients read everything, half take their time; none of them
  // holds a server thread, so /status answers at once throughout.
  constexpr int kClients = 16;
  std::vector<std::future<std::string>> downloads;
  for (int i = 0; i < kClients; ++i)
    downloads.push_back(std::async(std::launch::async, [this, i] {
      int fd = test::connect_loopback(port_);
      // An empty result has no end of head in it, so a failed connection fails the checks after
      // the downloads.
      if (fd < 0) return std::string();
      test::send_all(
          fd, fmt::format("GET /file HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nConnection: close\r\n\r\n",
                          port_));
      std::string raw;
      raw.reserve(9 * 1024 * 1024);
      char buf[1 << 16];
      // Reads until the server closes, which the Connection: close header asks for; the length is
      // checked afterwards.
      for (;;) {
        auto n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        raw.append(buf, static_cast<std::size_t>(n));
        // At 64 KiB a read the file takes at least 129 reads, so these clients stretch their
        // download by 129 ms or more and leave the server with data it cannot send yet.
        if (i % 2 == 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      ::close(fd);
      return raw;
    }));
  // Ten probes with 50 ms between them spread over at least half a second of the downloads; the
  // slowest one counts.
  std::chrono::milliseconds worst{0};
  for (int i = 0; i < 10; ++i) {
    worst = std::max(worst, status_time());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_LT(worst, std::chrono::milliseconds(1000));
  const auto size = fs::file_size(file_);
  const auto expected = file_bytes(file_);
  for (auto& d : downloads) {
    auto raw = d.get();
    auto head_end = raw.find("\r\n\r\n");
    ASSERT_NE(head_end, std::string::npos);
    auto head = raw.substr(0, head_end);
    EXPECT_EQ(test::status_line(head), "HTTP/1.1 200 OK");
    EXPECT_NE(head.find(fmt::format("Content-Length: {}", size)), std::string::npos) << head;
    EXPECT_NE(head.find("Content-Type: application/octet-stream"), std::string::npos);
    // Compares a view, which copies nothing, and only as true or false: EXPECT_EQ would print
    // megabytes on a mismatch.
    EXPECT_TRUE(std::string_view(raw).substr(head_end + 4) == expected);
  }
}

TEST_F(DeferredServerTest, FileBodiesKeepTheConnectionAndAnswerHead) {
  // A file answer, then another request on the same connection.
  auto answer = test::raw_exchange(
      port_,
      fmt::format("HEAD /file HTTP/1.1\r\nHost: 127.0.0.1:{0}\r\n\r\n"
                  "GET /status HTTP/1.1\r\nHost: 127.0.0.1:{0}\r\nConnection: close\r\n\r\n",
                  port_),
      "status");
  EXPECT_EQ(test::status_line(answer), "HTTP/1.1 200 OK");
  EXPECT_NE(answer.find(fmt::format("Content-Length: {}", fs::file_size(file_))),
            std::string::npos);
  // The second status line follows directly on the first head, so HEAD sent no file bytes,
  // although it announced all 8388625, and the connection was kept for the next request.
  EXPECT_NE(answer.find("\r\n\r\nHTTP/1.1 200 OK"), std::string::npos) << "no body after HEAD";
  EXPECT_TRUE(answer.ends_with("status"));

  auto missing = http_get(port_, "/missing");
  EXPECT_EQ(missing.status, 404);
  EXPECT_TRUE(missing.body.starts_with("could not read " + (dir_ / "nothing-here").string()))
      << missing.body;
}

TEST(Server, StopsWhileADeferredAnswerIsStillBeingMade) {
  // Carries the Answer out of the handler to the test, which can then decide when it is given.
  std::promise<http::Answer> held;
  auto router = Router::build({{Method::Get, "/wait", [&held](const Request&) {
                                  return Response::deferred(
                                      [&held](http::Answer answer) { held.set_value(answer); });
                                }}});
  auto server = Server::start(std::move(*router), ServerOptions{});
  ASSERT_TRUE(server);
  // The port is copied into the thread, as the server object is gone before the request ends.
  auto reply = std::async(std::launch::async,
                          [port = (*server)->port()] { return http_get(port, "/wait"); });
  // Waits until the handler has run and the answer is pending; stopping earlier might end the
  // server before the request reached it.
  auto answer = held.get_future().get();
  server->reset();
  // The work ends after the server: its answer goes nowhere.
  answer(Response::text("late", 200));
  // Zero means that the client got no HTTP status: the connection ended without the late text.
  EXPECT_EQ(reply.get().status, 0);
}

}  // namespace
}  // namespace qm::http
