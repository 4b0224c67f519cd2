/*
 * Lets an agent put questions to the person as Markdown cards, settle them and list them.
 * ask_question repairs and checks its arguments first, then compares and writes the card under one
 * lock, so a refused call leaves no card behind. answer_question and dismiss_question share a
 * path: begin_settling finds the card and checks whose word is claimed, then settle edits the file
 * unless the card is reserved for the person. Listing reads the index alone, while settling looks
 * in the index first and then in the questions folder.
 */
#include "mcp/tools_questions.hpp"

#include <array>
#include <map>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/ascii.hpp"
#include "base/debug_text.hpp"
#include "base/log.hpp"
#include "base/unicode.hpp"
#include "base/utc_time.hpp"
#include "decisions/ask_question_repair.hpp"
#include "decisions/card_actions.hpp"
#include "decisions/studio_lanes.hpp"
#include "registry/agent_sql.hpp"
#include "mcp/tool_services.hpp"
#include "services/life_areas/areas_view.hpp"
#include "services/books/favour_ask.hpp"
#include "services/questions/questions.hpp"
#include "services/agents/studios.hpp"
#include "utils/atomic_write.hpp"
#include "utils/file_text.hpp"
#include "utils/slug.hpp"

namespace qm::tools_questions {

namespace fs = std::filesystem;

namespace {

// Counted in characters by char_count, not in bytes, so accented text gets the same room as plain
// ASCII.
constexpr std::size_t kMaxQuestionChars = 100;
constexpr std::array kKinds = {"login",      "judgment", "setup",   "missing-doc",
                               "allocation", "favour",   "payment", "photos"};
// Split at the commas when a sector is checked and printed as it stands in the refusal, so the
// test and the message share one list.
constexpr std::string_view kSectors = "organic, audience, team, referrals, partner_sales, paid";

ToolOutcome refuse(std::string text) { return tool_outcome::error_text(std::move(text)); }


std::size_t char_count(std::string_view text) {
  // The step is at least one byte, so a reported length of zero cannot stall the loop. `Zoë` takes
  // four bytes and counts as 3.
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); i += std::max<std::size_t>(1, unicode::utf8_sequence_length(text, i)))
    ++n;
  return n;
}

bool is_card_slug(std::string_view text) {
  // An empty text passes, since all_of holds for no characters; the callers rule out empty values
  // before asking.
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}



// Turns buttons found inside the context text into the form the call itself would have used. Text
// that does not parse gives no buttons and a warning, and the question is still asked.
std::vector<SuggestedAction> rescued_actions(const std::string& text) {
  std::vector<SuggestedAction> out;
  auto parsed = ask_question_repair::suggested_actions_from_json(text);
  if (!parsed) {
    tool_services::logger()->warn(
        "ask_question: swallowed suggested_actions were not a JSON array of {{label, answer}} — leaving the buttons off rather than guessing");
    return out;
  }
  for (auto& action : *parsed) out.push_back(ActionWithAnswer{std::move(action.label), std::move(action.answer)});
  return out;
}

// The on-word record: the strategy studio acting on the person's sentence.
struct OnWord {
  // Held as one line, because it is written as the value of a frontmatter key as well as into the
  // card's body.
  std::string said;
};

std::optional<OnWord> check_on_word_of(const std::optional<std::string>& on_word_of,
                                       const std::optional<std::string>& said, std::string& refusal) {
  // Callers must look at `refusal` as well as the result. An empty result with no refusal means
  // nobody's word was claimed, and `said` is then ignored; an empty result with a refusal means
  // the claim was turned down.
  if (!on_word_of || unicode::trim_white_space(*on_word_of).empty()) return std::nullopt;
  const std::string who(unicode::trim_white_space(*on_word_of));
  if (!studio_lanes::is_strategy(who)) {
    refusal = fmt::format("`on_word_of: {}`: only Strategy (`strategy`) acts on the person's word", who);
    return std::nullopt;
  }
  std::string joined;
  // Line breaks become spaces and a trailing carriage return is dropped: `Yes,\r\nsend it` becomes
  // `Yes, send it`.
  if (said)
    for (auto line : ascii::split(*said, '\n')) {
      if (!joined.empty()) joined += ' ';
      joined += std::string(line.ends_with('\r') ? line.substr(0, line.size() - 1) : line);
    }
  if (!said || said->empty() || unicode::trim_white_space(joined).empty()) {
    refusal = "`on_word_of: strategy` needs `said`: the person's own sentence that told Strategy to";
    return std::nullopt;
  }
  return OnWord{std::move(joined)};
}

