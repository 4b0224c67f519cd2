/*
 * Builds a new card's text in one pass, front matter first and body after. An absent optional
 * leaves out its whole line, and the question is written twice: quoted in the front matter,
 * verbatim in the body.
 */
#include "decisions/question_note.hpp"

#include <fmt/format.h>

#include "decisions/card_frontmatter.hpp"

namespace qm::question_note {

std::string render(const NewCard& card) {
  using card_frontmatter::quote_value;
  std::string text = "---\nentity_type: question\n";
  // Slug, status, asker and time go in unquoted, so callers must supply plain one-line values.
  text += fmt::format("slug: {}\nquestion: {}\nstatus: {}\nasked_by: {}\nasked_at: {}\n", card.slug,
                      quote_value(card.question), card.status, card.asked_by, card.asked_at);
  if (card.period) text += fmt::format("period: {}\n", *card.period);
  if (card.kind) text += fmt::format("kind: {}\n", *card.kind);
  if (card.suggested_actions) text += fmt::format("suggested_actions: {}\n", quote_value(*card.suggested_actions));
  text += fmt::format("urgency: {}\n", card.urgency);
  if (card.note) text += fmt::format("note: {}\n", quote_value(*card.note));
  text += fmt::format("---\n\n# Question\n\n{}\n", card.question);
  return text;
}

}  // namespace qm::question_note
