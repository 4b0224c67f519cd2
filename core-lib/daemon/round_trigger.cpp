/*
 * Starts agent rounds and brings the person's notes into them, answering in JSON with an outcome.
 * run_trigger checks config, consent and target, then types the note into a matching running
 * round, queues it, or starts a new round in a background task. deliver_message instead addresses
 * the newest matching session and falls back to the queue. A thread calls deliver_queued_notes
 * about every ten seconds, which types waiting notes or passes them to run_trigger with from_queue
 * set, so that they are not queued twice. Typing into sessions is serialised by delivery_lock.
 */
#include "daemon/round_trigger.hpp"

#include <future>
#include <thread>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/unicode.hpp"
#include "daemon/gpu_scheduler.hpp"
#include "daemon/routes/agent_engine.hpp"
#include "integrations/note_queue.hpp"
#include "integrations/round_hold.hpp"
#include "integrations/session_naming.hpp"
#include "integrations/tmux.hpp"
#include "records/record_checks.hpp"
#include "registry/queries.hpp"
#include "registry/slot.hpp"
#include "utils/period_bounds.hpp"
#include "services/books/period_close.hpp"
#include "services/agents/studios.hpp"
#include "utils/file_text.hpp"
#include "utils/config_service.hpp"
#include "utils/slug.hpp"
#include "utils/task_pool.hpp"
#include "utils/thread_set.hpp"
#include "workers/round_scheduler.hpp"
#include "workers/session_sweeper.hpp"
#include "services/agents/round_sessions.hpp"
#include "services/agents/round_start.hpp"
#include "services/questions/consent_gate.hpp"

namespace qm::round_trigger {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using round_records::RoundMessageBody;
using round_records::RoundTriggerBody;

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("dreamer_trigger");
  return l;
}

constexpr std::string_view kNotePrefix = "[Note from the user] ";

// How long start_round waits for the outcome before it answers "starting". Atomic, because it can
// be changed while other threads read it.
std::atomic<std::int64_t> g_start_wait_ms{20000};

Json refusal(std::string error) {
  return Json{{"ok", false}, {"error", std::move(error)}};
}

Json map_value(const std::optional<std::string>& map) {
  return map ? Json(*map) : Json(nullptr);
}

// A studio round names a studio of the vault that has its charter (the
// studios' own rule); other rounds keep their map.
Result<std::optional<std::string>> studio_check(const fs::path& vault, std::string_view cadence,
                                                const std::optional<std::string>& map) {
  // The refusal is looked at before the cadence, so a refusal from the resolver stops other
  // cadences as well as "studio".
  auto resolved = studios::resolve_studio_session(vault, cadence, map);
  if (resolved.refusal) return fail(*resolved.refusal);
  if (cadence == "studio") return resolved.studio;
  return map;
}

struct Delivery {
  bool typed = false;
  std::string error;  // with its causes
};

// Types the person's note into a live session under the delivery lock.
Delivery type_note(const std::string& session, std::string_view note) {
  // Held for the whole typing, so that two notes cannot mix their text in one session. Callers
  // must not hold this lock already, as the mutex is not recursive.
  std::lock_guard lock(delivery_lock());
  auto typed = session_sweeper::type_into_session(session, fmt::format("{}{}", kNotePrefix, note));
  if (typed) return {true, {}};
  return {false, typed.error().display()};
}

struct StartInput {
  std::shared_ptr<EventEmitter> events;
  std::string cadence;
  round_scheduler::RoundRequest request;
  std::optional<std::string> note;
};

