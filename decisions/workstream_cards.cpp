/*
 * Writes the question cards for work streams and reads back the small texts around them. Both
 * cards are complete notes: front matter between "---" lines, then the question and note again as
 * the body. The slug builder and its recogniser share one pattern and must change together. The
 * remaining functions read a checklist line and a record's paused flag.
 */
#include "decisions/workstream_cards.hpp"

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/unicode.hpp"
#include "decisions/card_frontmatter.hpp"

namespace qm::workstream_cards {
namespace {

constexpr std::string_view kStreamsQuestion = "What are you working on?";
constexpr std::string_view kStreamsNote =
    "Name each thing that keeps going (a client, a product, a project), and what's next in it. Talk or type; one "
    "stream at a time is fine.";
constexpr std::string_view kNoNextSteps =
    "No next steps written down yet. Tell me what's next, or press and I'll work out the next step from what's "
    "there.";

}  // namespace

std::string streams_card(std::string_view asked_at) {
  using card_frontmatter::quote_value;
  // Question and note appear twice, quoted as front-matter values and plain in the body. The time
  // goes in as given, so the caller must pass text that can stand unquoted.
  return fmt::format(
      "---\nentity_type: question\nslug: work-streams\nquestion: {}\nstatus: open\nasked_by: dreamer:workstream\n"
      "asked_at: {}\nkind: judgment\nworkstream: biz-streams\nnote: {}\n---\n# Question\n\n{}\n\n{}\n",
      quote_value(kStreamsQuestion), asked_at, quote_value(kStreamsNote), kStreamsQuestion, kStreamsNote);
}

std::string keep_working_card(std::string_view workstream, std::string_view title,
                              const std::optional<std::string>& next_steps, std::string_view asked_at,
                              std::string_view stamp) {
  using card_frontmatter::quote_value;
  const std::string question = keep_working_question(title);
  // Missing and blank next steps are treated alike: both lead to the fallback note.
  const std::string_view steps = next_steps ? unicode::trim_white_space(*next_steps) : std::string_view{};
  const std::string note = steps.empty()
                               ? std::string(kNoNextSteps)
                               : fmt::format("Next: {}. I take it from there, and ask you only to review or decide.",
                                             steps);
  // The workstream is used both for the slug and for its own field, unquoted in each, so the two
  // agree.
  return fmt::format(
      "---\nentity_type: question\nslug: {}\nquestion: {}\nstatus: open\nasked_by: dreamer:workstream\n"
      "asked_at: {}\nkind: judgment\nworkstream: {}\nnote: {}\nsuggested_actions: {}\n---\n# Question\n\n{}\n\n{}\n",
      keep_working_slug(workstream, stamp), quote_value(question), asked_at, workstream, quote_value(note),
      quote_value("Keep working on the next steps"), question, note);
}

// The stamp must be digits only for is_keep_working_card to recognise the result.
std::string keep_working_slug(std::string_view workstream, std::string_view stamp) {
  return fmt::format("{}{}-{}", "keep-working-", workstream, stamp);
}

bool is_keep_working_card(std::string_view card_slug, std::string_view workstream) {
  const std::string prefix = fmt::format("keep-working-{}-", workstream);
  if (!card_slug.starts_with(prefix)) return false;
  const std::string_view stamp = card_slug.substr(prefix.size());
  // Requiring digits keeps apart streams whose names begin alike: "keep-working-shop-new-17" is
  // not a card of "shop", because "new-17" remains after the prefix.
  return !stamp.empty() && stamp.find_first_not_of("0123456789") == std::string_view::npos;
}

// Closing marks are cut so that they do not double up: "Launch?" gives "Keep working on Launch?".
std::string keep_working_question(std::string_view title) {
  return fmt::format("Keep working on {}?", ascii::trim_end(unicode::trim_white_space(title), "?."));
}

// "* [X] Send invoice" gives the text "Send invoice", marked done. Plain bullets and boxes without
// text give none.
std::optional<ChecklistLine> checklist_line(std::string_view raw) {
  const std::string_view line = unicode::trim_white_space(raw);
  // The bullet test comes first, so the size is at least 2 and the subtraction cannot wrap around.
  // What passes has at least 6 characters, enough for the substr(6) below.
  if (!(line.starts_with("- ") || line.starts_with("* ")) || line.size() - 2 <= 3) return std::nullopt;
  const std::string_view tick = line.substr(2, 4);
  if (tick.size() < 4 || (tick != "[x] " && tick != "[X] " && tick != "[ ] ")) return std::nullopt;
  const std::string_view text = unicode::trim_white_space(line.substr(6));
  if (text.empty()) return std::nullopt;
  return ChecklistLine{std::string(text), tick != "[ ] "};
}

// A record without the field is not paused.
bool is_paused(std::string_view record) {
  const auto paused = card_frontmatter::field(record, "paused");
  return paused && ascii::equals_ignoring_case(ascii::trim(*paused), "true");
}

}  // namespace qm::workstream_cards
