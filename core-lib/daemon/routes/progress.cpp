#include "daemon/routes/progress.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "codec/codec.hpp"
#include "records/progress_event_records.hpp"

namespace qm::routes_progress {

using http::Response;
using http::StreamSink;

namespace {

using Clock = std::chrono::steady_clock;

// New subscribers, ended streams and a stopping hub are noticed within this
// much time; it is one thread's wake-up, whatever the number of streams.
constexpr std::chrono::milliseconds kHubPoll{100};

// "event: {name}\ndata: {"event":name,"payload":payload}\n\n".
std::string event_text(const ProgressEvent& event) {
  std::string out = "event: ";
  out += event.event;
  out += "\ndata: ";
  out += codec::to_json(progress_event_records::ProgressEventData{event.event, event.payload});
  out += "\n\n";
  return out;
}

}  // namespace

struct ProgressStreams::Hub {
  struct Subscriber {
    Subscriber(ProgressReceiver rx, std::shared_ptr<std::atomic<std::size_t>> count)
        : receiver(std::move(rx)), live(std::move(count)) {}
    ~Subscriber() { live->fetch_sub(1, std::memory_order_relaxed); }
    ProgressReceiver receiver;
    std::shared_ptr<std::atomic<std::size_t>> live;
    std::shared_ptr<StreamSink> sink;
    Clock::time_point last_write = Clock::now();
  };

  const std::chrono::milliseconds ping_interval;
  const std::size_t subscriber_limit;
  // Subscriptions, streaming or about to; shared with each one, which may
  // end after the hub.
  std::shared_ptr<std::atomic<std::size_t>> live = std::make_shared<std::atomic<std::size_t>>(0);

  std::mutex mutex;
  std::condition_variable wake;
  std::vector<std::unique_ptr<Subscriber>> arrivals;  // under `mutex`
  bool stopping = false;
  std::thread thread;

  // The thread's own: only it touches the receivers once they stream.
  std::vector<std::unique_ptr<Subscriber>> streaming;

  Hub(std::chrono::milliseconds ping, std::size_t limit)
      : ping_interval(ping), subscriber_limit(limit) {}

  void add(std::unique_ptr<Subscriber> subscriber) {
    std::lock_guard lock(mutex);
    if (stopping) return;
    arrivals.push_back(std::move(subscriber));
    if (!thread.joinable()) thread = std::thread([this] { run(); });
    wake.notify_one();
  }

  void stop() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
      wake.notify_one();
    }
    if (thread.joinable()) thread.join();
    arrivals.clear();
  }

  /// Moves one subscriber's events to its connection; false once it is gone.
  static bool forward(Subscriber& s, broadcast::RecvResult<ProgressEvent> got) {
    while (true) {
      if (!got) return got.error() != broadcast::RecvError::Closed;
      // A subscriber that fell behind just carries on from the oldest event
      // still held; the client sees no marker of the gap.
      if (!s.sink->push(event_text(got->value))) return false;
      s.last_write = Clock::now();
      got = s.receiver.try_recv();
    }
  }

  void run() {
    while (true) {
      {
        std::unique_lock lock(mutex);
        if (streaming.empty() && arrivals.empty() && !stopping) wake.wait(lock);
        if (stopping) break;
        for (auto& s : arrivals)
          streaming.push_back(std::move(s));
        arrivals.clear();
      }
      // Streams whose client left are dropped before anything else.
      std::erase_if(streaming, [](const auto& s) { return !s->sink->is_open(); });
      if (streaming.empty()) continue;

      // Any receiver wakes on a new event for all of them; the one that
      // waited forwards what it got, the others take theirs below.
      auto now = Clock::now();
      auto next_ping = now + kHubPoll;
      for (const auto& s : streaming)
        next_ping = std::min(next_ping, s->last_write + ping_interval);
      auto& first = *streaming.front();
      auto waited = first.receiver.recv_for(std::max(next_ping - now, Clock::duration::zero()));
      std::vector<Subscriber*> gone;
      if (waited || waited.error() == broadcast::RecvError::Closed) {
        if (!forward(first, std::move(waited))) gone.push_back(&first);
      }
      now = Clock::now();
      for (const auto& s : streaming) {
        if (s.get() != &first && !forward(*s, s->receiver.try_recv())) {
          gone.push_back(s.get());
          continue;
        }
        if (now >= s->last_write + ping_interval) {
          s->last_write = now;
          if (!s->sink->push(std::string(kPing))) gone.push_back(s.get());
        }
      }
      std::erase_if(streaming, [&](const auto& s) {
        if (std::ranges::find(gone, s.get()) == gone.end()) return false;
        s->sink->finish();
        return true;
      });
    }
    for (auto& s : streaming)
      s->sink->finish();
    streaming.clear();
  }
};

ProgressStreams::ProgressStreams(std::chrono::milliseconds ping_interval,
                                 std::size_t subscriber_limit)
    : hub_(std::make_shared<Hub>(ping_interval, subscriber_limit)) {}

ProgressStreams::~ProgressStreams() {
  hub_->stop();
}

Response ProgressStreams::open_stream(DaemonState& state) {
  if (hub_->live->fetch_add(1, std::memory_order_relaxed) >= hub_->subscriber_limit) {
    hub_->live->fetch_sub(1, std::memory_order_relaxed);
    return Response::text(std::string(kTooManySubscribers), 503);
  }
  // The subscription starts now, not when the body starts streaming, so an
  // event sent right after the answer's head still reaches the client.
  auto subscriber = std::make_shared<std::unique_ptr<Hub::Subscriber>>(
      std::make_unique<Hub::Subscriber>(state.progress_tx.subscribe(), hub_->live));
  Response r;
  r.content_type = "text/event-stream";
  r.headers.emplace_back("Cache-Control", "no-cache");
  std::weak_ptr<Hub> hub = hub_;
  r.stream = [hub, subscriber](std::shared_ptr<StreamSink> sink) {
    auto owner = hub.lock();
    if (!owner || !*subscriber) return;
    (*subscriber)->sink = std::move(sink);
    owner->add(std::move(*subscriber));
  };
  return r;
}

Response progress_route(routes::RouteContext& context, const http::Request&) {
  return context.progress_streams->open_stream(*context.state);
}

}  // namespace qm::routes_progress
