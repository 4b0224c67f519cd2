// The question tools on a fixture vault: ask_question's refusals and the
// card it writes, duplicates and similar cards, one card for a question asked
// twenty times at once, answers and dismissals (never on the cards only the
// person settles), and the listing from the index.

#include <thread>

#include <gtest/gtest.h>

#include "mcp_fixture.hpp"
#include "services/books/favour_ask.hpp"
#include "services/questions/questions.hpp"
#include "utils/config_service.hpp"

namespace qm::test {
namespace {
namespace fs = std::filesystem;

// Works as the identity `me` and looks at the card files themselves, so the tests check what was
// written as well as what the tool answered. SetUp names the questions folder but does not create
// it.
class QuestionToolsTest : public McpFixture {
 protected:
  void SetUp() override {
    McpFixture::SetUp();
    use_identity("me");
    questions = vault / "Registry" / "me" / "questions";
  }

  // Lists the cards by walking the folder without exceptions: a folder that does not exist yet
  // counts as no cards, which the refusal tests rely on. The result is sorted because directory
  // order is not defined.
  std::vector<fs::path> cards() const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::directory_iterator it(questions, ec), end; !ec && it != end; it.increment(ec)) out.push_back(it->path());
    std::sort(out.begin(), out.end());
    return out;
  }

  // The stem of the card a success text names.
  static std::string created_stem(const std::string& text) {
    // Cuts between the fixed opening words and the first ".\n", so "Created question q-1.\n  file:
    // ..." gives "q-1". It suits success texts only; on a refusal it would return some other piece
    // of the text, so check is_error first where that can happen.
    const auto start = std::string("Created question ").size();
    return text.substr(start, text.find(".\n") - start);
  }

  fs::path questions;
};

TEST_F(QuestionToolsTest, AskRefusalsWriteNothing) {
  // One character over the limit; the next test shows that exactly 100 pass.
  const std::string long_question(101, 'x');
  // The refusals quote the value as it stands after tidying: `Maybe` and `Family` come back in
  // lower case and `Bet.md` has lost its .md, while `Paid` and `Oren Vale` are quoted as given. In
  // the raw strings, \n is JSON's escape, so the tool receives a real line break and quotes it
  // escaped.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"question": "   "})", "question text cannot be empty"},
      {R"({"question": "Two\nlines"})",
       "the question runs to more than one line. Frontmatter is one line per key and three readers scan lines rather than parsing YAML, so a second line silently becomes a key of its own. Keep `question` to one short line and move the rest into `context`, which is a whole paragraph, renders under the question on the card, and is where the amounts and the reasoning belong. Got: \"Two\\nlines\""},
      {R"({"question": ")" + long_question + R"("})",
       "the question is 101 characters; at most 100 are allowed. The Mac draws the questions past the open one as ONE-LINE rows, so a paragraph arrives as a fragment ending mid-amount. **Nothing is lost by shortening it**: put the detail — the amounts, the vendor, the reasoning — in `context`, which is a whole paragraph and renders under the question on the card. The question is the ask; the context is the evidence for it. Got: \"" + long_question + "\""},
      {R"({"question": "Q?", "about": "Oren Vale"})",
       "`about: Oren Vale` is not a slug: use the party or asset file's name without `.md`, lowercase letters, digits and hyphens (`oren-vale`)."},
      {R"({"question": "Q?", "talk": "Maybe"})",
       "`talk: maybe` is not `yes` or `no`: `yes` when the move means a live conversation (a call, a video call, a meeting, a demo, a visit, an event, or a message asking for one), `no` for everything written (a mail, a reply, a chat, a comment, a post)."},
      {R"({"question": "Q?", "sector": "Paid"})",
       "`sector: Paid` is not a sector: use one of organic, audience, team, referrals, partner_sales, paid."},
      {R"({"question": "Q?", "bet": "Bet.md"})",
       "`bet: Bet` is not a slug: use the bet's file name in the map's bets/ without `.md`."},
      {R"({"question": "Q?", "studio": "content"})",
       "`studio: content` is not a studio in this vault (Notes/quillmere/studios/<name>/CHARTER.md)."},
      {R"({"question": "Q?", "workstream": "garden"})",
       "`workstream: garden` is not a workstream in this vault (Notes/quillmere/workstreams/<name>/CHARTER.md)."},
      {R"({"question": "Q?", "list": "Family"})",
       "`list: family` is not a list: use `business` (a set for the person's company) or `team` (a team vault)."},
      {R"({"question": "Q?", "review": "drafts/post.txt"})",
       "`review: drafts/post.txt` is not a Markdown file: name the draft's .md file. The app draws it with review-md (diagrams and the images beside it included), so do not render it yourself."},
      {R"({"question": "Q?", "kind": "urgent"})",
       "unknown kind \"urgent\" — expected one of login, judgment, setup, missing-doc, allocation, favour, payment, photos"},
      {R"({"question": "Q?", "suggested_actions": ["a", "b", "c", "d"]})",
       "4 suggested actions — at most 3 are allowed. Past three they stop being shortcuts and become a form, and the answer field is right there."},
  };
  for (const auto& [args, refusal] : cases) {
    auto outcome = call("ask_question", args);
    EXPECT_TRUE(is_error(outcome)) << args;
    EXPECT_EQ(text(outcome), refusal) << args;
  }
  // With the right extension the path gets as far as the disk. It is taken as relative to the
  // vault, and the message names the full path that was tried.
  EXPECT_EQ(text(call("ask_question", R"({"question": "Q?", "review": "drafts/post.md"})")),
            fmt::format("`review: drafts/post.md` does not exist ({}): write the draft first, then ask.",
                        (vault / "drafts/post.md").string()));
  // Looked at once, after all the refusals: a card written by any one of them would show here.
  EXPECT_TRUE(cards().empty());
  // A missing required field is a protocol error, read with rpc_message, whereas the bad values
  // above come back as tool results marked as errors.
  EXPECT_EQ(rpc_message(call("ask_question", "")), "failed to deserialize parameters: missing field `question`");
}

