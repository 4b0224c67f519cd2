/*
 * Writes the Markdown guide that tells an agent session how to work through one edition of the
 * app. The edition's row supplies names, paths and the default vault, while the edition itself
 * selects the first-run and hand-over wording. Each helper appends its section to one shared
 * string, and using_the_app_text calls them in reading order. The section numbers are fixed in the
 * texts, and the first-run section refers to step 4 by number, so moving or adding a section means
 * renumbering by hand.
 */
#include "decisions/using_the_app.hpp"

#include <fmt/format.h>

namespace qm::using_the_app {
namespace {

using product_editions::Edition;
using product_editions::EditionRow;

// The Linux command line: the daemon program's name without ".exe".
std::string_view linux_command(const EditionRow& row) {
  // The result is a view of the row's own text, not a copy, so it must not outlive that text. A
  // name without the ending comes back unchanged.
  std::string_view name = row.daemon_program;
  if (name.ends_with(".exe")) name.remove_suffix(4);
  return name;
}

// Names the round that hand_over puts into the `cadence` field. The last two editions have no
// fixed round and yield an empty string; hand_over returns before asking for theirs. There is no
// default case, so a compiler that checks enum switches can point out an edition that was not
// considered.
std::string_view round_of(Edition edition) {
  switch (edition) {
    case Edition::Tallyhand:
    case Edition::Tendwell:
      return "period-close";
    case Edition::Coinwise:
      return "money-round";
    case Edition::Leadloom:
    case Edition::Salesmith:
      return "growth-round";
    case Edition::Quillmere:
    case Edition::Scribewell:
      break;
  }
  return "";
}

// Decides whether hand_over mentions maps at all: the `map` argument, the paragraph about maps and
// the extra argument for messages all depend on it.
bool has_maps(Edition edition) { return edition == Edition::Leadloom || edition == Edition::Salesmith; }

// The index in {0} lets the single argument fill both places; a plain {} would ask for a second
// one.
void intro(std::string& out, const EditionRow& row) {
  out += fmt::format(
      "# Using {0} from this session\n\n"
      "Every skill for {0} starts here. These are the steps all of Corvanta's apps share; the skill that sent you "
      "here says what to do with them.\n\n",
      row.display_name);
}

// Uses named arguments because the same few values recur across the three platforms' paths. The
// whole text is a format string, so a literal brace added to it must be doubled. The doubled
// backslashes are C++ escapes and come out single in the Windows paths.
void find_the_command_line(std::string& out, const EditionRow& row) {
  const std::string_view cli = linux_command(row);
  out += fmt::format(
      "## 1. Find the app's command line\n\n"
      "Below, the app's command line is called `$CLI`.\n\n"
      "- On Linux it is `{cli}`, in the folder of the app's background service (the app installs it there); in a "
      "session that the app itself started, `{cli}` is on the PATH.\n"
      "- On macOS it is `/Applications/{name}.app/Contents/MacOS/{word}`, or the same under "
      "`~/Applications/`: use the one that exists. In a session that the app itself started, `{word}` is on the "
      "PATH.\n"
      "- On Windows it is `{daemon}` in the app's install folder: `%LOCALAPPDATA%\\Programs\\{name}\\{daemon}`, "
      "or, for an install made before October 2026, `%LOCALAPPDATA%\\{name}\\{daemon}`.\n\n"
      "When none of these exists, {name} is not installed: say so and give the download page, {page}. Never "
      "install it yourself.\n\n"
      "**Is it new enough?** The help output of `$CLI` must list an `app` line: `\"$CLI\" --help | grep -E '^ +app "
      "'` on Linux and macOS, `& $CLI --help | Select-String '^ +app '` on Windows. When it does not, the installed "
      "app is older than this skill: ask the person to update it with the app's own Check for Updates, and run "
      "neither `app` nor `tool` until then, because an older version opens its window instead of answering.\n\n"
      "Every tool runs as `$CLI tool <name> key=value ...`: `$CLI tool list` lists them and `$CLI tool help "
      "<name>` explains one. Arguments that hold prose go as one JSON object into `.tmp/args-<session>.json`, "
      "written with your own Write tool, where `<session>` is a name of this session's own (other sessions share "
      "the vault's `.tmp/`). Then run the tool with that file's path after `@`, in single quotes: `$CLI tool <name> "
      "'@.tmp/args-<session>.json'` (PowerShell reads a bare `@` as splatting). The shell check refuses inline "
      "JSON, a heredoc of JSON and a `$` inside double quotes.\n\n",
      fmt::arg("cli", cli), fmt::arg("name", row.display_name), fmt::arg("word", row.folder_word),
      fmt::arg("daemon", row.daemon_program), fmt::arg("page", download_page(row.edition)));
}

// Only the default vault's folder name varies by edition. This section introduces `$CLI app
// status`, whose `first_run` value the next section builds on.
void is_it_running(std::string& out, const EditionRow& row) {
  out += fmt::format(
      "## 2. Is the app running, and where is the vault?\n\n"
      "`$CLI app status` prints JSON with `app_path`, `running` (a background service serves this vault), "
      "`vault` (by default `~/{}/`) and `first_run`. Run every other command from the vault folder. When `running` "
      "is false and the task needs the app, run `$CLI app start`: it opens the app the way a person does and waits "
      "up to two minutes for it.\n\n",
      row.default_vault);
}

// Explains the first-run states, which differ by edition: Scribewell's text knows `not_started`
// and `done`, while the others have `not_started`, `waiting` and `answered`, because there the
// person is asked a question.
void first_run(std::string& out, Edition edition) {
  out += "## 3. First run\n\nLook at `first_run.state` in `$CLI app status`:\n\n";
  if (edition == Edition::Scribewell) {
    out +=
        "- `not_started`: first run happens in the app's window (permissions and a short check) and asks no "
        "question that you can answer. Run `$CLI app start`, tell the person what the window asks for, and go on "
        "with whatever does not need it.\n"
        "- `done`: go on to step 4.\n\n";
    // Leaves before the consent paragraph, so that paragraph appears only in the guides of the
    // other editions.
    return;
  }
  out +=
      "- `not_started`: run `$CLI app start`; first run then shows its first question. Check `$CLI app status` "
      "again.\n"
      "- `waiting`: the first question is showing. Ask the person that question in its own words "
      "(`first_run.question`, with `first_run.note` as what the app says around it). You may suggest an answer "
      "from what this session can see, but the answer is the person's. Write it to `.tmp/answer.md` and run `$CLI "
      "app first-answer @.tmp/answer.md`: the app takes it as if it were typed in its window and starts its first "
      "work, which the person can watch in the app.\n"
      "- `answered`: go on to step 4.\n\n"
      "**Before any work: `consent` in `$CLI app status`.** `pending` means the person has not yet answered the "
      "app's card that says what an agent working as them can do. Nothing starts until they do: every round and "
      "every note is refused. Tell them to open the app and answer that card (it shows during first run); never "
      "answer it for them. `answered` means go on.\n\n";
}

// Chooses one of three texts: Quillmere's, where the calling skill names the round; Scribewell's,
// which has no rounds; and a shared one for the editions with a fixed round. The first two return
// early, so the code after them can rely on round_of giving a name.
void hand_over(std::string& out, Edition edition) {
  out += "## 4. Hand the work to the app\n\n";
  // The round is left for the skill to supply, since round_of has none for this edition.
  if (edition == Edition::Quillmere) {
    out +=
        "The work runs in the app's own sessions, so it shows in the app and keeps the vault's rules. The skill "
        "that sent you here names the round: write a JSON object with `cadence` (that round) and `note` (the "
        "person's request in their own words) to your arguments file and run `$CLI tool trigger_dreamer "
        "'@.tmp/args-<session>.json'`.\n\n"
        "Questions come back as cards that the person answers in the app; point them there. Take a card here only "
        "when they ask you to: `$CLI tool list_open_questions`, then `answer_question` with the person's words, "
        "never your own.\n\n";
    return;
  }
  if (edition == Edition::Scribewell) {
    out +=
        "The app has no rounds. The work is the command that the skill which sent you here names: it runs and "
        "shows in the app. Do not do it another way.\n\n";
    return;
  }
  const bool maps = has_maps(edition);
  // The second and third arguments are fragments that vanish for editions without maps, so their
  // spaces belong to them. Leadloom reads `cadence` `"growth-round"`, `map` (the map's slug) and
  // `note`; Coinwise reads `cadence` `"money-round"`, and `note`.
  out += fmt::format(
      "The work runs in the app's own sessions: it shows in the app, keeps the vault's rules and can be "
      "continued there. Ask first; when the person would rather not use the app, help in the conversation as "
      "usual.\n\n"
      "1. Write a JSON object with `cadence` `\"{}\"`, {}and `note` (the person's request in their own words, with "
      "whatever the work needs: links, file paths, where their team keeps its work) to your arguments file, and "
      "run `$CLI tool trigger_dreamer '@.tmp/args-<session>.json'`. A round that is already running{} gets the "
      "note; otherwise a round starts with it. The answer says which; an error means the note did not arrive.\n",
      round_of(edition), maps ? "`map` (the map's slug) " : "", maps ? " for that map" : "");
  // The blank line and the three-space indent keep this paragraph inside list item 1 in Markdown,
  // so the numbering carries on with item 2 below.
  if (maps)
    out +=
        "\n   Each map has its own round, and a note never goes into another map's. A map is its folder under "
        "`Notes/leadloom/maps/`; `$CLI tool round_status` lists the running rounds and their maps. A product "
        "without a map is first created with `$CLI tool create_map` with `name`, `site` and `shared` (where their "
        "team keeps its work, when known; the round then uses it without asking), which answers with the map's "
        "slug.\n\n";
  // Both kinds of edition share items 2 and 3; with maps, a message to a running round must also
  // name its map.
  out += fmt::format(
      "2. The round asks its questions as cards that the person answers in the app (or on its phone companion). "
      "Say that a card is waiting there; do not repeat it. Only when asked, read it with `$CLI tool "
      "list_open_questions` and pass the person's words on with `answer_question`.\n"
      "3. Anything more for the running round goes through `send_dreamer_message` with a `text`{}.\n\n",
      maps ? " and the `map`" : "");
}

// The same for every edition, so it takes neither row nor edition. It ends with a single line
// break because nothing follows it.
void closing(std::string& out) {
  out +=
      "## 5. Where the work lives\n\n"
      "When the conversation shows where the person or their team keeps its work (a Google Drive, OneDrive, "
      "SharePoint or Dropbox folder, a repo, a drafts folder), say so in the note: the app works from that "
      "place.\n\n"
      "## 6. Say what changed and where to see it\n\n"
      "Tell the person what the app did and where to look for it in the app. Never say that nothing leaves the "
      "computer: what you read goes to their AI provider, under its terms.\n";
}

}  // namespace

// The edition's folder word is the last part of the address, the same word that
// find_the_command_line gives as the macOS command, so changing it in the row changes both.
std::string download_page(Edition edition) {
  return fmt::format("https://quillmere.app/download/{}", product_editions::row(edition).folder_word);
}

// The row is looked up once and passed to the sections that need product names; those that only
// branch get the edition.
std::string using_the_app_text(Edition edition) {
  const EditionRow& row = product_editions::row(edition);
  std::string out;
  intro(out, row);
  find_the_command_line(out, row);
  is_it_running(out, row);
  first_run(out, edition);
  hand_over(out, edition);
  closing(out);
  return out;
}

}  // namespace qm::using_the_app
