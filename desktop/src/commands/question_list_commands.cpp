// The open question cards of the vault, each prepared for its page: who
// asked it in a few words, the answers the agent offers, the reasons the
// person may give for sending it back, and the words of its answer box.

#include <algorithm>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/unicode.hpp"
#include "commands/command_handler.hpp"
#include "decisions/question_card.hpp"
#include "utils/file_text.hpp"
#include "vault_reads/vault_reads.hpp"

namespace qm::command_handler {
namespace fs = std::filesystem;
namespace {

using command_table::NoArgs;
using Json = nlohmann::ordered_json;
using question_card::QuestionCard;

// One row of the table below. kind is compared with the card's own kind, triage is the short label
// above the question, and placeholder is the hint in the answer box of a card that offers choices.
struct KindWords {
  std::string_view kind, triage, placeholder;
};
// The rows are searched from the top and matched exactly, case included. An empty triage, as for
// favour, gives the same empty label as a kind that has no row.
constexpr KindWords kKinds[] = {
    {"login", "needs your PC", "Or tell me to look somewhere else…"},
    {"judgment", "a judgement call", "Or answer in your own words…"},
    {"setup", "a few details", "Or answer in your own words…"},
    {"missing-doc", "something to find", "Or say why…"},
    {"allocation", "a judgement call", "Or give me a rule instead…"},
    {"favour", "", "Or answer in your own words…"},
    {"payment", "a bill to approve", "Or answer in your own words…"},
    {"photos", "needs your PC", "Or answer in your own words…"},
};
// For a card that offers choices but whose kind is absent or has no row in kKinds.
constexpr std::string_view kOwnWords = "Or answer in your own words…";
// Shown when a card offers no choices; it goes before the words of the card's kind.
constexpr std::string_view kNoChoices = "Answer — or hold to speak";

// Returns a pointer into the static table, so it stays valid after the card is gone. It is null
// when the card has no kind or one without a row, and callers must test for that.
const KindWords* kind_words(const QuestionCard& card) {
  if (!card.kind) return nullptr;
  const std::string_view kind = unicode::trim_white_space(*card.kind);
  for (const auto& k : kKinds)
    if (k.kind == kind) return &k;
  return nullptr;
}

// The asker goes before the kind: a payment card asked by " Accountant " reads "from your
// accountant", not "a bill to approve".
std::string triage_label(const QuestionCard& card) {
  if (card.asked_by && ascii::equals_ignoring_case(unicode::trim_white_space(*card.asked_by), "accountant"))
    return "from your accountant";
  const auto* k = kind_words(card);
  return k ? std::string(k->triage) : std::string();
}

// The list is the same for each card, except that one with copy set gets writing_ai in front.
Json off_reasons(const QuestionCard& card) {
  Json out = Json::array();
  if (card.copy) out.push_back("writing_ai");
  for (const char* reason : {"misunderstood", "not_good_enough", "wrong_question", "out_of_date", "not_relevant", "broken"})
    out.push_back(reason);
  return out;
}

/// A card is placed in a story when its period is a year or a month.
bool placed(const QuestionCard& card) {
  if (!card.period) return false;
  const std::string_view p = unicode::trim_white_space(*card.period);
  // The length is tested before the digits, so the fixed positions below are never read past the
  // end. "2024" and "2024-05" pass; "2024-Q1" has the right length but fails on its last two
  // characters.
  if (p.size() == 4) return ascii::all_digits(p);
  return p.size() == 7 && ascii::all_digits(p.substr(0, 4)) && p[4] == '-' && ascii::all_digits(p.substr(5));
}

// An absent text becomes null, so its key is still present in the answer.
Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

Json card_json(const QuestionCard& card) {
  std::string joined;
  // parse_actions takes one string, so the card's separate actions are first joined with "|".
  for (const auto& action : card.suggested_actions) joined += (joined.empty() ? "" : "|") + action;
  const auto choices = question_card::parse_actions(joined);
  Json out;
  out["slug"] = card.slug;
  out["question"] = card.question;
  out["note"] = optional_text(card.note);
  out["review"] = optional_text(card.review);
  out["kind"] = optional_text(card.kind);
  out["off_reasons"] = off_reasons(card);
  out["asked_at"] = optional_text(card.asked_at);
  out["asked_by"] = optional_text(card.asked_by);
  out["period"] = optional_text(card.period);
  out["unplaced"] = !placed(card);
  out["triage_label"] = triage_label(card);
  // Both lists are created before the loop, so a card without choices sends empty arrays rather
  // than lacking the keys.
  out["suggested_actions"] = Json::array();
  out["suggested_answers"] = Json::array();
  // The two arrays run in parallel: the label at an index belongs to the action at the same index.
  for (const auto& choice : choices) {
    out["suggested_actions"].push_back(choice.label);
    out["suggested_answers"].push_back(choice.action);
  }
  const auto* k = kind_words(card);
  out["answer_placeholder"] = choices.empty() ? kNoChoices : k ? k->placeholder : kOwnWords;
  out["send_label"] = "Send";
  return out;
}

/// The open cards, the latest asked first, those without a time last.
Answer qm_questions(CommandContext& ctx, const NoArgs&) {
  std::vector<fs::path> notes;
  std::error_code ec;
  // The error code keeps a missing or unreadable folder from throwing: the loop ends and the
  // answer has the notes found so far, perhaps none.
  for (fs::directory_iterator it(vault_reads::questions_dir(ctx.vault), ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".md") notes.push_back(it->path());
  std::vector<QuestionCard> cards;
  for (const auto& note : notes) {
    auto text = file_text::read_all(note);
    // A note that cannot be read is left out, and so is one that does not parse below; neither
    // fails the whole list.
    if (!text) continue;
    auto card = question_card::parse_card(*text);
    if (card && card->status == "open") cards.push_back(std::move(*card));
  }
  std::stable_sort(cards.begin(), cards.end(), [](const QuestionCard& a, const QuestionCard& b) {
    // When just one card has a time, that one goes first. Two cards without a time count as equal,
    // and the stable sort keeps them in the order the folder gave.
    if (!a.asked_at || !b.asked_at) return a.asked_at.has_value() && !b.asked_at.has_value();
    // The times are compared as text, which matches their order in time as long as they are
    // written in one format with the largest unit first.
    return *a.asked_at > *b.asked_at;
  });
  Json out;
  out["count"] = cards.size();
  out["cards"] = Json::array();
  for (const auto& card : cards) out["cards"].push_back(card_json(card));
  return out;
}

}  // namespace

std::span<const command_table::Command> question_list_commands() {
  using namespace command_table;
  // Static, because the returned span only points at the array and is used after this function
  // ends.
  static constexpr Command kCommands[] = {
      command<qm_questions>("qm_questions", kNow),
  };
  return kCommands;
}

}  // namespace qm::command_handler