// The card of a slug: by the index, else in the questions folder.
tool_services::ToolValue<fs::path> question_file_path(const McpServer& server, const std::string& slug) {
  auto index = agent_sql::open_guarded(server.registry_path);
  if (!index) return std::unexpected(RpcError{kRpcInternalError, index.error().display(), std::nullopt});
  const std::array<std::string, 1> args = {slug};
  auto rows = agent_sql::read_rows(
      **index, "SELECT file_path FROM entities WHERE entity_type = 'question' AND slug = ?1 LIMIT 1", 1, args);
  // A failed query is treated like a missing row, so the folder still gets its turn. An index that
  // cannot be opened at all has already ended the lookup above.
  if (rows && !rows->rows.empty() && rows->rows[0]["file_path"].is_string()) {
    fs::path path = rows->rows[0]["file_path"].get<std::string>();
    if (path.is_relative()) path = server.registry_dir.parent_path() / path;
    return path;
  }
  auto dir = tool_services::questions_dir(server);
  if (!dir) return std::unexpected(std::move(dir.error()));
  // The slug names a file of the folder, never a path of its own.
  if (slug.find('/') == std::string::npos && slug != "." && slug != ".." && !slug.empty()) {
    const fs::path card = *dir / (slug + ".md");
    if (!file_text::is_missing(card)) return card;
  }
  return std::unexpected(RpcError{kRpcInvalidParams, fmt::format("Question '{}' not found", slug), std::nullopt});
}

// Sets the card's status, keys and section in one edit, unless only the
// person may settle it; answers the failure, if any.
std::optional<ToolOutcome> settle(const fs::path& card, std::vector<questions::KeyValue> fields,
                   const std::optional<std::string>& section, std::string_view verb) {
  // Carries the reason out of the callback. An empty answer from the callback does not say why
  // nothing was changed, so the flag is what lets the agent be told that the card is reserved for
  // the person.
  bool person_only = false;
  auto edited = questions::edit_card(card, [&](std::string_view text) -> Result<std::optional<std::string>> {
    // Tested inside the edit, on the very text that is about to be changed, so the decision is not
    // based on an earlier reading of the card.
    if (questions::person_only(text)) {
      person_only = true;
      return std::nullopt;
    }
    auto changed = questions::with_fields(text, fields, section);
    if (!changed) return fail("question file {} has no frontmatter", card.string());
    return changed;
  });
  if (person_only)
    return refuse(fmt::format(
        "Not {}: this card is for the person alone (a round's permission or their consent), and they answer it in the app. Leave it open; it stays on their screen.",
        verb));
  if (!edited) return tool_outcome::internal_error(edited.error().display());
  // Empty means the card was settled; callers return whatever else comes back as their own
  // outcome.
  return std::nullopt;
}

// The card a settling call names, its time and the person's word it acts on.
struct Settling {
  fs::path card;
  // Taken once per call, so answer_question's `answered_at` field and its section heading show the
  // same time.
  std::string at;
  std::optional<OnWord> word;
};

std::expected<Settling, ToolOutcome> begin_settling(const McpServer& server, const std::string& slug,
                                                    const std::optional<std::string>& on_word_of,
                                                    const std::optional<std::string>& said) {
  // The card is looked up before the claimed word is checked, so an unknown slug is reported
  // first. Nothing is written in this function, and a refusal leaves the card as it was.
  auto card = question_file_path(server, slug);
  if (!card) return std::unexpected(ToolOutcome(std::move(card.error())));
  Settling settling{std::move(*card), questions::card_time(utc_time::now()), std::nullopt};
  std::string refusal;
  settling.word = check_on_word_of(on_word_of, said, refusal);
  if (!refusal.empty()) return std::unexpected(refuse(std::move(refusal)));
  return settling;
}

}  // namespace

