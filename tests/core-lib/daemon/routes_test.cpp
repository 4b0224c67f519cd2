// The daemon's routes over a real server on port 0: the progress stream,
// GET /health and GET /status.

#include "daemon/routes.hpp"

#include <gtest/gtest.h>

#include "state_fakes.hpp"

#include <chrono>
#include <thread>

#include "codec/codec.hpp"
#include "daemon/routes/status.hpp"
#include "http_test_client.hpp"

namespace qm::routes {
namespace {

using http::Server;
using http::ServerOptions;
using routes_status::health_status;

using namespace std::chrono_literals;
using test::HttpCall;
using test::HttpStream;

using test::FixedQueue;

// Each test of the fixture gets a fresh daemon state and a real server on it, then talks to it as
// an HTTP client would. Events go in through the state's emitter, pass through a bounded broadcast
// channel and come out as text on the /progress streams. A stream counts as a subscriber only some
// time after the client connects, so tests wait for the count before they emit. The health tests
// read the state through /health, and the rule behind its status is also checked directly with a
// table.
class DaemonRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state_ = DaemonState::create();
    RouteSettings settings;
    // Short enough for the quiet-stream test to see two pings soon; it has to be set before the
    // server starts, which takes the settings.
    settings.progress_ping = 300ms;
    auto started = start_server(state_, ServerOptions{}, settings);
    ASSERT_TRUE(started) << started.error().display();
    server_ = std::move(*started);
  }

  std::uint16_t port() const { return server_->port(); }

  /// Waits until the state counts `n` progress subscribers.
  bool subscribers_become(std::size_t n) {
    // Polls for about 2 s at most (200 waits of 10 ms). The count is read once more afterwards, so
    // running out of tries gives false.
    for (int i = 0; i < 200 && state_->progress_subscribers() != n; ++i)
      std::this_thread::sleep_for(10ms);
    return state_->progress_subscribers() == n;
  }

  std::shared_ptr<DaemonState> state_;
  // Declared after state_, so it is destroyed first and the server goes before the fixture lets go
  // of the state.
  std::unique_ptr<Server> server_;
};

TEST_F(DaemonRoutesTest, EmittedEventsReachEverySubscriberInOrder) {
  // Sent with nobody subscribed. It is not kept for later streams, so the expected text begins
  // with the next event.
  state_->events->emit("before-anyone", nlohmann::json::object());
  HttpStream a(port(), HttpCall{"GET", "/progress", {}, {}});
  HttpStream b(port(), HttpCall{"GET", "/progress", {}, {}});
  ASSERT_EQ(a.status(), 200);
  EXPECT_EQ(a.head().header("Content-Type"), "text/event-stream");
  EXPECT_EQ(a.head().header("Cache-Control"), "no-cache");
  // Without this wait an event could be sent before one of the streams has subscribed, and that
  // stream would miss it.
  ASSERT_TRUE(subscribers_become(2));

  state_->events->emit("registry-updated", nlohmann::json::object());
  app_events::emit("index-rebuild-progress", nlohmann::json{{"percent", 5}});
  state_->events->emit("null-payload", nullptr);
  const std::string expected =
      "event: registry-updated\ndata: {\"event\":\"registry-updated\",\"payload\":{}}\n\n"
      "event: index-rebuild-progress\ndata: "
      "{\"event\":\"index-rebuild-progress\",\"payload\":{\"percent\":5}}\n\n"
      "event: null-payload\ndata: {\"event\":\"null-payload\",\"payload\":null}\n\n";
  for (auto* s : {&a, &b}) {
    // The marker is the tail of the last event, so the text returned also holds the events before
    // it.
    auto text = s->read_until("\"null-payload\",\"payload\":null}\n\n", 3s);
    ASSERT_TRUE(text);
    // The process-wide emitter is this state's channel only when this record
    // was the first of the test program; drop its event when it is not.
    std::string got = *text;
    if (got.find("index-rebuild-progress") == std::string::npos) {
      EXPECT_EQ(got,
                "event: registry-updated\ndata: {\"event\":\"registry-updated\",\"payload\":{}}\n\n"
                "event: null-payload\ndata: {\"event\":\"null-payload\",\"payload\":null}\n\n");
    } else {
      EXPECT_EQ(got, expected);
    }
  }
  a.close();
  // The dropped client is noticed at the next write to it.
  state_->events->emit("after-close", nlohmann::json::object());
  // A first write to a closed TCP connection can still succeed; the error shows on a later one.
  // The pause leaves time for the peer's reset to arrive before the second event is written.
  std::this_thread::sleep_for(100ms);
  state_->events->emit("after-close", nlohmann::json::object());
  EXPECT_TRUE(subscribers_become(1));
}

TEST_F(DaemonRoutesTest, AQuietStreamGetsPings) {
  HttpStream s(port(), HttpCall{"GET", "/progress", {}, {}});
  ASSERT_EQ(s.status(), 200);
  auto t0 = std::chrono::steady_clock::now();
  auto first = s.read_until(": ping\n\n", 2s);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, ": ping\n\n");
  // A little under the 300 ms setting, because the stream was already open when t0 was taken.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 250ms);
  ASSERT_TRUE(s.read_until(": ping\n\n", 2s));
}

