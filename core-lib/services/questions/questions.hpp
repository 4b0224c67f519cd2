#pragma once
// Question cards: the Markdown notes in an identity's questions folder that
// put one question to the person. Their file stems, their text, creating a
// new card so that no two writers ever take one stem, the comparison with
// the recent cards of a folder, and the changes made to a card once it is
// answered, dismissed, seen at the end of a run or closed with its run.
//
// Every change to an existing card goes through edit_card: the card's lock
// in this process, a re-read just before the atomic write, and the edit
// started again when the card changed meanwhile, so that a change made at
// the same moment by the questions watcher or the app is never lost.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/utc_time.hpp"
#include "models/app_config.hpp"

namespace qm::questions {

/// The questions folder of the configuration's active identity below the
/// Registry folder, created with its parents. Errors: "No active identity
/// configured — cannot locate questions folder", "Failed to create questions
/// dir {}: {}".
Result<std::filesystem::path> questions_dir(const std::filesystem::path& registry_dir,
                                            const AppConfig& config);

/// The ASCII spelling of one lower-case character of the Latin alphabets
/// ("ä" gives "ae", "ß" "ss"); any other character unchanged.
std::string transliterate_char(char32_t c);

/// A card's file stem: "q-", the date of `asked_at` without dashes, "-" and
/// the question's first six words (lower-cased, transliterated, every other
/// character a separator); the current milliseconds when no word is left.
std::string card_stem(std::string_view question, std::string_view asked_at);

/// The text in double quotes on one line: backslashes and quotes escaped,
/// line feeds and tabs written as \n and \t, carriage returns dropped.
std::string escape_quoted(std::string_view text);

/// A value as a card line holds it: as given when it stays on one line,
/// else quoted, so that no value can add a key of its own.
std::string plain_value(std::string_view text);

/// The current UTC time as a card writes it (RFC 3339, "+00:00", as many
/// fraction digits as it needs).
std::string card_time(utc_time::Instant now);

/// What a new card says.
struct CardFields {
  std::string slug;
  std::string question;
  std::string status = "open";
  std::string asked_by;
  std::string asked_at;
  std::optional<std::string> period;
  std::optional<std::string> books;
  std::optional<std::string> kind;
  std::optional<std::string> suggested_actions;
  std::string urgency = "medium";
  std::optional<std::string> context;
  std::optional<std::string> note;
  std::vector<std::string> related_entities;
  std::vector<std::string> related_assets;
};

/// The whole text of a card: front matter from "entity_type: question" to
/// the closing "---", then the "# Question" block and, with a context, the
/// "## Context" block.
std::string card_text(const CardFields& card);

/// The card with "key: value" inserted right after its "asked_at: " line;
/// unchanged without such a line.
std::string insert_field_after_asked_at(std::string_view card, std::string_view key,
                                        std::string_view value);

/// Makes the card `{stem}.md` in the folder, or `{stem}-2.md`, `-3`, ... when
/// the name is taken, created in one step that fails when the name exists:
/// two writers never take one stem, and no reader ever sees half a card.
/// `text_for` gives the card's text for the stem it gets. Answers the stem.
Result<std::string> create_card(const std::filesystem::path& folder, std::string_view stem,
                                const std::function<std::string(std::string_view stem)>& text_for);

/// Holds the one lock under which a new card is compared with the folder's
/// cards and written, across processes, so that the same question asked
/// twice at once makes one card.
class NewCardLock {
 public:
  static Result<NewCardLock> acquire();
  NewCardLock(NewCardLock&&) noexcept;
  NewCardLock& operator=(NewCardLock&&) = delete;
  ~NewCardLock();

 private:
  explicit NewCardLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

/// A card's new text made from its current text; none leaves it as it is.
using CardEdit = std::function<Result<std::optional<std::string>>(std::string_view text)>;
/// Reads the card, applies `edit` and writes the result atomically, under the
/// card's lock and with a re-read first (started again when the card changed
/// meanwhile). Answers whether it wrote. Errors: "Failed to read question
/// {}: {}", the edit's own, "Failed to write question {}: {}".
Result<bool> edit_card(const std::filesystem::path& card, const CardEdit& edit);

/// The card with the keys set in place or appended to its front matter
/// (values as given: quote them first), and the section appended to its body
/// after one blank line. None when it has no front matter.
struct KeyValue {
  std::string key;
  std::string value;
};
std::optional<std::string> with_fields(std::string_view card, const std::vector<KeyValue>& fields,
                                       const std::optional<std::string>& section = std::nullopt);

/// One card as the comparison reads it.
struct CardSummary {
  std::string slug;
  std::string question;
  std::string status;
  std::optional<std::string> period;
  std::optional<std::string> answer;
};

/// The card's summary; none when it cannot be read, has no front matter or
/// no question.
std::optional<CardSummary> read_card_summary(const std::filesystem::path& card);

/// The summaries of the folder's 200 most recently changed cards, newest
/// first.
inline constexpr std::size_t kComparedCards = 200;
std::vector<CardSummary> recent_cards(const std::filesystem::path& folder);

/// The set of words of a text: lower-cased runs of letters and digits.
std::vector<std::string> question_words(std::string_view text);

/// What comparing a new question with the recent cards found.
struct Similarity {
  enum class Kind { None, Duplicate, Similar } kind = Kind::None;
  CardSummary card;  // the other card, unless None
};
/// An open card of the same period asking the same words (Jaccard 0.75 or
/// more) is a duplicate; else the closest card at 0.6 or more is similar.
Similarity find_similar(std::string_view question, const std::optional<std::string>& period,
                        const std::vector<CardSummary>& cards);

/// Whether only the person may settle the card, in the app: a round's
/// permission card (a `round_permission` key) or the consent card
/// (`kind: consent`).
bool person_only(std::string_view card);

/// Closes every card of every identity's questions folder that the run took
/// (`taken_by_run`) and that is not closed yet, stamping `run_ended_at`.
/// Answers how many; an empty run name touches nothing.
std::size_t mark_run_ended(const std::filesystem::path& registry_dir, std::string_view run_name,
                           utc_time::Instant now);

/// An answer that a run took into its live session moments ago.
struct FreshAnswer {
  std::filesystem::path card;
  std::string slug;
  std::string question;
  std::string answer;
};
/// The answered cards of the folder that the run picked up at most
/// `window` before now and that were not yet seen at the end of a run, by
/// slug.
std::vector<FreshAnswer> fresh_answers_for_run(const std::filesystem::path& folder,
                                               std::string_view run_name, utc_time::Instant now,
                                               std::chrono::seconds window = std::chrono::seconds(120));

}  // namespace qm::questions
