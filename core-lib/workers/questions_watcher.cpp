/*
 * Polls the card and bookkeeping folders, mirrors changed files into the registry index, and
 * brings the user's answers to the rounds that asked. A changed card goes from pass through
 * answer_pass to hand_over_card, which types into a live session or returns a RoundKey for which
 * pass starts a round. AnswerState carries the memory between passes: slugs already dealt with,
 * groups held back, retries, and the last revive per cadence, which fresh answers and crash
 * recovery share. revive_round stamps the run that took a card, and reconcile_taken_answers later
 * looks for those stamps to find runs that died. The same pass also restarts rounds that were put
 * on hold.
 */
#include "workers/questions_watcher.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/unicode.hpp"
#include "base/utc_time.hpp"
#include "decisions/card_frontmatter.hpp"
#include "decisions/question_card.hpp"
#include "integrations/claude_settings.hpp"
#include "integrations/round_hold.hpp"
#include "integrations/session_naming.hpp"
#include "registry/index.hpp"
#include "registry/period_close.hpp"
#include "registry/queries.hpp"
#include "registry/slot.hpp"
#include "integrations/tmux.hpp"
#include "utils/config_service.hpp"
#include "utils/system.hpp"
#include "workers/session_sweeper.hpp"
#include "utils/file_text.hpp"
#include "utils/period_bounds.hpp"
#include "utils/periodic.hpp"
#include "utils/slug.hpp"
#include "utils/task_pool.hpp"
#include "workers/round_scheduler.hpp"
#include "workers/draft_batches.hpp"
#include "workers/round_permission_answers.hpp"
#include "workers/round_permissions_watch.hpp"
#include "services/agents/round_sessions.hpp"

namespace qm::questions_watcher {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("questions_watcher");
  return l;
}

// Shortest gap between two revives of one cadence, whatever their scope. It is also the gap
// between recovery checks.
constexpr auto kReviveWindow = std::chrono::seconds(180);
// Counted from the moment the failed typing is collected in answer_pass, so a retry falls on the
// first pass at least 20 seconds later.
constexpr auto kRetryPause = std::chrono::seconds(20);
// 31 minutes. It keeps old answers from being delivered when a restart makes existing cards look
// new and the handled set is empty again.
constexpr std::int64_t kFreshSeconds = 1860;
constexpr std::uint32_t kTryLimit = 5;

// Log form of an optional value: a period 2024-05 prints as Some("2024-05"), an absent one as
// None.
std::string optional_form(const std::optional<std::string>& v) {
  return v ? fmt::format("Some(\"{}\")", *v) : "None";
}

// Compares whole path components, not text, so /v/books2/a.md is not under /v/books. The folder
// counts as under itself, and without a folder the result is false.
bool under(const fs::path& path, const std::optional<fs::path>& folder) {
  if (!folder) return false;
  auto p = path.begin();
  for (auto f = folder->begin(); f != folder->end(); ++f, ++p)
    if (p == path.end() || *p != *f) return false;
  return true;
}

// Picks the scope that matters for the cadence: the workstream or studio field for the cadence of
// that name, none for other cadences. A name that validation would alter is dropped rather than
// corrected, so a scope that comes back is already a valid slug.
std::optional<std::string> round_scope(std::string_view cadence, const std::optional<std::string>& studio,
                                       const std::optional<std::string>& workstream) {
  const std::optional<std::string>& named = cadence == "workstream" ? workstream
                                            : cadence == "studio"   ? studio
                                                                    : std::nullopt;
  if (!named) return std::nullopt;
  const auto valid = slug::validate(*named);
  if (!valid || *valid != *named) return std::nullopt;
  return named;
}

// The candidates of the key's scope; with a scope nobody carries, the
// candidates that carry none.
std::vector<std::string> scoped(const std::vector<std::string>& candidates, const std::optional<std::string>& scope) {
  return round_sessions::sessions_for_target(candidates, scope);
}

