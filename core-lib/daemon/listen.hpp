#pragma once
// Listen requests: a question an agent puts to the person by voice. The
// desk keeps the requests of this daemon in memory (a restart forgets
// them), moves them through their states, holds the long polls that wait for
// one to end, and follows the transcription of each uploaded recording until
// its note reports done or failed.
//
// A long poll holds no thread: its answer is kept with its deadline and
// given when a change ends the request or the deadline passes (one timer
// thread serves them all). At most 256 polls are held; more are answered at
// once with the current state. At most 1,000 requests may be unfinished.
// One follower thread, subscribed to the progress channel only while a
// recording is being transcribed, ends the requests whose notes report.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "http/message.hpp"
#include "records/listen_records.hpp"
#include "utils/app_events.hpp"
#include "utils/thread_set.hpp"

namespace qm {
struct DaemonState;
}

namespace qm::listen {

using listen_records::ListenRequest;
using listen_records::ListenState;
using listen_records::UtcTime;

/// The longest a GET /listen/:id holds.
inline constexpr std::chrono::seconds kMaxHold{60};
/// Polls held at once; more are answered at once.
inline constexpr std::size_t kMaxHeldPolls = 256;
/// Requests not yet done, cancelled or failed; a further POST /listen is refused.
inline constexpr std::size_t kMaxUnfinished = 1000;
/// How long a recording's transcription is followed.
inline constexpr std::chrono::hours kFollowLimit{6};
/// A finished request is forgotten at the first creation this long after its own.
inline constexpr std::chrono::seconds kFinishedKept{3600};

bool is_terminal(ListenState state);
/// The capitalised word of refusal texts ("Waiting", ..., "Failed").
std::string_view state_word(ListenState state);
/// None when the move is allowed, else its refusal text ("the request is
/// already Done", "cannot go from Transcribing to Recording").
std::optional<std::string> check_transition(ListenState from, ListenState to);
/// "l", the nanoseconds since 1970 in lower-case hex (0 before 1970), the
/// pid's low 16 bits as four hex digits.
std::string new_request_id(UtcTime now, std::uint32_t pid);
/// The unfinished requests, oldest first (equal times in list order).
std::vector<ListenRequest> pending_requests(const std::vector<ListenRequest>& all);
/// Drops the finished requests created `kFinishedKept` or more before `now`.
void prune_finished(std::vector<ListenRequest>& all, UtcTime now);

/// The outcome of an update: the request as it now is, or the refusal text.
using Update = Result<ListenRequest>;

/// What to do to a request once the move is allowed.
struct Change {
  ListenState to;
  /// Replaces "reason" when set (with its value, which may be none).
  std::optional<std::optional<std::string>> reason;
  std::optional<std::optional<std::string>> text;
  std::optional<std::optional<double>> duration_secs;
};

class ListenDesk {
 public:
  /// `state` gives the progress channel the follower subscribes to.
  explicit ListenDesk(std::shared_ptr<DaemonState> state);
  /// Stops the timer and the follower (following requests fail with "the
  /// daemon stopped") and answers the held polls.
  ~ListenDesk();
  ListenDesk(const ListenDesk&) = delete;
  ListenDesk& operator=(const ListenDesk&) = delete;

  /// POST /listen: stores the request (after dropping old finished ones),
  /// emits "listen-requested". Refused ("too many unfinished listen
  /// requests") past kMaxUnfinished.
  Update create(const listen_records::ListenCreateBody& body);
  std::vector<ListenRequest> pending() const;
  /// The request and the unfinished ones ahead of it.
  std::optional<std::pair<ListenRequest, std::uint64_t>> find(const std::string& id) const;

  /// Checks the move and applies the change, then wakes the polls; a move
  /// into done, cancelled or failed emits "listen-closed". Refusals: "no
  /// such request" and those of check_transition.
  Update update(const std::string& id, const Change& change);
  /// Sets "file_path" without waking anyone.
  void set_file_path(const std::string& id, const std::string& file_path);

  /// GET /listen/:id with its hold: answers through `answer` at once or
  /// when the request ends or the hold is over.
  void poll(const std::string& id, std::chrono::seconds hold, http::Answer answer);

  /// Subscribes to the progress channel (when not already) so that no event
  /// of the note is missed; the recording is queued after this.
  void prepare_follow();
  /// Gives up a prepared follow whose recording was not filed.
  void abandon_follow();
  /// Follows the note's transcription and ends the request with its
  /// outcome ("transcription did not finish" after kFollowLimit).
  void follow(const std::string& id, const std::filesystem::path& note);

  /// The answer of GET /listen/:id for the request as it now is.
  nlohmann::json poll_answer(const std::string& id) const;

 private:
  struct HeldPoll {
    std::string id;
    std::chrono::steady_clock::time_point deadline;
    http::Answer answer;
  };
  struct Followed {
    std::string id;
    std::string note;
    std::chrono::steady_clock::time_point deadline;
  };

  nlohmann::json poll_answer_locked(const std::string& id) const;
  /// Answers the held polls whose request ended or whose deadline passed.
  void answer_polls(bool only_expired_or_ended);
  void run_timer(std::stop_token stop);
  void run_follower(std::stop_token stop);
  /// Ends the followed request by what its note says, when it is done.
  bool settle_from_note(const Followed& followed);
  void take_event(const ProgressEvent& event);

  std::shared_ptr<DaemonState> state_;
  mutable std::mutex mutex_;
  std::vector<ListenRequest> requests_;
  std::vector<HeldPoll> polls_;
  std::condition_variable_any polls_changed_;
  bool timer_started_ = false;

  std::mutex follow_mutex_;
  std::vector<Followed> followed_;
  std::optional<ProgressReceiver> receiver_;
  std::size_t preparing_ = 0;  // prepared follows not yet followed or given up
  bool follower_running_ = false;

  thread_set::ThreadSet threads_;
};

}  // namespace qm::listen
