#pragma once
// The review of what leaves a revenue map's vault: which notes are outgoing
// records and exactly what their outgoing words are, a fingerprint of those
// words that a later change shows against, the review agent's answer read
// and checked, and the review written back into the note.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace qm::revenue_map_review {

enum class RecordKind { Draft, Booking, CrmWrite };

struct Checked {
  std::string what;
  std::string source;
};
struct Doubt {
  std::string about;
  std::string why;
  std::string source;
};
/// The review agent's answer.
struct PassOutput {
  std::vector<Checked> checked;
  std::vector<Doubt> doubts;
};
struct ReviewOutcome {
  std::string review;  // "ok" or "doubts"
  std::vector<Checked> checked;
  std::vector<Doubt> doubts;
};


std::optional<RecordKind> record_kind(std::string_view note);
/// The words that leave the vault, trimmed and never empty; the error says
/// why there are none.
Result<std::string> check_outgoing(std::string_view note);
/// The first 12 hexadecimal digits of the SHA-256 of the words, line ends
/// and trailing blanks not counting.
std::string words_fingerprint(std::string_view words);
/// The last JSON object of the agent's text that holds `checked` or
/// `doubts`, checked.
Result<ReviewOutcome> read_pass_output(std::string_view text);
/// The note with its review keys set and its "## Review" section written,
/// an earlier review kept below it.
Result<std::string> write_review(std::string_view note, const ReviewOutcome& outcome, std::string_view reviewed_at,
                                   std::string_view fingerprint);
/// The text of the section "## <name>" of a body, up to the next "## ".
std::optional<std::string_view> section_text(std::string_view body, std::string_view name);
/// Every run of white space one space, none at the ends.
std::string one_line(std::string_view text);
/// The minute count of "YYYY-MM-DDTHH:MM" (day number × 1440 + hour × 60 +
/// minute; anything after the minute ignored); none for another form, an
/// hour over 23 or a minute of 60 or more.
std::optional<std::int64_t> parse_minute(std::string_view text);
/// Why the reviewed record may not be sent at `now` ("YYYY-MM-DDTHH:MM",
/// local), or none when it may: it carries its review, its outgoing words
/// are those reviewed, the review is at most a day old, and a review with
/// doubts was approved by the person.
std::optional<std::string> check_ready_to_send(std::string_view note, std::string_view now);
/// What goes first in the drafting agent's card: "Reviewed: nothing
/// doubtful." or "Reviewed: N things to look at." with a line per doubt.
std::string card_note(const ReviewOutcome& outcome);

}  // namespace qm::revenue_map_review