void start_task(const fs::path& vault, const std::shared_ptr<EventEmitter>& events, std::string cadence,
                std::optional<std::string> period, std::optional<std::string> map, std::optional<std::string> brief,
                std::string tool, std::string failure_line) {
  // Everything is captured by copy because the task may run after the caller has returned. The
  // caller gets no result; a refusal shows up just in the log, after failure_line.
  task_pool::spawn([=]() {
    round_scheduler::RoundRequest request{vault, tool, std::nullopt, brief, period, map};
    auto started = round_scheduler::start_round(cadence, request, *events);
    if (started.is_refused()) logger()->warn("{}{}", failure_line, started.error->display());
  });
}

}  // namespace

// Delivers one card, or returns the key of the round that must be started for it. An empty result
// means no round is needed now. Inserting the slug into handled closes the card for this process,
// while an early return without the insert leaves it open, so a later edit or retry is judged
// afresh.
std::optional<RoundKey> hand_over_card(const fs::path& card, std::set<std::string>& handled, std::int64_t now) {
  auto text = file_text::read_all(card);
  if (!text || !card_frontmatter::split(*text)) return std::nullopt;
  auto field = [&](std::string_view key) { return card_frontmatter::field(*text, key); };
  const auto status = field("status");
  const bool answered = status == "answered";
  // A dismissal counts just when the user made it; cards dismissed by anything else are not handed
  // over.
  const bool set_aside = status == "dismissed" && field("dismissed_by") == "user";
  if (!answered && !set_aside) return std::nullopt;
  const auto asked_by = field("asked_by");
  // "dreamer:" is 8 characters long, so the size test rejects an empty cadence. "dreamer:monthly"
  // passes and yields "monthly".
  if (!asked_by || !asked_by->starts_with("dreamer:") || asked_by->size() <= 8) return std::nullopt;
  const std::string cadence = asked_by->substr(8);
  const auto slug = field("slug");
  if (!slug || handled.contains(*slug)) return std::nullopt;
  if (answered && !field("answer")) return std::nullopt;
  if (answered) {
    const std::string by(unicode::trim_white_space(field("answered_by").value_or("")));
    // A missing or blank answered_by is taken as the user. Another name closes the card without
    // delivery.
    if (!by.empty() && by != "user") {
      handled.insert(*slug);
      return std::nullopt;
    }
  }
  // The stamp is stored in the card, so it prevents a second delivery even after a restart has
  // emptied handled.
  if (field("picked_up_at")) {
    handled.insert(*slug);
    return std::nullopt;
  }
  // Dismissals are aged by their own time field. An answer from 12:00:00 is still delivered at
  // 12:30:59 and dropped from 12:31:00 on. A missing or unreadable time skips the age check.
  if (auto at = field(answered ? "answered_at" : "dismissed_at"))
    if (auto seconds = utc_time::parse_rfc3339_seconds(*at); seconds && now - *seconds >= kFreshSeconds) {
      handled.insert(*slug);
      return std::nullopt;
    }

  // A round-permission answer counts only as the app carried it out (the
  // outcome it stamped, checked against the ledger), never as written into
  // the card; until then nothing is handed over and the card is not marked.
  std::optional<round_permission_answers::RoundText> permission;
  if (field("round_permission") && answered) {
    permission = round_permission_answers::card_answer(card);
    if (!permission) return std::nullopt;
  }

  // Sessions are matched to the cadence by name prefix first and narrowed by scope afterwards. If
  // the running sessions cannot be had, the list stays empty and the card takes the path for no
  // live session.
  std::vector<std::string> candidates;
  if (auto running = round_sessions::running_vault_sessions()) {
    const auto prefixes = round_sessions::session_names_for_cadence(cadence);
    for (const auto& name : *running)
      if (std::any_of(prefixes.begin(), prefixes.end(), [&](const auto& p) { return name.starts_with(p); }))
        candidates.push_back(name);
  }
  RoundKey key{cadence, field("period"), round_scope(cadence, field("studio"), field("workstream"))};
  const auto live = round_sessions::pick_live_session(scoped(candidates, key.scope));
  // With nobody to type to, a round is worth starting just for an ordinary answer or a granted
  // permission. A set-aside question or any other permission outcome ends here. The slug is marked
  // in both cases, so answer_pass has to unmark it before it can try a held card again.
  if (!live) {
    handled.insert(*slug);
    if (set_aside || (permission && permission->outcome != round_permission_answers::AnswerChoice::Allow))
      return std::nullopt;
    return key;
  }
  // The order is a priority: the permission text comes from the outcome that was carried out, and
  // a closure stored in the card wins over text built from its fields.
  std::string typed_text;
  if (permission)
    typed_text = permission->text;
  else if (auto closure = question_card::read_closure(*text))
    typed_text = *closure;
  else if (set_aside)
    typed_text = question_cards::set_aside_text(field("question").value_or(""), field("dismiss_reason").value_or(""));
  else
    typed_text = question_cards::answer_text(field("question").value_or(""), field("answer").value_or(""));
  // On failure the slug stays out of handled and the card is not stamped; otherwise the retry
  // would be turned away by the checks above.
  if (auto typed = session_sweeper::type_into_session(*live, typed_text); !typed) {
    logger()->warn("Failed to deliver answer for '{}' to {}: {} (will retry)", *slug, *live, typed.error().display());
    question_cards::add_retry_card(card);
    return std::nullopt;
  }
  logger()->info("Delivered answer for '{}' into session {}", *slug, *live);
  // Stamping rewrites the card, so the next pass sees it as changed. The handled entry and the
  // stamp both stop it from being typed again.
  question_cards::stamp_picked_up(card, *live);
  handled.insert(*slug);
  return std::nullopt;
}

