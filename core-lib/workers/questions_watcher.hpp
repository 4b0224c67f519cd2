#pragma once
// The questions watcher: every 2 s it keeps the question cards and the
// period-close files in step with the index, tells the app what changed,
// hands every fresh answer or set-aside question of the person to the round
// that asked (typed into its live session, or by starting a round with it),
// and starts held rounds again when their time has come or their month's
// photos are described.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "utils/app_events.hpp"
#include "workers/question_cards.hpp"
#include "workers/worker_types.hpp"

namespace qm {
struct RegistrySlot;
}

namespace qm::questions_watcher {

/// The round an answer asks to have started.
struct RoundKey {
  std::string cadence;
  std::optional<std::string> period;
  std::optional<std::string> scope;  // a studio or workstream slug
  friend auto operator<=>(const RoundKey&, const RoundKey&) = default;
};

using Clock = std::chrono::steady_clock;

/// What the answer passes remember while the daemon runs.
struct AnswerState {
  std::set<std::string> handled;
  std::map<std::string, Clock::time_point> last_revive;
  std::map<RoundKey, std::vector<std::filesystem::path>> waiting;
  std::map<std::filesystem::path, Clock::time_point> retry_at;
  std::map<std::filesystem::path, std::uint32_t> tries;
};

/// Hands one card to its round: typed into the live session (and stamped),
/// or the round to start for it. Blocking.
std::optional<RoundKey> hand_over_card(const std::filesystem::path& card, std::set<std::string>& handled,
                                       std::int64_t now);

/// The answers of the changed cards, the waiting answers and the due
/// retries: typed in, or the rounds to start with their cards.
std::map<RoundKey, std::vector<std::filesystem::path>> answer_pass(
    const std::optional<std::filesystem::path>& vault, const std::vector<std::filesystem::path>& changed,
    const std::optional<std::filesystem::path>& bookkeeping, AnswerState& state);

/// Starts again the held rounds whose next try has come (each in a task).
void restart_held_rounds(const std::filesystem::path& vault, const std::shared_ptr<EventEmitter>& events,
                         std::int64_t now);
/// Starts the monthly rounds held for captions once their month's photos
/// are described (or waiting longer is not worth it).
void check_caption_waits(const std::filesystem::path& vault, RegistrySlot& registry,
                         const std::shared_ptr<EventEmitter>& events, std::int64_t now);

/// Starts the round for answers that found no live session; types them into
/// the round when it was running after all. Blocking.
void revive_round(const std::filesystem::path& vault, const std::string& tool, EventEmitter& events,
                  const RoundKey& key, const std::vector<std::filesystem::path>& cards);

/// Answers taken by runs of this computer that are gone: closed when the run
/// completed, else handed to a new round of the cadence (twice at most per
/// card, then given up). Blocking.
void reconcile_taken_answers(const std::filesystem::path& registry, const std::filesystem::path& vault,
                             const std::shared_ptr<EventEmitter>& events,
                             std::map<std::string, Clock::time_point>& last_revive);

/// The watcher's passes, its state kept between them.
class Watcher {
 public:
  Watcher(std::filesystem::path registry, std::shared_ptr<EventEmitter> events, std::shared_ptr<RegistrySlot> index);
  void pass();

 private:
  std::filesystem::path registry_;
  std::optional<std::filesystem::path> vault_;
  std::optional<std::filesystem::path> bookkeeping_;
  std::shared_ptr<EventEmitter> events_;
  std::shared_ptr<RegistrySlot> index_;
  question_cards::FileTimes previous_;
  AnswerState answers_;
  std::optional<Clock::time_point> last_caption_check_;
  std::optional<Clock::time_point> last_batch_pass_;
  std::optional<Clock::time_point> last_recovery_;
  Clock::time_point started_ = Clock::now();
};

/// The worker "questions_watcher": a pass at once, then every 2 s.
void run(worker_types::WorkerInputs inputs, std::stop_token stop);

}  // namespace qm::questions_watcher
