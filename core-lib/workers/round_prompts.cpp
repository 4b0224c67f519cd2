/*
 * Assembles the full instruction text a round starts with. round_instruction is the way in: it
 * takes the base prompt for the cadence from life_entry_prompt or cadence_prompt, then appends in
 * turn the piece for a named target, the request's note, a chosen closing period and the name of
 * the arguments file. Base prompts use the frames cron_frame and headed or are formatted on the
 * spot. Fixed texts sit in constants; those with braces meant for the reader reach fmt as
 * arguments, so that the braces are not taken for fields. The config supplies the films switch and
 * life_map the people.
 */
#include "workers/round_prompts.hpp"

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "base/utc_time.hpp"
#include "records/record_checks.hpp"
#include "utils/slug.hpp"
#include "decisions/life_periods.hpp"
#include "decisions/product_editions.hpp"
#include "services/life/life_map.hpp"
#include "utils/config_service.hpp"
#include "workers/round_pieces.hpp"

namespace qm::round_prompts {
namespace {

using round_cadence::Cadence;

// Put in place of {STORY_ONLY} by life_pass_body, so the daily, mid-week and weekly passes share
// one wording of what is out of bounds.
constexpr std::string_view kStoryOnly =
    "Quillmere keeps the story of the person's life: their months, the events in them, the people who mattered. It "
    "is not an assistant. Never ask about, remind of or write notes on errands, bills, payments, forms, "
    "appointments, deadlines, follow-ups, work threads or anything else that belongs on a to-do list, however "
    "important it looks. Do not write `Notes/life/current-context.md` or `Notes/life/may-need-attention.md`.";

// Begins and ends with a line break, so the frames that place it on a line of its own get a blank
// line on both sides. The file it points to is the one the FirstRun prompt has written. Prompts
// made by headed do not carry this paragraph.
constexpr std::string_view kSetupParagraph =
    "\nWho this person is, in their own words: `Notes/setup.md` (written from their first answer). Read it before "
    "anything else, and let it decide what matters. If it is not there yet, carry on without it.\n";

// Ends the cron frame, the first-chapter prompt and the monthly entry prompt. The headed rounds
// and FirstRun leave it out.
constexpr std::string_view kClosing =
    "Work through the instructions in CLAUDE.md. Keep changes focused and\nreversible — the user reviews your "
    "diffs.\n";

// The heading "Notes for the month" is a hand-over: this pass collects dated lines under it, and
// life_entry_prompt tells the monthly pass to fold them into the entry and remove the section.
// Change it in both places, or the lines are left behind. The file path and the two rollup keys
// also have to match the monthly text.
constexpr std::string_view kDailyPass =
    "## Daily pass: this month's story so far\n\n{STORY_ONLY}\n\nRead what arrived since yesterday: photos with "
    "their captions, places and people, voice memos and their\ntranscripts, notes. When something belongs to this "
    "month's story (a moment, a place, someone who mattered,\nsomething the person said at the time), add one dated "
    "line for it under `## Notes for the month` at the end of\nthis month's file, `Notes/life/months/YYYY/MM.md` "
    "(make the file with `rollup_type: monthly` and\n`rollup_status: done` in its frontmatter if it does not "
    "exist), so the monthly pass writes the month from them.\nNever change an entry the person edited "
    "(`entry_edited: true`): add your lines under it and nothing else.\nMost days that is a line or two, or "
    "nothing. Ask no question in this pass.";

// An open question for a month blocks a second one, so a person who has not answered yet is not
// asked again about the same month. The period key is what ties the card to its month.
constexpr std::string_view kMidWeekPass =
    "## Mid-week pass: what the story is missing\n\n{STORY_ONLY}\n\nLook at this month and the last one for what "
    "only the person can tell: someone in many photos who has no name\nor whose place in their life the archive "
    "cannot say, a place that keeps coming back with no meaning attached, a\nday full of photos that no trail "
    "explains. Read every trail before deciding it is unknown (`month_timeline`,\nbreadcrumbs, the work log, memos, "
    "the People entities).\n\nAsk **at most one** question with `ask_question`, about the story and nothing else: "
    "`period:` the month it\nbelongs to, 1–3 `related_assets` (the photos it is about), and a `note` that says what "
    "you read. When that\nmonth already has an open question, ask nothing. Most weeks the right answer is no "
    "question.";

// Goes through replace_all and then in as an argument, so {identity} reaches the session as it
// stands. The weeks it leaves are source material for the month, which is why they use the same
// entry and entry_title keys as a month's file.
constexpr std::string_view kWeeklyPass =
    "## Weekly pass: the week, for its month\n\n{STORY_ONLY}\n\nWrite the past seven days as a short piece in the "
    "month's shape, in `Notes/life/weeks/YYYY/WXX.md`: keep its\nfrontmatter and set `entry: drafted` and "
    "`entry_title` (the week the way a person would name it); then one or\ntwo short paragraphs in the second "
    "person, in the order things happened, with the dates, places and people the\narchive has and nothing "
    "invented, and one or two photos where they belong, each on a line of its own as\n`![<a short caption in the "
    "person's language>](photo:<UUID>)`. Keep the links and stats the file already had\nunder `## From the "
    "archive`. A quiet week is a sentence. The monthly pass writes the month from its weeks.\nIf a named era is "
    "ending or beginning, update `Registry/{identity}/eras/`. Ask no question in this pass.";

// Starts with "3." because it lands as the third step of the list in kJustHappened, after that
// text's own steps 1 and 2. kFilmsOff fills the same place, so both must keep the number.
constexpr std::string_view kFilmsOn =
    "3. **Brief the memory studio for its films**: `studio_brief` with `studio: memories`, `period` (the event's "
    "month), `about` (the event file's path), `title`, and a brief naming the audiences (family; friends when "
    "friends are in it; in the language each would read) and that the films follow the event file's outline. Make "
    "the `memories` studio with `create_studio` first if the vault has none: the person turned films on, which is "
    "their yes. The studio makes several cuts overnight and asks its own card when they are ready.";

// An explicit no keeps the list complete when the switch is off; leaving the step out would tell
// the session nothing about films.
constexpr std::string_view kFilmsOff =
    "3. Films are off (the person's switch under Your account): make none and brief no studio.";

// A noun phrase without a closing full stop, because it is set into two sentences: after "write
// its piece:" in kJustHappened and inside brackets in life_entry_prompt. The file name starts with
// the first day, as in 2026-05-02-leipzig.md, and its companion is then
// 2026-05-02-leipzig.based-on.json.
constexpr std::string_view kEventPiece =
    "`Notes/life/events/YYYY/<start YYYY-MM-DD>-<slug>.md` with frontmatter `record: event`, `title`, `start` and "
    "`end` (YYYY-MM-DD), `period` (YYYY-MM of the start), `status: outline` (then `drafted` once the person has "
    "answered or adjusted it), `photos:` (up to six photo UUIDs that carry it) and `people:` as the month entry "
    "lists them; the body has `## What the archive shows` (the days by hour and place, the gaps and the traces that "
    "explain them, from `month_timeline` and the trails), `## Outline` (the story in five to eight beats, the way "
    "there and back short, the days long) and `## Draft` (the story in the person's language, warm and specific, "
    "every fact from the archive, with two or three photos where they belong, each on a line of its own as "
    "`![<caption>](photo:<UUID>)`), and `## What I'd like to know` (what the trails leave open, at most three "
    "lines); beside it, `<the same name>.based-on.json` as the based-on rule says (`written_at`, `available`, "
    "`used`, `parts`)";

// Holds three empty fields, filled by life_pass_body in this order: kEventPiece, the films step,
// kBasedOnRule. The events folder doubles as the record of what is done: a piece that exists for
// the same days stops a second one.
constexpr std::string_view kJustHappened =
    "## Something that just happened\n\nBefore you finish, look at the last three days for an event that has just "
    "ended and deserves its own story:\na trip (photos away from home for a night or more, now back), a dense day "
    "(25 or more photos or clips, or a\nmemo that names the day), a celebration (a birthday, a holiday, a first "
    "day). Use `month_timeline` for the\ncurrent month and the places in it; `Notes/life/events/` lists the events "
    "that already have a piece, so\nnever start a second one for the same days.\n\nWhen one has ended and has no "
    "piece yet:\n1. **Read every trail first** (people tagged in its photos and their entities, places, captions, "
    "memo\n   transcripts, messages, payments, Health), then write its piece: {}.\n2. **Ask one card** with "
    "`review:` the event file, `period:` its month and 1–3 `related_assets`, worded like\n   *\"Looks like you're "
    "back from Leipzig. I've started its story and an outline for a film; open it to fix\n   anything or fill in "
    "what I couldn't know.\"* In `note`, the one thing you most need to know, after saying what\n   you read. "
    "Suggested actions: *Looks right*, *Not worth a story*.\n{}\n\nAt most one event a night; when nothing has just "
    "ended, write nothing about this.\n\n{}";

// Full of JSON braces, so it may be passed to fmt only as an argument; as a format string it would
// not parse. The story passes get it through kJustHappened and the monthly prompt takes it
// directly. A later update works from written_at, so the file has to be written along with the
// piece.
constexpr std::string_view kBasedOnRule =
    "### Record what you used, and update rather than rewrite when asked\n\nBeside the file you wrote, write `<the "
    "same path without .md>.based-on.json`:\n`{\"written_at\": \"<the timestamp you set>\", \"available\": "
    "{\"photo\": <n>, \"video\": <n>, \"voice_memo\": <n>,\n\"time_entry\": <n>}, \"used\": {\"photo\": [<uuids "
    "you placed or leaned on>], \"voice_memo\": [<memos you quoted>],\n\"answers\": [<question slugs>], \"clues\": "
    "[<clue paths>], \"pieces\": [<the pieces inside it you read>]},\n\"parts\": [{\"part\": \"<the first words of "
    "a paragraph, or a day>\", \"used\": [<the ids that one rests on>]}]}`\nCount `available` with `query_assets`: "
    "it is how the app later tells the person what is new since. Read first the\n`Notes/life/clues/` files whose "
    "`about:` is a period overlapping the span: the person's own words; they outrank a guess.\nWhen the person's "
    "note asks to update a piece, keep its text and every part they edited and work in only what\nchanged since its "
    "`written_at`: a named part, rewrite that part only; the whole piece only when asked or when there is\nno entry "
    "yet.";

// Goes into cron_frame bare, with no people section and no event step, in keeping with its narrow
// scope of time and periods. The three questions are the whole test: when none is true, the
// session leaves no file behind.
constexpr std::string_view kNightlyCheck =
    "## Nightly check (Tallyhand)\n\n**A very simple check, and most nights the right answer is that nothing "
    "needs\ndoing. Say so and stop.** This is not a narrative or detective pass: do not\nread the person's life for "
    "patterns, and do not go looking for something to\nreport. A bookkeeping app that asks about a customer's "
    "family or their\npolitics has gone badly wrong.\n\nLook only at time and at periods:\n\n- Has a new period "
    "begun since the last close, so a close is now possible?\n- Is a period that was started still unfinished, and "
    "has long enough passed\n  that it is worth saying so?\n- Is something waiting on the person — an unanswered "
    "question, a letter\n  drafted and never sent — that time has made more pressing?\n\n**If any of those is true, "
    "ask AT MOST ONE question**, using the questions\nconvention in `Registry/{identity}/questions/`, about the books "
    "and nothing\nelse. Put the prose a person reads in `note:` — `context:` never leaves this\nMac. If none is "
    "true, write nothing at all: no question, no file, no note.\n\nSilence is the expected outcome and costs the "
    "person nothing. An invented\nerrand costs them their trust in every other card this app has asked.";

// Used when the Biography cadence comes without an era; with one, first_chapter takes over. Both
// write eras.md and biography.md under Notes/life, this one for the whole life and the other for a
// single chapter, so a change of layout concerns both.
constexpr std::string_view kBiography =
    "## Biography pass (manual)\n\nWrite the user's life arc. Two outputs:\n\n1. `Notes/life/eras.md`: named eras "
    "(year-spans), one or two sentences each, under H2 headings with the\n   year-span in italics. Detect the "
    "boundaries from moves (location changes lasting >6 months), job/school transitions\n   (from time-log "
    "clients/projects), relationship inflections (from\n   co-occurrence shifts), recurring-place changes. Keep it "
    "short: even a\n   long life fits in 30 eras. Give one line of rationale per era.\n2. "
    "`Notes/life/biography.md`: a narrative over all eras in chronological order, each section under its era\n   "
    "heading, 2–3 paragraphs, people and places by their canonical names from the People and Places entity "
    "files.\n   **Confidence is a feature**: say where the archive is thin instead of guessing.\n\nBoth files are "
    "drafts the person edits: refine rather than overwrite, and cite what changed.\n\nSignals, in priority order: "
    "time logs (`item_type='time_entry'`), photo locations by year and locality, people\nco-occurrence per year, "
    "voice-memo transcriptions, existing rollups (`Notes/life/{years,months,weeks}/...`).";

// {books} and {period} are left for the session to fill, as the text enters cron_frame as an
// argument. Step 1 leans on round_instruction: when a period was chosen, a section naming it is
// appended to the prompt, and the session then has no need to ask.
constexpr std::string_view kPeriodClose =
    "## Period close (Tallyhand hero — manual)\n\nGoal: collect everything the user's accountant needs to finish the "
    "books for\nthe most recent period, and assemble it into a clean handoff packet.\n\nPrefer the installed skill "
    "`.claude/skills/period-close/SKILL.md`. The steps below are the fallback\nwhen that skill is absent, and the "
    "contract the skill is expected to honour.\n\n1. Ask which period only when nobody has said: when this prompt "
    "names the period or a `run.md` exists under\n   `Notes/bookkeeping/`, close that one; else `ask_question` "
    "(urgency: high), defaulting to the most-recent COMPLETE\n   calendar month without assuming monthly filing.\n2. "
    "Read `Notes/bookkeeping/accountant.md`; ask once and write it there when it is missing or thin.\n2b. **Write "
    "the accountant email NOW, before collecting anything.** Seed the checklist with\n   "
    "`period_close_upsert_deliverable`, one row per source, then write\n   "
    "`Notes/bookkeeping/[{books}/]{period}/accountant-email-draft.md` and keep it current as material lands in\n   "
    "`attachments-to-send/`. Never write a filename before\n   the file exists under that exact name. **One period, "
    "one company, one\n   email**.\n3. Inventory the period with `query_assets` (`date_from`/`date_to`), "
    "`search_captions`, `search_transcriptions`,\n   receipt photos, business voice notes and `parsed-time-logs/` "
    "entries.\n4. Collect statements, payouts and invoices through the `browser-automation` plugin in the person's "
    "Chrome;\n   a login that needs BankID or 2FA is an `ask_question` and a wait. Never store passwords.\n5. Match "
    "and draft per transaction; every low-confidence or ambiguous item is a focused `ask_question`\n   with the "
    "receipt images in `related_assets`.\n6. Assemble the packet under `Notes/bookkeeping/{period}/`: `index.md`, "
    "the receipt images, voice-note\n   transcripts inline, the bank statements.\n7. **Stop changing the accountant "
    "email.** A last pass, then `status:\"review\"` and stop; **Do NOT send it and do NOT create\n   a Gmail draft "
    "on your own**.\n\n**Confidence is a feature** — never silently guess a category; surface the\ncall as a "
    "question. Everything you write is a draft the user reviews.";

// asks.md tells the two kinds of run apart. No entry for the period means ask and record it; an
// entry means an answer has come and is to be acted on. Without the record, the next run would ask
// again.
constexpr std::string_view kAfterClose =
    "## After the close (Tallyhand — the favour ask)\n\nThe person has just marked a period's books closed. Ask for "
    "**one favour** built from what that close took,\nthen carry it out on a yes. Prefer "
    "`.claude/skills/after-close/SKILL.md`.\n\nRead `Notes/bookkeeping/asks.md` FIRST: an entry for this period means "
    "this round was started for an answer;\nact on it, record the outcome and stop. Otherwise ask one favour with "
    "`ask_question`, `kind: favour`, stamped\nwith the period, the ask in `note:` and never in `context:`, **ONE OR "
    "TWO SENTENCES, under 40\n   words**. **RIGHT NOW THE FAVOUR IS FEEDBACK**. **The feedback ask takes NO "
    "suggested actions**.\nNever the same favour twice; record the ask in `Notes/bookkeeping/asks.md`; exactly one "
    "question, then yield.\nEvery number comes from the fact block given. **Never a euro figure from their books**. "
    "**Never ask a paying\ncustomer for money**.";

// Set inside a fenced markdown block by the FirstRun prompt, which brings the fence lines itself.
// The headings and bullet prefixes are asked for exactly, while the text in angle brackets says
// what to fill in.
constexpr std::string_view kFirstRunTemplate =
    "## Archive\n- what to remember: <what they want to be able to look back on, in their words>\n- people: <who "
    "matters, if they named anyone>\n- named: <each other person they named (not themselves), as `Name = who`, "
    "separated by \"; \", where who is one of family, close, friend, colleague, neighbour, acquaintance (leave `= "
    "who` off when they did not say)>\n- period of interest: <the years or the chapter they lean towards>\n- "
    "places: <where they have lived, if they said>\n\n## Conventions\n- standing instructions: <anything they want "
    "always done or never done>\n- language: <the language to write in, if it is not obvious>\n\n## First "
    "chapter\n- proposed: <ONE chapter to start with, named the way they would name it>\n- why: <one sentence, from "
    "what they actually said>";

// Used by headed alone, right after the vault path. With nobody at a terminal, a question in plain
// output would reach no one, hence the rule to go through ask_question.
constexpr std::string_view kUnattended =
    "You are running unattended from the\napp; there is no terminal in front of anyone. **Every question goes "
    "through the\n`ask_question` tool**, and when you have asked one you\nend your turn and wait.";

// Works on its own copy of the text. The searched string must not be empty, since find would then
// match at each position and the loop would not end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // The search goes on behind the inserted text, so a replacement that itself contains the
  // searched string is not replaced again. Putting the four letters "long" in at position 1
  // resumes the search at 1 + 4 = 5.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

bool films_on() {
  auto config = config_service::load_config();
  // A config that cannot be loaded counts as films on; the answer is no only when a loaded config
  // says so.
  return !config || config->life_films;
}

// The shared frame for the scheduled passes. Its fields are filled strictly by position, so an
// argument added or moved has to match the template. The body and the setup paragraph are values,
// which leaves braces inside them alone.
std::string cron_frame(Cadence cadence, const PromptInputs& in, const std::string& body) {
  // Two names of the cadence are used: variant_name in the line that introduces the pass, and
  // cadence_name for the asked_by value by which answers find their way back.
  return fmt::format(
      "It is {}.\n\nYou are running as the {} *dreamer* cron (cadence: {}).\nThis is NOT the hourly utility cron — "
      "the utility cron handles per-item\ntriage, skill-relevance tagging, and orientation-board refreshing. "
      "Your\njob is the slower, narrative-oriented pass described below.\n\nVault path: {}\nToday: {}\n{}\n{}\n\n{}\n\n"
      "{}",
      in.now, kEditionName, round_cadence::variant_name(cadence), in.vault.string(), in.today, kSetupParagraph, body,
      app_tools_section(round_cadence::cadence_name(cadence)), kClosing);
}

// Builds a story pass in a fixed order: the pass text with the shared rule filled in, the step for
// an event that has just ended, then the people of the previous and the current month.
std::string life_pass_body(std::string_view pass, const PromptInputs& in) {
  // A plain replacement instead of fmt, as the weekly text also contains {identity}, which fmt
  // would take for a named field.
  const std::string text = replace_all(std::string(pass), "{STORY_ONLY}", kStoryOnly);
  // fmt::runtime moves the check of this template to run time: a field without an argument would
  // throw here instead of failing the build. The braces in kBasedOnRule are untouched because it
  // is an argument.
  const std::string happened =
      fmt::format(fmt::runtime(std::string(kJustHappened)), kEventPiece, films_on() ? kFilmsOn : kFilmsOff,
                  kBasedOnRule);
  // For a pass on 15 January 2026 this is December 2025 and January 2026, so the span reaches back
  // over the turn of the year.
  const auto [previous, current] = previous_and_current_month(in.today);
  return text + "\n\n" + happened + people_context_section(in.vault, std::make_pair(previous, current));
}

std::string listing(const std::vector<std::string>& items) {
  // An empty list becomes an instruction to go and look, since a bare "Recurring places:" would
  // read as if there were none.
  if (items.empty()) return "(none detected — discover them by querying the span)";
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : ", ") + item;
  return out;
}

// Cuts a date to its year and month: 2019-06-14 becomes 2019-06. Anything shorter than seven
// characters, an empty date included, gives the caller's fallback. The characters themselves are
// not checked.
std::string month_part(std::string_view date, std::string_view otherwise) {
  return date.size() >= 7 ? std::string(date.substr(0, 7)) : std::string(otherwise);
}

std::string first_chapter(const PromptInputs& in, const round_records::EraRef& era) {
  // Fields {0} to {4} are the era's name, start, end, places and people; they are numbered because
  // the name and the dates recur. The doubled braces around identity print as single ones. Answers
  // are looked up under dreamer:biography, so cadence_prompt has to give app_tools_section the
  // same name for this pass.
  const std::string text = fmt::format(
      "## First chapter — \"{0}\"  ({1} → {2})\n\nThe user opened their Life Book and chose to write the chapter "
      "for **{0}**.\nWrite ONE focused chapter for this era — not the whole life. This is the hero\nmoment: make it "
      "feel like a real chapter, and pull the user in by asking them\nthe few questions only they can answer.\n\n### "
      "Detected context (your warm start — verify and deepen, don't just trust it)\n- Span: {1} to {2}\n- Recurring "
      "places: {3}\n- Recurring people: {4}\n\n### Fold in what the user already told you (do this BEFORE "
      "writing)\nRead `Notes/life/biography-feedback.md`, then the answered questions in "
      "`Registry/{{identity}}/questions/`\nwith `asked_by: dreamer:biography` and `status: answered`. When an answer "
      "corrects a chapter, fix the chapter\nand append a dated one-line entry to "
      "`Notes/life/biography-feedback.md`.\n\n### What to write\nAppend one chapter to `Notes/life/biography.md` "
      "under the heading `## {0}` with the year-span in italics, in\nchronological order among the chapters; refine "
      "an existing chapter of the same era in place. Add or update the\nera in `Notes/life/eras.md`.\n\n### Ask the "
      "user (this is what makes it the hero loop)\nAsk the **2–4 highest-value** ambiguities with `ask_question`, "
      "each with an honest `urgency`, a short\n`context` and 1–3 sample asset paths from the span in "
      "`related_assets` (for example: who is this person who\nkeeps appearing in the {1} photos?).\n\n**Do not stall "
      "waiting for answers.** Write the best chapter you can now; the answers make the next pass better.",
      era.name, era.date_start, era.date_end, listing(era.top_places), listing(era.top_people));
  // The two ends have different fallbacks: a start without a month becomes empty, and an end
  // without one becomes 9999-12, so an era with no end date yet gets a last month far beyond any
  // real one.
  return text + people_context_section(in.vault, std::make_pair(month_part(era.date_start, ""),
                                                                 month_part(era.date_end, "9999-12")));
}

// The frame for the money, map, studio and workstream rounds. Unlike cron_frame it puts in the
// unattended rule and leaves out the setup paragraph and the closing. The rules enter as a value,
// so {YYYY-MM} and {period} in the money text print as written.
std::string headed(std::string_view heading, const PromptInputs& in, std::string_view rules,
                   std::string_view cadence_name) {
  return fmt::format("## {} ({})\n\nToday is {}. The vault is at `{}`. {}\n\n{}\n\n{}", heading, in.now, in.today,
                     in.vault.string(), kUnattended, rules, app_tools_section(cadence_name));
}

}  // namespace