// Feeds three sources through hand_over_card: changed cards, held groups whose window has passed,
// and failed cards whose pause is over. Cards that need a new round are grouped by key, so several
// answers for one round start it once. The caller applies the revive window to the groups
// returned.
std::map<RoundKey, std::vector<fs::path>> answer_pass(const std::optional<fs::path>& vault,
                                                      const std::vector<fs::path>& changed,
                                                      const std::optional<fs::path>& bookkeeping,
                                                      AnswerState& state) {
  (void)vault;
  std::map<RoundKey, std::vector<fs::path>> out;
  const std::int64_t now = round_sessions::unix_now();
  auto hand = [&](const fs::path& card) {
    if (auto key = hand_over_card(card, state.handled, now)) out[*key].push_back(card);
  };
  const auto ids = question_cards::vault_identity_ids();
  for (const auto& card : changed)
    if (question_cards::card_in_identities(card, ids) && !under(card, bookkeeping)) hand(card);

  const auto mono = Clock::now();
  // Ripe keys are gathered first because the next loop erases from waiting, which must not happen
  // while iterating over it.
  std::vector<RoundKey> ripe;
  for (const auto& [key, cards] : state.waiting) {
    auto last = state.last_revive.find(key.cadence);
    if (last == state.last_revive.end() || mono - last->second >= kReviveWindow) ripe.push_back(key);
  }
  for (const auto& key : ripe) {
    auto cards = std::move(state.waiting[key]);
    state.waiting.erase(key);
    for (const auto& card : cards) {
      // The slug was marked when the card first asked for a round. Without this erase
      // hand_over_card would see it as done and the held answer would be lost.
      if (auto slug = question_cards::card_field(card, "slug")) state.handled.erase(*slug);
      hand(card);
    }
  }
  // Collected before handing over, since the next loop erases from retry_at.
  std::vector<fs::path> due;
  for (const auto& [card, at] : state.retry_at)
    if (mono - at >= kRetryPause) due.push_back(card);
  for (const auto& card : due) {
    state.retry_at.erase(card);
    hand(card);
  }
  // Runs last so that typing failures from this very pass are collected too. Failures one to five
  // each schedule another try; the sixth exceeds the limit, so a card is typed at most six times
  // before it is given up.
  for (const auto& card : question_cards::take_retry_cards()) {
    if (++state.tries[card] > kTryLimit) {
      logger()->warn("Gave up delivering the answer in {} after {} tries", card.string(), kTryLimit);
      continue;
    }
    state.retry_at[card] = Clock::now();
  }
  return out;
}