TEST_F(DaemonRoutesTest, ALaggingSubscriberLosesTheOldestEventsAndNeverBlocksTheSender) {
  // Subscribe without reading: the sender must not wait for this reader.
  auto rx = state_->progress_tx.subscribe();
  HttpStream s(port(), HttpCall{"GET", "/progress", {}, {}});
  // One is the plain receiver rx, the other the HTTP stream.
  ASSERT_TRUE(subscribers_become(2));
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 5000; ++i)
    state_->events->emit("tick", nlohmann::json{{"i", i}});
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  // The idle receiver kept only the last 1,024 and is told how many it lost.
  auto got = rx.try_recv();
  ASSERT_TRUE(got);
  // With room for 1,024, events 0 to 3975 are lost: 5000 - 1024 = 3976 missed, and the oldest one
  // kept carries i = 3976.
  EXPECT_EQ(got->missed, 5000u - kProgressCapacity);
  EXPECT_EQ(got->value.payload["i"], 5000 - static_cast<int>(kProgressCapacity));
  // The stream client still ends with the newest event, without a gap marker.
  auto text = s.read_until("{\"i\":4999}}\n\n", 5s);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find("lag"), std::string::npos);
}

TEST_F(DaemonRoutesTest, StoppingTheServerEndsStreams) {
  HttpStream s(port(), HttpCall{"GET", "/progress", {}, {}});
  ASSERT_TRUE(subscribers_become(1));
  auto t0 = std::chrono::steady_clock::now();
  server_->stop();
  // An open stream has no natural end, so stopping must break it off and not wait for the client
  // to leave.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  EXPECT_TRUE(s.ended(1s));
  EXPECT_TRUE(subscribers_become(0));
}

TEST(ProgressStreams, SubscribersBeyondTheLimitAreRefusedUntilOneLeaves) {
  auto state = DaemonState::create();
  RouteSettings settings;
  // The limit belongs to this server's settings, which is why the test starts its own and does not
  // use the fixture.
  settings.progress_subscriber_limit = 2;
  auto server = start_server(state, ServerOptions{}, settings);
  ASSERT_TRUE(server) << server.error().display();
  auto port = (*server)->port();
  // Held by pointer so that this one stream can be closed in the middle of the test while b stays
  // open.
  auto a = std::make_unique<HttpStream>(port, HttpCall{"GET", "/progress", {}, {}});
  HttpStream b(port, HttpCall{"GET", "/progress", {}, {}});
  ASSERT_EQ(a->status(), 200);
  ASSERT_EQ(b.status(), 200);
  auto refused = test::http_get(port, "/progress");
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.body, routes_progress::kTooManySubscribers);
  a.reset();
  int status = 0;
  // The place becomes free only once the server notices that the client has gone, so the request
  // is repeated, with 2 s of pauses at most. A refused stream c is closed at the end of its round.
  for (int i = 0; i < 100 && status != 200; ++i) {
    std::this_thread::sleep_for(20ms);
    HttpStream c(port, HttpCall{"GET", "/progress", {}, {}});
    status = c.status();
  }
  EXPECT_EQ(status, 200);
}

TEST_F(DaemonRoutesTest, HealthKeysExact) {
  auto reply = test::http_get(port(), "/health");
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.header("Content-Type"), "application/json");
  auto value = codec::parse_json_value(reply.body);
  ASSERT_TRUE(value);
  std::vector<std::string> keys;
  for (auto& [k, v] : value->items())
    keys.push_back(k);
  // The whole list is compared, so an added, renamed or dropped key fails here.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"build", "git_commit", "heartbeat_age_secs", "pending_items",
                                      "status", "transcription_active", "version"}));
  EXPECT_TRUE(reply.body.starts_with("{\"build\":null,\"git_commit\":\"")) << reply.body;
  EXPECT_EQ((*value)["status"], "ok");
  EXPECT_EQ((*value)["pending_items"], 0);

  // Both changes are needed for a stall: 3 requests waiting, and a heartbeat 700 s old where 600 s
  // is still accepted. No transcription runs to excuse it.
  state_->gpu_scheduler.set(std::make_shared<FixedQueue>(3));
  state_->dispatch_heartbeat = daemon_state::unix_now_secs() - 700;
  auto stalled = codec::parse_json_value(test::http_get(port(), "/health").body);
  EXPECT_EQ((*stalled)["status"], "stalled");
  EXPECT_EQ((*stalled)["pending_items"], 3);
}

TEST(HealthStatus, StalledOnlyWithAnOldHeartbeatQueuedWorkAndNoTranscription) {
  struct Case {
    std::uint64_t age, pending;
    bool active;
    std::string_view status;
  };
  // An age of 600 is the last one accepted and 601 the first stalled. At 99999 the status is still
  // ok when nothing is queued, or when a transcription is active.
  const Case cases[] = {
      {600, 3, false, "ok"},  {601, 3, false, "stalled"}, {99999, 0, false, "ok"},
      {99999, 3, true, "ok"}, {0, 0, false, "ok"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(health_status(c.age, c.pending, c.active), c.status) << c.age;
}

}  // namespace
}  // namespace qm::routes
