/*
 * Keeps studios as folders of Markdown notes inside a vault: it makes and lists them, decides
 * whether a session may open in one, and files briefs into their queues. The edition is worked out
 * from the folders on disk on each call, since it decides whether the vault has studios and under
 * which root they lie; a `CHARTER.md` is what makes a folder a studio. `message_brief` shapes the
 * person's words into a `StudioBrief` and `write_studio_brief` saves one. A built-in strategy
 * studio is added to revenue vaults by `ensure_strategy`, and `record_strategy_reply` and
 * `strategy_missing_reply` follow whether its talks got an answer. Nothing is cached between
 * calls.
 */
#include "services/agents/studios.hpp"

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/unicode.hpp"
#include <algorithm>
#include <array>
#include "records/record_checks.hpp"
#include "utils/atomic_write.hpp"
#include "base/log.hpp"
#include "base/utc_time.hpp"
#include "decisions/studio_lanes.hpp"
#include "utils/config_service.hpp"
#include "utils/file_text.hpp"
#include "utils/slug.hpp"
#include "utils/vault_edition.hpp"

namespace qm::studios {
namespace fs = std::filesystem;

namespace {

// Both views point into the note passed to `split_note`, so they are valid only while that text
// lives.
struct Split {
  std::string_view block;
  std::string_view body;
};

std::optional<Split> split_note(std::string_view note) {
  if (!note.starts_with("---\n")) return std::nullopt;
  // The opening line's own line break does not close the block.
  const auto close = note.find("\n---", 4);
  if (close == std::string_view::npos) return std::nullopt;
  // The block excludes the line break before the closing dashes and the body begins with the one
  // after them: "---\nat: x\n---\n# T" gives "at: x" and "\n# T".
  return Split{note.substr(4, close - 4), note.substr(close + 4)};
}

constexpr std::string_view kLifeStudios = "Notes/quillmere/studios";
constexpr std::string_view kRevenueStudios = "Notes/leadloom/studios";

bool is_dir(const fs::path& path) {
  // With an error code the check does not throw; a path that is missing or cannot be examined
  // counts as no folder.
  std::error_code ec;
  return fs::is_directory(path, ec);
}

}  // namespace

// Walks the block line by line and returns the first non-empty value of the key. A matching line
// without a value does not end the search. The split is at the first colon, so "bet: a:b" gives
// "a:b", and double quotes around the value are dropped. It reads plain "key: value" lines, not
// YAML in general.
std::optional<std::string> frontmatter_field(std::string_view note, std::string_view key) {
  const auto split = split_note(note);
  if (!split) return std::nullopt;
  std::string_view rest = split->block;
  while (true) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const auto colon = line.find(':');
    if (colon != std::string_view::npos && unicode::trim_white_space(line.substr(0, colon)) == key) {
      const std::string_view value = ascii::trim(unicode::trim_white_space(line.substr(colon + 1)), "\"");
      if (!value.empty()) return std::string(value);
    }
    if (end == std::string_view::npos) break;
    rest = rest.substr(end + 1);
  }
  return std::nullopt;
}

std::string_view note_body(std::string_view note) {
  const auto split = split_note(note);
  // A note without front matter is all body.
  return split ? split->body : note;
}

std::vector<std::string> frontmatter_list(std::string_view note, std::string_view key) {
  std::vector<std::string> items;
  const auto value = frontmatter_field(note, key);
  if (!value) return items;
  // A list is one field with bars between its items: "a | | b" gives "a" and "b", because blank
  // pieces are dropped. An absent field gives an empty list.
  for (const auto piece : ascii::split(*value, '|')) {
    const auto trimmed = unicode::trim_white_space(piece);
    if (!trimmed.empty()) items.emplace_back(trimmed);
  }
  return items;
}