TEST_F(QuestionToolsTest, AskWritesTheCardAndSpotsDuplicatesAndSimilarCards) {
  // The upper edge of the length rule.
  const std::string question = std::string(100, 'q');  // 100 characters pass
  EXPECT_FALSE(is_error(call("ask_question", R"({"question": ")" + question + R"("})")));
  // Untidy input that must still be accepted. The line break at the end is trimmed before the
  // one-line rule is applied, HIGH becomes high, TRUE becomes yes, and the bet loses its spaces
  // and .md. `chores` leaves no line on the card.
  auto asked = call("ask_question",
                    R"({"question": "  Was the taxi receipt business?\n", "urgency": "HIGH", "talk": "TRUE",
                        "list": "Personal", "bet": " accountancy-firms.md ", "kind": " judgment ", "chores": "yes",
                        "context": "Receipt of 29 EUR", "suggested_actions": ["Yes", {"label": "No", "answer": "private"}],
                        "related_entities": ["anna"]})");
  ASSERT_FALSE(is_error(asked)) << text(asked);
  const std::string stem = created_stem(text(asked));
  EXPECT_TRUE(stem.starts_with("q-")) << stem;
  EXPECT_TRUE(stem.ends_with("-was-the-taxi-receipt-business")) << stem;
  const fs::path card = questions / (stem + ".md");
  EXPECT_EQ(text(asked), fmt::format("Created question {}.\n  file: {}\n  urgency: high\n  asked_by: claude", stem,
                                     card.string()));
  const std::string written = read_file(card);
  // The time cannot be known beforehand, so it is cut out of the card and put into the expected
  // text. The 10 is the length of "asked_at: ", added to reach the value and taken off again from
  // its length.
  const auto at = written.substr(written.find("asked_at: ") + 10, written.find('\n', written.find("asked_at: ")) -
                                                                        written.find("asked_at: ") - 10);
  // The whole file is compared, so key order and blank lines are fixed as well. Suggested actions
  // are flattened into one line: a plain string stands as it is, and a label with an answer
  // becomes `No => private`.
  EXPECT_EQ(written, "---\nentity_type: question\nslug: " + stem +
                         "\nquestion: \"Was the taxi receipt business?\"\nstatus: open\nasked_by: claude\nasked_at: " + at +
                         "\nlist: personal\nbet: accountancy-firms\ntalk: yes\nkind: judgment\n"
                         "suggested_actions: \"Yes | No => private\"\nurgency: high\ncontext: \"Receipt of 29 EUR\"\n"
                         "related_entities:\n  - anna\n---\n\n# Question\n\nWas the taxi receipt business?\n\n"
                         "## Context\n\nReceipt of 29 EUR\n");
  // The offset shows that the stamp is in UTC, whatever zone the machine is set to.
  EXPECT_TRUE(at.ends_with("+00:00")) << at;

  // Only the case and the question mark differ, so this counts as the same question and is refused
  // while the first card is open.
  auto duplicate = call("ask_question", R"({"question": "was the Taxi receipt business"})");
  EXPECT_TRUE(is_error(duplicate));
  EXPECT_EQ(text(duplicate),
            "Not asked — `" + stem +
                "` is already OPEN and asks the same thing:\n  \"Was the taxi receipt business?\"\n\nThey are looking at that card now; a second one is noise. Read it, and if this is genuinely a different question, ask it in words that say how it differs.");
  // Another period is another question.
  EXPECT_FALSE(is_error(call("ask_question", R"({"question": "Was the taxi receipt business?", "period": "2026-05"})")));

  // Answering comes first so that the next question meets a settled card, whose answer can then be
  // quoted back.
  ASSERT_FALSE(is_error(call("answer_question", R"({"slug": ")" + stem + R"(", "answer": "Yes, a client visit"})")));
  // The added words make it similar rather than the same: the card is written, and the warning
  // follows the usual success text.
  auto similar = call("ask_question", R"({"question": "Was the taxi receipt business or not?"})");
  ASSERT_FALSE(is_error(similar));
  EXPECT_TRUE(text(similar).ends_with("\n\n⚠️ Similar to `" + stem +
                                      "` (answered): \"Was the taxi receipt business?\"\n   They answered: \"Yes, a client visit\"\nIf that settles it, dismiss the card you just wrote."))
      << text(similar);
  // The 100-character question, the taxi question, its 2026-05 twin and the "or not" version make
  // four; the refused duplicate added none.
  EXPECT_EQ(cards().size(), 4u);
}