// Missing and blank kinds both give an empty result with `refusal` untouched; an unknown kind
// fills `refusal`. The caller must therefore pass an empty string and test it afterwards. Matching
// is exact after trimming, so `Login` is refused while ` login ` is accepted.
std::optional<std::string> check_kind(const std::optional<std::string>& kind, std::string& refusal) {
  if (!kind) return std::nullopt;
  std::string k(unicode::trim_white_space(*kind));
  if (k.empty()) return std::nullopt;
  if (std::find(kKinds.begin(), kKinds.end(), k) != kKinds.end()) return k;
  refusal = fmt::format("unknown kind {} — expected one of {}", debug_text::quoted(k), fmt::join(kKinds, ", "));
  return std::nullopt;
}

ToolOutcome ask_question(const McpServer& server, AskQuestionParams p) {
  const std::string question(unicode::trim_white_space(p.question));
  if (question.empty()) return refuse("question text cannot be empty");
  // Runs on the trimmed text, so a line break at the end does no harm and only one within the
  // question is refused.
  if (question.find_first_of("\r\n") != std::string::npos)
    return refuse(fmt::format(
        "the question runs to more than one line. Frontmatter is one line per key and three readers scan lines rather than parsing YAML, so a second line silently becomes a key of its own. Keep `question` to one short line and move the rest into `context`, which is a whole paragraph, renders under the question on the card, and is where the amounts and the reasoning belong. Got: {}",
        debug_text::quoted(question)));
  // A question of exactly 100 characters passes; 101 is refused.
  if (const auto n = char_count(question); n > kMaxQuestionChars)
    return refuse(fmt::format(
        "the question is {} characters; at most {} are allowed. The Mac draws the questions past the open one as ONE-LINE rows, so a paragraph arrives as a fragment ending mid-amount. **Nothing is lost by shortening it**: put the detail — the amounts, the vendor, the reasoning — in `context`, which is a whole paragraph and renders under the question on the card. The question is the ask; the context is the evidence for it. Got: {}",
        n, kMaxQuestionChars, debug_text::quoted(question)));
  auto dir = tool_services::questions_dir(server);
  if (!dir) return std::move(dir.error());

  // One time serves the card's field, its file stem and the studio's record, so the three agree.
  const std::string asked_at = questions::card_time(utc_time::now());
  const std::string urgency = unicode::to_lower(p.urgency.value_or("medium"));
  const std::string asked_by = p.asked_by.value_or("claude");

  // A model can close a parameter with the wrong tag, which leaves later parameters inside the
  // context text. The repair separates them again. The last argument tells it whether the call
  // brought buttons of its own.
  auto repaired = ask_question_repair::repair_ask_arguments(p.context, p.note, !p.suggested_actions.empty());
  if (!repaired.repaired.empty()) {
    std::vector<std::string> names;
    for (const auto& name : repaired.repaired) names.push_back(name == "content" ? "context" : name);
    tool_services::logger()->warn("ask_question: the call carried {} inside `context` — split them out (the model closed a parameter with the wrong tag)",
                   fmt::join(names, ", "));
  }
  // The field called `question` holds the cleaned context here. The question itself was taken from
  // the call above and is not touched by the repair.
  std::optional<std::string> context = repaired.question;
  std::optional<std::string> note = repaired.note;
  std::map<std::string, std::string> carried;
  // emplace keeps the first value when a name was carried twice.
  for (const auto& pair : repaired.unplaced) carried.emplace(pair.name, pair.value);
  // The call's own argument wins over a carried one, even when it is blank. The carried value is
  // used only where the argument was absent.
  auto pick = [&](const std::optional<std::string>& given, const char* name) -> std::optional<std::string> {
    if (given) return given;
    if (auto it = carried.find(name); it != carried.end()) return it->second;
    return std::nullopt;
  };
  // Makes blank and absent the same thing, so the checks below run only on values with content,
  // already trimmed.
  auto present = [](std::optional<std::string> v) -> std::optional<std::string> {
    if (!v) return std::nullopt;
    std::string t(unicode::trim_white_space(*v));
    if (t.empty()) return std::nullopt;
    return t;
  };

  const auto period = pick(p.period, "period");
  auto books = pick(p.books, "books");
  const auto kind_given = pick(p.kind, "kind");

  const auto about = present(pick(p.about, "about"));
  if (about && !is_card_slug(*about))
    return refuse(fmt::format(
        "`about: {}` is not a slug: use the party or asset file's name without `.md`, lowercase letters, digits and hyphens (`oren-vale`).",
        *about));
  std::optional<std::string> talk;
  // Accepts `yes` or `true` and `no` or `false` in any case, and stores one spelling: `TRUE`
  // becomes `yes`. Anything else is refused, not guessed at.
  if (auto t = present(pick(p.talk, "talk"))) {
    const std::string word = ascii::to_lower(*t);
    if (word == "yes" || word == "true") talk = "yes";
    else if (word == "no" || word == "false") talk = "no";
    else
      return refuse(fmt::format(
          "`talk: {}` is not `yes` or `no`: `yes` when the move means a live conversation (a call, a video call, a meeting, a demo, a visit, an event, or a message asking for one), `no` for everything written (a mail, a reply, a chat, a comment, a post).",
          word));
  }
  const auto sector = present(pick(p.sector, "sector"));
  if (sector) {
    bool known = false;
    for (auto s : ascii::split(kSectors, ',')) known = known || unicode::trim_white_space(s) == *sector;
    if (!known) return refuse(fmt::format("`sector: {}` is not a sector: use one of {}.", *sector, kSectors));
  }
  std::optional<std::string> bet;
  if (auto b = pick(p.bet, "bet")) {
    // Agents may pass the file name, so endings are stripped until none is left: `spring.md`
    // becomes `spring`. A bare `.md` ends up empty and counts as no bet.
    std::string t(unicode::trim_white_space(*b));
    while (t.ends_with(".md")) t.resize(t.size() - 3);
    if (!t.empty()) {
      if (!is_card_slug(t))
        return refuse(fmt::format("`bet: {}` is not a slug: use the bet's file name in the map's bets/ without `.md`.", t));
      bet = t;
    }
  }
  std::optional<fs::path> vault;
  // Finds the data folder on first need and keeps it for later checks. Calls that name no studio,
  // workstream or review do not look it up here, so a missing folder cannot fail them at this
  // point. An empty answer means `vault` is now set.
  auto need_vault = [&]() -> std::optional<RpcError> {
    if (vault) return std::nullopt;
    auto folder = tool_services::data_folder(server);
    if (!folder) return std::move(folder.error());
    vault = std::move(*folder);
    return std::nullopt;
  };
  const auto studio = present(pick(p.studio, "studio"));
  if (studio) {
    if (auto error = need_vault()) return std::move(*error);
    // The name becomes part of a folder path, so it must already equal its validated form; a name
    // that validation would alter is refused, not quietly corrected.
    auto valid = slug::validate(*studio);
    if (!valid || *valid != *studio || !studios::studio_has_charter(*vault, *studio))
      return refuse(fmt::format("`studio: {}` is not a studio in this vault ({}/<name>/CHARTER.md).", *studio,
                                studios::studios_folder(*vault)));
  }
  const auto workstream = present(pick(p.workstream, "workstream"));
  std::optional<std::string> list;
  if (auto l = present(pick(p.list, "list"))) {
    const std::string word = ascii::to_lower(*l);
    if (word != "business" && word != "personal" && word != "team")
      return refuse(fmt::format(
          "`list: {}` is not a list: use `business` (a set for the person's company) or `team` (a team vault).", word));
    list = word;
  }
  if (workstream) {
    if (auto error = need_vault()) return std::move(*error);
    auto valid = slug::validate(*workstream);
    // The path is put together before the name is validated, but the tests below run left to
    // right, so the disk is consulted only for a name that passed.
    const fs::path charter = *vault / "Notes/quillmere/workstreams" / *workstream / "CHARTER.md";
    if (!valid || *valid != *workstream || file_text::is_missing(charter))
      return refuse(fmt::format("`workstream: {}` is not a workstream in this vault ({}/<name>/CHARTER.md).",
                                *workstream, "Notes/quillmere/workstreams"));
    // A workstream's card belongs to the books of its area unless it names its own.
    if (!books || unicode::trim_white_space(*books).empty())
      books = areas_view::workstream_area_set(*vault, product_editions::Edition::Quillmere, *workstream);
  }
  std::optional<std::string> review;
  if (auto r = present(pick(p.review, "review"))) {
    if (auto error = need_vault()) return std::move(*error);
    // A relative path counts from the vault: `drafts/a.md` in /v becomes /v/drafts/a.md. The card
    // stores this joined path, so its reader need not know what the agent's path was relative to.
    fs::path draft = fs::path(*r).is_absolute() ? fs::path(*r) : *vault / *r;
    if (draft.extension() != ".md")
      return refuse(fmt::format(
          "`review: {}` is not a Markdown file: name the draft's .md file. The app draws it with review-md (diagrams and the images beside it included), so do not render it yourself.",
          *r));
    if (file_text::is_missing(draft))
      return refuse(fmt::format("`review: {}` does not exist ({}): write the draft first, then ask.", *r,
                                draft.string()));
    review = draft.string();
  }
  // Names listed here raise no warning when carried inside the context. A key newly read through
  // `pick` belongs in this list too, or the log would report it as dropped although the card has
  // it.
  static constexpr std::array kHomes = {"period", "books", "kind", "about", "talk", "sector", "bet",
                                        "studio", "chores", "workstream", "list", "review"};
  for (const auto& pair : repaired.unplaced)
    if (std::find(kHomes.begin(), kHomes.end(), pair.name) == kHomes.end())
      tool_services::logger()->warn("ask_question: swallowed parameter `{}` has no home here and was dropped", pair.name);

  std::string kind_refusal;
  const auto kind = check_kind(kind_given, kind_refusal);
  if (!kind_refusal.empty()) return refuse(std::move(kind_refusal));

  std::vector<SuggestedAction> actions = std::move(p.suggested_actions);
  // Rescued buttons stand in only when the call gave none, so the two sets are not mixed.
  if (actions.empty() && repaired.suggested_actions) actions = rescued_actions(*repaired.suggested_actions);
  auto stored_actions = card_actions::card_actions(actions);
  if (!stored_actions) return refuse(std::move(stored_actions.error()));

  questions::CardFields card;
  card.question = question;
  card.asked_by = asked_by;
  card.asked_at = asked_at;
  card.period = period;
  card.books = books;
  card.kind = kind;
  card.suggested_actions = *stored_actions;
  card.urgency = urgency;
  card.context = context;
  card.note = note;
  card.related_entities = p.related_entities;
  card.related_assets = p.related_assets;
  // These keys are added to the finished card text one at a time, and those without a value are
  // left out. The review path is free text and needs its quotes escaped; the others have been
  // narrowed to a slug or a fixed word by the checks above.
  const std::vector<std::pair<const char*, std::optional<std::string>>> inserted = {
      {"talk", talk},
      {"about", about},
      {"review", review ? std::optional(questions::escape_quoted(*review)) : std::nullopt},
      {"sector", sector},
      {"bet", bet},
      {"studio", studio},
      {"workstream", workstream},
      {"list", list}};

  // A favour ask may name only the figures its period's ask was given.
  if (kind == "favour" && period && !period->empty()) {
    // The check needs a readable log, an entry for this period and recorded facts. If one of them
    // is missing, the ask goes through unchecked. Question and context are tested together, so a
    // figure in either one counts.
    if (auto log = favour_ask::read_asks_log(server.registry_dir.parent_path())) {
      auto entry = std::find_if(log->asks.begin(), log->asks.end(),
                                [&](const favour_ask::AskEntry& e) { return e.period == *period; });
      if (entry != log->asks.end() && entry->facts)
        if (auto refusal = favour_ask::check_ask_text(fmt::format("{}\n{}", question, context.value_or("")),
                                                      *entry->facts, *period))
          return refuse(std::move(*refusal));
    }
  }

  // Declared outside the locked block because the notice to the agent is put together after the
  // lock has been released.
  questions::Similarity similar;
  std::string stem;
  {
    // The comparison with the folder's cards and the new card are one step
    // for every writer, so the same question asked twice at once makes one card.
    auto held = questions::NewCardLock::acquire();
    if (!held)
      return tool_outcome::internal_error(fmt::format("Failed to write question: {}", held.error().display()));
    similar = questions::find_similar(question, p.period, questions::recent_cards(*dir));
    // Only a duplicate stops the card. A card that is merely similar is still followed by a new
    // one, and the agent is warned at the end so that it can dismiss it.
    if (similar.kind == questions::Similarity::Kind::Duplicate)
      return refuse(fmt::format(
          "Not asked — `{}` is already OPEN and asks the same thing:\n  \"{}\"\n\nThey are looking at that card now; a second one is noise. Read it, and if this is genuinely a different question, ask it in words that say how it differs.",
          similar.card.slug, similar.card.question));
    // The final slug is known only when create_card passes it to the callback, so the text is
    // built there and carries the name the file really gets. The returned stem, not the proposed
    // one, is used from here on.
    auto made = questions::create_card(*dir, questions::card_stem(question, asked_at), [&](std::string_view s) {
      card.slug = std::string(s);
      std::string text = questions::card_text(card);
      for (const auto& [key, value] : inserted)
        if (value) text = questions::insert_field_after_asked_at(text, key, questions::plain_value(*value));
      return text;
    });
    if (!made) return tool_outcome::internal_error(made.error().display());
    stem = std::move(*made);
  }

  // Done after the card exists, so the studio's record can point at a real stem. A studio that
  // passed its check has also set `vault`.
  if (studio && vault) studios::record_strategy_reply(*vault, *studio, asked_at, stem, question);

  std::string notice;
  if (similar.kind == questions::Similarity::Kind::Similar) {
    std::string answered;
    if (similar.card.answer && !unicode::trim_white_space(*similar.card.answer).empty())
      answered = fmt::format("\n   They answered: \"{}\"", *similar.card.answer);
    notice = fmt::format("\n\n⚠️ Similar to `{}` ({}): \"{}\"{}\nIf that settles it, dismiss the card you just wrote.",
                         similar.card.slug, similar.card.status, similar.card.question, answered);
  }
  return tool_outcome::text(fmt::format("Created question {}.\n  file: {}\n  urgency: {}\n  asked_by: {}{}", stem,
                                        (*dir / (stem + ".md")).string(), urgency, asked_by, notice));
}

