#pragma once
// The session sweeper: every 10 s one pass over this vault's agent sessions.
// A pass ends signed-out rounds and rounds whose agent never started (their
// round held to start again), parks sessions on a usage limit and nudges them
// once it lifts, answers No to a permission dialog nobody can see, repairs a
// settings file that stopped Claude Code, nudges or ends stalled rounds and
// rounds that ignored a person's note, reaps sessions whose agent created its
// completion marker or that outlived the two-hour backstop, and tidies the
// sessions folder. Sessions of other vaults are left alone.
//
// The clock is injectable: a pass reads "now" once from it, so that tests
// can age sessions without waiting.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "records/round_records.hpp"

namespace qm::session_sweeper {

inline constexpr std::chrono::seconds kPassPeriod{10};

struct PaneWatch {
  std::uint64_t fingerprint = 0;
  std::int64_t changed_at = 0;
  std::optional<std::int64_t> dialog_since;
  std::optional<std::int64_t> note_at;
  std::uint32_t changes_since_note = 0;
  std::vector<std::int64_t> nudges;
};

struct Options {
  /// Unix seconds now; the system clock when empty.
  std::function<std::int64_t()> clock;
};

class SessionSweeper {
 public:
  explicit SessionSweeper(Options options = {});

  /// One pass. Never fails: every failure is logged or skipped.
  void sweep();

  std::vector<std::string> signed_out_sessions() const;
  std::vector<round_records::SessionLimit> session_limits() const;
  std::optional<std::int64_t> pane_changed_at(std::string_view session) const;
  /// A person's answer or note was typed into the session at `at`.
  void note_answer_sent(std::string_view session, std::int64_t at);
  bool sweep_completed() const;

 private:
  struct Limit {
    round_records::SessionLimit record;
    std::int64_t detected_at = 0;
  };

  std::int64_t now() const;
  bool sign_in_check(const std::string& name, const std::optional<std::string>& screen, std::int64_t age,
                     std::int64_t now);
  bool start_check(const std::string& program, const std::string& name, std::int64_t age, std::int64_t now);
  bool usage_limit_check(const std::string& program, const std::string& name,
                         const std::optional<std::string>& screen, std::int64_t now);
  bool permission_dialog_check(const std::string& program, const std::string& name,
                               const std::optional<std::string>& screen, std::int64_t now);
  bool settings_repair(const std::string& program, const std::string& name, const std::optional<std::string>& screen);
  bool stall_watch(const std::string& program, const std::string& name, const std::optional<std::string>& screen,
                   std::int64_t now);
  void max_age_backstop(const std::string& name, const std::optional<std::string>& screen, std::int64_t age,
                        std::int64_t now);
  void reap(const std::string& name, std::string_view reason);
  void record_ended(const std::string& name, std::int64_t created, std::int64_t now);
  void tidy_sessions_folder(const std::set<std::string>& live, std::int64_t now);
  bool is_limited(const std::string& name) const;
  bool signed_out_listed(const std::string& name) const;

  Options options_;
  mutable std::mutex seen_mutex_;
  std::map<std::string, std::int64_t> seen_;
  bool first_pass_logged_ = false;
  mutable std::mutex signed_out_mutex_;
  std::map<std::string, std::string> signed_out_;
  mutable std::mutex bare_mutex_;
  std::map<std::string, std::uint32_t> bare_shell_counts_;
  mutable std::mutex limits_mutex_;
  std::map<std::string, Limit> limits_;
  mutable std::mutex dialog_mutex_;
  std::map<std::string, std::int64_t> permission_dialog_since_;
  mutable std::mutex repaired_mutex_;
  std::set<std::string> settings_repaired_;
  mutable std::mutex watch_mutex_;
  std::map<std::string, PaneWatch, std::less<>> pane_watches_;
  mutable std::mutex activity_mutex_;
  std::map<std::string, std::pair<std::uint64_t, std::int64_t>> pane_activity_;
  mutable std::mutex completed_mutex_;
  bool sweep_completed_ = false;
};

/// The process's sweeper (its tables are what the routes report).
SessionSweeper& process_sweeper();

/// Types the text into a live session on the person's behalf and records the
/// delivery with the process's sweeper (blocking).
Status type_into_session(std::string_view session, std::string_view text);

/// Starts the sweeper thread (once per process) on the daemon's thread set.
void start_sweeper();

/// Whether any process of the tree under `pid` is an agent (node, claude,
/// codex, or a program named by a version number); none when no process has
/// that id.
std::optional<bool> agent_in_process_tree(std::uint32_t pid);

/// Whether a card's text was asked by a round of this cadence.
bool card_asked_by_round(std::string_view text, std::string_view cadence);
/// Whether an open question card of the session's round waits in the vault.
bool has_open_card(std::string_view session);

/// "{} s" below two minutes, else "{} min".
std::string describe_wait(std::uint64_t seconds);

}  // namespace qm::session_sweeper