// The start task: announces the start, starts or adopts the round, types the
// note into an adopted round, announces the end. Its outcome goes to
// `reply` (nobody may wait for it any more).
void start_task(StartInput input, std::shared_ptr<std::promise<round_start::Outcome>> reply) {
  // The reference stays valid because this task owns input, which shares ownership of the emitter.
  EventEmitter& events = *input.events;
  events.emit("dreamer-trigger-started", Json{{"cadence", input.cadence}});
  auto started = round_scheduler::start_round(input.cadence, input.request, events);
  if (started.is_refused()) {
    logger()->error("Dreamer trigger failed (cadence={}): {}", input.cadence, started.error->display());
    events.emit("dreamer-trigger-error", Json{{"cadence", input.cadence}, {"error", started.error->message()}});
    // The promise is fulfilled last: the value is moved away here, and the event has been sent by
    // the time the waiting caller goes on.
    reply->set_value(std::move(started));
    return;
  }
  // A round started by this call already carries the note in its request's instruction, so typing
  // it too would give it twice. Only a round that was there before needs it typed.
  if (started.state == round_start::Outcome::State::AlreadyRunning && input.note) {
    const Delivery delivery = type_note(started.session, *input.note);
    if (delivery.typed)
      logger()->info("Delivered the person's note into live session {} ({})", started.session, "typed into");
    else
      logger()->error("Could not deliver the person's note into {}: {}", started.session, delivery.error);
  }
  events.emit("dreamer-trigger-complete", Json{{"cadence", input.cadence}, {"message", started.summary()}});
  reply->set_value(std::move(started));
}

Json running_answer(std::string_view outcome, const std::string& cadence, const std::optional<std::string>& map,
                    const std::string& session, std::string message) {
  return Json{{"ok", true},           {"cadence", cadence},          {"map", map_value(map)},
              {"session", session},   {"outcome", std::string(outcome)}, {"message", std::move(message)}};
}

struct Trigger {
  std::string cadence;
  std::optional<std::string> period;  // trimmed
  std::optional<std::string> note;    // trimmed
  std::optional<std::string> map;
  std::string suffix;
  // Refers to the body that run_trigger owns, so a Trigger must not outlive that call. The
  // background start is given a StartInput instead.
  const RoundTriggerBody& body;
};

Json queue_for_round(const Trigger& t, const std::optional<std::string>& after, const std::string& reason) {
  // Needs a note; the callers get here only after a trigger without one has been answered. The
  // result is the number of notes ahead in the queue. `after` names a session that must end before
  // this note may go out.
  note_queue::NoteRequest request{t.cadence, *t.note, "trigger", t.period, t.map, t.body.books, after, reason};
  return Json(note_queue::enqueue_note(request, round_sessions::unix_now()).second);
}

Json finishing(const Trigger& t, const std::string& session, const std::string& reason) {
  // A note from the queue is still stored there. Answering not-delivered leaves it in place, where
  // queueing it again would make a second copy.
  if (t.body.from_queue)
    return Json{{"ok", false},
                {"cadence", t.cadence},
                {"map", map_value(t.map)},
                {"session", session},
                {"outcome", "not-delivered"},
                {"error", fmt::format("{} is finishing ({})", session, reason)}};
  logger()->info("{} is finishing ({}); queueing the note for the next round", session, reason);
  // Passing the session as `after` keeps the note back while that session is still the live one,
  // so that the note opens the next round instead of going to one that is ending.
  queue_for_round(t, session, reason);
  return running_answer("held", t.cadence, t.map, session,
                        fmt::format("The {} round{} ({}) is finishing, so your note is queued: a new {} round{} starts "
                                    "with it as its instruction once that one has ended. `round_status` shows it.",
                                    t.cadence, t.suffix, session, t.cadence, t.suffix));
}