ToolOutcome answer_question(const McpServer& server, AnswerQuestionParams p) {
  const std::string answer(unicode::trim_white_space(p.answer));
  if (answer.empty()) return refuse("answer text cannot be empty");
  auto settling = begin_settling(server, p.slug, p.on_word_of, p.said);
  if (!settling) return std::move(settling.error());
  const auto& [card, at, word] = *settling;
  // Acting on the person's word fixes the name to `strategy`, whatever `answered_by` says;
  // otherwise the given name is used, or `agent` when there is none.
  const std::string by = word ? "strategy" : p.answered_by.value_or("agent");
  std::vector<questions::KeyValue> fields = {{"status", "answered"},
                                             {"answered_by", questions::plain_value(by)},
                                             {"answered_at", at},
                                             {"answer", questions::escape_quoted(answer)},
                                             {"answered_via", "agent"}};
  // Stays empty when no word was claimed, so the section then holds the answer alone. Otherwise
  // the quoted sentence and a blank line come before the answer.
  std::string line;
  if (word) {
    fields.push_back({"on_word_of", questions::escape_quoted("strategy")});
    fields.push_back({"said", questions::escape_quoted(word->said)});
    line = fmt::format("By Strategy, on your word: “{}”\n\n", word->said);
  }
  // The answer is stored twice, as a frontmatter value and as a section of the body, and settle
  // writes both in the same edit.
  if (auto failed = settle(card, std::move(fields), fmt::format("## Answer ({})\n\n{}{}\n", at, line, answer), "answered"))
    return std::move(*failed);
  return tool_outcome::text(fmt::format("Answered question {}.\n  file: {}\n  answered_by: {}", p.slug, card.string(), by));
}