std::pair<std::string, std::string> previous_and_current_month(std::string_view today) {
  const auto date = life_periods::parse_ymd(today);
  // A date that does not parse gives two empty months rather than an error, so callers have to
  // cope with empty text.
  if (!date) return {"", ""};
  // January steps back to December of the year before. The day is set to 1 because the previous
  // month may lack today's: 31 March would otherwise give 31 February.
  const life_periods::CivilDate previous =
      date->month == 1 ? life_periods::CivilDate{date->year - 1, 12, 1} : life_periods::CivilDate{date->year, date->month - 1, 1};
  return {life_periods::month_label(previous), life_periods::month_label(*date)};
}

std::string app_tools_text() {
  // {0} is the command's name, repeated in each example so that each one is complete. The
  // arguments file is just referred to here; round_instruction appends its name as the last line
  // of the prompt, so that line has to stay last.
  return fmt::format(
      "### The app's tools\nEvery app tool named here or in a skill (`ask_question`, `query_assets`, …) is a command: "
      "`{0} tool <name> key=value …`. For any prose (a question, a note, a letter) first write the arguments as one "
      "JSON object to your own arguments file (named at the end of this prompt; other rounds share `.tmp/`) with "
      "the Write tool, then run `{0} tool <name> @<that file>`. Never put JSON, a heredoc or a `$` on the command "
      "line: the shell check refuses those even though this command is allowed. `{0} tool help <name>` shows its "
      "arguments; `{0} tool` lists them all. A refusal prints why and exits 1: read it and fix the call rather than "
      "retrying it unchanged.",
      kDaemonProcessName);
}

