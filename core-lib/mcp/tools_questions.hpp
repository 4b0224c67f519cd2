#pragma once
// The question tools: an agent puts a question card to the person, settles
// a card on the person's word and lists the cards by status.

#include <optional>
#include <string>

#include "mcp/mcp_types.hpp"
#include "mcp/tool_params_core.hpp"

namespace qm::tools_questions {

ToolOutcome ask_question(const McpServer& server, AskQuestionParams params);
ToolOutcome answer_question(const McpServer& server, AnswerQuestionParams params);
ToolOutcome dismiss_question(const McpServer& server, DismissQuestionParams params);
ToolOutcome list_open_questions(const McpServer& server, ListQuestionsParams params);

/// The question kind, trimmed, when one of login, judgment, setup,
/// missing-doc, allocation, favour, payment, photos; none when absent or
/// blank. An unknown kind gives none and fills `refusal`.
std::optional<std::string> check_kind(const std::optional<std::string>& kind, std::string& refusal);

}  // namespace qm::tools_questions
