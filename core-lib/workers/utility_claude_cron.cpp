/*
 * Starts an unattended agent session with a fixed chore list, at most once an hour. The worker
 * loop in run calls tick about once a minute, and tick passes through its gates in order: the
 * folder's edition, the enabled flag, the interval and the consent. Only then does it build the
 * prompt, announce the run and launch the session. The time of the last successful launch is the
 * one piece of state that changes between ticks; it lives in memory, so a new process starts
 * without it.
 */
#include "workers/utility_claude_cron.hpp"

#include <fmt/format.h>

#include "base/log.hpp"
#include "utils/periodic.hpp"
#include "utils/vault_edition.hpp"
#include "workers/round_scheduler.hpp"
#include "workers/round_prompts.hpp"
#include "services/agents/agent_launch.hpp"
#include "services/agents/round_sessions.hpp"
#include "services/agents/round_start.hpp"
#include "services/questions/consent_gate.hpp"

namespace qm::utility_claude_cron {
namespace {

namespace fs = std::filesystem;

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("quillmere::workers::utility_claude_cron");
  return l;
}

// This text reaches fmt::format as an argument, not as part of the format string, so its braces,
// as in {task}{urgency_marker}, arrive in the prompt literally. Moved into the format string they
// would be taken for placeholders.
constexpr std::string_view kScope =
    "## Per-run scope\n\n### 1. Batched triage + skill-relevance tagging\nFind the items that still need triage: voice "
    "memos or photos whose transcription or caption is present but whose `triage_status` is NULL or `pending` "
    "(prefer `get_pending_items` and `query_assets`). Take about 25 items per run; the next run takes the rest. "
    "Consider a batch together: neighbouring voice memos are often one thread, photos of the same hour one event, "
    "so the same task is not extracted twice.\nBefore you start, read the installed skills' "
    "`.claude/skills/*/SKILL.md` and note each skill's `name` and its `interested_in` front-matter field (skills "
    "without it take no part in tagging). Per item, write in its front matter:\n- `relevant_to_skills`: the ids of "
    "the skills whose `interested_in` genuinely matches (zero, one or many; never stretched);\n- `triage_status: "
    "done` (or `failed` with `triage_error` only when the content cannot be read, never just because it is not a "
    "task);\n- `triage_is_task`, default false, true only for a specific, self-directed, actionable intent;\n- with "
    "a task, `triage_urgency` (`now`, `soon` or `someday`) and `triage_extracted_task`, a clean action phrase of at "
    "least three words.\nDo not write the old `life_domains` field.\n\n### 2. Task extraction → inbox\nEvery item "
    "marked as a task in this run gets a line in `Notes/todos/inbox.md`, unless the inbox already holds the same "
    "task (a case-insensitive substring match is enough): `- [ ] {task}{urgency_marker} (from voice memo "
    "YYYY-MM-DD)`, the urgency marker ` 🔴` for `now`, ` 🟡` for `soon` and nothing otherwise. Create the inbox "
    "with the line `# Inbox` when it is missing.\n\n### 3. Orientation-board refresh\nUpdate "
    "`Notes/orientation-board.md` only when the newest items or tasks meaningfully change it (a new urgent task, a "
    "section stale for 24 hours or more, a closed thread). Small edits only: full rewrites belong to the "
    "dreamer.\n\n### 4. Current-context refresh\nUpdate the 2 to 5 sentence synthesis in "
    "`Notes/life/current-context.md` only when the last hour changed what is actively going on (a new or finished "
    "thread, injury or illness, travel).\n\n### 5. Open questions (both directions)\nApply the answers given since "
    "the last run (`list_open_questions`) where they belong and mark them answered with `answer_question`. File a "
    "genuine ambiguity that triage met as a question with `ask_question` rather than guessing, frugally: one "
    "well-posed question beats five noisy ones.\n\n## When you're done\nWrite a single-line summary of what was "
    "touched, for example \"triaged 12 items, added 3 tasks to inbox, updated\ncurrent-context.md, left "
    "orientation-board alone, filed 1 question\", then exit.\n";

}  // namespace

// The four placeholders are filled by position: the time, the vault path, the description of the
// app's tools and the chore list. A new placeholder needs its argument at the matching place.
std::string utility_prompt(const std::string& now, const fs::path& vault) {
  return fmt::format(
      "It is {}.\n\nYou are running as the Quillmere *utility* cron (hourly cadence).\nThis is NOT the dreamer. Keep "
      "this run tight and boring: no narrative\nsynthesis, no era detection, no relationship mapping, no rewriting "
      "of\nrollups. Just the hourly chore list below. If there is nothing to do in\na section, skip it silently — do "
      "not invent work.\n\nVault path: {}\n\nUse the app's tools (`query_assets`, `list_recent_items`, "
      "`get_pending_items`, `list_open_questions`) to find what needs attention, rather than scanning the file "
      "system by hand.\n\n{}\n\n{}",
      now, vault.string(), round_prompts::app_tools_text(), kScope);
}