// The name is pasted after "dreamer:" in the asked_by value, so it has to be the one under which
// answers are looked up. life_entry_prompt, for example, passes monthly here and tells the session
// to read answers marked dreamer:monthly.
std::string app_tools_section(std::string_view cadence_name) {
  return fmt::format(
      "{}\n\n### Question attribution (required)\nWhenever you raise a question for the user — via `ask_question` OR "
      "by writing a question file directly — you MUST set `asked_by` to exactly `dreamer:{}` — never omit it. This "
      "is how {} routes the user's answer back into your live session and shows the right status in the app. "
      "Questions without it are effectively orphaned.",
      app_tools_text(), cadence_name, kEditionName);
}

std::string people_context_section(const std::filesystem::path& vault,
                                   const std::optional<std::pair<std::string, std::string>>& span) {
  const std::string context = life_map::people_context(vault / "Notes", vault / "Registry", span);
  // The blank line comes with the text, so a caller can append the result without a test and gets
  // nothing extra when there is no context.
  return context.empty() ? std::string() : "\n\n" + context;
}

// There is no default label, so compilers that check switches over an enum can point out a cadence
// without a case. At run time such a value would fall through to the empty string at the end.
std::string cadence_prompt(Cadence cadence, const PromptInputs& in) {
  switch (cadence) {
    // Narrative is the daily pass and Detective the mid-week one. These two and Weekly share the
    // frame and the body builder and differ in the cadence and the pass text.
    case Cadence::Narrative: return cron_frame(cadence, in, life_pass_body(kDailyPass, in));
    case Cadence::Detective: return cron_frame(cadence, in, life_pass_body(kMidWeekPass, in));
    case Cadence::Weekly: return cron_frame(cadence, in, life_pass_body(kWeeklyPass, in));
    // No period can be handed over here, so this route writes the previous month.
    // round_instruction calls life_entry_prompt itself to pass on a chosen one.
    case Cadence::Monthly: return life_entry_prompt(in, std::nullopt);
    case Cadence::Biography:
      // An era narrows the whole run to one chapter. The frame is spelled out here because its
      // opening differs from that of cron_frame. The literal "biography" has to match the asked_by
      // value that first_chapter searches for.
      if (in.era)
        return fmt::format(
            "It is {}.\n\nYou are running as the {} *dreamer* — the first-chapter (biography)\npass. The user picked "
            "a specific era to write; your whole job this run is that\none chapter plus the clarifying questions that "
            "make it better.\n\nVault path: {}\nToday: {}\n{}\n{}\n\n{}\n\n{}",
            in.now, kEditionName, in.vault.string(), in.today, kSetupParagraph, first_chapter(in, *in.era),
            app_tools_section("biography"), kClosing);
      // No span goes with the people section, because this pass covers the whole life.
      return cron_frame(cadence, in, std::string(kBiography) + people_context_section(in.vault, std::nullopt));
    case Cadence::FirstRun:
      // Neither the tools section nor the closing is added: the session writes one file and is
      // told to ask nothing. It has to wait for the answer card, since the file may hold only what
      // that answer says. The template goes in as a value between the fence lines.
      return fmt::format(
          "## First run — what they told you ({})\n\nToday is {}. The vault is at `{}`.\n\nSomebody has just been "
          "asked to say a bit about themselves, and has answered — by\nvoice or by typing. Their answer is a question "
          "card in the registry, slug\n**`setup-business`**, under the active identity's `questions/` folder. Read "
          "it\nfirst. If it is not there yet, wait and look again rather than proceeding: there\nis nothing to write "
          "down without it.\n\n### What to do\nWrite `Notes/setup.md` with exactly these headings and bullet "
          "prefixes:\n\n```markdown\n{}\n```\n\n### The rules, in order of how badly breaking them hurts\n1. **Write "
          "only what they said.** No `people:` or `named:` line unless they spoke of people; never \"unknown\", "
          "never\n   inferred.\n2. **Their words, not yours.**\n3. **One chapter, and only if they gave you one.** "
          "Otherwise leave `## First chapter` out.\n4. **Do not ask them anything.**\n5. **Do not touch anything "
          "else.**\n\nThen stop. Writing the file IS the whole job.",
          in.now, in.today, in.vault.string(), kFirstRunTemplate);
    // This text and the next two go in as they are: the rounds about the books get no people
    // section and no event step.
    case Cadence::PeriodClose: return cron_frame(cadence, in, std::string(kPeriodClose));
    case Cadence::AfterClose: return cron_frame(cadence, in, std::string(kAfterClose));
    case Cadence::NightlyCheck: return cron_frame(cadence, in, std::string(kNightlyCheck));
    case Cadence::MoneyRound:
      // The last argument ends up in asked_by, so questions from this round are marked
      // dreamer:money-round. The skill holds the method; the text repeats the rules that have to
      // hold even when the skill is missing.
      return headed("Money round", in,
                    "Follow `.claude/skills/money-act/SKILL.md`: it is the whole method. When it is missing, start "
                    "from the person's answer on the `setup-business` card (its last wish is the first section of "
                    "the report), and keep the laws: You read banks in a real browser the person signs into\n   "
                    "themselves and you never store, ask for or type a password. You analyse and never advise. "
                    "Nothing leaves this computer.\n\n**Run every `browser-automation` command alone**: never with "
                    "`;`, `&&`, a pipe or `sleep`\naround it.\n\nWrite to `Notes/money/`: `round.md`, "
                    "`rows/{YYYY-MM}.md`, `reports/{period}.md`, `ledger.md`, `items/`, `evidence/`, `lines/`, "
                    "`actions.md`; answer anything open under `asks/` first. A portal that needs the person is an ask "
                    "with `kind: \"login\"`, a recurring charge that needs a decision one with `kind: \"judgment\"`.",
                    "money-round");
    case Cadence::GrowthRound:
      // Speaks of maps in general. When the request names one, target_piece appends a section that
      // narrows this text to that map and tells the session to leave the others alone.
      return headed("Map scan", in,
                    "**Follow the installed skills.** `.claude/skills/growth-laws/SKILL.md`, then "
                    "`.claude/skills/growth-round/SKILL.md`; every move comes from the map's plan "
                    "`.claude/skills/growth-plan/SKILL.md` and `zel_map`'s `plan.todo` and `plan.reviews_due`.\n\n"
                    "**No maps yet**: when `Notes/leadloom/maps/` is empty this is the first run; create the map with "
                    "`create_map` from the first answer before reading any source. **Maps exist:** answer the open "
                    "asks in `maps/<map>/asks/` first, then refresh each map since its `last_scan`. Check the work "
                    "with `zel_map`; never write a `ring:` key. You\ncontact nobody; a scan only reads.\n\n**Never end "
                    "with nothing for the person to do.** One open card per map. **A map you leave with no open card "
                    "gets its next round booked** with `schedule_round` (`map`, `at`, `reason`).",
                    "growth-round");
    case Cadence::Studio:
      return headed("Studio session", in,
                    "Follow `.claude/skills/memory-studio/SKILL.md` and its `references/`; the studio's `CHARTER.md` "
                    "wins over anything in a brief. Work each brief of `queue/` with `status: open` or `working`, "
                    "oldest first; put the options on **one gallery page** `Media/studios/<studio>/<brief>/gallery.md` "
                    "(options numbered, JPEG previews each under 1.5 MB, the page under 6 MB); ask **one card** with "
                    "`review: <the gallery's path>` and `studio: <studio>`; write the picks and reasons into "
                    "`lessons.md` and `house-style.md`; set the brief `done` with its outputs and their costs. "
                    "Nothing you make goes out: no posting, uploading, sending or buying. With nothing to do, say so "
                    "in `log.md` and finish.",
                    "studio");
    case Cadence::Workstream:
      // Jobs marked working are taken up as well as open ones, so work cut off in an earlier
      // session is resumed. The name of the workstream and any special brief come afterwards, from
      // target_piece.
      return headed("Workstream session", in,
                    "The workstream's `CHARTER.md` wins over anything else; `lessons.md` holds what the person "
                    "corrected. Take each job of `queue/` with `status: open` or `working`, oldest first: set it "
                    "`working`, do it, put the result on **one review page** in the workstream's media folder with "
                    "every number's source, ask **one card** with `review: <that page>` and `workstream: <its name>`, "
                    "record the card in the job, and set the job `done` with its outputs. Nothing goes out from "
                    "here: no sending, submitting, paying or signing. With nothing open or waiting, say so in "
                    "`log.md` and finish.",
                    "workstream");
  }
  return {};
}

