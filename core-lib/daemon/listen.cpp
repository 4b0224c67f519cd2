/*
 * Keeps the list of listen requests, moves them through their states and answers the callers
 * waiting on them. State changes go through `update`, which checks the transition under `mutex_`,
 * then answers held polls and announces an ended request once the lock is released. A timer thread
 * answers polls whose hold has run out; a follower thread turns progress events about a note into
 * the final state of its request. `mutex_` guards requests and polls, `follow_mutex_` the followed
 * notes and their counters, and the two are not held together.
 */
#include "daemon/listen.hpp"

#include <unistd.h>

#include <algorithm>

#include <fmt/format.h>

#include "base/debug_text.hpp"
#include "base/log.hpp"
#include "base/unicode.hpp"
#include "codec/codec.hpp"
#include "daemon/daemon_state.hpp"
#include "utils/file_text.hpp"
#include "utils/frontmatter.hpp"

namespace qm::listen {
namespace fs = std::filesystem;
using listen_records::ListenCreateBody;
using Clock = std::chrono::steady_clock;

namespace {

const std::shared_ptr<spdlog::logger>& logger() {
  static const auto instance = log::get("listen");
  return instance;
}

constexpr std::string_view kNoSuchRequest = "no such request";

nlohmann::json request_value(const ListenRequest& request) {
  return codec::to_value(request);
}

void emit_closed(const ListenRequest& request) {
  app_events::emit("listen-closed", {{"id", request.id},
                                     {"state", codec::to_value(request.state)}});
}

}  // namespace

bool is_terminal(ListenState state) {
  return state == ListenState::Done || state == ListenState::Cancelled ||
         state == ListenState::Failed;
}

std::string_view state_word(ListenState state) {
  switch (state) {
    case ListenState::Waiting: return "Waiting";
    case ListenState::Recording: return "Recording";
    case ListenState::Transcribing: return "Transcribing";
    case ListenState::Done: return "Done";
    case ListenState::Cancelled: return "Cancelled";
    case ListenState::Failed: return "Failed";
  }
  return "Failed";
}

// Returns nothing when the step is allowed, else the reason for refusal. A finished request
// accepts no further state, so the first ending wins: a transcription that completes after a
// cancel gets "the request is already Cancelled".
std::optional<std::string> check_transition(ListenState from, ListenState to) {
  if (is_terminal(from)) return fmt::format("the request is already {}", state_word(from));
  bool allowed = false;
  switch (from) {
    // Waiting may skip Recording and go straight to Transcribing, but Done can be reached from
    // Transcribing only.
    case ListenState::Waiting: allowed = to != ListenState::Waiting && to != ListenState::Done; break;
    case ListenState::Recording:
      allowed = to == ListenState::Transcribing || to == ListenState::Cancelled ||
                to == ListenState::Failed;
      break;
    case ListenState::Transcribing:
      allowed = to == ListenState::Done || to == ListenState::Cancelled || to == ListenState::Failed;
      break;
    default: break;
  }
  if (allowed) return std::nullopt;
  return fmt::format("cannot go from {} to {}", state_word(from), state_word(to));
}

// The clock count in hex, then the low 16 bits of the pid padded to four digits: a count of 255
// and pid 70000 (0x11170) give "lff1170". A time before the epoch counts as 0.
std::string new_request_id(UtcTime now, std::uint32_t pid) {
  const auto nanos = now.time_since_epoch().count();
  return fmt::format("l{:x}{:04x}", nanos > 0 ? static_cast<std::uint64_t>(nanos) : 0,
                     pid & 0xffffu);
}

std::vector<ListenRequest> pending_requests(const std::vector<ListenRequest>& all) {
  std::vector<ListenRequest> out;
  for (const auto& r : all)
    if (!is_terminal(r.state)) out.push_back(r);
  // Oldest first; the stable sort keeps requests with equal times in their order of arrival.
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.created_at < b.created_at; });
  return out;
}

// Age is counted from creation, not from the moment of ending, and a request exactly
// `kFinishedKept` old already goes. Unfinished requests stay whatever their age.
void prune_finished(std::vector<ListenRequest>& all, UtcTime now) {
  std::erase_if(all, [&](const ListenRequest& r) {
    return is_terminal(r.state) && now - r.created_at >= kFinishedKept;
  });
}