// The monthly caption hold: a monthly round without a note waits while its
// month's photos wait for descriptions. None: start now.
std::optional<Json> caption_hold(const std::shared_ptr<DaemonState>& state, const AppConfig& config,
                                 const std::string& period) {
  // Whatever prevents working out the wait lets the round start: the feature turned off, a period
  // that is no month, an index that is not open, a failed query. So does a month with no photo
  // waiting.
  if (!app_config::effective_features(config).caption_photos) return std::nullopt;
  const auto bounds = period_bounds::month_bounds(period);
  if (!bounds) return std::nullopt;
  auto scan = state->registry->with_index([&](const RegistryIndex* index) -> std::optional<registry::PeriodScan> {
    if (index == nullptr) return std::nullopt;
    auto found = registry::photos_in_period(*index, bounds->first, bounds->second);
    if (!found) return std::nullopt;
    return std::move(*found);
  });
  if (!scan || scan->waiting.empty()) return std::nullopt;
  const auto left = static_cast<std::uint32_t>(scan->waiting.size());
  round_hold::hold_round("monthly", period, left, scan->total, round_sessions::unix_now());
  // The cast gives null when no scheduler is set or it is of another type. The hold and the "held"
  // answer stand all the same; only the queueing of photos is skipped.
  if (auto queue = std::dynamic_pointer_cast<gpu_scheduler::GpuScheduler>(state->gpu_scheduler.get()))
    for (const auto& photo : scan->waiting)
      queue->enqueue_request(photo.captured_at, config.vlm_model, photo.file_path,
                             gpu_scheduler::WorkType::Vlm, gpu_scheduler::Priority::Normal);
  logger()->info("monthly {}: held until its photos are described ({} of {} to go)", period, left, scan->total);
  return Json{{"ok", true},
              {"cadence", "monthly"},
              {"period", period},
              {"outcome", "held"},
              {"reason", "captions"},
              {"left", left},
              {"total", scan->total},
              {"message", fmt::format("{} is written once its photos are described ({} of {} to go); it starts by "
                                      "itself.",
                                      period, left, scan->total)}};
}

Json start_round(const std::shared_ptr<DaemonState>& state, const Trigger& t, const fs::path& vault,
                 const std::string& agent, const std::optional<std::string>& instruction) {
  StartInput input{state->events, t.cadence,
                   round_scheduler::RoundRequest{vault, agent, t.body.selected_era, instruction,
                                                 t.period ? t.body.period : std::nullopt, t.map},
                   t.note};
  // Shared between this call and the task: when the wait below runs out, this function returns,
  // and the task can still set its result on a promise that exists.
  auto reply = std::make_shared<std::promise<round_start::Outcome>>();
  auto answer = reply->get_future();
  task_pool::spawn([input = std::move(input), reply]() mutable { start_task(std::move(input), reply); });
  const std::string note_suffix = t.note ? ", with your note as its instruction" : "";
  // Running out of time is no failure. With the default, a start that takes 25 s is answered
  // "starting" after 20 s and carries on; if it is then refused, that shows only in the log and
  // the dreamer-trigger-error event.
  if (answer.wait_for(std::chrono::milliseconds(g_start_wait_ms.load())) != std::future_status::ready)
    return Json{{"ok", true},
                {"cadence", t.cadence},
                {"map", map_value(t.map)},
                {"outcome", "starting"},
                {"message", fmt::format("A new {} round{} is still starting{}; `round_status` shows it once it runs.",
                                        t.cadence, t.suffix, note_suffix)}};
  const auto outcome = answer.get();
  switch (outcome.state) {
    case round_start::Outcome::State::Refused:
      return Json{{"ok", false},
                  {"cadence", t.cadence},
                  {"map", map_value(t.map)},
                  {"outcome", "not-started"},
                  {"error", fmt::format("The {} round{} did not start: {}", t.cadence, t.suffix,
                                        outcome.error->display())}};
    // run_trigger found no running round before it came here, so this state means that another
    // start got in between its check and this one.
    case round_start::Outcome::State::AlreadyRunning:
      return Json{{"ok", true},
                  {"cadence", t.cadence},
                  {"map", map_value(t.map)},
                  {"outcome", "delivered"},
                  {"message", fmt::format("A {} round{} had just started ({}); your note went into it.", t.cadence,
                                          t.suffix, outcome.session)}};
    case round_start::Outcome::State::Started: break;
  }
  return Json{{"ok", true},
              {"cadence", t.cadence},
              {"map", map_value(t.map)},
              {"outcome", "started"},
              {"message", fmt::format("Started a new {} round{}{}.", t.cadence, t.suffix, note_suffix)}};
}

}  // namespace

// One lock for all sessions, created at first use. deliver_message also holds it while it chooses
// its session, so the choice and the typing form one step for others that take it.
std::mutex& delivery_lock() {
  static std::mutex m;
  return m;
}

void set_start_wait_for_tests(std::chrono::milliseconds wait) {
  g_start_wait_ms = wait.count();
}