Edition studios_edition(const fs::path& vault) {
  // The first edition keeping studios (the life archive, the two revenue
  // maps) whose hidden folder and studios folder are both there; else the
  // first whose studios folder is; else the vault's own edition.
  const auto& hidden = config_service::kEditionConfigDirs;
  // The numbers are `Edition` values: 0 is Quillmere, 5 Leadloom and 6 Salesmith. The loops here
  // index the hidden folders by the same values, so reordering the enum would break them.
  auto keeps = [](int e) { return e == 0 || e == 5 || e == 6; };
  auto folder = [](int e) { return e == 0 ? kLifeStudios : kRevenueStudios; };
  for (int e = 0; e < 7; ++e)
    if (keeps(e) && is_dir(vault / hidden[e]) && is_dir(vault / folder(e))) return static_cast<Edition>(e);
  // Leadloom and Salesmith share one studios folder, so when only that folder is there this pass
  // answers Leadloom, the lower number. Telling the two apart takes the hidden folder checked in
  // the pass above.
  for (int e = 0; e < 7; ++e)
    if (keeps(e) && is_dir(vault / folder(e))) return static_cast<Edition>(e);
  // No studios folder exists from here on. The hidden folders are tried in edition order, and a
  // vault with none of them counts as Quillmere.
  if (is_dir(vault / hidden[0])) return Edition::Quillmere;
  for (int e = 1; e < 7; ++e)
    if (is_dir(vault / hidden[e])) return static_cast<Edition>(e);
  return Edition::Quillmere;
}

std::string_view studios_folder(Edition edition) {
  // Editions without studios get the life folder too, so this answer does not tell whether studios
  // exist. Callers check the edition for that.
  return edition == Edition::Leadloom || edition == Edition::Salesmith ? kRevenueStudios : kLifeStudios;
}

fs::path studio_dir(const fs::path& vault, std::string_view name) {
  // The name is joined as given, without a check. `write_studio_brief` runs the slug check before
  // it gets here, and the strategy functions pass a fixed name.
  return vault / studios_folder(studios_edition(vault)) / name;
}

bool studio_has_charter(const fs::path& vault, std::string_view name) {
  return !file_text::is_missing(studio_dir(vault, name) / "CHARTER.md");
}

// Has three kinds of answer. For a kind other than "studio" or "workstream" both parts stay empty,
// which means there is nothing to resolve; otherwise either the first part holds the studio's name
// or the second holds the sentence that explains the refusal.
StudioResolution resolve_studio_session(const fs::path& vault, std::string_view kind,
                                        const std::optional<std::string>& map) {
  if (kind == "workstream")
    return {std::nullopt, fmt::format("{} does not run workstreams.",
                                      product_editions::row(Edition::Quillmere).display_name)};
  if (kind != "studio") return {};
  const Edition edition = studios_edition(vault);
  if (edition == Edition::Scribewell || edition == Edition::Tallyhand || edition == Edition::Tendwell ||
      edition == Edition::Coinwise)
    return {std::nullopt, fmt::format("{} has no studios.", product_editions::row(edition).display_name)};
  const std::string_view folder = studios_folder(edition);
  // An absent map and a blank one are treated alike, and both get the message that says what to
  // pass. The view points into `map`, which outlives it.
  const std::string_view name = map ? unicode::trim_white_space(*map) : std::string_view{};
  if (name.empty())
    return {std::nullopt,
            fmt::format("A studio session needs `map`: the studio's name (its folder under {}/).", folder)};
  // The slug check stands first, so a name that fails it is not joined to a path or looked up on
  // disk.
  if (slug::validate(name) && !file_text::is_missing(vault / folder / name / "CHARTER.md"))
    return {std::string(name), std::nullopt};
  return {std::nullopt, fmt::format("There is no studio `{0}` ({1}/{0}/CHARTER.md). Make it with `tool create_studio`.",
                                    name, folder)};
}

std::optional<std::pair<std::string, std::string>> read_entry_text(const fs::path& entry) {
  auto text = file_text::read_all(entry);
  // The text must be valid UTF-8 or the entry is dropped whole, whereas the file name is converted
  // with loss, so an odd name does not drop the entry.
  if (!text || !unicode::is_valid_utf8(*text)) return std::nullopt;
  return std::pair{unicode::path_to_utf8_lossy(entry.filename()), std::move(*text)};
}