ListenDesk::ListenDesk(std::shared_ptr<DaemonState> state) : state_(std::move(state)) {}

// The order matters: the threads are stopped and joined first, since the follower still fails its
// requests on the way out and that answers their polls. Polls left after that are taken out under
// the lock and answered with the current state of their request, so no held caller is dropped
// without an answer.
ListenDesk::~ListenDesk() {
  threads_.request_stop();
  {
    std::lock_guard lock(mutex_);
    polls_changed_.notify_all();
  }
  threads_.join_all();
  std::vector<HeldPoll> held;
  {
    std::lock_guard lock(mutex_);
    held.swap(polls_);
  }
  for (auto& poll : held)
    poll.answer(http::Response::json(codec::write_json_value(poll_answer(poll.id))));
}

Update ListenDesk::create(const ListenCreateBody& body) {
  const UtcTime now = std::chrono::time_point_cast<UtcTime::duration>(std::chrono::system_clock::now());
  ListenRequest request = listen_records::new_listen_request(
      body, new_request_id(now, static_cast<std::uint32_t>(::getpid())), now);
  {
    // Pruning, counting and adding share one lock, so two simultaneous calls cannot both take the
    // last free place.
    std::lock_guard lock(mutex_);
    prune_finished(requests_, now);
    auto unfinished = std::ranges::count_if(
        requests_, [](const ListenRequest& r) { return !is_terminal(r.state); });
    if (static_cast<std::size_t>(unfinished) >= kMaxUnfinished)
      return fail(std::string("too many unfinished listen requests"));
    requests_.push_back(request);
  }
  app_events::emit("listen-requested", request_value(request));
  logger()->info("listen: request {} from {}", request.id,
                 request.session ? "Some(" + debug_text::quoted(*request.session) + ")"
                                 : std::string("None"));
  return request;
}

std::vector<ListenRequest> ListenDesk::pending() const {
  std::lock_guard lock(mutex_);
  return pending_requests(requests_);
}

std::optional<std::pair<ListenRequest, std::uint64_t>> ListenDesk::find(
    const std::string& id) const {
  std::lock_guard lock(mutex_);
  for (const auto& r : requests_)
    if (r.id == id) return std::pair{r, listen_records::requests_ahead(requests_, r)};
  return std::nullopt;
}

// All or nothing: an unknown id or a refused transition leaves the request untouched. Fields that
// the change does not set keep their earlier values.
Update ListenDesk::update(const std::string& id, const Change& change) {
  ListenRequest copy;
  {
    std::lock_guard lock(mutex_);
    auto it = std::ranges::find(requests_, id, &ListenRequest::id);
    if (it == requests_.end()) return fail(std::string(kNoSuchRequest));
    if (auto refused = check_transition(it->state, change.to)) return fail(*refused);
    it->state = change.to;
    if (change.reason) it->reason = *change.reason;
    if (change.text) it->text = *change.text;
    if (change.duration_secs) it->duration_secs = *change.duration_secs;
    copy = *it;
  }
  // Called after the lock is released, because `answer_polls` takes `mutex_` itself. With true it
  // answers only polls of ended requests, so a step such as Waiting to Recording leaves them held.
  answer_polls(true);
  if (is_terminal(copy.state)) emit_closed(copy);
  return copy;
}

void ListenDesk::set_file_path(const std::string& id, const std::string& file_path) {
  std::lock_guard lock(mutex_);
  auto it = std::ranges::find(requests_, id, &ListenRequest::id);
  if (it != requests_.end()) it->file_path = file_path;
}

// The caller must hold `mutex_`. This form lets `poll` and `answer_polls` build the answer in the
// same locked section in which they looked at the request.
nlohmann::json ListenDesk::poll_answer_locked(const std::string& id) const {
  for (const auto& r : requests_)
    if (r.id == id)
      return {{"ok", true},
              {"request", request_value(r)},
              {"ahead", listen_records::requests_ahead(requests_, r)}};
  return {{"ok", false}, {"error", kNoSuchRequest}};
}

nlohmann::json ListenDesk::poll_answer(const std::string& id) const {
  std::lock_guard lock(mutex_);
  return poll_answer_locked(id);
}