// Writes the prompt for one month, either the one in period or one worked out from today. What
// depends on the month is prepared first, namely its parts, the opening sentence and the films
// paragraph, and is then set into one long template by name.
std::string life_entry_prompt(const PromptInputs& in, const std::optional<std::string>& period) {
  // A missing period and one made of blanks both become the empty string, which fails the length
  // test below.
  const std::string p = period ? std::string(unicode::trim_white_space(*period)) : std::string();
  const auto today = life_periods::parse_ymd(in.today);
  std::optional<std::string> chosen;
  // A choice counts when it has seven characters, parses as a month and has begun. With today
  // 2026-11-23, 2026-11 passes because 1 November is not after today, while 2026-12 fails. A
  // failed choice is dropped without a word and the default month is taken. If today itself does
  // not parse, nothing is chosen.
  if (p.size() == 7 && today)
    if (auto first = life_periods::parse_ymd(p + "-01"); first && *first <= *today) chosen = p;
  // The default is the month that has ended: a run on 1 December 2026 writes November.
  const std::string month = chosen ? *chosen : previous_and_current_month(in.today).first;
  // 2026-11 splits into 2026 and 11 for the path months/2026/11.md. Without a dash the whole text
  // becomes the year and the second part stays empty, so an empty month passes through without
  // throwing.
  const std::string year_part = month.substr(0, month.find('-'));
  // This local has the same name as the helper month_part and hides it for the rest of the
  // function.
  const std::string month_part = month.find('-') == std::string::npos ? "" : month.substr(month.find('-') + 1);
  // A chosen month is to be written without further conditions. The default route also serves runs
  // started by an answer coming back, so it begins by folding answers in and leaves an existing
  // entry alone when nothing new has arrived.
  const std::string sentence =
      chosen ? fmt::format("The person chose **{}**. Write that month; do not ask which.", month)
             : fmt::format(
                   "Nobody chose a month, so this is the pass after a month ended, or an answer coming back. First "
                   "fold every answered month question (`asked_by: dreamer:monthly`, `status: answered`) into the "
                   "month it is about. Then write **{}**, unless its entry already exists and nothing new has "
                   "arrived for it.",
                   month);
  // Both thresholds have to be met: 20 photos on two days are not enough, nor are 10 spread over
  // five. The month is written into the text so that the session can recognise an earlier brief
  // for it. With films off, the text also covers a person who asks for one anyway.
  const std::string films =
      films_on()
          ? fmt::format("**The month's films.** When {0} has enough material (photos or clips on three or more days, "
                        "and 15 or more of them, as `month_timeline` counts), brief the memory studio once for the "
                        "month and its events: `studio_brief` with `studio: memories`, `period: {0}`, `title`, and a "
                        "brief naming the entry and each event piece, the audiences (family; friends when friends are "
                        "in it; each in the language they would read) and that the person picks between cuts in "
                        "different styles. Make the `memories` studio with `create_studio` first when the vault has "
                        "none: the person turned films on, which is their yes. Never brief the same month twice: when "
                        "`create_studio` (no name) shows a brief for {0}, leave it. Tell the person nothing now.",
                        month)
          : std::string("Films are off (the person's switch under Your account): make none and brief no studio. When "
                        "the person asks for a film in their own words, tell them the switch is under Your account.");
  // The fields are named, as several recur across the text; each name needs its fmt::arg in the
  // list at the end. Doubled braces print as single ones, as in the month_timeline call and the
  // people entries. That call comes first because the entry and the questions are built on the
  // days and gaps it returns. The people span starts and ends with the same month, so the section
  // is limited to it.
  return fmt::format(
      "It is {now}.\n\nYou are running as the {name} *dreamer*: the monthly pass, which writes one month of the "
      "person's life as\nan entry they will read, fix and keep.\n\nVault path: {vault}\nToday: {today}\n{setup}\n"
      "## A month, written as an entry: {month}\n\n{sentence}{people}\n\n### Lay the month out first\nYour first call "
      "is `month_timeline {{\"month\": \"{month}\"}}`, before anything else. It gives every day by hour (`hours`: p "
      "photo or video, v voice memo, w work log, b breadcrumb, . nothing), its places, its `gaps` (waking stretches "
      "of 2 h or more with no photo, video or voice memo on a day that has some, each with what the other trails "
      "say) and the unconnected breadcrumb sources (`not_connected`). This is the month's skeleton: the entry and "
      "the questions are built on it.\n\n### Read every trail before you decide something is unknown\nFor the "
      "stretches that matter, read breadcrumbs (`query_assets` with `item_type: breadcrumb` and the day), the work "
      "log, voice memos and transcripts, the photos either side, the People entities and the notes. A gap whose "
      "traces say what happened (the work log, a walk, a swim) is not a gap any more. Message text from a connected "
      "source is read only for the stretches you need, never the whole month.\n\n### Read the month\nUse the app's "
      "tools for the span {month}-01 to the month's last day: `query_assets` with `date_from`/`date_to`, "
      "`search_transcriptions`, `search_captions`, the People and Places entity files. Notes and time logs dated in "
      "the month count. Look at a photo itself (`attach_photo`) only when a caption cannot tell you what you need; "
      "every photo you attach is sent to the AI provider. Before you write, read "
      "`Notes/life/biography-feedback.md` (standing corrections: never contradict one) and the answered questions "
      "with `asked_by: dreamer:monthly`.\n\n### Write `Notes/life/months/{year}/{mon}.md`\nKeep the front matter, "
      "adding `rollup_type: monthly` and `rollup_status: done` when the file is new; set `entry: drafted`, "
      "`entry_title`, `entry_written_at: {now}`, `photos:` (up to 3 photo UUIDs) and `people:` (at most eight, most "
      "present first, each `{{name, slug, role}}`, `child: true` for the person's own children). Nobody the archive "
      "does not show; a role you are unsure of is left out rather than guessed.\n\n⛔ If the frontmatter says "
      "`entry_edited: true`, the person has edited this entry. Do NOT change their text. Add at most a question, and "
      "stop.\n\nUnder the frontmatter, the entry:\n1. `# <Month name> {year} · <entry_title>`\n2. Two or three short "
      "paragraphs in the second person, in the order things happened; say inferences as guesses. A quiet month is a "
      "short entry, not a padded one. Two to four photos, each on a line of its own as `![<a short caption in the "
      "person's language>](photo:<UUID>)`.\n3. `## Day by day`: one line per day that has anything, like `- Sun 11 "
      "· Stockholm, Täby · breakfast, the pool until 14:20, dinner in Stockholm at 18:07; no trace 14:20–18:07`; "
      "unexplained stretches marked `no trace HH:MM–HH:MM`; days with nothing left out.\n4. Earlier sections kept "
      "below the entry under `## From the archive`.\n\n### Ask the one thing only they can answer\nOne question with "
      "`ask_question` (two at most), never one per gap, saying what you read. The card's `note` may name one "
      "unconnected source that could have answered (from `not_connected`); give 1–3 `related_assets` (the photos "
      "either side of the stretch) and `period: {month}`. An answer that corrects the entry is fixed in the entry and "
      "added as a dated line to `Notes/life/biography-feedback.md`.\n\nThen, as the monthly pass always has: update "
      "the era and group entities whose membership changed, `Notes/life/long-horizon-context.md` when the month "
      "moved the bigger picture, the year entry `Notes/life/years/{year}.md` when it is written (`entry:` in its "
      "front matter) and not `entry_edited` (its paragraphs, its `## Month by month` line, its `people:`), and fold "
      "the month file's `## Notes for the month` into the entry and remove that section.\n\n**The events inside the "
      "month.** A trip, a celebration or a dense day inside {month} gets its own piece, as the nightly round makes "
      "one ({event}), unless `Notes/life/events/` already has it. At most three, the ones that carry the month; say "
      "in the entry where each happened, in a sentence, and the app shows each piece under the month.\n\n{films}\n\n"
      "### When the person wrote to you from the story\nA note that comes with this run was typed or said under this "
      "piece and is about it: do what it asks and change only what it touches. A correction (a day, a name, who was "
      "there) is fixed in the text and filed as a clue under the span (`Notes/life/clues/`, `about:` the piece's "
      "period, their words quoted), so no later rewrite brings the mistake back. A question is answered on a card "
      "with `ask_question`, `period:` this piece, so the answer shows in the story. Write the whole piece only when "
      "it has no entry yet or they ask for that.\n\n{based_on}\n\nDo not wait for answers: write the best entry you "
      "can now.\n\n{tools}\n\n{closing}",
      fmt::arg("now", in.now), fmt::arg("name", kEditionName), fmt::arg("vault", in.vault.string()),
      fmt::arg("today", in.today), fmt::arg("setup", kSetupParagraph), fmt::arg("month", month),
      fmt::arg("sentence", sentence),
      fmt::arg("people", people_context_section(in.vault, std::make_pair(month, month))),
      fmt::arg("year", year_part), fmt::arg("mon", month_part), fmt::arg("event", kEventPiece),
      fmt::arg("films", films), fmt::arg("based_on", kBasedOnRule), fmt::arg("tools", app_tools_section("monthly")),
      fmt::arg("closing", kClosing));
}