std::string_view trim_title_punctuation(std::string_view text) {
  while (!text.empty() && std::string_view(",.;:!?").find(text.back()) != std::string_view::npos) text.remove_suffix(1);
  return text;
}

// Works on its arguments alone: the date and the source come from the caller, and nothing is
// written. The result still needs `write_studio_brief`, which checks the studio and the map.
Result<StudioBrief> message_brief(std::string_view studio, std::string_view text,
                                  const std::optional<std::string>& map, std::string_view source,
                                  std::string_view today) {
  const std::string_view message = unicode::trim_white_space(text);
  if (message.empty()) return fail("An empty message");
  std::string quoted;
  std::string_view rest = message;
  // Puts "> " before each line, blank ones too, so the Markdown quote stays one block: "a\n\nb"
  // becomes "> a\n> \n> b". A carriage return at a line's end is dropped.
  while (true) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!quoted.empty()) quoted += '\n';
    quoted += "> ";
    quoted.append(line);
    if (end == std::string_view::npos) break;
    rest = rest.substr(end + 1);
  }
  const std::string_view first_line = message.substr(0, message.find('\n'));
  const auto words = unicode::split_white_space(first_line);
  std::string title;
  // The title is at most the first eight words of the first line, joined by single spaces.
  for (std::size_t i = 0; i < words.size() && i < 8; ++i) {
    if (!title.empty()) title += ' ';
    title.append(words[i]);
  }
  // Punctuation is cut before the ellipsis is added, so a nine-word line whose eighth word is
  // "plan," ends in "plan…" and not "plan,…". With eight words or fewer there is no ellipsis.
  title = std::string(trim_title_punctuation(title));
  if (words.size() > 8) title += "\u2026";
  StudioBrief brief;
  brief.studio = std::string(unicode::trim_white_space(studio));
  brief.title = std::move(title);
  brief.body = fmt::format(
      "**The person, {}, from the {}, sent to this studio directly:**\n\n{}\n\nTheir own words, not a round's brief: "
      "work out with them what they want before making anything big, and answer on one card.",
      today, source, quoted);
  if (map && !unicode::trim_white_space(*map).empty()) brief.map = std::string(unicode::trim_white_space(*map));
  brief.from = fmt::format("the person, from the {}", source);
  brief.created = std::string(today);
  return brief;
}