// Starts rounds whose waiting time is over, except those held for captions, which
// check_caption_waits decides on. The look at next_try comes first so that a pass with nothing due
// does not load the configuration.
void restart_held_rounds(const fs::path& vault, const std::shared_ptr<EventEmitter>& events, std::int64_t now) {
  const auto held = round_hold::held_rounds();
  const bool any_due = std::any_of(held.begin(), held.end(), [&](const HeldRound& h) {
    return h.reason != "captions" && h.next_try <= now;
  });
  if (!any_due) return;
  auto config = config_service::load_config();
  // An unreadable configuration is treated as Claude. Returning without an account happens before
  // take_due_rounds, so the holds are left for a later pass.
  const bool claude = !config || config->agent_harness == AgentHarnessKind::Claude;
  if (claude && !claude_settings::read_claude_account()) return;
  for (const auto& round : round_hold::take_due_rounds(now)) {
    const auto tool = round_sessions::engine_cli();
    if (!tool) {
      logger()->warn("held round {} could not start again: the engine's CLI was not found", round.cadence);
      continue;
    }
    logger()->info("starting held round {} {} {} again (attempt {}, held since {})", round.cadence,
                   optional_form(round.period), optional_form(round.map), round.attempts, round.since);
    start_task(vault, events, round.cadence, round.period, round.map, std::nullopt, *tool,
               fmt::format("held round {} {} did not start again: ", round.cadence, optional_form(round.period)));
  }
}

// Asks, for each round held for captions, how many photos of its month still wait for a
// description, and starts it once all are described or the check gives up waiting. Other verdicts
// leave the round held. A held round without a period has no month to count and is skipped.
void check_caption_waits(const fs::path& vault, RegistrySlot& registry, const std::shared_ptr<EventEmitter>& events,
                         std::int64_t now) {
  for (const auto& round : round_hold::held_rounds()) {
    if (round.reason != "captions" || !round.period) continue;
    std::uint32_t left = 0, total = 0;
    if (const auto bounds = period_bounds::month_bounds(*round.period))
      registry.with_index([&](const RegistryIndex* index) {
        if (index == nullptr) return;
        if (auto scan = registry::photos_in_period(*index, bounds->first, bounds->second)) {
          left = static_cast<std::uint32_t>(scan->waiting.size());
          total = scan->total;
        }
      });
    const auto verdict = round_hold::check_captions_hold(round.cadence, *round.period, left, total, now);
    if (verdict != round_hold::CaptionsCheck::AllDescribed && verdict != round_hold::CaptionsCheck::GaveUp) continue;
    logger()->info("monthly {}: photos {} ({} of {} not described); starting it", *round.period,
                   verdict == round_hold::CaptionsCheck::AllDescribed ? "Some(Described)"
                                                                      : "Some(AsDescribedAsTheyWillGet)",
                   left, total);
    const auto tool = round_sessions::engine_cli();
    if (!tool) {
      logger()->warn("monthly {} could not start: the engine's CLI was not found", *round.period);
      continue;
    }
    start_task(vault, events, round.cadence, round.period, std::nullopt, std::nullopt, *tool,
               fmt::format("monthly {} did not start after waiting for its photos: ", *round.period));
  }
}

