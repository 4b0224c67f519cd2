/*
 * Turns one note's text into front-matter fields, inbox lines and an event. The model is asked
 * between an unlocked read and a locked rewrite, so no lock is held while it answers. The first
 * rewrite records the verdict; after it the tasks are filtered, checked against the inbox and
 * filed. A second rewrite follows when a reminder was made. The event comes last, so whoever
 * receives it finds the note and the inbox already updated.
 */
#include "workers/triage_processor.hpp"

#include <algorithm>
#include <chrono>

#include "base/log.hpp"
#include "base/unicode.hpp"
#include "base/utc_time.hpp"
#include "codec/codec.hpp"
#include "integrations/reminders.hpp"
#include "utils/file_text.hpp"
#include "utils/frontmatter.hpp"
#include "utils/note_edit.hpp"
#include "workers/task_filter.hpp"
#include "workers/task_inbox.hpp"
#include "workers/triage_request.hpp"

namespace qm::triage_processor {
namespace fs = std::filesystem;
using triage_records::ExtractedTask;
using triage_records::TriageResponse;

namespace {

// The logger is looked up on the first call and kept in a static, whose initialisation C++ guards
// against concurrent first calls.
std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("triage_processor");
  return l;
}

// The text triage looks at: the transcription when the note has one (even an
// empty one), else the caption.
std::string text_to_analyse(const AssetFrontmatter& fm) {
  // The test is for presence, not for content: a note with an empty transcription and a real
  // caption yields the empty text, and triage_asset then marks it done without asking the model.
  if (fm.transcription) return *fm.transcription;
  if (fm.caption) return *fm.caption;
  return {};
}

// The note's list followed by the answer's domains it does not hold yet.
std::vector<std::string> merged_domains(const std::optional<std::vector<std::string>>& note,
                                        const std::vector<std::string>& answer) {
  // Searching the growing list rather than the note's own also drops repeats within the answer:
  // [Work, Home] with the answer [Home, Health, Health] gives [Work, Home, Health]. The comparison
  // is exact, so "home" would be added beside "Home".
  std::vector<std::string> merged = note.value_or(std::vector<std::string>{});
  for (const auto& domain : answer)
    if (std::ranges::find(merged, domain) == merged.end()) merged.push_back(domain);
  return merged;
}

// The reminder of one task due now; answers whether one was created.
bool create_reminder(const ExtractedTask& task, const AssetFrontmatter& fm, std::string_view date,
                     bool auto_reminders) {
  // The setting is tested before the platform is asked for its access status, so reminders that
  // are switched off cause no call to the reminders integration.
  if (!auto_reminders) {
    logger()->debug("Triage: auto-reminders disabled, skipping reminder for: {}", task.task);
    return false;
  }
  auto access = reminders::access_status();
  if (!access || !access->granted) {
    logger()->debug("Triage: Reminders access not granted, skipping reminder creation");
    return false;
  }
  reminders::ReminderRequest request;
  request.title = task.task;
  request.notes = fmt::format("Auto-extracted from voice memo ({})", date);
  // The reminder carries the time the note was captured; the current UTC time stands in when the
  // note has none.
  request.date = fm.captured_at ? *fm.captured_at : utc_time::now_rfc3339();
  auto result = reminders::create_reminder(request);
  // Failure comes in two forms: the call itself returns an error, or it returns a result that
  // reports no success. Both are logged and answered with false instead of an error, so the caller
  // still files the task in the inbox.
  if (!result) {
    logger()->warn("Triage: Apple Reminders error: {}", result.error().display());
    return false;
  }
  if (!result->success) {
    logger()->warn("Triage: failed to create Apple Reminder: {}", result->error.value_or(""));
    return false;
  }
  logger()->info("Triage: created Apple Reminder: {} (id: {})", task.task, result->id.value_or(""));
  return true;
}

nlohmann::json tasks_value(const std::vector<ExtractedTask>& tasks) {
  // Starting from an explicit array matters for an empty list: a default-constructed json value is
  // null, and the event would then carry null instead of [].
  nlohmann::json list = nlohmann::json::array();
  for (const auto& task : tasks)
    list.push_back({{"task", task.task}, {"urgency", task.urgency}});
  return list;
}

}  // namespace

std::string extracted_tasks_json(const std::vector<ExtractedTask>& tasks) {
  return codec::to_json(tasks);
}

Status update_frontmatter(const fs::path& note,
                          const std::function<void(AssetFrontmatter&)>& change) {
  // Held until the function returns, so the check for a front-matter block and the edit happen
  // under one lock. The edit below is the variant for callers that already hold it.
  auto held = note_edit::lock_note(note);
  auto text = file_text::read_all(note);
  if (!text)
    return fail(Error(fmt::format("Failed to read {}", note_edit::quoted(note)), text.error()));
  // Checked before the edit so that a note without a block is refused with this message and
  // `change` is never run on it.
  if (!frontmatter::find_block(*text)) return fail("Invalid markdown format");
  // The decision is Write whatever `change` did, even if it left every field as it was.
  QM_TRY(note_edit::edit_asset_note_locked(note, [&](AssetFrontmatter& fm, std::string_view) {
    change(fm);
    return Result<note_edit::Decision>(note_edit::Decision::Write);
  }));
  return {};
}