TEST_F(QuestionToolsTest, AWorkstreamsCardTakesTheBooksOfItsArea) {
  // Ties the area Company to the set acme. The charter below writes the area as `company`, so the
  // match does not depend on case.
  write_file(vault / "Notes/quillmere/areas.md", "# Areas\n## Company\nruns: here\nset: acme\n");
  write_file(vault / "Notes/quillmere/workstreams/sales/CHARTER.md", "---\narea: company\n---\n# Sales\n");
  // The area `home` has no section in areas.md, so there is no set to take and the card must carry
  // no books line.
  write_file(vault / "Notes/quillmere/workstreams/meals/CHARTER.md", "---\narea: home\n---\n# Meals\n");
  // The rows give the order of choice: books named in the call win, blank books count as not
  // given, and then the workstream's area decides.
  struct Case {
    const char* arguments;
    const char* books_line;  // "" when the card has none
  } table[] = {
      {R"({"question": "Which lead first?", "workstream": "sales"})", "books: acme\n"},
      {R"({"question": "Which lead second?", "workstream": "sales", "books": "  "})", "books: acme\n"},
      {R"({"question": "Which lead third?", "workstream": "sales", "books": "other"})", "books: other\n"},
      {R"({"question": "Which meal first?", "workstream": "meals"})", ""},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.arguments);
    auto asked = call("ask_question", c.arguments);
    // Has to stop the test here, since created_stem would make a wrong file name out of a refusal.
    ASSERT_FALSE(is_error(asked)) << text(asked);
    const std::string written = read_file(questions / (created_stem(text(asked)) + ".md"));
    // An empty expectation means that the key must be missing altogether, not present with no
    // value.
    if (*c.books_line != '\0')
      EXPECT_NE(written.find(c.books_line), std::string::npos) << written;
    else
      EXPECT_EQ(written.find("books:"), std::string::npos) << written;
  }
}

