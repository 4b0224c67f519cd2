#pragma once
// Cleaning an ask_question call into which an agent leaked its own tool-call
// mark-up: the question cut free of it, the swallowed note and suggested
// actions given back to their own arguments, every other swallowed argument
// reported, and suggested actions read from JSON text.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm::ask_question_repair {

struct SwallowedParameter {
  std::string name;
  std::string value;
  friend bool operator==(const SwallowedParameter&, const SwallowedParameter&) = default;
};

struct Swallowed {
  std::string cleaned;
  std::vector<SwallowedParameter> parameters;
};

struct RepairResult {
  std::vector<std::string> repaired;  // "content", "note", "suggested_actions"
  std::vector<SwallowedParameter> unplaced;
  std::optional<std::string> question;
  std::optional<std::string> note;
  std::optional<std::string> suggested_actions;
};

struct JsonAction {
  std::string label;
  std::optional<std::string> answer;
  friend bool operator==(const JsonAction&, const JsonAction&) = default;
};

/// The call's question, note and suggested actions with leaked mark-up
/// taken apart.
RepairResult repair_ask_arguments(const std::optional<std::string>& question, const std::optional<std::string>& note,
                                  bool has_suggested_actions);
/// The text before the first parameter mark-up and the parameters it holds;
/// none when it holds none.
std::optional<Swallowed> swallowed_parameters(std::string_view text);
/// The text without the closing tags at its end.
std::string strip_closing_tags(std::string_view text);
/// A JSON array of {label, answer}; none for anything else.
std::optional<std::vector<JsonAction>> suggested_actions_from_json(std::string_view text);

}  // namespace qm::ask_question_repair