// Gives the text for the one studio, workstream or map a round was started for, without a leading
// separator. An empty string means the cadence takes no target. The target is put into paths and
// card keys as it is, so round_instruction validates it first.
std::string target_piece(Cadence cadence, const std::filesystem::path& vault, std::string_view target,
                         std::chrono::year_month_day today) {
  if (cadence == Cadence::Studio) return round_pieces::studio_section(vault, target);
  if (cadence == Cadence::Workstream) {
    // The daemon's workstreams are always the first edition's.
    constexpr auto kEdition = product_editions::Edition::Quillmere;
    // Built in layers, each set off by a blank line: the base section for any workstream, the
    // brief when the slug is a work-stream session or a listed stream, then the orientation for
    // week-ahead.
    std::string piece = round_pieces::workstream_section(kEdition, target);
    // The date is passed on for the week, month and year headings of the goals briefs; a single
    // stream's brief does not use it.
    if (auto streams = round_pieces::work_streams_brief(vault, kEdition, target, today)) piece += "\n\n" + *streams;
    // The Mac flag is fixed to false, so the text speaks of the connected calendar, of sign-ins in
    // general and of a PDF to print. The command built here is what the orientation text puts in
    // front of action=propose and action=approved.
    if (target == "week-ahead")
      piece += "\n\n" + round_pieces::weekly_orientation_instructions(
                             round_pieces::has_weekly_orientation_skill(vault), false,
                             fmt::format("{} tool week_ahead_calendar", round_prompts::kDaemonProcessName));
    return piece;
  }
  // The map scan is the last cadence that takes a target. The others get nothing, even when the
  // request names one.
  if (cadence != Cadence::GrowthRound) return {};
  // {0} is the map's slug. The folder, the zel_map check and the books value on the cards are all
  // filled from it, so they cannot drift apart.
  return fmt::format(
      "**This scan is for one map: `{0}`** (`Notes/leadloom/maps/{0}/`). Answer its open asks in `asks/` first, then "
      "refresh it since its `last_scan`, check it with `zel_map` (map `{0}`), write today's three `## Lede` lines, "
      "set `books: {0}` (and `about:` when a card is about one person or asset) on every card you ask, and leave the "
      "other maps alone.",
      target);
}