TEST_F(QuestionToolsTest, AFavourAskNamesOnlyTheFiguresOfItsFactBlock) {
  // 42 and 3 are the figures a May favour card may name; the cards below are held to them.
  period_close_records::Facts facts;
  facts.transactions = 42;
  facts.questions_asked = 3;
  // Recorded before the first card is asked, because the check compares a card with the facts
  // stored for its period.
  ASSERT_TRUE(favour_ask::record_ask(vault, "2026-05", std::nullopt, facts));
  auto ask = [&](const nlohmann::json& args) { return call("ask_question", args.dump()); };
  // The amount stands in the context, not in the question, so both fields are searched.
  auto priced = ask({{"question", "Was May worth it?"}, {"kind", "favour"}, {"period", "2026-05"}, {"context", "It saved you $40"}});
  EXPECT_TRUE(is_error(priced));
  EXPECT_TRUE(text(priced).starts_with("This ask contains a money amount ($40).")) << text(priced);
  // 17 is not among the recorded facts, and the refusal names the figure that has no backing.
  auto counted = ask({{"question", "I matched 17 receipts, was that useful?"}, {"kind", "favour"}, {"period", "2026-05"}});
  EXPECT_TRUE(text(counted).starts_with("This ask uses the figure 17,")) << text(counted);
  EXPECT_TRUE(cards().empty());
  // Both numbers are in the fact block, 42 as transactions and 3 as questions asked, so the same
  // kind of card now passes.
  EXPECT_FALSE(is_error(ask({{"question", "I matched 42 of them in 3 questions, was that useful?"}, {"kind", "favour"}, {"period", "2026-05"}})));
  // Another period's ask has no fact block to hold the card to.
  EXPECT_FALSE(is_error(ask({{"question", "Was April worth $40?"}, {"kind", "favour"}, {"period", "2026-04"}})));
  // The May card with backed figures and the April card; the two refused ones left nothing behind.
  EXPECT_EQ(cards().size(), 2u);
}

TEST_F(QuestionToolsTest, TwentyIdenticalQuestionsAtOnceMakeOneCard) {
  std::vector<std::thread> threads;
  // Atomic because twenty threads add to them at once.
  std::atomic<int> created = 0, refused = 0;
  for (int i = 0; i < 20; ++i)
    threads.emplace_back([&] {
      // Goes to the server directly, and all the threads share that one server. The workers only
      // count; the checks wait until they have finished.
      auto outcome = mcp_server::call_tool(server, "ask_question",
                                           nlohmann::json{{"question", "Is the boat insured this year?"}});
      auto* result = std::get_if<ToolResult>(&outcome);
      if (result && !result->is_error) ++created;
      // The opening words are tested so that a call failing for another reason is not taken for a
      // refused duplicate.
      if (result && result->is_error && result->content[0].text.starts_with("Not asked — ")) ++refused;
    });
  // Every worker must be done before the counts are read, and before the local variables they
  // refer to go away.
  for (auto& t : threads) t.join();
  // Looking for a duplicate and writing the card have to act as one step: if two calls could both
  // look before either wrote, there would be two cards. 1 + 19 also accounts for all twenty calls.
  EXPECT_EQ(created, 1);
  EXPECT_EQ(refused, 19);
  EXPECT_EQ(cards().size(), 1u);
}