// The last start is left empty, so the first tick that passes the other gates may launch at once
// instead of waiting out an hour.
UtilityCron::UtilityCron(fs::path vault, std::string agent, std::shared_ptr<EventEmitter> events, bool enabled)
    : vault_(std::move(vault)), agent_(std::move(agent)), events_(std::move(events)), enabled_(enabled) {
  logger()->info("Starting utility Claude cron (hourly batched utility pass)");
  logger()->info("Claude path: {}", agent_);
  logger()->info("Enabled: {}  Min interval: {}s", enabled_, kMinInterval.count());
}

// The consent gate stands last because asking it can raise a card; the earlier returns make sure
// it is asked only when a run is otherwise due. No failure leaves this method: each is logged, and
// a later tick tries again.
void UtilityCron::tick(std::chrono::steady_clock::time_point now) {
  const auto edition = vault_edition::edition_of(vault_);
  // A folder of another edition is left to that edition's app, whatever the enabled flag says, so
  // the same chores are not run there by two apps.
  if (edition != vault_edition::Edition::Quillmere) {
    logger()->debug("Utility cron: {} is {}'s folder; its own app runs the work there", vault_.string(),
                    agent_launch::edition_name(edition));
    return;
  }
  if (!enabled_) {
    logger()->debug("Utility cron disabled, skipping");
    return;
  }
  // With a start at 0 s, a tick at 3540 s returns and one at 3600 s goes on, since the comparison
  // is strict. The monotonic clock keeps changes of the wall clock from shortening or stretching
  // the hour.
  if (last_start_ && now - *last_start_ < kMinInterval) return;
  // A refusal leaves the last start as it was, so the gate is asked again on the next tick and a
  // consent given meanwhile takes effect without waiting an hour.
  if (auto allowed = consent_gate::check_or_raise_card(vault_, product_editions::Edition::Quillmere); !allowed) {
    logger()->error("Utility cron run failed: {}", allowed.error().display());
    return;
  }
  // Read once, so that the time in the prompt and the hour in the log come from the same moment.
  const auto moment = round_scheduler::local_moment();
  const std::string prompt = utility_prompt(moment.rfc3339, vault_);
  // Integer division gives the local hour: 14:30 is 52200 seconds into the day, and 52200 / 3600
  // is 14.
  logger()->info("Utility cron: spawning Claude Code session (hour={:02})", moment.seconds_of_day / 3600);
  // Sent before the launch is tried, so a listener may see this event without the spawned event
  // after it: that is how a failed launch looks from outside.
  events_->emit("utility-cron-started", nlohmann::json::object());
  // The Unix time in seconds tells the sessions of different runs apart, as two launches by this
  // object do not normally fall into the same second.
  const std::string id = fmt::format("utility-{}", round_sessions::unix_now());
  auto started = round_start::launch_session(agent_, id, prompt, vault_, round_scheduler::entity_tools());
  if (!started) {
    logger()->error("Utility cron run failed: {}",
                    std::move(started.error()).context("Failed to spawn utility Claude session").display());
    return;
  }
  logger()->info("Utility cron session spawned: {}", *started);
  events_->emit("utility-cron-spawned", nlohmann::json(*started));
  // Set only after a successful launch, so a failed one is tried again on the next tick. It takes
  // the tick's own time, so the time the launch itself took does not push the next run back.
  last_start_ = now;
}

// Everything lives on this function's stack, so it has to block until the stop is requested. The
// callback refers to `cron`, which is declared before `worker` and therefore destroyed after it;
// swapping the two would let the callback outlive its object.
void run(worker_types::WorkerInputs inputs, std::stop_token stop) {
  // The enabled argument is left at its default, so the worker started here is always on.
  UtilityCron cron(inputs.data_dir, inputs.agent_program, inputs.events);
  // The period sets how late a run can start once its hour is over, about a minute by default; the
  // hour itself is kept by tick. Missed ticks are skipped rather than made up.
  periodic::Worker worker({"utility_claude_cron", worker_types::period_or_override(std::chrono::seconds(60)),
                           periodic::MissedTick::Skip},
                          stop, [&](std::stop_token) { cron.tick(std::chrono::steady_clock::now()); });
  periodic::wait_for_stop(stop);
}

}  // namespace qm::utility_claude_cron
