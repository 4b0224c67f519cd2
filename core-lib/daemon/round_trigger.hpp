#pragma once
// Running or feeding an agent round on the person's behalf: the trigger
// hands a note to the round of that kind that runs now (typed into its live
// session, or queued for it) or starts a new round with it; the message
// route types a follow-up into the newest live round or queues it; the note
// queue's delivery loop hands queued notes over every 10 s.
//
// One process-wide delivery lock keeps these typings from interleaving.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "daemon/daemon_state.hpp"
#include "records/round_records.hpp"

namespace qm::round_trigger {

/// Held while a note is typed into a live round by the trigger, its start
/// task or the message route.
std::mutex& delivery_lock();

/// The answer that refuses agent work while the person's consent is
/// pending: {"ok": false, "refused": "consent-pending", "error": …}; none
/// when agent work may start.
std::optional<nlohmann::json> consent_refusal(const std::filesystem::path& vault);

/// " for map `{}`"; empty without a map.
std::string for_map_suffix(const std::optional<std::string>& map);
/// The value of a text's first "status:" line.
std::optional<std::string> status_line_value(const std::optional<std::string>& text);
/// The vault file a note is about ("About Notes/x.md: …").
std::optional<std::string> about_of_note(std::string_view note);
/// The revenue map a vault path points into.
std::optional<std::string> map_of_about(std::string_view about, const std::filesystem::path& vault);

/// How long the trigger waits for a round to start before it answers
/// "starting" (tests shorten it).
void set_start_wait_for_tests(std::chrono::milliseconds wait);

/// Runs or feeds a round; never fails (a failure is an answer with "ok"
/// false). Blocking.
nlohmann::json run_trigger(const std::shared_ptr<DaemonState>& state, round_records::RoundTriggerBody body);

/// Types the person's message into the newest live round it names, or queues
/// it. Blocking.
nlohmann::json deliver_message(const round_records::RoundMessageBody& body);

/// One pass of the note queue's delivery: every due note handed to its round.
void deliver_queued_notes(const std::shared_ptr<DaemonState>& state, std::int64_t now);
/// Starts the delivery loop (once per process), a pass every 10 s.
void start_note_queue_loop(const std::shared_ptr<DaemonState>& state);

}  // namespace qm::round_trigger