TEST_F(QuestionToolsTest, AnswersAndDismissalsAreStampedAndThePersonsCardsAreLeftAlone) {
  const auto asked = text(call("ask_question", R"({"question": "Which bank is it?"})"));
  const std::string stem = created_stem(asked);
  const fs::path card = questions / (stem + ".md");
  // No answered_by is given, so the card is stamped `agent`; the spaces around the answer are
  // trimmed.
  auto answered = call("answer_question", R"({"slug": ")" + stem + R"(", "answer": "  Nordea  "})");
  EXPECT_EQ(text(answered), fmt::format("Answered question {}.\n  file: {}\n  answered_by: agent", stem, card.string()));
  std::string written = read_file(card);
  EXPECT_NE(written.find("\nstatus: answered\n"), std::string::npos) << written;
  EXPECT_NE(written.find("\nanswered_by: agent\n"), std::string::npos);
  EXPECT_NE(written.find("\nanswer: \"Nordea\"\n"), std::string::npos);
  // The closing --- follows at once, so answered_via is the last key of the frontmatter.
  EXPECT_NE(written.find("\nanswered_via: agent\n---\n"), std::string::npos);
  // The answer's section goes after the question's text, which stays in place.
  EXPECT_NE(written.find("Which bank is it?\n\n## Answer ("), std::string::npos) << written;
  EXPECT_TRUE(written.ends_with("\n\nNordea\n")) << written;

  // A card already answered takes a second answer. on_word_of decides the stamp, so `claude` gives
  // way to `strategy`, and the line break in `said` becomes a space because a frontmatter value
  // has to stay on one line.
  const auto word = text(call("answer_question", R"({"slug": ")" + stem +
                                                     R"(", "answer": "ok", "answered_by": "claude", "on_word_of": " strategy ", "said": "Go\nahead"})"));
  EXPECT_TRUE(word.ends_with("answered_by: strategy")) << word;
  written = read_file(card);
  EXPECT_NE(written.find("\non_word_of: \"strategy\"\nsaid: \"Go ahead\"\n"), std::string::npos) << written;
  // In the body the person's sentence comes before the answer, so a reader sees on whose word it
  // was given.
  EXPECT_TRUE(written.ends_with("By Strategy, on your word: “Go ahead”\n\nok\n")) << written;

  // The first row names a card that does not exist and is still refused for its blank answer, so
  // the text is checked before the card is looked up. The second shows that on_word_of is matched
  // by case: spaces around `strategy` are forgiven, a capital is not.
  const std::vector<std::pair<std::string, std::string>> refusals = {
      {R"({"slug": "x", "answer": " "})", "answer text cannot be empty"},
      {R"({"slug": ")" + stem + R"(", "answer": "a", "on_word_of": "Strategy"})",
       "`on_word_of: Strategy`: only Strategy (`strategy`) acts on the person's word"},
      {R"({"slug": ")" + stem + R"(", "answer": "a", "on_word_of": "strategy"})",
       "`on_word_of: strategy` needs `said`: the person's own sentence that told Strategy to"},
  };
  for (const auto& [args, refusal] : refusals) EXPECT_EQ(text(call("answer_question", args)), refusal) << args;
  EXPECT_EQ(rpc_message(call("answer_question", R"({"slug": "q-none", "answer": "a"})")), "Question 'q-none' not found");
  // A slug made of path steps gets the same answer as an unknown one, so it cannot be used to
  // reach a file outside the questions folder.
  EXPECT_EQ(rpc_message(call("dismiss_question", R"({"slug": "../../../config"})")),
            "Question '../../../config' not found");

  // Only the person answers a round's permission card and the consent card.
  const std::string permission = "---\nslug: round-permission-abc\nquestion: \"Allow?\"\nstatus: open\nround_permission: \"Bash(ls)\"\n---\n";
  // This card is marked by its kind, the one above by round_permission with no kind at all, so a
  // test of only one of these fields would miss the other card.
  const std::string consent = "---\nslug: q-consent\nquestion: \"May we?\"\nstatus: open\nkind: consent\n---\n";
  const auto permission_card = write_file(questions / "round-permission-abc.md", permission);
  const auto consent_card = write_file(questions / "q-consent.md", consent);
  // Each tool is tried on each card. The arguments are the two tools' together, and the one a tool
  // has no use for does not keep the call from reaching the refusal.
  for (const std::string tool : {"answer_question", "dismiss_question"}) {
    for (const std::string slug : {"round-permission-abc", "q-consent"}) {
      auto outcome = call(tool, R"({"slug": ")" + slug + R"(", "answer": "Allow", "reason": "no"})");
      EXPECT_TRUE(is_error(outcome)) << tool << slug;
      EXPECT_TRUE(text(outcome).find("this card is for the person alone") != std::string::npos) << text(outcome);
    }
  }
  // Byte for byte the same, so the refusal comes before any stamp is written.
  EXPECT_EQ(read_file(permission_card), permission);
  EXPECT_EQ(read_file(consent_card), consent);

  const auto other = created_stem(text(call("ask_question", R"({"question": "Is the car sold?"})")));
  EXPECT_EQ(text(call("dismiss_question", R"({"slug": ")" + other + R"("})")),
            fmt::format("Dismissed question {}.\n  file: {}", other, (questions / (other + ".md")).string()));
  written = read_file(questions / (other + ".md"));
  EXPECT_NE(written.find("\nstatus: dismissed\n"), std::string::npos);
  EXPECT_NE(written.find("\nanswered_via: agent\n"), std::string::npos);
  // Without a reason only the frontmatter changes; no section is added to the body.
  EXPECT_EQ(written.find("## Dismissed"), std::string::npos);
  // An empty reason is not the same as none: it still adds a section, even to a card dismissed
  // before. The file then ends with the heading's closing bracket, a blank line and the empty
  // reason's own line.
  call("dismiss_question", R"({"slug": ")" + other + R"(", "reason": ""})");
  EXPECT_TRUE(read_file(questions / (other + ".md")).ends_with(")\n\n\n")) << read_file(questions / (other + ".md"));
}