ToolOutcome dismiss_question(const McpServer& server, DismissQuestionParams p) {
  auto settling = begin_settling(server, p.slug, p.on_word_of, p.said);
  if (!settling) return std::move(settling.error());
  const auto& [card, at, word] = *settling;
  std::optional<std::string> text;
  std::vector<questions::KeyValue> fields = {{"status", "dismissed"}, {"answered_via", "agent"}};
  if (word) {
    const std::string line = fmt::format("By Strategy, on your word: “{}”", word->said);
    // The person's sentence comes first, with the reason after a blank line, so the card shows on
    // whose word it was closed even when no reason was given.
    text = p.reason ? fmt::format("{}\n\n{}", line, *p.reason) : line;
    for (const char* key : {"dismissed_by", "on_word_of"}) fields.push_back({key, questions::escape_quoted("strategy")});
    fields.push_back({"said", questions::escape_quoted(word->said)});
  } else {
    text = p.reason;
  }
  std::optional<std::string> section;
  // With neither a reason nor a claimed word there is no text, and settle then changes the
  // frontmatter without adding a section.
  if (text) section = fmt::format("## Dismissed ({})\n\n{}\n", at, *text);
  if (auto failed = settle(card, std::move(fields), section, "dismissed")) return std::move(*failed);
  return tool_outcome::text(fmt::format("Dismissed question {}.\n  file: {}", p.slug, card.string()));
}