// None means that the round may go ahead. run_trigger asks before it looks at the request's
// contents, so a refusal there leaves nothing typed, queued or started.
std::optional<Json> consent_refusal(const fs::path& vault) {
  auto passed = consent_gate::check_or_raise_card(vault, product_editions::Edition::Quillmere);
  if (passed) return std::nullopt;
  return Json{{"ok", false}, {"refused", "consent-pending"}, {"error", passed.error().display()}};
}

std::string for_map_suffix(const std::optional<std::string>& map) {
  return map ? fmt::format(" for map `{}`", *map) : std::string();
}

// Finds the first line that begins with "status:" and gives its trimmed value: "phase:
// x\r\nstatus: running\r\n" gives "running". A status line with no value gives an empty string,
// which is different from none, the answer when there is no such line. An indented "status:" does
// not count.
std::optional<std::string> status_line_value(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view rest = *text;
  while (true) {
    const auto end = rest.find('\n');
    // Without a further line break, end is npos and substr takes the whole rest, so a last line
    // that is not terminated is still examined.
    std::string_view line = rest.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.size() >= 7 && line.starts_with("status:")) {
      while (line.starts_with("status:")) line.remove_prefix(7);
      return std::string(unicode::trim_white_space(line));
    }
    if (end == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(end + 1);
  }
}

static void mark_period_close_started(const fs::path& vault, const period_close::Books& books, const std::string& period) {
  auto text = file_text::read_all(period_close::run_md_path(vault, books, period));
  const auto status = status_line_value(text ? std::optional<std::string>(std::move(*text)) : std::nullopt);
  // A status other than "done" belongs to a run in progress, whose header must not be set back to
  // its beginning. A missing file, a missing or blank status and "done" all lead to a fresh
  // header.
  if (status && !status->empty() && *status != "done") return;
  period_close::RunHeaderUpdate update;
  update.phase = "confirm";
  update.current_activity = "Starting\u2026";
  update.status = "running";
  // A failed write is only logged, so it does not keep the round from starting.
  if (auto written = period_close::write_run_state(vault, books, period, update); !written)
    logger()->debug("Could not mark the close of {} as started: {}", period, written.error().display());
}

// Reads the path from a note that opens with "About <path>.md: ". "About Notes/a.md: check this"
// gives "Notes/a.md", while "About time: check this" gives none because "time" does not end in
// ".md". The first colon followed by a space decides.
std::optional<std::string> about_of_note(std::string_view note) {
  const std::string_view t = unicode::trim_white_space(note);
  if (!t.starts_with("About ")) return std::nullopt;
  const std::string_view rest = t.substr(6);
  const auto colon = rest.find(": ");
  if (colon == std::string_view::npos || colon <= 2 || !rest.substr(0, colon).ends_with(".md")) return std::nullopt;
  return std::string(rest.substr(0, colon));
}

std::optional<std::string> map_of_about(std::string_view about_text, const fs::path& vault) {
  std::string about(about_text);
  std::replace(about.begin(), about.end(), '\\', '/');
  std::string root = vault.string();
  std::replace(root.begin(), root.end(), '\\', '/');
  while (root.ends_with('/')) root.pop_back();
  // The separator is added back after trailing ones are removed, so that a vault at "/v" does not
  // match a path under "/v2".
  root += "/";
  if (about.starts_with(root)) about.erase(0, root.size());
  constexpr std::string_view kMaps = "Notes/leadloom/maps/";
  if (!about.starts_with(kMaps)) return std::nullopt;
  std::string map = about.substr(kMaps.size());
  // Keeps the first folder below the maps folder: "/v/Notes/leadloom/maps/solar/plan.md" in vault
  // "/v" gives "solar".
  map = map.substr(0, map.find('/'));
  const auto valid = slug::validate(map);
  // The name must equal its validated form. If validation changed it, the result would name a
  // different folder from the one in the path, so there is no map.
  if (!valid || *valid != map) return std::nullopt;
  return map;
}

