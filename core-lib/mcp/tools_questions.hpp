#pragma once
// The question tools: an agent puts a question card to the person, settles
// a card on the person's word and lists the cards by status.

#include "mcp/mcp_server.hpp"
#include "mcp/tool_params_core.hpp"

namespace qm::tools_questions {

ToolOutcome ask_question(const McpServer& server, AskQuestionParams params);
ToolOutcome answer_question(const McpServer& server, AnswerQuestionParams params);
ToolOutcome dismiss_question(const McpServer& server, DismissQuestionParams params);
ToolOutcome list_open_questions(const McpServer& server, ListQuestionsParams params);

}  // namespace qm::tools_questions