// Answers at once when the id is unknown, the request has ended, no positive hold is asked for, or
// `kMaxHeldPolls` are already waiting; otherwise the answer is kept for later. Checking and
// keeping happen under one lock, so an update cannot slip in between and leave the poll unnoticed.
void ListenDesk::poll(const std::string& id, std::chrono::seconds hold, http::Answer answer) {
  nlohmann::json now_answer;
  {
    std::lock_guard lock(mutex_);
    auto it = std::ranges::find(requests_, id, &ListenRequest::id);
    const bool answer_now = it == requests_.end() || is_terminal(it->state) ||
                            hold.count() <= 0 || polls_.size() >= kMaxHeldPolls;
    if (!answer_now) {
      polls_.push_back({id, Clock::now() + std::min(hold, kMaxHold), std::move(answer)});
      // The timer thread is started by the first held poll and then serves all later ones.
      if (!timer_started_) {
        timer_started_ = true;
        threads_.start("listen-timer", [this](std::stop_token stop) { run_timer(stop); });
      }
      polls_changed_.notify_all();
      return;
    }
    now_answer = poll_answer_locked(id);
  }
  answer(http::Response::json(codec::write_json_value(now_answer)));
}

// Takes the due polls out under the lock and calls their answers after it, so a slow reply does
// not block the desk. A request no longer in the list counts as ended, and its poll gets the "no
// such request" answer.
void ListenDesk::answer_polls(bool ended_only) {
  std::vector<std::pair<http::Answer, nlohmann::json>> due;
  {
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    std::erase_if(polls_, [&](HeldPoll& poll) {
      auto it = std::ranges::find(requests_, poll.id, &ListenRequest::id);
      const bool ended = it == requests_.end() || is_terminal(it->state);
      if (!ended && (ended_only || now < poll.deadline)) return false;
      due.emplace_back(std::move(poll.answer), poll_answer_locked(poll.id));
      return true;
    });
  }
  for (auto& [answer, value] : due)
    answer(http::Response::json(codec::write_json_value(value)));
}

void ListenDesk::run_timer(std::stop_token stop) {
  while (!stop.stop_requested()) {
    answer_polls(false);
    std::unique_lock lock(mutex_);
    // The maximum stands for "no poll held"; the thread then sleeps until one is added or a stop
    // is requested.
    auto next = Clock::time_point::max();
    for (const auto& poll : polls_)
      next = std::min(next, poll.deadline);
    if (next == Clock::time_point::max())
      polls_changed_.wait(lock, stop, [&] { return !polls_.empty(); });
    else
      polls_changed_.wait_until(lock, stop, next, [] { return false; });
  }
}

// ---- following a recording's transcription ---------------------------------

void ListenDesk::prepare_follow() {
  // Meant to be called before `follow`, and paired with either that or `abandon_follow`. While
  // `preparing_` is above zero the follower neither ends nor drops the receiver for lack of
  // followed notes.
  std::lock_guard lock(follow_mutex_);
  ++preparing_;
  if (!receiver_) receiver_.emplace(state_->progress_tx.subscribe());
}

void ListenDesk::abandon_follow() {
  std::lock_guard lock(follow_mutex_);
  if (preparing_ > 0) --preparing_;
  // A running follower reads the receiver without the lock, so it must not be dropped here; that
  // thread drops it when it ends.
  if (preparing_ == 0 && followed_.empty() && !follower_running_) receiver_.reset();
}

// Uses up one preparation if there is one, and subscribes itself if there was none. The request
// should be in Transcribing by the time the result arrives, since `check_transition` refuses Done
// from any other state.
void ListenDesk::follow(const std::string& id, const fs::path& note) {
  std::lock_guard lock(follow_mutex_);
  if (preparing_ > 0) --preparing_;
  if (!receiver_) receiver_.emplace(state_->progress_tx.subscribe());
  // The path is kept as text because `take_event` compares it for exact equality with the event's
  // `file_path`.
  followed_.push_back({id, unicode::path_to_utf8_lossy(note), Clock::now() + kFollowLimit});
  if (follower_running_) return;
  follower_running_ = true;
  threads_.start("listen-follow", [this](std::stop_token stop) { run_follower(stop); });
}