Json run_trigger(const std::shared_ptr<DaemonState>& state, RoundTriggerBody body) {
  auto config = config_service::load_config();
  if (!config) return refusal(config.error().message());
  const fs::path vault(config->quillmere_path);
  if (auto refused = consent_refusal(vault)) return *refused;

  // The books name a folder of the bookkeeping notes.
  if (body.books && !body.books->empty() && !record_checks::is_slug(*body.books))
    return refusal(fmt::format("books must be a slug: {}", *body.books));
  const std::string cadence = body.cadence.value_or("narrative");
  const auto period = unicode::trimmed_or_none(body.period);
  const auto note = unicode::trimmed_or_none(body.note);
  // A period-close round marks its run as started, but only once the
  // trigger is not refused (studio, agent): a refusal writes nothing.
  const bool closes_period = (cadence == "period-close" || cadence == "period_close") && period;
  // Called at two points: once a running round is found, and before a new start when the agent has
  // been found.
  const auto mark_close_started = [&] {
    if (closes_period) mark_period_close_started(vault, unicode::trimmed_or_none(body.books), *period);
  };

  // An explicit `about` wins over one read from the note, and an explicit map wins over the map
  // found from that path. A note that begins "About Notes/leadloom/maps/solar/plan.md: " thus
  // reaches solar's round without the caller naming the map.
  std::optional<std::string> about = body.about;
  if (!about && body.note) about = about_of_note(*body.note);
  const std::optional<std::string> about_map = about ? map_of_about(*about, vault) : std::nullopt;
  auto checked = studio_check(vault, cadence, body.map ? body.map : about_map);
  if (!checked) return refusal(checked.error().display());
  Trigger t{cadence, period, note, *checked, for_map_suffix(*checked), body};

  // The fact block of the favour ask after a close is another edition's;
  // this edition's instruction is the note alone.
  std::optional<std::string> instruction;
  // Only a new round receives this longer text. A round that is already running gets the prefix
  // and the note alone, through type_note.
  if (note)
    instruction = fmt::format(
        "{}{}\n\nThis run was started because the person wrote the note above into the app; it is their instruction "
        "for this run. Tell them the outcome, not your intention: if something they asked for could not be done, "
        "say so on a question card.",
        kNotePrefix, *note);

  const auto running = round_sessions::running_round_session(cadence, period, t.map);
  if (running) mark_close_started();
  if (running && !note)
    return running_answer("already-running", cadence, t.map, *running,
                          fmt::format("A {} round{} is already running ({}); nothing new was started.", cadence,
                                      t.suffix, *running));
  if (running) {
    // A session can still be listed as running after it has signalled done. Its work is over, so
    // the note is kept for the next round and not typed.
    if (tmux::session_finished(*running)) return finishing(t, *running, "it has signalled done");
    const Delivery delivery = type_note(*running, *note);
    if (delivery.typed) {
      logger()->info("Delivered the person's note into live session {} ({})", *running, "typed into");
      return running_answer("delivered", cadence, t.map, *running,
                            fmt::format("Your note was {} the running {} round{} ({}).", "typed into", cadence,
                                        t.suffix, *running));
    }
    // The session may have finished or been replaced while typing failed, so both are looked up
    // again. If it is no longer the live one, the note waits for the next round; otherwise the
    // session is just busy.
    const bool still_live = !tmux::session_finished(*running) &&
                            round_sessions::running_round_session(cadence, period, t.map) == running;
    if (!still_live)
      return finishing(t, *running, fmt::format("the note could not be typed into it: {}", delivery.error));
    if (body.from_queue)
      return Json{{"ok", false},     {"cadence", cadence},         {"map", map_value(t.map)},
                  {"session", *running}, {"outcome", "not-delivered"}, {"error", delivery.error}};
    // No `after` is given, so a later pass may type the note into this same session. With 2 notes
    // ahead the message says "behind 2 other note(s)"; with 0 it leaves that out.
    const auto ahead = queue_for_round(t, std::nullopt, delivery.error).get<std::size_t>();
    const std::string behind = ahead > 0 ? fmt::format(" behind {} other note(s)", ahead) : "";
    return running_answer("queued", cadence, t.map, *running,
                          fmt::format("The {} round{} ({}) is busy, so your note is queued{}: it is typed in as soon "
                                      "as the round can take it, or opens the next round if this one ends first. "
                                      "`round_status` shows it.",
                                      cadence, t.suffix, *running, behind));
  }

  // Looked up only now because the branch above has returned for a running round, which can take a
  // note without a new agent being launched.
  const auto agent = routes_agent_engine::agent_cli_path();
  if (!agent) return refusal(routes_agent_engine::agent_not_installed_message());
  mark_close_started();
  if (cadence == "monthly" && period) {
    // Only a trigger that asks to wait for captions and carries no note may be held. With a note,
    // or without that request, the round starts now and the month's hold is released.
    if (body.after_captions && !note) {
      if (auto held = caption_hold(state, *config, *period)) return *held;
    } else {
      round_hold::release_round("monthly", *period);
    }
  }
  return start_round(state, t, vault, *agent, instruction);
}

