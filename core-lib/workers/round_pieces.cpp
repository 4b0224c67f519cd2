/*
 * Builds the text blocks that tell one studio or workstream session who it is and what to keep.
 * The constants are texts, many of them fmt templates with numbered fields; the functions fill in
 * folders, slugs, dates and stream names and hand back plain strings. studio_section and
 * workstream_section give the base piece, while work_streams_brief and
 * weekly_orientation_instructions give extra pieces for particular slugs, which the caller joins
 * on. Three things depend on the vault: the studios folder, the list of streams and whether a
 * skill file exists.
 */
#include "workers/round_pieces.hpp"

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "base/utc_time.hpp"
#include "services/agents/studios.hpp"
#include "services/life_areas/workstream_questions.hpp"

namespace qm::round_pieces {
namespace fs = std::filesystem;

namespace {

// Fields: {0} the slug, {1} the studios folder, {2} the media root, {3} an optional hint. {3}
// follows the closing backtick with no space, so the hint has to bring its own, and an empty one
// leaves the sentence intact.
constexpr std::string_view kStudio =
    "**You are the `{0}` studio** (`{1}/{0}/`). Read its `CHARTER.md` first and keep to it: what it owns, what it never touches, its budget. Then work its `queue/`: every brief whose `status:` is `open` or `working`, oldest first. Keep `log.md` current. Your drafts, renders and gallery pages go in `{2}/{0}/<brief>/`. Every card you ask sets `studio: {0}`{3}, so the person's answer comes back to you.";

// Appended after kStudio has been formatted, so fmt never parses it. The two leading line breaks
// set it off as its own paragraph.
constexpr std::string_view kStrategy =
    "\n"
    "\n"
    "**You are Strategy, built into the app**: the person talks to you about every product, studio and open card in this folder at once. Your cards are never filed under a product. **End every talk with one reply card** (`studio: strategy`): Home shows it on your row; if you end without one, the app sends the last line of your `log.md` as your reply. When you answer or dismiss a card on the person's word, pass `on_word_of: strategy` and `said:` with their sentence. There is no chat page: a longer answer is a `review:` page. **Your pages are to the person, not copy for strangers**: build them from their earlier answers and your `decisions/`, and never stop a planning talk to ask for their own words as for a post. The *copy is assumed bad* rule holds for the pieces you plan, which go to the content studio as briefs. A content or creator strategy follows `.claude/skills/growth-audience/SKILL.md`.";

constexpr std::string_view kBooksHint =
    " (and `books: <the brief's map>` when it has one)";

// {2} is the finished media folder with the slug already in it, unlike in kStudio, where {2} is
// just the root and the template adds the slug.
constexpr std::string_view kWorkstream =
    "**You are the `{0}` workstream** (`{1}/{0}/`). Read its `CHARTER.md` first and keep to it. Then work its `queue/`: every job whose `status:` is `open` or `working`, oldest first. Keep `log.md` current: one dated line per thing that happened, since its last line is what the app shows. Working files go in `{2}/`. Every card you ask sets `workstream: {0}`, so the person's answer comes back to you.";

// Fields: {0} the card with the person's answer, {1} the area, {2} the workstreams folder, {3} the
// next-steps file, {4} this session's own slug, {5} the streams that exist now. {5} lets the
// session spot a stream it would otherwise make twice.
constexpr std::string_view kStreamMaker =
    "**You make the person's work streams** (the line *Keep each of my work streams moving*). Their answer to the\n"
    "card `{0}` (in your backlog, or `Registry/<identity>/questions/{0}.md`) names the things that keep going at work: a\n"
    "client, a product, a project, and what's next in each. For each one:\n"
    "\n"
    "1. `create_workstream` with a short slug `name`, `title` = the stream in their words, `area` = `{1}`, `purpose` = one\n"
    "   sentence in their words. **No `wake`**: a stream works only when the person presses *Keep working on the next steps*.\n"
    "   A stream already there under that name or title gets their new words in its next steps; never make one twice.\n"
    "2. Write `{2}/<name>/{3}`:\n"
    "   ```markdown\n"
    "   ---\n"
    "   record: next-steps\n"
    "   paused: false\n"
    "   ---\n"
    "   # <title>: next steps\n"
    "\n"
    "   - [ ] <a next step, in their words>\n"
    "   ```\n"
    "   Only what they said; nothing invented. Said nothing about what's next: the list stays empty.\n"
    "3. Do not work any stream, and ask no card per stream: within a minute the app puts a *Keep working on the next steps*\n"
    "   card on each one, with its first step.\n"
    "\n"
    "If the answer names nothing you can make a stream of, ask one card (`workstream: {4}`) with what you need. A\n"
    "later answer on a card of this workstream that names a new stream: the same steps. One dated line in `log.md` naming the\n"
    "streams you made, then stop. Streams now: {5}.";

// Fields: {0} today, {1} the ISO week, {2} the stream names, {3} the folder, {4} the file this
// session writes, {5} the shape, {6} the next-steps file, {7} the other session's file, {8} this
// session's slug. {1} is also the heading to look for, so a changed week format would make the
// session miss headings it wrote before.
constexpr std::string_view kWeekGoals =
    "**Goals for the week, followed up day by day** (every morning at 08:00). Today is {0}, week `{1}`. The work\n"
    "streams: {2}. For each one, keep `{3}/<name>/{4}` (make it if missing) in this shape:\n"
    "\n"
    "{5}\n"
    "\n"
    "- **Mondays, and any day the file has no `## Week {1}`:** write one to three goals for this week from its `{6}`,\n"
    "  its `log.md` and last week's goals (an unmet goal carries over only if it still matters).\n"
    "- **Every day:** add one line under this week's `### Day by day` for the last working day: `- <Ddd D>: moved: <what moved,\n"
    "  from its log.md since the line before> · next: <its first open next step>`. Nothing moved: `moved: nothing`. Tick a\n"
    "  goal (`- [x]`) the log shows is met, and keep this week's `How it's going:` to one line.\n"
    "- New periods go at the end of the file; older ones stay as they are.\n"
    "- **Write only `{4}`.** The month's and the year's goals are in `{7}`, kept by another session that may run at\n"
    "  the same time: read it if you need it, never write it, and put no `## Month` or `## Year` in `{4}`. Never work a\n"
    "  stream's next steps and never change its `{6}`.\n"
    "- **Ask no card**: the person reads the goals on the Week screen, so no review and no \"do these look right\". The one\n"
    "  exception: a stream with no open next step at all gets one card (`workstream: {8}`) asking what's next in\n"
    "  it; the app refuses any other card from this session.\n"
    "\n"
    "No streams yet: say so in `log.md` and stop.";

// Inserted as an argument, so nothing in it is parsed as a field and its dates stay a fixed
// sample. They agree with iso_week: Monday 23 November 2026 falls in 2026-W48.
constexpr std::string_view kWeekShape =
    "```markdown\n"
    "---\n"
    "record: stream-goals\n"
    "---\n"
    "# Goals for the week\n"
    "\n"
    "## Week 2026-W48\n"
    "- [ ] <a goal for the week>\n"
    "- [x] <one that is met>\n"
    "How it's going: <one line>\n"
    "\n"
    "### Day by day\n"
    "- Mon 23: moved: <what moved> · next: <what's next>\n"
    "```";

// Fields: {0} today, {1} the stream names, {2} the folder, {3} the file this session writes, {4}
// the shape, {5} the month as in 2026-11, {6} the next-steps file, {7} the year, {8} the week
// session's file. {3} and {8} mirror {7} and {4} of kWeekGoals: each session writes its own file
// and reads the other's.
constexpr std::string_view kMonthYear =
    "**The month and the year: goals and how they're going** (the 1st of each month). Today is {0}. The work\n"
    "streams: {1}. For each one, in `{2}/<name>/{3}` (the shape below; make it if missing):\n"
    "\n"
    "{4}\n"
    "\n"
    "- Under last month's section, one `How it's going:` line on how it went; then `## Month {5}` with one to three goals\n"
    "  for this month, from its `{6}`, its `log.md` and this year's goals.\n"
    "- In January, or when the file has no `## Year {7}`: last year's `How it's going:` line, then `## Year {7}` with one\n"
    "  to three goals for the year. Every month, bring this year's `How it's going:` line up to date.\n"
    "- New periods go at the end of the file. **Write only `{3}`.** The week's goals and the day lines are in `{8}`,\n"
    "  kept by another session that may run at the same time: read it, never write it. Never work a stream and never change\n"
    "  its `{6}`.\n"
    "- **Ask no card**, not even a review: the person reads the goals on the Week screen. The app refuses a card from this\n"
    "  session.\n"
    "\n"
    "No streams yet: say so in `log.md` and stop.";

// The sample headings have to match the ones kMonthYear asks for, or a session would look for one
// form and write another.
constexpr std::string_view kMonthShape =
    "```markdown\n"
    "---\n"
    "record: stream-goals\n"
    "---\n"
    "# Goals for the month and the year\n"
    "\n"
    "## Month 2026-11\n"
    "- [ ] <a goal for the month>\n"
    "How it's going: <one line>\n"
    "\n"
    "## Year 2026\n"
    "- [ ] <a goal for the year>\n"
    "How it's going: <one line>\n"
    "```";

// Fields: {0} the title, {1} the workstreams folder, {2} the slug, {3} the next-steps file, {4}
// and {5} the two goals files, named here so that the session leaves them alone.
constexpr std::string_view kOneStream =
    "**This is a work stream: {0}.** It works only when the person presses *Keep working on the next steps* on its\n"
    "card, or tells you on it what to do; that answer is why this session runs. Its next steps are `{1}/{2}/{3}`, and\n"
    "they are the work here (not `queue/`):\n"
    "\n"
    "1. Take the first open step, or the next few that need nothing from the person, and do what can be done from this Mac.\n"
    "2. Tick what is done (`- [x]`) and add the steps that follow, in their words. One dated line in `log.md` per thing done.\n"
    "3. Ask a card (`workstream: {2}`) **only** for a review of something you made (with its review page) or a decision\n"
    "   only they can make. Never ask whether to carry on.\n"
    "4. When the next step needs them, or what you can do now is done, stop. The app puts the *Keep working* card back.\n"
    "\n"
    "They ask to pause the stream: `paused: true` in `{3}`'s frontmatter (and `paused: false` when they ask to start it\n"
    "again). Work only this stream; never another one's files, and never `{4}` or `{5}` (the goals sessions keep\n"
    "them).";

constexpr std::string_view kOwnSkill =
    "**Follow the vault's own weekly-orientation skill where it is**: read `{0}/SKILL.md` and `{0}/scheduled-run.md` and use its `scripts/` in place (never copy them). Where they say to open a terminal tab, ping on WhatsApp or wait in a tab for answers, do what this section says instead: the app runs you, and the person answers on cards.";

// Has no field and goes in unchanged as {1} of kOrientation. It spells out the board's parts
// because there is no skill file to read them from.
constexpr std::string_view kNoSkill =
    "This vault has no weekly-orientation skill: sweep the person's calendar, mail and messages for the coming week, and keep the board's shape (Past, This Week as one row per day, Coming Up, This Quarter, Longer Horizon, Promises, Pending Tasks).";

constexpr std::string_view kSignIns =
    "- **Sign-ins**: raise ONE card with `kind: login` at the start for the portals that need the person, and go on without waiting for it.";

// Taken when on_mac is true. Like kSignIns it starts with the list dash, since {3} of kOrientation
// stands on a line of its own among the cards.
constexpr std::string_view kSignInsMac =
    "- **Sign-ins** (the daycare and school portals, the health portal: one national e-ID sign-in): raise ONE card with `kind: login` at the start, saying which portals wait, and go on without waiting for it. It is answered on this Mac; the phone shows it as needing the Mac. When it is answered, do the portal sweeps.";

// A noun phrase, as it lands in the middle of a sentence in kOrientation about the events to add.
// kCalendarMac fills the same place.
constexpr std::string_view kCalendar =
    "the calendar the person connected (Google or Outlook)";

constexpr std::string_view kCalendarMac =
    "the person's Calendar (the skill's pull script reads it; additions go through the calendar skill)";

// Follows "On Print it," in kOrientation, so it stays a lower-case command without a full stop, as
// does kPrintoutMac.
constexpr std::string_view kPrintout =
    "say on the card where the PDF is, to print";

constexpr std::string_view kPrintoutMac =
    "print it on the default printer";

// Fields: {0} the board, {1} the skill paragraph, {2} the slug for the cards, {3} the sign-in
// bullet, {4} the calendar, {5} the calendar command, {6} what to do on Print it. The calendar
// step takes two calls: propose puts the events on a card, and approved gives back the ones to
// add, which is none until the card is answered.
constexpr std::string_view kOrientation =
    "## The week ahead: the weekly orientation\n"
    "\n"
    "You keep the person's **one orientation board**: `{0}`, read and written in place. There is no second\n"
    "board and no copy; the app's Week screens read this file. Keep its shape: `### Past (Recent)` week by week,\n"
    "`### Future` with **This Week** as a table with one row per day (the first column the day, then one column per\n"
    "person), **Coming Up**, **This Quarter** and **Longer Horizon**, and a `## Promises` section with **Made by you**\n"
    "and **Made to you** lists (`- [ ] what (due <date>)`). Update `Last updated:` when you write it.\n"
    "\n"
    "{1}\n"
    "\n"
    "**Health appointments stay on the board as they are**: in the medical section, in the day they fall on with\n"
    "what they are, and on the printout. They are family logistics. Give no medical advice, anywhere, and put\n"
    "nothing else from health (records, notes, a workout log) on the board or a card.\n"
    "\n"
    "The cards (every one with `workstream: {2}`; nothing goes to a terminal tab or a message app):\n"
    "\n"
    "{3}\n"
    "- **What's missing this week**: one card per open question from the skill's *What counts as missing* (who\n"
    "  drops off on Monday, what time the party ends), each naming its day by its weekday, with two or three likely\n"
    "  answers as `suggested_actions`. Never print or write a guessed time: an unknown stays a question.\n"
    "- **The family calendar**: every event you want to add to {4}, with its alarms, goes on ONE card through\n"
    "  `{5} action=propose`. **Add nothing to the calendar before that card is answered**: call\n"
    "  `{5} action=approved` and add exactly the events it returns, with their alarms, and nothing\n"
    "  else. Before the answer it returns none.\n"
    "- **The printout**: build the one-page week (the skill's print script), put its picture on a review page and\n"
    "  ask one card with `review:` that page and `suggested_actions: \"Print it|Fix something\"`. On *Print it*,\n"
    "  {6}. If three hours pass with no answer, print what you have and say so in `log.md` and on the board.\n"
    "\n"
    "Then commit the board, and keep `log.md` to one line per run: what changed and how many cards wait.";

constexpr std::string_view kMedia = "Media/studios";
constexpr std::string_view kNextSteps = "next-steps.md";
// The week session writes this file and the month session the next one. They may run at the same
// moment, and a file each keeps one from overwriting the other.
constexpr std::string_view kWeekGoalsFile = "goals.md";
constexpr std::string_view kMonthYearFile = "goals-month-year.md";

// The folder is relative to the vault and depends on the edition alone, through the folder word of
// its row.
std::string workstreams_folder(product_editions::Edition edition) {
  return fmt::format("Notes/{}/workstreams", product_editions::row(edition).folder_word);
}

std::string stream_names(const std::vector<workstream_records::WorkstreamSummary>& streams) {
  std::string out;
  // The separator goes in front of each name but the first, so streams a and b give "a, b".
  for (const auto& stream : streams) out += (out.empty() ? "" : ", ") + stream.name;
  // An empty list still needs words, as the result lands in sentences such as "Streams now: {5}."
  return out.empty() ? "none yet" : out;
}

// "2026-W48": the ISO week of the date.
std::string iso_week(std::chrono::year_month_day today) {
  using namespace std::chrono;
  const sys_days day{today};
  const weekday wd{day};
  // iso_encoding runs from 1 for Monday to 7 for Sunday, so this is 0 to 6 days back to Monday.
  const int from_monday = static_cast<int>(wd.iso_encoding()) - 1;
  // An ISO week belongs to the year its Thursday falls in. For Friday 1 January 2027, from_monday
  // is 4, the Thursday is 31 December 2026 and the year is 2026, not 2027.
  const sys_days thursday = day - days(from_monday) + days(3);
  const year iso_year = year_month_day{thursday}.year();
  // This is 1 January of the ISO year. The first Thursday lies 0 to 6 days after it, so the
  // division gives 0 for the first week and the added 1 makes it week 1. In the example above, 364
  // / 7 = 52 gives week 53.
  const sys_days first_thursday_week = sys_days{iso_year / January / 1};
  const int week = static_cast<int>((thursday - first_thursday_week).count() / 7) + 1;
  // Two digits keep the label at one width: week 5 is W05.
  return fmt::format("{}-W{:02}", static_cast<int>(iso_year), week);
}

}  // namespace

std::string studio_section(const fs::path& vault, std::string_view slug) {
  const std::string folder = studios::studios_folder(vault);
  const bool revenue = folder == "Notes/leadloom/studios";
  // Trimmed for this test only; the piece shows the slug as it came in.
  const bool strategy = unicode::trim_white_space(slug) == "strategy";
  // The hint needs both that one studios folder and a slug other than strategy, in line with
  // kStrategy, which says its cards are never filed under a product.
  std::string piece = fmt::format(kStudio, slug, folder, kMedia, revenue && !strategy ? kBooksHint : "");
  if (strategy) piece += kStrategy;
  return piece;
}

std::string workstream_section(product_editions::Edition edition, std::string_view slug) {
  return fmt::format(kWorkstream, slug, workstreams_folder(edition), fmt::format("Media/workstreams/{}", slug));
}

// Tests the three fixed slugs first and the stream list last, so a stream that bore one of those
// names would get the session's text, not kOneStream.
std::optional<std::string> work_streams_brief(const fs::path& vault, product_editions::Edition edition,
                                              std::string_view slug, std::chrono::year_month_day today) {
  // Loaded before the slug is looked at, because the three sessions name the streams in their text
  // and the last branch searches them.
  const auto streams = workstream_questions::work_stream_list(vault, edition);
  const std::string folder = workstreams_folder(edition);
  const std::string date = utc_time::date_text(today);
  if (slug == "biz-streams")
    return fmt::format(kStreamMaker, "work-streams", "Your work streams", folder, kNextSteps, "biz-streams",
                       stream_names(streams));
  if (slug == "biz-week-goals")
    return fmt::format(kWeekGoals, date, iso_week(today), stream_names(streams), folder, kWeekGoalsFile, kWeekShape,
                       kNextSteps, kMonthYearFile, "biz-week-goals");
  // From a date such as 2026-11-23 the first seven characters give the month for the heading,
  // 2026-11.
  if (slug == "biz-month-year")
    return fmt::format(kMonthYear, date, stream_names(streams), folder, kMonthYearFile, kMonthShape,
                       date.substr(0, 7), kNextSteps, static_cast<int>(today.year()), kWeekGoalsFile);
  // The name has to equal the slug exactly, as the slug then serves as the stream's folder in the
  // text.
  for (const auto& stream : streams)
    if (stream.name == slug)
      return fmt::format(kOneStream, stream.title, folder, slug, kNextSteps, kWeekGoalsFile, kMonthYearFile);
  // Not an error: target_piece then simply adds no brief.
  return std::nullopt;
}

// The skill paragraph is built first and passed in as a value, so its own {0} is filled before
// kOrientation is formatted. on_mac switches three fields together: the sign-in bullet, the
// calendar and the printout.
std::string weekly_orientation_instructions(bool has_own_skill, bool on_mac, std::string_view calendar_command) {
  const std::string skill =
      has_own_skill ? fmt::format(kOwnSkill, ".claude/skills/weekly-orientation") : std::string(kNoSkill);
  return fmt::format(kOrientation, "Notes/orientation-board.md", skill, "week-ahead", on_mac ? kSignInsMac : kSignIns,
                     on_mac ? kCalendarMac : kCalendar, calendar_command, on_mac ? kPrintoutMac : kPrintout);
}

bool has_weekly_orientation_skill(const fs::path& vault) {
  // The error_code overload reports a failed lookup as false instead of throwing, so a folder that
  // cannot be read gets the text for a vault without the skill. The path has to stay in step with
  // the folder named in weekly_orientation_instructions.
  std::error_code ec;
  return fs::exists(vault / ".claude/skills/weekly-orientation/SKILL.md", ec);
}

}  // namespace qm::round_pieces