TEST_F(QuestionToolsTest, ListingComesFromTheIndex) {
  EXPECT_EQ(text(call("list_open_questions")), "No questions with status 'open'.");
  // The rows go straight into the index and no card files exist yet, so what is listed can only
  // come from there. q-c has neither a status nor a date, to show what stands in for them.
  sql("INSERT INTO entities (file_path, entity_type, name, slug, date_start, date_end, status, identity_id) VALUES "
      "('Registry/me/questions/q-a.md', 'question', 'Is it A?', 'q-a', '2026-05-01T10:00:00+00:00', NULL, 'open', 'me'),"
      "('Registry/me/questions/q-b.md', 'question', 'Is it B?', 'q-b', '2026-05-02T10:00:00+00:00', '2026-05-03T09:00:00+00:00', 'answered', 'me'),"
      "('Registry/me/questions/q-c.md', 'question', 'Is it C?', 'q-c', NULL, NULL, NULL, 'me')");
  // A card without a status counts as open, and a missing date is shown as a question mark and
  // sorted last.
  EXPECT_EQ(text(call("list_open_questions")),
            "## Questions (open)\n\n- [open] 2026-05-01T10:00:00+00:00 — Is it A?\n    slug: q-a\n    file: Registry/me/questions/q-a.md\n"
            "- [open] ? — Is it C?\n    slug: q-c\n    file: Registry/me/questions/q-c.md");
  // The status is read without regard to case. The limit applies after sorting newest first, so of
  // the three cards only q-b, from 2 May, is left.
  EXPECT_EQ(text(call("list_open_questions", R"({"status": "All", "limit": 1})")),
            "## Questions (all)\n\n- [answered] 2026-05-02T10:00:00+00:00 — Is it B? (answered 2026-05-03T09:00:00+00:00)\n"
            "    slug: q-b\n    file: Registry/me/questions/q-b.md");
  // Zero means no rows, not "no limit", and the text is the same as when nothing matches.
  EXPECT_EQ(text(call("list_open_questions", R"({"limit": 0})")), "No questions with status 'open'.");
  // An unknown status is not refused; it simply matches nothing.
  EXPECT_EQ(text(call("list_open_questions", R"({"status": "later"})")), "No questions with status 'later'.");
  // Answering finds an indexed card by its path below the vault.
  write_file(vault / "Registry/me/questions/q-a.md", "---\nslug: q-a\nquestion: \"Is it A?\"\nstatus: open\n---\n");
  // The file has only just been written, at the path the index row holds, and the index was not
  // rebuilt in between.
  EXPECT_FALSE(is_error(call("answer_question", R"({"slug": "q-a", "answer": "yes"})")));
}

TEST_F(QuestionToolsTest, NoActiveIdentityIsAnInternalError) {
  // Takes back the identity that SetUp chose, through the saved configuration, so the server has
  // to notice the change at its next call.
  auto config = config_service::load_config();
  config->active_identity_id.reset();
  // If the save failed, the old identity would still be active and the check below would prove
  // nothing.
  ASSERT_TRUE(config_service::save_config(*config));
  // The question itself is acceptable, so the missing identity is the only cause. It is reported
  // as a protocol error, not as a refusal the agent could mend by rewording.
  EXPECT_EQ(rpc_message(call("ask_question", R"({"question": "Q?"})")),
            "No active identity configured — cannot locate questions folder");
}

}  // namespace
}  // namespace qm::test