// Runs on the task pool and brings the cards to a round, new or already running. Cards are marked
// as taken last, after delivery has succeeded, because that mark names the run which
// reconcile_taken_answers will watch.
void revive_round(const fs::path& vault, const std::string& tool, EventEmitter& events, const RoundKey& key,
                  const std::vector<fs::path>& cards) {
  round_scheduler::RoundRequest request{vault, tool, std::nullopt, question_cards::started_brief(cards), key.period,
                                     key.scope};
  auto started = round_scheduler::start_round(key.cadence, request, events);
  if (started.is_refused()) {
    logger()->warn("Failed to revive dreamer session for '{}': {}", key.cadence, started.error->display());
    return;
  }
  const bool spawned = started.state == round_start::Outcome::State::Started;
  const std::string name(unicode::trim_white_space(started.session));
  // Without a session name there is no run to record, so the cards stay unmarked.
  if (name.empty()) {
    logger()->warn("Revived '{}' but its session was not named ({}); the answer is not recorded as taken",
                   key.cadence, started.summary());
    return;
  }
  // A newly started round got the answers in its brief. If start_round found one already running,
  // that brief was not used, so the answers are typed in as one text, separated by blank lines.
  if (!spawned) {
    std::string texts;
    for (const auto& card : cards)
      if (auto text = question_cards::card_answer_text(card)) texts += (texts.empty() ? "" : "\n\n") + *text;
    if (texts.empty()) return;
    if (auto typed = session_sweeper::type_into_session(name, texts); !typed) {
      logger()->warn("Revive for '{}' found {} running, and the answer could not be typed into it: {}", key.cadence,
                     name, typed.error().display());
      return;
    }
    logger()->info("Revive for '{}' found {} running; the answer went into {}", key.cadence, name, name);
  }
  for (const auto& card : cards) question_cards::mark_taken(card, name);
}