Json deliver_message(const RoundMessageBody& body) {
  const std::string note(unicode::trim_white_space(body.text));
  if (note.empty()) return refusal("empty message");
  auto config = config_service::load_config();
  if (config)
    if (auto refused = consent_refusal(fs::path(config->quillmere_path))) return *refused;

  auto listed = round_sessions::running_vault_sessions();
  // A failed listing counts as no running session, so a message that names a cadence or a valid
  // map is queued and not lost.
  const std::vector<std::string> running = listed ? *listed : std::vector<std::string>{};
  const bool any_cadence = !body.cadence || body.cadence->empty();
  const std::vector<std::string> prefixes =
      any_cadence ? std::vector<std::string>{"qm-dreamer-"} : round_sessions::session_names_for_cadence(*body.cadence);
  std::vector<std::string> candidates;
  for (const auto& name : running) {
    const bool named = std::any_of(prefixes.begin(), prefixes.end(), [&](const auto& p) { return name.starts_with(p); });
    if (named && !tmux::session_finished(name)) candidates.push_back(name);
  }
  std::optional<std::string> map = body.map ? slug::validate(*body.map) : std::nullopt;
  if (body.cadence && *body.cadence == "studio") {
    if (auto again = config_service::load_config()) {
      // A map that fails validation is passed on as it was written, so that the studio rule judges
      // the given name and not a missing one.
      auto checked = studio_check(fs::path(again->quillmere_path), "studio", body.map ? map.value_or(*body.map) : map);
      if (!checked) return refusal(checked.error().display());
    }
    // Only studio messages are narrowed by map. For other cadences the map matters only if no
    // session is found and the note has to be queued.
    candidates = round_sessions::sessions_for_target(candidates, map);
  }

  // Taken before the session is chosen and held to the end, so that another delivery under this
  // lock cannot come between choosing and typing.
  std::lock_guard lock(delivery_lock());
  const auto target = round_sessions::newest_session(candidates);
  if (!target) {
    std::string cadence;
    // Without a session, the message must say what to start: its cadence if given, otherwise
    // "growth-round" when it has a valid map. With neither, it is refused because a queued note
    // needs a cadence.
    if (!any_cadence)
      cadence = *body.cadence;
    else if (map)
      cadence = "growth-round";
    else
      return Json{{"ok", false},
                  {"no_session", true},
                  {"error", "No active session to message, and no `cadence` (or `map`) to start one for."}};
    // Nothing is started here. The queue loop finds the note on a later pass and starts the round
    // through run_trigger.
    note_queue::queue_message(note, cadence, std::nullopt, map, "no session was running");
    return Json{{"ok", true},
                {"outcome", "queued"},
                {"cadence", cadence},
                {"map", map_value(map)},
                {"message", "No session was running, so one is started with your note as its instruction within a "
                            "few seconds. `round_status` shows it."}};
  }
  // Calls the typing function directly, since type_note would lock the mutex this thread already
  // holds.
  auto typed = session_sweeper::type_into_session(*target, fmt::format("{}{}", kNotePrefix, note));
  if (typed) return Json{{"ok", true}, {"session", *target}};
  // The session's name yields the cadence, period and map, so that the queued note goes to the
  // same round. A name that cannot be parsed gives the queue no target, so the typing error is
  // returned.
  const auto parsed = session_naming::parse_round_session(*target);
  if (!parsed) return refusal(typed.error().message());
  const auto [id, ahead] =
      note_queue::queue_message(note, parsed->cadence, parsed->period, parsed->map, typed.error().display());
  (void)id;
  return Json{{"ok", true},
              {"session", *target},
              {"outcome", "queued"},
              {"ahead", ahead},
              {"message", fmt::format("{} is busy, so your note is queued: it is typed in as soon as it can take it, "
                                      "or opens its next session if this one ends first. `round_status` shows it.",
                                      *target)}};
}

