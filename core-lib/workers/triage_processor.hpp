#pragma once
// Triage of one asset note whose transcription or caption is done: the local
// language model is asked whether the text holds tasks, the triage fields are
// written into the note's front matter, the tasks that pass the quality check
// are filed in the task inbox (an urgent one also as a reminder, where the
// platform has reminders), and "triage-completed" announces the result.
//
// Every rewrite of the note goes through `note_edit`: the note's lock, the
// note read afresh, only the triage keys changed, an atomic write; so a
// caption, a transcription or a person's edit made while the model was
// thinking is kept.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "integrations/ollama_client.hpp"
#include "models/asset_frontmatter.hpp"
#include "models/config_settings.hpp"
#include "records/triage_records.hpp"
#include "utils/app_events.hpp"

namespace qm::triage_processor {

/// Everything one triage run is given.
struct TriageInputs {
  std::string model;
  std::vector<LifeDomain> life_domains;
  bool auto_reminders = false;
  std::filesystem::path note;
  std::filesystem::path vault_root;  // the folder that holds "todos/inbox.md"
  const ollama_client::OllamaClient* client = nullptr;
  EventEmitter* events = nullptr;
};

/// Triages one note. Errors: "Failed to read asset file", "Failed to parse
/// frontmatter", "Ollama generate_structured failed" (the model server's
/// error below it) and the errors of a front-matter rewrite. A failed run
/// leaves "triage_status" unset, so the note stays pending.
Status triage_asset(const TriageInputs& inputs);

/// Applies `change` to the note's current front matter and writes the note,
/// its body kept byte for byte. Fails with "Invalid markdown format" when the
/// note has no front-matter block.
Status update_frontmatter(const std::filesystem::path& note,
                          const std::function<void(AssetFrontmatter&)>& change);

/// The tasks as compact JSON ("task", then "urgency"); empty when they
/// cannot be written.
std::string extracted_tasks_json(const std::vector<triage_records::ExtractedTask>& tasks);

}  // namespace qm::triage_processor
