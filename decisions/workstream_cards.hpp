#pragma once
// The question cards that keep a person's work streams moving: the card that
// asks which streams there are, each stream's "keep working" card, how those
// are named and recognised, a next-steps checklist line, and whether a
// workstream is paused.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qm::workstream_cards {

struct ChecklistLine {
  std::string text;
  bool done = false;
  friend bool operator==(const ChecklistLine&, const ChecklistLine&) = default;
};

/// The card asking "What are you working on?".
std::string streams_card(std::string_view asked_at);
/// The card offering to work on one stream's next steps.
std::string keep_working_card(std::string_view workstream, std::string_view title,
                              const std::optional<std::string>& next_steps, std::string_view asked_at,
                              std::string_view stamp);
/// "keep-working-<workstream>-<stamp>".
std::string keep_working_slug(std::string_view workstream, std::string_view stamp);
/// Whether the card slug is that stream's keep-working card (a stamp of
/// digits only after it).
bool is_keep_working_card(std::string_view card_slug, std::string_view workstream);
/// "Keep working on <title>?", the title without its closing "?" and ".".
std::string keep_working_question(std::string_view title);
/// A Markdown task line "- [x] text" as its text and tick.
std::optional<ChecklistLine> checklist_line(std::string_view line);
/// Whether the workstream record's "paused" is true (any case).
bool is_paused(std::string_view record);

}  // namespace qm::workstream_cards
