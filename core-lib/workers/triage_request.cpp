/*
 * Holds the model's side of triage as functions without shared state: prompt and schema go out,
 * and the answer comes back through parse_triage_response. That reading is lenient, trying the
 * whole text, then the part in braces, then a fixed answer. The task list and the overall urgency
 * are both derived from the parsed answer, and the urgency goes through collect_tasks, so the two
 * always rest on the same tasks.
 */
#include "workers/triage_request.hpp"

#include <algorithm>

#include "base/log.hpp"
#include "codec/codec.hpp"

namespace qm::triage_request {
namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("triage_request");
  return l;
}

// The leading space separates the switch from the last sentence of the prompt, to which it is
// appended directly.
constexpr std::string_view kThinkingOff = " /no_think";

std::string domain_names(const std::vector<LifeDomain>& domains) {
  std::string names;
  for (const auto& domain : domains) {
    // The separator goes in front of each name but the first, so no comma trails; with no domains
    // the prompt shows an empty pair of brackets.
    if (!names.empty()) names += ", ";
    names += domain.name;
  }
  return names;
}

bool any_task_due(const std::vector<ExtractedTask>& tasks, std::string_view urgency) {
  return std::ranges::any_of(tasks, [&](const ExtractedTask& t) { return t.urgency == urgency; });
}

}  // namespace

std::string build_triage_prompt(std::string_view text, const std::vector<LifeDomain>& domains,
                                std::string_view model) {
  // The match is on the start of the name: "qwen3:8b" gets the switch, while a name with something
  // in front of "qwen3" does not.
  const std::string_view suffix = model.starts_with("qwen3") ? kThinkingOff : std::string_view{};
  std::string prompt;
  prompt += "You are a triage assistant analyzing voice memo transcriptions and photo captions.\n";
  prompt += "\n";
  prompt +=
      "IMPORTANT: Most voice memos are casual conversations, reflections, stories, or background audio — NOT tasks. Be VERY conservative. Default to is_task: false.\n";
  prompt += "\n";
  prompt += "Text to analyze:\n";
  prompt += "\"";
  prompt += text;
  prompt += "\"\n";
  prompt += "\n";
  prompt += "Available life domains: [" + domain_names(domains) + "]\n";
  prompt += "\n";
  prompt += "Rules:\n";
  prompt +=
      "- is_task: ONLY true if the speaker explicitly states a specific action THEY intend to do, addressed to themselves as a reminder. Examples of tasks: \"I need to call the dentist tomorrow\", \"Remember to send the invoice to Kelvorn\". Examples of NOT tasks: casual mentions (\"we talked about buying groceries\"), children's speech, conversations between people, health updates, daily reflections, stories, background chatter, AI instructions, or generic phrases.\n";
  prompt +=
      "- extracted_tasks: Array of tasks found. ONLY include tasks that are specific, actionable, and clearly intentional. Each task must have at least 3 words and describe a concrete action. If no clear tasks, use empty array [].\n";
  prompt +=
      "  - task: Rewrite as a clear, specific action (e.g., \"Send biography to Kelvorn\"). Never extract single words or vague phrases.\n";
  prompt +=
      "  - urgency: \"now\" = must be done today, \"soon\" = this week, \"someday\" = no deadline. Default to \"someday\" when unsure.\n";
  prompt += "- needs_claude: true only if the text is complex and needs deeper analysis.\n";
  prompt += "- life_domains: which domains from the list this relates to.\n";
  prompt += "\n";
  prompt +=
      "When in doubt, set is_task to false and extracted_tasks to []. It is much better to miss a task than to create a false positive.\n";
  prompt += "\n";
  prompt += "Respond with JSON only.";
  prompt += suffix;
  return prompt;
}

nlohmann::json triage_schema() {
  using nlohmann::json;
  json string_type = {{"type", "string"}};
  // The three urgency words must stay in step with the prompt's rules and with overall_urgency,
  // which compares them exactly.
  json task = {
      {"type", "object"},
      {"properties",
       {{"task", string_type},
        {"urgency", {{"type", "string"}, {"enum", json::array({"now", "soon", "someday"})}}}}},
      {"required", json::array({"task", "urgency"})},
  };
  // All four fields are required, so a conforming answer states an empty list outright. The
  // single-task fields that collect_tasks falls back on are not part of this schema; they serve
  // answers that use them anyway.
  return {
      {"type", "object"},
      {"properties",
       {{"is_task", {{"type", "boolean"}}},
        {"needs_claude", {{"type", "boolean"}}},
        {"life_domains", {{"type", "array"}, {"items", string_type}}},
        {"extracted_tasks", {{"type", "array"}, {"items", task}}}}},
      {"required", json::array({"is_task", "needs_claude", "life_domains", "extracted_tasks"})},
  };
}

// Asks for deeper analysis because the text was never really judged; the fields not set here keep
// their defaults.
TriageResponse non_task_response() {
  TriageResponse response;
  response.needs_claude = true;
  response.urgency = "someday";
  return response;
}

TriageResponse parse_triage_response(std::string_view text) {
  if (auto whole = codec::from_json<TriageResponse>(text)) return std::move(*whole);
  auto open = text.find('{');
  auto close = text.rfind('}');
  // Cuts away chatter around the object. In `Sure: {"a":1} ok` the braces stand at 6 and 12, so 12
  // - 6 + 1 = 7 characters are taken. The test that the closing brace comes later matters for text
  // such as "} {", where the unsigned length would wrap round.
  if (open != std::string_view::npos && close != std::string_view::npos && close > open) {
    if (auto inner = codec::from_json<TriageResponse>(text.substr(open, close - open + 1)))
      return std::move(*inner);
  }
  logger()->warn("Triage: could not parse LLM response as JSON, treating as non-task: {}", text);
  return non_task_response();
}

// A filled list wins whatever `is_task` says; the single task counts only when `is_task` is true.
// A single "Call the dentist" without an urgency becomes one task due "someday".
std::vector<ExtractedTask> collect_tasks(const TriageResponse& response) {
  if (!response.extracted_tasks.empty()) return response.extracted_tasks;
  if (response.is_task && !response.extracted_task.empty())
    return {ExtractedTask{response.extracted_task,
                          response.urgency.empty() ? std::string("someday") : response.urgency}};
  return {};
}

std::string overall_urgency(const TriageResponse& response) {
  auto tasks = collect_tasks(response);
  if (!tasks.empty()) {
    // The most pressing task decides: "someday" and "soon" together give "soon". A list whose
    // urgencies are all other words ends as "someday", whereas without tasks the answer's own word
    // is passed on unchecked.
    if (any_task_due(tasks, "now")) return "now";
    if (any_task_due(tasks, "soon")) return "soon";
    return "someday";
  }
  return response.urgency.empty() ? std::string("someday") : response.urgency;
}

}  // namespace qm::triage_request