// Reads the result from the note itself, for when events were lost. Returns true only if the note
// is marked done and has a transcription, in its frontmatter or else its body; otherwise the
// request stays followed until an event or its deadline.
bool ListenDesk::settle_from_note(const Followed& followed) {
  auto text = file_text::read_all(fs::path(followed.note));
  if (!text) return false;
  auto fm = frontmatter::parse_asset_note(*text);
  if (!fm || fm->audio_status != AudioStatus::Done) return false;
  std::optional<std::string> words = fm->transcription;
  if (!words) words = frontmatter::transcription_from_body(*text);
  if (!words) return false;
  (void)update(followed.id, Change{ListenState::Done, {}, std::optional(*words), {}});
  return true;
}

void ListenDesk::take_event(const ProgressEvent& event) {
  if (event.event != "asset-status-updated") return;
  const auto& payload = event.payload;
  if (!payload.is_object() || !payload.contains("file_path") || !payload["file_path"].is_string())
    return;
  const std::string path = payload["file_path"].get<std::string>();
  const std::string status =
      payload.contains("status") && payload["status"].is_string() ? payload["status"].get<std::string>() : "";
  // Intermediate statuses leave the note followed.
  if (status != "done" && status != "failed") return;
  std::vector<Followed> ended;
  {
    std::lock_guard lock(follow_mutex_);
    std::erase_if(followed_, [&](const Followed& f) {
      if (f.note != path) return false;
      ended.push_back(f);
      return true;
    });
  }
  auto text_of = [&](const char* key) -> std::optional<std::string> {
    if (payload.contains(key) && payload[key].is_string()) return payload[key].get<std::string>();
    return std::nullopt;
  };
  // One event can end several requests that follow the same note. The updates run after
  // `follow_mutex_` is released, and a refusal is ignored because the request may have been
  // cancelled meanwhile.
  for (const auto& f : ended) {
    if (status == "done")
      (void)update(f.id, Change{ListenState::Done, {}, std::optional(text_of("partial_text").value_or("")), {}});
    else
      (void)update(f.id, Change{ListenState::Failed,
                                std::optional(text_of("detail").value_or("transcription failed")), {}, {}});
  }
}

void ListenDesk::run_follower(std::stop_token stop) {
  auto fail_all = [&](std::string_view reason, bool only_expired) {
    std::vector<Followed> ended;
    {
      std::lock_guard lock(follow_mutex_);
      const auto now = Clock::now();
      std::erase_if(followed_, [&](const Followed& f) {
        if (only_expired && now < f.deadline) return false;
        ended.push_back(f);
        return true;
      });
    }
    for (const auto& f : ended)
      (void)update(f.id, Change{ListenState::Failed, std::optional(std::string(reason)), {}, {}});
  };
  while (true) {
    if (stop.stop_requested()) {
      fail_all("the daemon stopped", false);
      break;
    }
    // Runs on each pass, and the receive below waits 500 ms at most, so deadlines and stop
    // requests are noticed even when no events come.
    fail_all("transcription did not finish", true);
    {
      std::lock_guard lock(follow_mutex_);
      // The emptiness check and clearing the flag share one lock with `follow`: a new entry is
      // either seen here or finds the flag cleared and starts a new thread.
      if (followed_.empty() && preparing_ == 0) {
        receiver_.reset();
        follower_running_ = false;
        return;
      }
    }
    // Only this thread reads the receiver while it runs.
    auto received = receiver_->recv_for(std::chrono::milliseconds(500));
    if (!received) {
      if (received.error() == broadcast::RecvError::Closed) {
        fail_all("the daemon stopped", false);
        break;
      }
      continue;
    }
    // Some events were overwritten before being read, perhaps the final one of a followed note, so
    // the notes are consulted. A copy is walked because settling reads files and calls `update`,
    // which should not happen under the lock.
    if (received->missed > 0) {
      std::vector<Followed> all;
      {
        std::lock_guard lock(follow_mutex_);
        all = followed_;
      }
      for (const auto& f : all)
        if (settle_from_note(f)) {
          std::lock_guard lock(follow_mutex_);
          std::erase_if(followed_, [&](const Followed& g) { return g.id == f.id; });
        }
    }
    // The event that did arrive still counts; requests settled just above are no longer in the
    // list, so they are not ended twice.
    take_event(received->value);
  }
  std::lock_guard lock(follow_mutex_);
  receiver_.reset();
  follower_running_ = false;
}

}  // namespace qm::listen