// Finds answers taken by a run that has since vanished and hands them to a new round, at most
// twice per card. It works from the stamps in the cards, so it also covers runs lost before this
// process started. last_revive is the map the fresh answers use, so a recovery also holds those
// back for 180 seconds.
void reconcile_taken_answers(const fs::path& registry, const fs::path& vault,
                             const std::shared_ptr<EventEmitter>& events,
                             std::map<std::string, Clock::time_point>& last_revive) {
  constexpr std::uint32_t kRecoveryLimit = 2;
  constexpr std::int64_t kWeek = 604800;
  const auto ids = question_cards::vault_identity_ids();
  std::vector<fs::path> taken;
  for (const auto& [card, time] : question_cards::collect_question_files(registry)) {
    if (!question_cards::card_in_identities(card, ids)) continue;
    auto text = file_text::read_all(card);
    // A cheap text search, so that sessions are not listed when no card was taken. The word may
    // also stand in the body; the field is read properly below.
    if (text && text->find("taken_by_run") != std::string::npos) taken.push_back(card);
  }
  if (taken.empty()) return;
  auto sessions = tmux::list_sessions();
  // Without the list every run would look dead and its answers would be handed on twice, so the
  // check is dropped this time.
  if (!sessions) {
    logger()->debug("answers taken by runs: sessions could not be listed ({}); not checked", sessions.error().display());
    return;
  }
  // Session names mean something just on the computer that runs them, so cards taken on another
  // host are left alone.
  const std::string host = system::host_name();
  const std::int64_t now = round_sessions::unix_now();
  const std::string now_text = card_frontmatter::quote_value(utc_time::rfc3339_from_unix(now, utc_time::Suffix::Z));
  // attempt is the number of the run about to start: one more than the count stored in the card.
  struct Entry {
    fs::path card;
    std::string run;
    std::uint32_t attempt;
  };
  std::map<RoundKey, std::vector<Entry>> groups;
  for (const auto& card : taken) {
    auto text = file_text::read_all(card);
    if (!text) continue;
    auto field = [&](std::string_view key) { return card_frontmatter::field(*text, key); };
    const auto run = field("taken_by_run");
    const auto asked_by = field("asked_by");
    const auto answered_at = field("answered_at");
    const auto at = answered_at ? utc_time::parse_rfc3339_seconds(*answered_at) : std::nullopt;
    const std::string by(unicode::trim_white_space(field("answered_by").value_or("")));
    // A card goes on if it has an answer by the user, was taken here, is at most a week old, bears
    // no closing stamp, and its run is no longer among the sessions. Unlike in hand_over_card, an
    // unreadable answer time excludes it.
    if (!run || field("run_ended_at") || field("recovery_gave_up_at") || field("status") != "answered" ||
        !field("answer") || (!by.empty() && by != "user") || field("taken_on").value_or("") != host || !asked_by ||
        !asked_by->starts_with("dreamer:") || asked_by->size() <= 8 || !at || now - *at > kWeek ||
        std::find(sessions->begin(), sessions->end(), *run) != sessions->end())
      continue;
    // The session is gone, but that can mean success. The stamp keeps the card out of later
    // checks.
    if (tmux::session_finished(*run)) {
      logger()->info("Run {} completed; the answer in {} it took is finished", *run, card.string());
      question_cards::set_card_fields(card, {{"run_ended_at", now_text}});
      continue;
    }
    // Only an allowance the app carried out goes to a new round.
    if (field("round_permission")) {
      const auto permission = round_permission_answers::card_answer(card);
      if (!permission || permission->outcome != round_permission_answers::AnswerChoice::Allow) continue;
    }
    std::uint32_t attempts = 0;
    if (auto counted = field("recovery_attempts")) {
      const std::string t(unicode::trim_white_space(*counted));
      // Reads the leading digits; if there are none, attempts stays 0 and the card counts as never
      // recovered.
      std::from_chars(t.data(), t.data() + t.size(), attempts);
    }
    // A stored count of 0 leads to attempt 1 and 1 to attempt 2. At 2 the card gets its closing
    // stamp and is not looked at again.
    if (attempts >= kRecoveryLimit) {
      logger()->warn(
          "Run {} took the answer in {} and ended without completing; it has had {} new runs already, so it is not "
          "handed on again",
          *run, card.string(), kRecoveryLimit);
      question_cards::set_card_fields(card, {{"recovery_gave_up_at", now_text}});
      continue;
    }
    const std::string cadence = asked_by->substr(8);
    groups[RoundKey{cadence, field("period"), round_scope(cadence, field("studio"), field("workstream"))}].push_back(
        {card, *run, attempts + 1});
  }
  for (const auto& [key, entries] : groups) {
    // The window is per cadence while groups are per key. Of two studios with dead runs, the first
    // group starts and sets the time, and the second waits for a later check.
    auto last = last_revive.find(key.cadence);
    if (last != last_revive.end() && Clock::now() - last->second < kReviveWindow) {
      logger()->info("{} answer(s) for '{}' whose run died wait for the next check: a revive started under 180 s ago",
                     entries.size(), key.cadence);
      continue;
    }
    const auto tool = round_sessions::engine_cli();
    if (!tool) {
      logger()->warn("Answers for '{}' whose run died cannot be handed on: the engine's CLI was not found",
                     key.cadence);
      continue;
    }
    last_revive[key.cadence] = Clock::now();
    std::vector<fs::path> cards;
    for (const auto& entry : entries) {
      logger()->warn(
          "Run {} took the answer in {} and ended without completing (crash, quit, reboot or reaped); reviving '{}' {} "
          "with it (attempt {} of {})",
          entry.run, entry.card.string(), key.cadence, optional_form(key.scope), entry.attempt, kRecoveryLimit);
      // Counted before the round starts, so a refused start uses up an attempt as well. The old
      // taken_by_run then still stands, and a later check finds the card again.
      question_cards::set_card_fields(entry.card, {{"recovery_attempts", std::to_string(entry.attempt)}});
      cards.push_back(entry.card);
    }
    if (events) events->emit("dreamer-trigger-started", json{{"cadence", key.cadence}, {"reason", "answer-recovery"}});
    task_pool::spawn([vault, tool = *tool, events, key = key, cards] { revive_round(vault, tool, *events, key, cards); });
  }
}