ToolOutcome list_open_questions(const McpServer& server, ListQuestionsParams p) {
  const std::string status = unicode::to_lower(p.status.value_or("open"));
  const std::uint32_t limit = p.limit.value_or(50);
  auto index = agent_sql::open_guarded(server.registry_path);
  if (!index) return tool_outcome::internal_error(index.error().display());
  // The limit is ?1 although it stands last in the statement, so the status can be ?2 and be left
  // out for `all` without renumbering.
  std::vector<std::string> args = {std::to_string(limit)};
  // A card with no status in the index counts as open, both in the column shown and in the filter
  // below.
  std::string sql =
      "SELECT slug, name, COALESCE(status, 'open') AS status, file_path, date_start, date_end FROM entities "
      "WHERE entity_type = 'question'";
  if (status != "all") {
    sql += " AND COALESCE(status, 'open') = ?2";
    args.push_back(status);
  }
  // The arguments are strings, so the limit is cast to a number. SQLite sorts NULL lowest, which
  // puts questions without a start date at the end of this descending order.
  sql += " ORDER BY date_start DESC LIMIT CAST(?1 AS INTEGER)";
  auto rows = agent_sql::read_rows(**index, sql, limit, args);
  if (!rows)
    return tool_outcome::internal_error(fmt::format(
        "{}: {}", rows.error().failure == agent_sql::QueryFailure::Step ? "SQL query" : "SQL prepare",
        rows.error().message));
  // An empty list is an ordinary answer, not an error, and it names the status so the agent can
  // tell a wrong filter from a quiet folder.
  if (rows->rows.empty()) return tool_outcome::text(fmt::format("No questions with status '{}'.", status));
  // Reading a string out of a null or numeric JSON value would throw, so such columns become empty
  // text and one odd row does not spoil the list.
  auto text_of = [](const nlohmann::json& v) { return v.is_string() ? v.get<std::string>() : std::string(); };
  std::vector<std::string> entries;
  for (const auto& row : rows->rows) {
    const auto& start = row["date_start"];
    const auto& end = row["date_end"];
    entries.push_back(fmt::format("- [{}] {} — {}{}\n    slug: {}\n    file: {}", text_of(row["status"]),
                                  start.is_null() ? "?" : text_of(start), text_of(row["name"]),
                                  end.is_null() ? "" : fmt::format(" (answered {})", text_of(end)),
                                  text_of(row["slug"]), text_of(row["file_path"])));
  }
  return tool_outcome::text(fmt::format("## Questions ({})\n\n{}", status, fmt::join(entries, "\n")));
}

}  // namespace qm::tools_questions