// `fm` is a snapshot taken before the model is asked. It supplies the text and the capture time,
// but it must not be written back, since the note may change meanwhile; changes go through
// update_frontmatter, which hands its callback the current front matter.
Status triage_asset(const TriageInputs& in) {
  auto text = file_text::read_all(in.note);
  if (!text)
    return fail(Error(fmt::format("Failed to read {}", note_edit::quoted(in.note)), text.error())
                    .context("Failed to read asset file"));
  auto fm = QM_TRY_CTX(frontmatter::parse_asset_note(*text), "Failed to parse frontmatter");

  const std::string analysed = text_to_analyse(fm);
  // Without text there is nothing to ask, yet the note must still leave the pending state or it
  // would come up again. This path sets just the three fields below and returns before the inbox
  // and the event.
  if (analysed.empty()) {
    logger()->warn("Triage: no text content for {}, marking as done (no task)", in.note.string());
    return update_frontmatter(in.note, [](AssetFrontmatter& note) {
      note.triage_status = TriageStatus::Done;
      note.triage_is_task = false;
      note.triaged_at = utc_time::now();
    });
  }

  const std::string prompt =
      triage_request::build_triage_prompt(analysed, in.life_domains, in.model);
  const nlohmann::json schema = triage_request::triage_schema();
  logger()->info("Triage: calling {} for {} ({} chars of text)", in.model,
                 in.note.filename().string(), analysed.size());

  auto answer = in.client->generate_structured(in.model, prompt, schema);
  // Returning here, before the first rewrite, is what keeps the triage status untouched after a
  // model failure.
  if (!answer) {
    logger()->error("Triage: Ollama generate_structured failed for model '{}': {}", in.model,
                    answer.error().display());
    return fail(std::move(answer.error()).context("Ollama generate_structured failed"));
  }
  logger()->debug("Triage LLM response: {}", *answer);
  // Reading the answer cannot fail: an unreadable one becomes the non-task answer, so the note is
  // still marked done, with the request for deeper analysis set.
  const TriageResponse response = triage_request::parse_triage_response(*answer);

  const auto tasks = triage_request::collect_tasks(response);
  const std::string urgency = triage_request::overall_urgency(response);
  // Both halves are needed: an answer that says it is a task but names none, in the list or as a
  // single task, is recorded as no task.
  const bool is_task = response.is_task && !tasks.empty();
  QM_TRY(update_frontmatter(in.note, [&](AssetFrontmatter& note) {
    note.triage_status = TriageStatus::Done;
    note.triage_is_task = is_task;
    note.triage_urgency = urgency;
    note.triage_needs_claude = response.needs_claude;
    if (is_task) note.triage_extracted_task = extracted_tasks_json(tasks);
    // An empty domain list leaves both fields alone. Otherwise the triage field is replaced, while
    // the note's own list is extended; `note` here is the freshly read front matter, so domains
    // added during the model call are kept.
    if (!response.life_domains.empty()) {
      note.triage_life_domains = response.life_domains;
      note.life_domains = merged_domains(note.life_domains, response.life_domains);
    }
    note.triaged_at = utc_time::now();
  }));

  std::vector<ExtractedTask> passed;
  // The filter governs the inbox, not the record. If the model gives three tasks and two pass, the
  // event still carries all three with a count of 3, and the loop below sees two.
  std::ranges::copy_if(tasks, std::back_inserter(passed), task_filter::is_quality_task);
  if (passed.size() < tasks.size())
    logger()->info("Triage: filtered {} of {} extracted tasks (quality check)",
                   tasks.size() - passed.size(), tasks.size());

  const std::string date = task_inbox::note_date_text(fm.captured_at);
  const auto known = task_inbox::load_inbox_tasks(in.vault_root);
  bool reminder_created = false;
  for (const auto& task : passed) {
    // Tested ahead of the reminder, so a task that is already in the inbox does not lead to a
    // second reminder when a note is triaged again.
    if (task_inbox::is_duplicate_task(task.task, known)) {
      logger()->info("Triage: skipping duplicate task: {}", task.task);
      continue;
    }
    // The order of the operands keeps the reminder call to tasks due now. A failed or skipped
    // reminder does not stop the inbox line that follows.
    if (task.urgency == "now" && create_reminder(task, fm, date, in.auto_reminders))
      reminder_created = true;
    task_inbox::append_inbox_task(in.vault_root, task, date);
  }

  // Reminders are made after the first rewrite, so the flag needs a rewrite of its own; without a
  // reminder the note is not written a second time.
  if (reminder_created)
    QM_TRY(update_frontmatter(in.note,
                              [](AssetFrontmatter& note) { note.triage_reminder_created = true; }));

  in.events->emit("triage-completed", {{"file_path", unicode::path_to_utf8_lossy(in.note)},
                                       {"is_task", is_task},
                                       {"urgency", urgency},
                                       {"extracted_tasks", tasks_value(tasks)},
                                       {"task_count", tasks.size()}});
  return {};
}

}  // namespace qm::triage_processor
