/*
 * Answers what a vault holds for one period, its event notes and its sets of film cuts, and
 * records which cut is kept. Nothing is cached: each question walks the folders again, and entries
 * that cannot be read or parsed are passed over. A set is shown with the choices stored in its
 * films.json, and answered review cards fill in the audiences that have none. Only keep_cut
 * writes: it changes films.json under a lock and then adds a line to the studio's lessons.
 */
#include "services/films/life_films.hpp"

#include <algorithm>
#include <fstream>
#include <map>
#include <system_error>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/log.hpp"
#include "base/unicode.hpp"
#include "codec/codec.hpp"
#include "codec/yaml.hpp"
#include "decisions/studio_lanes.hpp"
#include "utils/atomic_write.hpp"
#include "utils/file_text.hpp"
#include "utils/frontmatter.hpp"
#include "utils/note_edit.hpp"
#include "utils/path_guard.hpp"

namespace qm::life_films {
namespace fs = std::filesystem;
using film_records::EventPiece;
using film_records::Film;
using film_records::FilmSet;
using film_records::FilmSetView;
using film_records::FilmView;

namespace {

auto logger() {
  static auto log = qm::log::get("life_films");
  return log;
}

constexpr std::string_view kStudios = "Media/studios";
// This edition's studios, each with its queue of briefs.
constexpr std::string_view kStudioNotes = "Notes/quillmere/studios";

// Drops the reason for a failure, which suits the walks below: they skip what they cannot read.
std::optional<std::string> read_text(const fs::path& file) {
  auto text = file_text::read_all(file);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// A YAML string as it is, a number as its decimal text; none for the rest.
std::optional<std::string> yaml_text_field(const codec::yaml::Node& map, std::string_view key) {
  const auto* node = map.find(key);
  if (node == nullptr || !node->is_scalar()) return std::nullopt;
  const auto type = codec::yaml::resolve(*node);
  if (type == codec::yaml::ScalarType::String || type == codec::yaml::ScalarType::Int ||
      type == codec::yaml::ScalarType::Float)
    return node->text;
  return std::nullopt;
}

// Cuts a date down to its month, 2024-05-17 to 2024-05; shorter text stays whole.
std::string first_seven(const std::string& text) { return text.substr(0, 7); }

// The front matter of a note and its body; none without a block. A block
// that is not YAML counts as an empty mapping.
std::optional<std::pair<codec::yaml::Node, std::string>> note_parts(std::string_view text) {
  auto parts = frontmatter::split(text);
  if (!parts) return std::nullopt;
  auto node = codec::yaml::parse(parts->yaml);
  codec::yaml::Node map = node && node->is_mapping() ? std::move(*node) : codec::yaml::Node::mapping();
  return std::make_pair(std::move(map), std::move(parts->body));
}

// The answers of the review cards about the set folder, by time then text.
std::vector<std::pair<std::string, std::string>> review_answers(const fs::path& vault,
                                                                const fs::path& set_folder) {
  // Cards are looked for in the questions folder of each entry in Registry. A folder that is
  // missing yields no entries and no error.
  std::vector<std::pair<std::string, std::string>> answers;
  std::error_code ec;
  for (const auto& identity : fs::directory_iterator(vault / "Registry", ec)) {
    std::error_code inner;
    for (const auto& card : fs::directory_iterator(identity.path() / "questions", inner)) {
      auto text = read_text(card.path());
      if (!text) continue;
      auto parts = note_parts(*text);
      if (!parts) continue;
      const auto& map = parts->first;
      // A card counts only once it is marked answered and has an answer that is not empty.
      if (frontmatter::string_value(map.find("status")) != "answered") continue;
      auto answer = frontmatter::string_value(map.find("answer"));
      if (!answer || answer->empty()) continue;
      const fs::path review(frontmatter::string_value(map.find("review")).value_or(""));
      // The review page may be given as an absolute path or relative to the vault. What ties a
      // card to a set is the page's folder, so any page beside films.json will do.
      const fs::path page = review.is_absolute() ? review : vault / review;
      if (page.parent_path().lexically_normal() != set_folder.lexically_normal()) continue;
      answers.emplace_back(frontmatter::string_value(map.find("answered_at")).value_or(""),
                           std::move(*answer));
    }
  }
  // Earliest first, with cards lacking a time ahead of all. film_sets_of_period depends on this
  // order, because the first answer for an audience is the one it keeps.
  std::sort(answers.begin(), answers.end());
  return answers;
}

// The answer's first word: up to white space, a comma, a colon or "·".
std::string first_word(std::string_view answer) {
  auto words = unicode::split_white_space(answer);
  if (words.empty()) return {};
  std::string_view word = words.front();
  // A mark that is absent gives npos, the largest value, so the minimum picks the one that is
  // there, and with neither the word stays whole. "B, but warmer" gives B.
  word = word.substr(0, std::min(word.find(','), word.find(':')));
  word = word.substr(0, word.find("\u00B7"));
  return std::string(word);
}

// The picks map an audience to the id of its chosen cut. File paths in the record are relative to
// the folder of the set and are turned into vault paths here.
FilmView view_of(const fs::path& vault, const fs::path& folder, const Film& film,
                 const std::map<std::string, std::string>& picks) {
  FilmView view;
  // Copies the whole record into the base part of the view. The shown language and maker must be
  // set after this, or the copy would overwrite them.
  static_cast<Film&>(view) = film;
  view.language = language_shown(film);
  view.made_with = made_with_shown(film);
  // A cut is kept only if the pick for its own audience names it, so one set can have several kept
  // cuts, one for each audience.
  auto kept = picks.find(film.audience);
  view.kept = kept != picks.end() && kept->second == film.id;
  view.file_path = vault_relative(vault, folder / film.file);
  view.file_abs = (folder / film.file).string();
  if (film.chat) view.chat_path = vault_relative(vault, folder / *film.chat);
  if (film.poster) {
    view.poster_path = vault_relative(vault, folder / *film.poster);
    view.poster_abs = (folder / *film.poster).string();
  }
  return view;
}

}  // namespace

// Accepts exactly four digits, a dash and a month from 01 to 12: 2024-05 passes, 2024-13 and
// 2024-5 do not. The digits are checked before the month is computed from them.
bool is_month_key(std::string_view text) {
  if (text.size() != 7 || text[4] != '-') return false;
  for (std::size_t i : {0, 1, 2, 3, 5, 6})
    if (text[i] < '0' || text[i] > '9') return false;
  const int month = (text[5] - '0') * 10 + (text[6] - '0');
  return month >= 1 && month <= 12;
}

// A path outside the vault is returned whole; slashes always point forward.
std::string vault_relative(const fs::path& vault, const fs::path& path) {
  std::string text = path_guard::is_within(path, vault)
                         ? unicode::path_to_utf8_lossy(path.lexically_relative(vault))
                         : unicode::path_to_utf8_lossy(path);
  for (char& c : text)
    if (c == '\\') c = '/';
  return text;
}

// The studio is the first folder below Media/studios, so Media/studios/north/trip/films.json gives
// north. The studios folder itself has the relative path "." and gives none.
std::optional<std::string> studio_of(const fs::path& vault, const fs::path& path) {
  const fs::path studios = vault / kStudios;
  if (!path_guard::is_within(path, studios)) return std::nullopt;
  const fs::path relative = path.lexically_relative(studios);
  if (relative.empty() || *relative.begin() == ".") return std::nullopt;
  return unicode::path_to_utf8_lossy(*relative.begin());
}

// Codes that stand for no language are shown as empty. The comparison ignores case and outer
// spaces, but any other value is returned just as it was written.
std::string language_shown(const Film& film) {
  const std::string code = ascii::to_lower(unicode::trim_white_space(film.language));
  for (std::string_view silent : {"-", "zxx", "und", "none", "silent"})
    if (code == silent) return {};
  return film.language;
}

// Hidden only when both hold: no cost, and a maker that begins with local in any case. The cost is
// compared as text, so 0.00 does not count as none.
std::string made_with_shown(const Film& film) {
  const auto cost = unicode::trim_white_space(film.cost);
  if ((cost.empty() || cost == "0") && ascii::to_lower(film.made_with).starts_with("local"))
    return {};
  return film.made_with;
}

// Collects the Markdown notes under life/events, at any depth, that belong to the period by their
// own field or by their dates.
std::vector<EventPiece> events_of_period(const fs::path& vault, const fs::path& notes,
                                         std::string_view period) {
  std::vector<EventPiece> events;
  std::error_code ec;
  fs::recursive_directory_iterator walk(notes / "life" / "events",
                                        fs::directory_options::skip_permission_denied, ec);
  // A missing folder sets the error at once and the loop does not run. An error on the way ends
  // the walk and leaves the events found so far.
  for (; !ec && walk != fs::recursive_directory_iterator(); walk.increment(ec)) {
    std::error_code kind;
    if (!walk->is_regular_file(kind) || walk->path().extension() != ".md") continue;
    auto text = read_text(walk->path());
    if (!text) continue;
    auto parts = note_parts(*text);
    if (!parts) continue;
    const auto& map = parts->first;
    const auto start = yaml_text_field(map, "start");
    const auto end = yaml_text_field(map, "end");
    const auto own = yaml_text_field(map, "period");
    // A stated period comes before the month of the start date.
    const auto own_period = own ? own : start ? std::optional(first_seven(*start)) : std::nullopt;
    bool belongs = own_period && *own_period == period;
    // Second chance for an event that spans months: one from 2024-04-28 to 2024-06-02 belongs to
    // 2024-05 too. Year-month text sorts in calendar order, so comparing strings is enough.
    // Without an end, the start month stands for both.
    if (!belongs && start) {
      const std::string from = first_seven(*start), to = first_seven(end.value_or(*start));
      belongs = std::string_view(from) <= period && period <= std::string_view(to);
    }
    if (!belongs) continue;
    EventPiece piece;
    piece.path = vault_relative(vault, walk->path());
    piece.title = yaml_text_field(map, "title").value_or(walk->path().stem().string());
    piece.start = start;
    piece.end = end;
    // This is the period asked for, which for an event spanning months may differ from the one in
    // its note.
    piece.period = std::string(period);
    piece.status = yaml_text_field(map, "status").value_or("outline");
    if (const auto* photos = map.find("photos"); photos && photos->is_sequence())
      for (const auto& item : photos->items)
        if (auto id = frontmatter::string_value(&item)) piece.photos.push_back(*id);
    piece.body = std::move(parts->second);
    events.push_back(std::move(piece));
  }
  // Events without a start come first, the rest by start, and equal starts by path, so the order
  // does not depend on the directory walk.
  std::sort(events.begin(), events.end(), [](const EventPiece& a, const EventPiece& b) {
    if (a.start != b.start) return !a.start || (b.start && *a.start < *b.start);
    return a.path < b.path;
  });
  return events;
}

// Works in two passes: it first gathers every readable set, then keeps those whose period matches
// or whose event is among the given ones, and builds their views.
std::vector<FilmSetView> film_sets_of_period(const fs::path& vault, std::string_view period,
                                             const std::vector<std::string>& events) {
  struct Gathered {
    fs::path file;
    std::string studio;
    FilmSet set;
  };
  std::vector<Gathered> gathered;
  std::error_code ec;
  fs::recursive_directory_iterator walk(vault / kStudios,
                                        fs::directory_options::skip_permission_denied, ec);
  for (; !ec && walk != fs::recursive_directory_iterator(); walk.increment(ec)) {
    // Depth 0 is the studio's folder, so north/trip/films.json lies at depth 2. Files at depths 2
    // and 3 are considered, and folders at depth 3 are not entered.
    if (walk.depth() >= 3) walk.disable_recursion_pending();
    if (walk.depth() < 2 || walk->path().filename() != "films.json") continue;
    auto studio = studio_of(vault, walk->path());
    if (!studio) continue;
    auto text = read_text(walk->path());
    if (!text) continue;
    auto set = codec::from_json<FilmSet>(*text);
    // One malformed file is logged and skipped, so it does not hide the other sets.
    if (!set) {
      logger()->warn("life_films: {} is not a films.json: {}", walk->path().string(),
                     set.error().display());
      continue;
    }
    gathered.push_back({walk->path(), std::move(*studio), std::move(*set)});
  }
  // Directory walks have no fixed order; sorting by path keeps the result the same from call to
  // call.
  std::sort(gathered.begin(), gathered.end(),
            [](const Gathered& a, const Gathered& b) { return a.file < b.file; });
  std::vector<FilmSetView> views;
  for (auto& g : gathered) {
    const bool of_event =
        g.set.event && std::find(events.begin(), events.end(), *g.set.event) != events.end();
    if (g.set.period != period && !of_event) continue;
    const fs::path folder = g.file.has_parent_path() ? g.file.parent_path() : vault;
    // A copy, so the answers added below affect the view and not the set that was read.
    auto picks = g.set.kept;
    for (const auto& [at, answer] : review_answers(vault, folder)) {
      const std::string word = first_word(answer);
      // Case is ignored here, as people type the answer: "b, please" picks the cut B. An answer
      // that names no cut changes nothing.
      auto cut = std::find_if(g.set.films.begin(), g.set.films.end(), [&](const Film& f) {
        return f.id.size() == word.size() && ascii::equals_ignoring_case(f.id, word);
      });
      // try_emplace never replaces an entry, so a choice stored in films.json beats any answer,
      // and among answers for one audience the earliest wins.
      if (cut != g.set.films.end()) picks.try_emplace(cut->audience, cut->id);
    }
    FilmSetView view;
    view.set = vault_relative(vault, g.file);
    view.studio = g.studio;
    view.period = g.set.period;
    view.event = g.set.event;
    view.title = g.set.title;
    for (const auto& film : g.set.films) view.films.push_back(view_of(vault, folder, film, picks));
    views.push_back(std::move(view));
  }
  return views;
}

// True as soon as one brief of the period is open or being worked on and has no films.json yet. A
// brief without a status counts as open.
bool film_in_making(const fs::path& vault, std::string_view period) {
  std::error_code ec;
  for (const auto& studio : fs::directory_iterator(vault / kStudioNotes, ec)) {
    std::error_code inner;
    for (const auto& brief : fs::directory_iterator(studio.path() / "queue", inner)) {
      if (brief.path().extension() != ".md") continue;
      auto text = read_text(brief.path());
      if (!text) continue;
      if (studio_lanes::frontmatter_value(*text, "period") != period) continue;
      const auto status = studio_lanes::frontmatter_value(*text, "status").value_or("open");
      if (status != "open" && status != "working") continue;
      // The brief's file name becomes the folder of its result: queue/trip.md of the studio north
      // leads to Media/studios/north/trip/films.json.
      const fs::path out =
          vault / kStudios / studio.path().filename() / brief.path().stem() / "films.json";
      std::error_code missing;
      if (!fs::exists(out, missing)) return true;
    }
  }
  return false;
}

// Stores the chosen cut for its audience and returns the updated set. The set is a path relative
// to the vault, and today is used only in the lesson line.
Result<FilmSet> keep_cut(const fs::path& vault, std::string_view set, std::string_view film,
                         std::string_view today) {
  const fs::path target = vault / fs::path(std::string(set));
  const fs::path studios = vault / kStudios;
  std::error_code ec;
  const fs::path real_studios = fs::canonical(studios, ec);
  // canonical follows links and fails on a missing file, so the comparison is between real places
  // on disk. The first error is kept, because the second call is made only if there was none.
  const fs::path real_target = ec ? fs::path() : fs::canonical(target, ec);
  if (target.filename() != "films.json" || ec || !path_guard::is_within(real_target, real_studios))
    return fail("`{}` is not a films.json under {}", set, kStudios);
  // The file is changed under its lock and replaced whole, at the path that
  // was checked.
  auto lock = note_edit::lock_note(real_target);
  // Read only once the lock is held; a copy read earlier could be out of date and would undo a
  // choice made in between.
  auto text = file_text::read_all(real_target);
  if (!text) return fail("Could not read {}: {}", set, text.error().message());
  auto read = codec::from_json<FilmSet>(*text);
  if (!read) return fail("{} is not a films.json: {}", set, read.error().message());
  FilmSet updated = std::move(*read);
  // The id must match exactly, unlike in review answers. The iterator points into updated.films
  // and is used until the lesson is written, so that list must not be changed in between.
  auto cut = std::find_if(updated.films.begin(), updated.films.end(),
                          [&](const Film& f) { return f.id == film; });
  if (cut == updated.films.end()) return fail("There is no cut `{}` in {}.", film, set);
  const std::string audience = cut->audience.empty() ? "everyone" : cut->audience;
  // Replaces an earlier choice for the same audience and leaves those of other audiences alone.
  updated.kept.insert_or_assign(audience, cut->id);
  // A failed write returns here, before the lessons are touched, so no lesson tells of a choice
  // that was not stored.
  if (auto written = atomic_write::write_file_atomic(
          real_target, codec::to_json(updated, codec::JsonStyle::Pretty) + "\n");
      !written)
    return fail(written.error().display());
  // The lock covers films.json only and is not needed for the lessons file.
  lock.unlock();

  if (auto studio = studio_of(vault, target)) {
    const fs::path folder = vault / kStudioNotes / *studio;
    std::error_code is_dir;
    // The lesson is an extra: without a notes folder for the studio none is written, and no folder
    // is made.
    if (fs::is_directory(folder, is_dir)) {
      // Reads like "kept B (calm, en) for family, 2024-05." after the day. The newline in front
      // starts a new line even if the file does not end with one.
      const std::string line = fmt::format(
          "\n- {}: kept {} ({}{}{}) for {}, {}{}.\n", today, film, cut->style,
          cut->language.empty() ? "" : ", ", cut->language, audience, updated.period,
          updated.event ? fmt::format(", event {}", *updated.event) : std::string());
      std::ofstream lessons(folder / "lessons.md", std::ios::app | std::ios::binary);
      lessons << line;
    }
  }
  return updated;
}

// Both paths are resolved through links before they are compared, and the target must exist. A
// missing file and one outside the studios both give none, so the caller cannot tell them apart.
std::optional<fs::path> studio_file(const fs::path& vault, std::string_view path) {
  std::error_code ec;
  const fs::path studios = fs::canonical(vault / kStudios, ec);
  if (ec) return std::nullopt;
  const fs::path target = fs::canonical(vault / fs::path(std::string(path)), ec);
  if (ec || !path_guard::is_within(target, studios)) return std::nullopt;
  return target;
}

// Goes by the extension alone, in any case, without opening the file; an unknown one gets the
// generic binary type.
std::string studio_content_type(const fs::path& path) {
  const std::string ext = ascii::to_lower(path.extension().string());
  if (ext == ".mp4" || ext == ".m4v") return "video/mp4";
  if (ext == ".mov") return "video/quicktime";
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".png") return "image/png";
  return "application/octet-stream";
}

}  // namespace qm::life_films
