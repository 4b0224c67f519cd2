#pragma once
// What triage asks the local language model and how its answer is read: the
// prompt around a note's text, the JSON schema the model server forces on the
// answer, the lenient reading of the answer (which never fails), and the two
// values the rest of triage takes from it: the task list and the overall
// urgency.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "models/config_settings.hpp"
#include "records/triage_records.hpp"

namespace qm::triage_request {

using triage_records::ExtractedTask;
using triage_records::TriageResponse;

/// The prompt for `text` (inserted unchanged), naming the configured life
/// domains; models of the "qwen3" family are asked to skip their thinking.
std::string build_triage_prompt(std::string_view text, const std::vector<LifeDomain>& domains,
                                std::string_view model);

/// The JSON schema of the answer.
nlohmann::json triage_schema();

/// The answer read as a whole, else from its first "{" to its last "}";
/// an unreadable answer is the non-task answer (which asks for deeper
/// analysis), after a warning.
TriageResponse parse_triage_response(std::string_view text);

/// The non-task answer.
TriageResponse non_task_response();

/// The answer's tasks: its list, else its single task when it says it is a
/// task, else none.
std::vector<ExtractedTask> collect_tasks(const TriageResponse& response);

/// "now" when any task is due now, else "soon" when any is due soon, else
/// "someday"; without tasks the answer's own urgency, else "someday".
std::string overall_urgency(const TriageResponse& response);

}  // namespace qm::triage_request