namespace {

// Turns runs of white space, line breaks included, into single spaces, so the text fits a heading
// or one paragraph. Text of white space alone gives an empty string, which callers use as their
// test for a missing value.
std::string collapsed(std::string_view text) {
  std::string out;
  for (auto word : unicode::split_white_space(text)) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

studio_summary::StudioSummary summary_of(const fs::path& vault, const std::string& name, std::string_view charter) {
  const std::string folder = fmt::format("{}/{}", studios_folder(vault), name);
  std::vector<studio_summary::QueueNote> queue;
  std::error_code ec;
  // A missing queue folder sets `ec` and the loop does not run, so the studio simply has no notes.
  // Files that are not ".md" or cannot be read are passed over.
  for (fs::directory_iterator it(vault / folder / "queue", ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() != ".md") continue;
    if (auto text = file_text::read_all(it->path()))
      queue.push_back({unicode::path_to_utf8_lossy(it->path().filename()), std::move(*text)});
  }
  std::optional<std::string> reply;
  if (auto text = file_text::read_all(vault / folder / "last-reply.md")) reply = std::move(*text);
  return studio_summary::studio_summary(name, folder, charter, std::move(queue), reply);
}

// Two independent choices shape the text. `revenue` follows the vault and picks the house-style
// file, the records named as off limits and the wording of the budget; `makes` picks what is read
// and which promises are listed. A life vault can therefore hold a studio that makes words.
std::string charter_text(const NewStudio& s, std::string_view makes, std::string_view title, bool revenue) {
  const bool memories = makes == "memories";
  std::string out = fmt::format("---\nrecord: studio\nname: {}\nmakes: {}\nstarted: {}\n---\n# {}\n\n{}\n\n", s.name,
                                makes, s.today, title, collapsed(s.purpose));
  out += "## What it owns\n";
  out += fmt::format("- This folder: `queue/`, `lessons.md`, {}, `log.md`.\n",
                     revenue ? "`house-style-<map>.md`" : "`house-style.md`");
  out += fmt::format("- `Media/studios/{}/` (outside git): drafts, renders, samples, gallery pages.\n", s.name);
  out += "\n## What it never touches\n";
  // The sentence runs on into the next piece, whose two leading spaces keep it inside the same
  // list item.
  out += fmt::format("- {} It reads\n",
                     revenue ? "A map's `map.md`, `strategy.md`, plan, bets, parties, drafts or cards' records: those are the rounds'."
                             : "The month entries, people's and places' notes, the archive and cards' records: those are the rounds'.");
  out += fmt::format("  them for {}, and hands back through the brief only.\n",
                     memories ? "the material, the people and the person's own words" : "the message, the pains and the voice");
  if (memories) out += "- The person's photo library and their originals: it works on copies and renders.\n";
  out += "\n## What it never does\n";
  out += "- Post, upload, publish, send, comment, sign up or buy anything. A piece goes out only when the person says yes,\n";
  out += "  and the round does the sending.\n";
  if (memories)
    out += "- Put a time, place, name, count or quote on screen that the data does not give.\n"
           "- Generate, animate, redraw or restore a person, unless the person asks for that one photo.\n"
           "- Use a real person's voice without their consent.\n";
  else
    out += "- Invent a result, a user, a quote or a number, or show the product doing what it does not.\n"
           "- Use a real person's face, voice or work without their consent.\n";
  out += "\n## Budget\n";
  out += fmt::format("- Hosted generation: none until the person writes an amount here ({}). Local tools first.\n",
                     revenue ? "a standing approval, law 20" : "a standing approval");
  out += fmt::format("- Disk: keep `Media/studios/{}/` under 20 GB.\n", s.name);
  return out;
}

}  // namespace

// Answers for the vault as it is on disk now, with the same roots as the overload that takes an
// `Edition`.
std::string studios_folder(const fs::path& vault) {
  const int e = static_cast<int>(studios_edition(vault));
  return std::string(e == 5 || e == 6 ? kRevenueStudios : kLifeStudios);
}


std::vector<studio_summary::StudioSummary> list_studios(const fs::path& vault) {
  std::vector<studio_summary::StudioSummary> out;
  const int e = static_cast<int>(studios_edition(vault));
  // Needed because the folder lookup below would answer the life folder for an edition without
  // studios.
  if (e != 0 && e != 5 && e != 6) return out;
  std::error_code ec;
  for (fs::directory_iterator it(vault / studios_folder(vault), ec), end; !ec && it != end; it.increment(ec)) {
    auto charter = file_text::read_all(it->path() / "CHARTER.md");
    // Loose files and folders without a readable charter are not studios and are left out.
    if (!charter) continue;
    out.push_back(summary_of(vault, unicode::path_to_utf8_lossy(it->path().filename()), *charter));
  }
  // The directory gives its entries in no set order, so sorting keeps the list the same from call
  // to call.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return out;
}

// Checks the edition, the kind of work, the name, the purpose and an existing charter before it
// creates a folder, so a refusal on these grounds leaves the vault unchanged. After that it writes
// the notes and answers with the summary that a listing would give.
Result<studio_summary::StudioSummary> make_studio(const fs::path& vault, const NewStudio& s) {
  // Indexed by the `Edition` value, so the order must follow the enum.
  static constexpr std::array kEditionNames = {"Quillmere", "Scribewell", "Tallyhand", "Tendwell",
                                               "Coinwise",  "Leadloom",   "The Salesmith"};
  const int e = static_cast<int>(studios_edition(vault));
  if (e != 0 && e != 5 && e != 6) return fail("{} has no studios.", kEditionNames[static_cast<std::size_t>(e)]);
  const bool revenue = e != 0;
  std::string makes = revenue ? "words" : "memories";
  if (s.makes && !unicode::trim_white_space(*s.makes).empty()) {
    // Lowercased before the comparison, so " Software " is accepted as "software". An absent or
    // blank value keeps the default for the vault.
    makes = ascii::to_lower(unicode::trim_white_space(*s.makes));
    if (makes != "words" && makes != "software" && makes != "memories")
      return fail("`makes: {}` is not `words`, `software` or `memories`", makes);
  }
  auto valid = slug::validate(s.name);
  // The validated form must equal the input. A name that validation would alter is refused instead
  // of quietly making a folder the caller did not ask for.
  if (!valid || *valid != s.name)
    return fail("`{}` is not a studio name: lowercase letters, digits and dashes, such as `content` or `analytics`",
                s.name);
  if (collapsed(s.purpose).empty()) return fail("purpose is empty: say what the studio is for, in one or two sentences");
  const std::string root = studios_folder(vault);
  const fs::path dir = vault / root / s.name;
  std::error_code ec;
  // Looks at the entry itself without following links, so a CHARTER.md that is a link to nothing
  // still counts as taken and is not replaced.
  if (fs::exists(fs::symlink_status(dir / "CHARTER.md", ec)))
    return fail("A studio `{}` already exists ({}/{}/CHARTER.md).", s.name, root, s.name);
  std::string title(unicode::trim_white_space(s.title));
  if (title.empty()) {
    // Without a title one is made from the name: "brand-voice" becomes "Brand voice studio". Only
    // an ASCII letter is raised, so a name that starts with a digit keeps it.
    title = s.name;
    std::replace(title.begin(), title.end(), '-', ' ');
    if (!title.empty() && title[0] >= 'a' && title[0] <= 'z') title[0] = static_cast<char>(title[0] - 'a' + 'A');
    title += " studio";
  }
  // Creates the studio's own folder on the way, which the files below are written into.
  fs::create_directories(dir / "queue", ec);
  if (ec) return fail("Could not create {}: {}", (dir / "queue").string(), ec.message());
  const std::string charter = charter_text(s, makes, title, revenue);
  const std::vector<std::pair<std::string, std::string>> files = {
      {"CHARTER.md", charter},
      {"lessons.md", fmt::format("# {}: lessons\n\nWhat the person picked and refused, and why, newest first. Every no teaches the voice.\n", title)},
      {"log.md", fmt::format("# {}: log\n\n- {} · studio made.\n", title, s.today)},
  };
  for (const auto& [file, text] : files)
    if (auto written = atomic_write::write_file_atomic(dir / file, text); !written)
      return fail("Could not write {}: {}", file, written.error().display());
  // The result is not looked at: the studio's notes are already in place, and a missing media
  // folder does not undo them.
  fs::create_directories(vault / "Media" / "studios" / s.name, ec);
  return summary_of(vault, s.name, file_text::read_all(dir / "CHARTER.md").value_or(""));
}

std::string brief_file_name(std::string_view created, std::string_view title) {
  std::string slug = slug::slugify(title);
  if (slug.size() > 60) slug.resize(60);
  // Trimmed after the cut, because cutting at 60 can leave a dash at the end. A title that yields
  // no slug falls back to "brief".
  slug = std::string(ascii::trim(slug, "-"));
  return fmt::format("{}-{}.md", created, slug.empty() ? "brief" : slug);
}

// Refuses on the edition, the studio's name, its charter, the title and text, and the map before
// it touches the queue. On success it answers the note's path relative to the vault.
Result<std::string> write_studio_brief(const fs::path& vault, const StudioBrief& brief) {
  static constexpr std::array kEditionNames = {"Quillmere", "Scribewell", "Tallyhand", "Tendwell",
                                               "Coinwise",  "Leadloom",   "The Salesmith"};
  const int e = static_cast<int>(studios_edition(vault));
  if (e != 0 && e != 5 && e != 6) return fail("{} has no studios.", kEditionNames[static_cast<std::size_t>(e)]);
  auto valid = slug::validate(brief.studio);
  if (!valid || *valid != brief.studio) return fail("`{}` is not a studio name", brief.studio);
  const std::string root = studios_folder(vault);
  if (!studio_has_charter(vault, brief.studio)) {
    std::string names;
    // The refusal lists the studios that do exist, so the caller can choose one; a vault with none
    // gets a different hint.
    for (const auto& studio : list_studios(vault)) names += (names.empty() ? "" : ", ") + studio.name;
    if (names.empty())
      return fail("There is no studio `{}`, and this vault has none yet. Ask the person whether to make one (`create_studio`).",
                  brief.studio);
    return fail("There is no studio `{}`. This vault's studios: {}.", brief.studio, names);
  }
  const std::string title = collapsed(brief.title);
  const std::string_view text = unicode::trim_white_space(brief.body);
  if (title.empty() || text.empty())
    return fail("A brief needs a `title` and its `brief` (the bet and next step, the reader, the message, the proof, what to make)");
  // Absent and blank values both become an empty string, and the loop that writes the front matter
  // leaves those keys out.
  auto given = [](const std::optional<std::string>& value) {
    return value ? std::string(unicode::trim_white_space(*value)) : std::string();
  };
  const std::string map = given(brief.map);
  if (!map.empty()) {
    // The maps live beside the studios: one root for the life vault, another shared by the two
    // revenue editions.
    const std::string maps = e == 0 ? "Notes/quillmere/maps" : "Notes/leadloom/maps";
    std::error_code ec;
    // The map must be one folder name of the maps folder.
    if (!record_checks::is_plain_file_name(map) || !fs::is_regular_file(vault / maps / map / "map.md", ec))
      return fail("There is no map `{0}` ({1}/{0}/map.md).", map, maps);
  }
  const fs::path queue = vault / root / brief.studio / "queue";
  std::error_code ec;
  fs::create_directories(queue, ec);
  if (ec) return fail("Could not create {}: {}", queue.string(), ec.message());
  std::string note = fmt::format("---\nrecord: brief\nstudio: {}\n", brief.studio);
  const std::pair<std::string_view, std::string> lines[] = {{"map", map},
                                                            {"sector", given(brief.sector)},
                                                            {"bet", given(brief.bet)},
                                                            {"period", given(brief.period)},
                                                            {"about", given(brief.about)}};
  for (const auto& [key, value] : lines)
    if (!value.empty()) note += fmt::format("{}: {}\n", key, value);
  note += fmt::format("from: {}\nstatus: open\ncreated: {}\n---\n# {}\n\n{}\n", brief.from, brief.created, title, text);
  // The name is claimed with the file itself, so two briefs written at the
  // same moment never replace one another.
  for (std::size_t n = 1;; ++n) {
    const std::string file = brief_file_name(brief.created, n == 1 ? title : fmt::format("{} {}", title, n));
    auto created = atomic_write::link_new_file(queue / file, note);
    if (!created) return fail("Could not write the brief: {}", created.error().message());
    if (*created) return fmt::format("{}/{}/queue/{}", root, brief.studio, file);
  }
}

void record_strategy_reply(const fs::path& vault, std::string_view studio, std::string_view asked_at,
                           std::string_view slug, std::string_view question) {
  // Applies to the strategy studio alone, and only once it has a charter; for another studio the
  // call does nothing.
  if (!studio_lanes::is_strategy(studio) || !studio_has_charter(vault, "strategy")) return;
  const fs::path file = studio_dir(vault, "strategy") / "last-reply.md";
  auto written =
      atomic_write::write_file_atomic(file, studio_lanes::last_reply_note(asked_at, std::string(slug), question));
  if (!written)
    log::get("studios")->warn("The strategy studio's last reply was not recorded: {}", written.error().display());
}

namespace {

// `started` is in Unix seconds. The file's time is cut to whole seconds, so a change within the
// starting second counts as since then. A missing file counts as not modified.
bool modified_since(const fs::path& path, std::int64_t started) {
  std::error_code ec;
  const auto when = fs::last_write_time(path, ec);
  if (ec) return false;
  // The file clock may count from another epoch, so its time is moved to the system clock before
  // it is compared with Unix seconds.
  const auto system = std::chrono::file_clock::to_sys(when);
  return std::chrono::duration_cast<std::chrono::seconds>(system.time_since_epoch()).count() >= started;
}

// The text of the log's last entry: "- {stamp} · {text}" gives the text.
std::optional<std::string> last_log_entry(std::string_view log) {
  std::optional<std::string_view> last;
  for (std::string_view rest = log; !rest.empty();) {
    const auto end = rest.find('\n');
    const std::string_view line = unicode::trim_white_space(rest.substr(0, end));
    // Later matches overwrite earlier ones, which leaves the last bullet of the log. A bullet
    // without text has been trimmed to "-" and does not match.
    if (line.size() > 1 && line.starts_with("- ")) last = line;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  if (!last) return std::nullopt;
  std::string_view entry = *last;
  while (entry.starts_with("- ")) entry = unicode::trim_white_space(entry.substr(2));
  // The part before the dot is dropped only when it looks like a stamp: it starts with a digit and
  // is at most 20 bytes long. "12 · checked the plan" gives "checked the plan", while "Plan ·
  // done" stays whole.
  if (const auto dot = entry.find(" \u00b7 "); dot != std::string_view::npos && dot >= 1 && dot <= 20 &&
                                                 entry[0] >= '0' && entry[0] <= '9')
    entry = unicode::trim_white_space(entry.substr(dot + std::string_view(" \u00b7 ").size()));
  if (entry.empty()) return std::nullopt;
  return std::string(entry);
}

}  // namespace

// Finds what to tell the person when a strategy session that began at `started` left no reply. It
// answers nothing if a reply was recorded since then or if no trace of work is found. The log is
// asked first, because its last line is the session's own account; the title of a touched brief is
// the fallback.
std::optional<std::string> strategy_missing_reply(const fs::path& vault, std::int64_t started) {
  if (!studio_has_charter(vault, "strategy")) return std::nullopt;
  const fs::path dir = studio_dir(vault, "strategy");
  if (auto reply = file_text::read_all(dir / "last-reply.md")) {
    if (auto at = frontmatter_field(*reply, "at")) {
      std::string stamp = *at;
      // RFC 3339 puts a "T" between date and time, so a stamp written with a space is adjusted
      // before parsing. One that still does not parse counts as no reply, and the search goes on.
      if (const auto space = stamp.find(' '); space != std::string::npos) stamp[space] = 'T';
      if (auto seconds = utc_time::parse_rfc3339_seconds(stamp); seconds && *seconds >= started) return std::nullopt;
    }
  }
  // An untouched log, or one without a usable entry, falls through to the briefs.
  if (modified_since(dir / "log.md", started))
    if (auto log = file_text::read_all(dir / "log.md"))
      if (auto entry = last_log_entry(*log)) return entry;
  std::vector<fs::path> briefs;
  std::error_code ec;
  for (fs::directory_iterator it(dir / "queue", ec), end; !ec && it != end; it.increment(ec))
    if (modified_since(it->path(), started)) briefs.push_back(it->path());
  if (briefs.empty()) return std::nullopt;
  // Picks the greatest path, not the latest change. Brief names begin with their `created` text,
  // so that text decides the order first.
  auto text = file_text::read_all(*std::max_element(briefs.begin(), briefs.end()));
  if (!text) return std::nullopt;
  for (std::string_view rest = *text; !rest.empty();) {
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    // Takes the first top-level heading; "## " does not match because the space must follow a
    // single "#".
    if (line.starts_with("# "))
      return fmt::format("Worked on \u201c{}\u201d: nothing new for you yet.", unicode::trim_white_space(line.substr(2)));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return std::nullopt;
}

namespace {

constexpr std::string_view kStrategyStudio = "strategy";

// The whole text is a format string with two arguments, the studio's name and the start date, so a
// literal brace added to it must be doubled.
std::string strategy_charter(std::string_view today) {
  return fmt::format(
      "---\nrecord: studio\nname: {}\nmakes: words\nbuilt_in: true\nstarted: {}\n---\n"
      "# Strategy\n\n"
      "The person's place to talk about everything in this folder at once: every product, every studio and every "
      "open card, and where their time should go this week, this month and this year. Not bound to one product, and "
      "not a gatekeeper: products and studios still ask the person directly.\n\n"
      "## How it works\n"
      "- **It works when the person talks to it** (a note in its box, typed or spoken), plus a check-in once a month "
      "if they ask for one (`schedule_round` with `cadence: studio`, `map: strategy`). Each talk is a brief in "
      "`queue/`.\n"
      "- **Every talk ends with one reply card** (`studio: strategy`, `asked_by: dreamer:studio`; no `books:` "
      "needed): the answer in one line, a `review:` page when there is reasoning or numbers behind it. Home shows "
      "that reply on Strategy's row. If a talk ends without one, the app sends one itself from the last line of "
      "`log.md`, so end every talk with a line there too.\n"
      "- **Every decision is written down** in `decisions/<topic>.md` (date, the person's words, what was decided, "
      "who was told), so the next talk starts where this one ended.\n\n"
      "## What it reads\n"
      "- Every map's `strategy.md`, plan, focus and bets; every studio's charter, queue and log; all open cards "
      "(`list_open_questions`).\n\n"
      "## What it does on the person's word in a talk\n"
      "- **Answer a card their way**: `answer_question` with `on_word_of: strategy` and `said:` their sentence, so "
      "the card says *by Strategy, on your word*.\n"
      "- **Dismiss cards**: `dismiss_question` with the same two. More than 3 at once: first one card listing them, "
      "and only on their yes.\n"
      "- **Tell a product or a studio something** (`send_dreamer_message`, or `studio_brief` for a studio).\n\n"
      "## What it never does\n"
      "- Post, send, publish, buy or sign up for anything. Answer or dismiss a card the person did not ask it to.\n",
      kStrategyStudio, today);
}

// Whether some folder of the revenue maps holds a map.md.
bool has_a_map(const fs::path& vault) {
  std::error_code ec;
  for (fs::directory_iterator it(vault / "Notes" / "leadloom" / "maps", ec), end; !ec && it != end; it.increment(ec)) {
    // A separate error code, because the loop stops as soon as `ec` is set, and one folder without
    // a map.md must not end the search.
    std::error_code inner;
    if (fs::is_regular_file(it->path() / "map.md", inner)) return true;
  }
  return false;
}

}  // namespace

// Makes the built-in studio when it is due and answers true only if this call made it. False
// covers the rest: another edition, a charter already there, no map yet, or a note that could not
// be written. Once the charter exists, further calls change nothing.
bool ensure_strategy(const fs::path& vault, std::string_view today) {
  const Edition edition = studios_edition(vault);
  if (edition != Edition::Leadloom && edition != Edition::Salesmith) return false;
  if (studio_has_charter(vault, kStrategyStudio) || !has_a_map(vault)) return false;
  // The same root that `studio_has_charter` looked under, so the charter written here is the one
  // the next call finds.
  const fs::path dir = studio_dir(vault, kStrategyStudio);
  std::error_code ec;
  fs::create_directories(dir / "queue", ec);
  fs::create_directories(dir / "decisions", ec);
  const std::pair<std::string_view, std::string> files[] = {
      {"CHARTER.md", strategy_charter(today)},
      {"lessons.md", "# Strategy: lessons\n\nWhat the person decided and why, newest first.\n"},
      {"log.md", fmt::format("# Strategy: log\n\n- {} · made by the app.\n", today)},
  };
  for (const auto& [file, text] : files)
    if (!atomic_write::write_file_atomic(dir / file, text)) return false;
  fs::create_directories(vault / "Media" / "studios" / kStrategyStudio, ec);
  return true;
}

}  // namespace qm::studios