void deliver_queued_notes(const std::shared_ptr<DaemonState>& state, std::int64_t now) {
  for (const auto& note : note_queue::due_notes(now)) {
    // A studio round cannot be picked without its studio, so keeping this note would only repeat
    // the failure on later passes.
    if (note.cadence == "studio" && !note.map) {
      logger()->warn("note queue: removing a studio note that names no studio (queued {}): {}", note.queued_at,
                     note.note);
      note_queue::remove_note(note.id);
      continue;
    }
    const auto live = round_sessions::running_round_session(note.cadence, note.period, note.map);
    if (note.after) {
      // The session this note must outlast is still live, so it waits without a failed attempt
      // being recorded. Once that session is gone or another has taken its place, the condition is
      // cleared and the note goes on in this same pass.
      if (live == note.after) continue;
      note_queue::clear_after(note.id);
    }
    if (!live) {
      RoundTriggerBody body;
      body.cadence = note.cadence;
      body.period = note.period;
      body.books = note.books;
      body.note = note.note;
      body.map = note.map;
      // Makes run_trigger report a failed delivery and not queue the note again, since this entry
      // is removed only on success.
      body.from_queue = true;
      const Json answer = run_trigger(state, body);
      // Also true for "starting", where the outcome is not known yet. The start task carries the
      // note by then, so keeping it here could deliver it twice.
      if (answer.value("ok", false) == true) {
        note_queue::remove_note(note.id);
        const auto message = answer.find("message");
        logger()->info("note queue: a note queued at {}: {}", note.queued_at,
                       message != answer.end() && message->is_string() ? message->get<std::string>() : "started");
      } else {
        const auto error = answer.find("error");
        const std::string text = error != answer.end() && error->is_string() ? error->get<std::string>() : "no answer";
        logger()->warn("note queue: a note for {} {} could not start its session: {}", note.cadence,
                       note.map ? fmt::format("Some(\"{}\")", *note.map) : "None", text);
        // The note stays in the queue with its error and the time of the attempt.
        note_queue::record_failed_attempt(note.id, text, now);
      }
      continue;
    }
    // This session is ending, so the note is left for a later pass with no failed attempt
    // recorded.
    if (tmux::session_finished(*live)) continue;
    const Delivery delivery = type_note(*live, note.note);
    if (delivery.typed) {
      note_queue::remove_note(note.id);
      logger()->info("note queue: a note queued at {} was {} {}", note.queued_at, "typed into", *live);
    } else {
      logger()->info("note queue: {} cannot take a note yet: {}", *live, delivery.error);
      note_queue::record_failed_attempt(note.id, delivery.error, now);
    }
  }
}

void start_note_queue_loop(const std::shared_ptr<DaemonState>& state) {
  static std::once_flag once;
  // Only the first call starts the thread; later ones do nothing, even with another state. The
  // thread shares ownership of the state, which therefore lives at least as long as the loop.
  std::call_once(once, [state] {
    thread_set::daemon_threads().start("note-queue", [state](std::stop_token stop) {
      while (!stop.stop_requested()) {
        deliver_queued_notes(state, round_sessions::unix_now());
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock lock(m);
        // The predicate never holds and nothing notifies the variable, so the wait ends after ten
        // seconds or on a stop request, which the loop's condition then sees. A plain sleep would
        // delay shutdown by up to ten seconds.
        if (cv.wait_for(lock, stop, std::chrono::seconds(10), [] { return false; })) break;
      }
    });
  });
}

}  // namespace qm::round_trigger