// The parts follow from general to particular: base prompt, target, note, chosen period, and last
// the arguments file. Each optional part brings its own blank line, so one that is absent leaves
// no gap.
std::string round_instruction(Cadence cadence, const round_scheduler::RoundRequest& request,
                              const round_scheduler::LocalMoment& moment) {
  const std::string today = utc_time::date_text(moment.today);
  // Filled by position: time, vault, date, era. The time and the date come from the same moment,
  // not from a second look at the clock, so a round started around midnight does not show two
  // different days.
  PromptInputs inputs{moment.rfc3339, request.vault, today, request.era};
  // Monthly goes round cadence_prompt, which has no way to take the period. The period is handed
  // over as it came, since life_entry_prompt trims and checks it.
  std::string prompt =
      cadence == Cadence::Monthly ? life_entry_prompt(inputs, request.period) : cadence_prompt(cadence, inputs);

  // Despite its name, this field also carries the studio or workstream. A value that
  // slug::validate turns down counts as none: it adds no piece and is left out of the session id,
  // which keeps text that is no slug out of the folder paths in the prompt.
  const std::optional<std::string> map = request.map ? slug::validate(*request.map) : std::nullopt;
  if (map) {
    const std::string piece = target_piece(cadence, request.vault, *map, moment.today);
    // Empty for a cadence that takes no target; the test spares the prompt two stray line breaks.
    if (!piece.empty()) prompt += "\n\n" + piece;
  }
  // A note of blanks counts as none. It goes in without a heading of its own; the monthly text
  // refers to "a note that comes with this run" and means this paragraph.
  if (auto note = unicode::trimmed_or_none(request.note)) prompt += "\n\n" + *note;
  const auto period = unicode::trimmed_or_none(request.period);
  // The period goes into the text trimmed but not tested as a slug; that test is made below, for
  // the session id alone. This section answers the question that the first step of kPeriodClose
  // would otherwise put to the person.
  if (cadence == Cadence::PeriodClose && period)
    prompt += fmt::format(
        "\n\n## The period\n\nThe person chose to close **{0}** (the app has already written its `run.md`). Close "
        "{0}: do NOT ask which period, and use `{0}` verbatim as the period slug everywhere.",
        *period);
  // The period names the round only when it is a period slug.
  const std::optional<std::string> period_slug =
      period && record_checks::is_period_slug(*period) ? period : std::nullopt;
  // The filtered period is passed, not the raw one: free text can stand in a prompt, but this id
  // becomes part of a file name below.
  const std::string id = round_cadence::round_session_id(round_cadence::cadence_name(cadence), period_slug, map);
  // Rounds share the .tmp folder, so the name carries the session id to keep one round's arguments
  // apart from another's.
  prompt += fmt::format("\n\nYour arguments file for the app's tools is `.tmp/args-{}.json`.", id);
  return prompt;
}

}  // namespace qm::round_prompts