Watcher::Watcher(fs::path registry, std::shared_ptr<EventEmitter> events, std::shared_ptr<RegistrySlot> index)
    : registry_(std::move(registry)), events_(std::move(events)), index_(std::move(index)) {
  // The vault is the folder above the registry. A bare relative name has no parent, and a root is
  // its own parent; in both cases vault_ stays empty and the steps that need it are skipped.
  if (registry_.has_parent_path() && registry_.parent_path() != registry_) {
    vault_ = registry_.parent_path();
    bookkeeping_ = *vault_ / "Notes" / "bookkeeping";
  }
}

// One round of polling. Held rounds and recovery come before the file comparison, and the index is
// updated before answers are handed over. State is kept in members without locking here, so passes
// must not overlap.
void Watcher::pass() {
  const std::int64_t now = round_sessions::unix_now();
  if (vault_) {
    restart_held_rounds(*vault_, events_, now);
    if (!last_caption_check_ || Clock::now() - *last_caption_check_ >= std::chrono::seconds(10)) {
      last_caption_check_ = Clock::now();
      if (index_) check_caption_waits(*vault_, *index_, events_, now);
    }
    if (!last_batch_pass_ || Clock::now() - *last_batch_pass_ >= std::chrono::seconds(60)) {
      last_batch_pass_ = Clock::now();
      (void)draft_batches::settle_draft_batches(*vault_, registry_);
    }
  }

  // Recovery waits for the first session sweep, or for 120 seconds if that does not complete.
  const bool may_recover = session_sweeper::process_sweeper().sweep_completed() ||
                           Clock::now() - started_ >= std::chrono::seconds(120);
  if (may_recover && (!last_recovery_ || Clock::now() - *last_recovery_ >= kReviveWindow)) {
    last_recovery_ = Clock::now();
    if (vault_) reconcile_taken_answers(registry_, *vault_, events_, answers_.last_revive);
  }

  question_cards::FileTimes current;
  current.reserve(previous_.size());
  question_cards::list_question_times(registry_, current);
  if (bookkeeping_) question_cards::list_bookkeeping_times(*bookkeeping_, current);
  std::vector<fs::path> changed, removed;
  // Any difference in time counts, even an older one, as when a file is restored. On the first
  // pass previous_ is empty, so every file is indexed and examined.
  for (const auto& [path, time] : current)
    if (auto it = previous_.find(path); it == previous_.end() || it->second != time) changed.emplace_back(path);
  // The sizes add up just when nothing was modified or removed. Ten files and one new give 10 + 1
  // = 11, and the scan is skipped; one new and one removed give 10 + 1 against 10, and it runs.
  if (previous_.size() + changed.size() != current.size())
    for (const auto& [path, time] : previous_)
      if (!current.contains(path)) removed.emplace_back(path);
  // The tables are unordered; sorting gives indexing, events and deliveries a stable order.
  std::sort(changed.begin(), changed.end());
  std::sort(removed.begin(), removed.end());

  if (!changed.empty() || !removed.empty()) {
    logger()->debug("Questions watcher: {} added/modified, {} removed", changed.size(), removed.size());
    bool questions = false, books = false;
    std::vector<std::string> added_text, removed_text;
    // The flags are set even when indexing a file fails, so listeners still hear of the change.
    // Without an index they stay false and neither event is sent.
    auto index_step = [&](const RegistryIndex* index) {
      if (index == nullptr) {
        logger()->debug("Watcher: registry index not initialized yet");
        return;
      }
      for (const auto& path : changed) {
        const bool book = under(path, bookkeeping_);
        auto done = book ? registry::index_period_close_file(*index, path) : registry::upsert_entity(*index, path);
        if (!done) logger()->warn("Watcher: failed to index {}: {}", path.string(), done.error().display());
        (book ? books : questions) = true;
        if (!book) added_text.push_back(path.string());
      }
      for (const auto& path : removed) {
        const bool book = under(path, bookkeeping_);
        auto done = book ? registry::delete_period_close_rows(*index, path) : registry::delete_entity(*index, path);
        if (!done) logger()->warn("Watcher: failed to remove {}: {}", path.string(), done.error().display());
        (book ? books : questions) = true;
        if (!book) removed_text.push_back(path.string());
      }
    };
    if (index_)
      index_->with_index(index_step);
    else
      index_step(nullptr);
    if (questions && events_)
      events_->emit("questions-changed", json{{"added_or_modified", added_text}, {"removed", removed_text}});
    if (books && events_) events_->emit("period-close-progress", json::object());
  }

  // Held groups and retries fall due by time alone, so they need answer_pass even when no file
  // changed.
  if (!changed.empty() || !answers_.waiting.empty() || !answers_.retry_at.empty()) {
    for (auto& [key, cards] : answer_pass(vault_, changed, bookkeeping_, answers_)) {
      auto last = answers_.last_revive.find(key.cadence);
      if (last != answers_.last_revive.end() && Clock::now() - last->second < kReviveWindow) {
        logger()->info("Answer for '{}' landed within 180 s of the last revive — holding it until the window passes",
                       key.cadence);
        auto& waiting = answers_.waiting[key];
        // The group goes back to answer_pass once the window is over. This also catches a second
        // scope of the same cadence in this loop, since the first has just set last_revive.
        waiting.insert(waiting.end(), cards.begin(), cards.end());
        continue;
      }
      if (!vault_) continue;
      const auto tool = round_sessions::engine_cli();
      if (!tool) {
        logger()->warn(
            "Answer landed for '{}' but no live session and the engine's CLI (claude or codex) was not found — cannot "
            "revive",
            key.cadence);
        continue;
      }
      answers_.last_revive[key.cadence] = Clock::now();
      logger()->info("No live dreamer session for '{}' — spawning one so the fresh answer is applied", key.cadence);
      if (events_) events_->emit("dreamer-trigger-started", json{{"cadence", key.cadence}, {"reason", "answer-revive"}});
      // Stamped before the task is queued, so the card counts as picked up while the round is
      // still starting. No session exists yet; revive_round adds the run later.
      for (const auto& card : cards) question_cards::stamp_picked_up(card, std::nullopt);
      // The task outlives this loop, so it owns copies of the key, the cards and the shared
      // emitter.
      task_pool::spawn([vault = *vault_, tool = *tool, events = events_, key = key, cards = cards] {
        revive_round(vault, tool, *events, key, cards);
      });
    }
  }
  // This listing predates the stamps written during the pass, so those cards show up as changed
  // next time and their new fields reach the index.
  previous_ = std::move(current);
}

void run(worker_types::WorkerInputs inputs, std::stop_token stop) {
  logger()->info("Starting questions+bookkeeping watcher (poll every {}s) — registry: {}", 2,
                 inputs.registry_dir.string());
  // Declared before the worker, so it is destroyed after it; the worker's callback refers to it.
  Watcher watcher(inputs.registry_dir, inputs.events, inputs.registry);
  periodic::Worker worker(
      {"questions_watcher", worker_types::period_or_override(std::chrono::seconds(2)), periodic::MissedTick::Burst},
      stop, [&](std::stop_token) {
        // Refusals the rounds' hook queued become cards first, so this very
        // pass sees them.
        (void)round_permissions_watch::pass();
        watcher.pass();
      });
  // Blocks until stop is requested, keeping the watcher and the worker alive in the meantime.
  periodic::wait_for_stop(stop);
}

}  // namespace qm::questions_watcher
