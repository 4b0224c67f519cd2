/*
 * Builds two answers for a period key: piece_view gives the story with its children, trail and
 * photo facts, and look_back gives what has changed since the piece was written, with the rows and
 * trails of its span. Both begin with read_asked, which loads the events and chapters, resolves
 * the key and reads the span's counts by day. The helpers then work from that one bundle, summing
 * the same day counts again for the children. The index may be null, which leaves out the parts
 * that need it. A note or registry read that fails leaves its part out and does not fail the
 * request.
 */
#include "services/life/life_piece_views.hpp"

#include <algorithm>
#include <limits>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "codec/codec.hpp"
#include "codec/yaml.hpp"
#include "services/importers/importers.hpp"
#include "services/life/life_folders.hpp"
#include "services/life/life_months.hpp"
#include "services/life/life_pieces.hpp"
#include "services/life/life_readers.hpp"
#include "services/life/month_timeline.hpp"
#include "utils/config_service.hpp"
#include "utils/file_text.hpp"
#include "utils/frontmatter.hpp"

namespace qm::life_piece_views {
namespace fs = std::filesystem;
using life_periods::CivilDate;
using life_periods::LifePeriod;
using life_periods::PeriodSpan;
using life_pieces::LifePieceNote;
using life_records::LifePiece;
using life_records::PieceCounts;

namespace {

using DayMap = std::map<std::string, registry::DayCounts>;

// What every request reads once: the events, the chapters and the index.
struct Archive {
  fs::path notes_dir;
  // Null when there is no registry index. The archive does not own it, so the caller must keep it
  // alive for the whole request.
  const registry::ReadOnlyIndex* index = nullptr;
  CivilDate today;
  std::vector<life_folders::EventNote> events;
  std::vector<life_folders::LifeEra> eras;

  // Hands over the lists already loaded, so the asked key, its children and its ancestors are
  // looked up against the same events and chapters.
  std::optional<LifePieceNote> resolve(std::string_view key) const {
    return life_folders::resolve_period(notes_dir, key, events, eras);
  }
};

// The slug becomes the period's name, which piece_view relies on to stop its walk up the parents.
LifePeriod period_of(const LifePieceNote& piece) {
  return {piece.slug, piece.start, piece.end, piece.kind};
}

// The piece a request asks for, with the archive it was read from and the
// span's counts by day.
struct Asked {
  Archive archive;
  LifePieceNote piece;
  LifePeriod period;
  // Covers just the asked period and stays empty without an index.
  DayMap days;
};

std::optional<Asked> read_asked(const fs::path& notes_dir, const registry::ReadOnlyIndex* index,
                                std::string_view key, CivilDate today) {
  // Events and chapters have to be loaded before the key is resolved, since the lookup takes both.
  Archive archive{notes_dir, index, today, life_folders::list_event_pieces(notes_dir),
                  life_folders::read_eras(notes_dir, today)};
  auto piece = archive.resolve(key);
  if (!piece) return std::nullopt;
  // Worked out before the return statement moves the piece away.
  const LifePeriod period = period_of(*piece);
  DayMap days = index ? life_readers::daily_counts(*index, period) : DayMap{};
  return Asked{std::move(archive), std::move(*piece), period, std::move(days)};
}

// Used by both views, so the children shown on a piece and the ones checked for a later rewrite on
// its back come from the same keys.
std::vector<std::string> child_keys(const Archive& archive, const LifePeriod& period) {
  std::vector<LifePeriod> events, eras;
  for (const auto& event : archive.events) events.push_back(event.period);
  for (const auto& era : archive.eras) eras.push_back(era.period);
  return life_readers::sub_periods(period, archive.today, life_readers::first_archive_year(archive.index),
                                   events, eras);
}

std::vector<std::array<std::string, 2>> working_of(const life_pieces::MonthSections& sections) {
  std::vector<std::array<std::string, 2>> working;
  for (const auto& section : sections.sections) working.push_back({section.heading, section.text});
  return working;
}

// A child shown from the archive alone is kept only when the archive holds
// something for it; chapters and named pieces are always shown.
bool shows_child(const LifePiece& child) {
  // Another status keeps the child even when its counts are zero. A day with status "archive", no
  // photos and no memos is dropped.
  if (child.status != "archive") return true;
  if (child.kind == "era" || child.kind == "span") return true;
  return child.counts.photos > 0 || child.counts.memos > 0;
}

// The photo ids the story links: "](photo:" up to the next ")" (or the end
// of the line), trailing white space removed.
std::vector<std::string> linked_photos(std::string_view body) {
  std::vector<std::string> uuids;
  std::set<std::string> seen;
  constexpr std::string_view kLink = "](photo:";
  std::size_t pos = 0;
  while (pos < body.size()) {
    const auto lf = body.find('\n', pos);
    const std::string_view line = body.substr(pos, lf == std::string_view::npos ? std::string_view::npos : lf - pos);
    pos = lf == std::string_view::npos ? body.size() : lf + 1;
    // Takes the first link of a line. In "![x](photo:AB-1 )" the match is at 3 and the marker is 8
    // long, so the id starts at 11: "AB-1 )" is cut to "AB-1 " and trimmed to "AB-1".
    const auto at = line.find(kLink);
    if (at == std::string_view::npos) continue;
    std::string_view id = line.substr(at + kLink.size());
    id = id.substr(0, id.find(')'));
    id = unicode::trim_white_space(id);
    // The set just filters repeats; the vector keeps the ids in the order the story first links
    // them.
    if (!id.empty() && seen.insert(std::string(id)).second) uuids.emplace_back(id);
  }
  return uuids;
}

// The `original_filename` line of an asset note's front matter, unquoted.
std::optional<std::string> original_filename(const fs::path& note) {
  auto text = file_text::read_all(note);
  if (!text || !text->starts_with("---\n")) return std::nullopt;
  std::string_view rest = std::string_view(*text).substr(4);
  // Walks the front matter line by line without a YAML parse and stops at the closing "---", so a
  // matching line in the body is not taken. The key must start its line, which leaves out an
  // indented one.
  while (!rest.empty()) {
    const auto lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line == "---") break;
    if (!line.starts_with("original_filename:")) continue;
    // 18 is the length of "original_filename:".
    std::string_view value = unicode::trim_white_space(line.substr(18));
    // Quotes come off just as a matching pair, and the size check keeps a lone quote character
    // from counting as both ends. Escapes inside the quotes stay as written.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    if (value.empty()) return std::nullopt;
    return std::string(value);
  }
  return std::nullopt;
}

void add_photo_facts(const registry::ReadOnlyIndex& index, const fs::path& vault,
                     const std::vector<std::string>& uuids, life_records::LifePieceAnswer& answer) {
  answer.clouds = life_readers::cloud_identifiers(index, uuids);
  for (const auto& uuid : uuids) {
    // Two layers are checked: the outer one is empty when the read failed, the inner one when
    // there is no capture for this photo. Either way the photo can still get its "taken" entry
    // below.
    if (auto capture = registry::photo_cloud_capture(index, uuid); capture && *capture) {
      // Looks for cloud captures close in time to this one: a capture at 1000 asks for the range
      // from 998 to 1002.
      auto near = registry::cloud_captures_between(index, (*capture)->captured_at - 2,
                                                   (*capture)->captured_at + 2);
      if (near && !near->empty()) {
        // The set drops repeated identifiers and leaves them sorted, so the answer does not depend
        // on the order of the rows.
        std::set<std::string> ids;
        for (const auto& row : *near) ids.insert(row.cloud_identifier);
        answer.copies[uuid] = {ids.begin(), ids.end()};
      }
    }
    auto taken = registry::photo_taken(index, uuid);
    if (!taken || !*taken) continue;
    // A relative path in the registry is taken from the vault folder, an absolute one as it
    // stands.
    const fs::path note = fs::path((*taken)->file_path).is_absolute()
                              ? fs::path((*taken)->file_path)
                              : vault / (*taken)->file_path;
    answer.taken[uuid] = {(*taken)->captured_at, original_filename(note)};
  }
}

// Can count just the days the map holds, those of the asked period. It suits the piece itself and
// the pieces inside it; an ancestor reaches beyond the map, so the trail passes empty counts
// instead.
LifePiece summary_of(const LifePieceNote& piece, const DayMap& days) {
  return life_pieces::piece_summary(piece, life_readers::sum_counts_in_span(days, period_of(piece)));
}

}  // namespace

std::optional<life_records::LifePieceAnswer> piece_view(const fs::path& notes_dir,
                                                        const registry::ReadOnlyIndex* index,
                                                        std::string_view key, CivilDate today) {
  const auto asked = read_asked(notes_dir, index, key, today);
  if (!asked) return std::nullopt;
  // These names refer into the result above and do not copy it, so it has to stay alive until the
  // answer is complete.
  const auto& [archive, resolved, period, days] = *asked;

  life_records::LifePieceAnswer answer;
  answer.piece = summary_of(resolved, days);
  const auto sections = life_pieces::split_month_sections(resolved.body);
  answer.story = sections.text;
  answer.working = working_of(sections);

  for (const auto& child_key : child_keys(archive, period)) {
    const auto child = archive.resolve(child_key);
    if (!child) continue;
    LifePiece summary = summary_of(*child, days);
    // A child whose summary brings no photo borrows the best one of its span from the index.
    if (summary.photos.empty() && index) {
      if (auto best = life_readers::best_photo_in_span(*index, period_of(*child)))
        summary.photos.push_back(std::move(*best));
    }
    if (shows_child(summary)) answer.children.push_back(std::move(summary));
  }

  // The trail runs from the widest period down to the direct parent.
  std::optional<std::string> parent = life_periods::parent_label(period);
  // Set even when the parent does not resolve to a piece; the trail below stops at such a parent.
  answer.parent = parent;
  // Starts with the piece's own name and gains each parent visited, so a label that comes round
  // again ends the loop instead of running forever.
  std::set<std::string> seen{period.name};
  while (parent && seen.insert(*parent).second) {
    const auto ancestor = archive.resolve(*parent);
    if (!ancestor) break;
    const LifePiece step = life_pieces::piece_summary(*ancestor, {});
    // Each ancestor goes in front of the ones before it: a walk that meets a month and then its
    // year leaves the year first.
    answer.trail.insert(answer.trail.begin(), {step.slug, step.label});
    parent = life_periods::parent_label(period_of(*ancestor));
  }

  if (index) {
    // This view is not given the vault, so it takes the parent of the notes folder: "data/Notes"
    // gives "data", while a bare "Notes" has no parent and is used itself.
    const fs::path vault = notes_dir.has_parent_path() ? notes_dir.parent_path() : notes_dir;
    add_photo_facts(*index, vault, linked_photos(resolved.body), answer);
  }
  return answer;
}

namespace {

// ---- the back's parts -------------------------------------------------------

std::string group_title(std::string_view item_type) {
  if (item_type == "photo") return "Photos";
  if (item_type == "video") return "Videos";
  if (item_type == "voice_memo") return "Voice memos";
  if (item_type == "time_entry") return "Work log";
  if (item_type == "breadcrumb") return "Breadcrumbs";
  // A type without a title of its own shows its key with spaces: "screen_shot" becomes "screen
  // shot".
  std::string title(item_type);
  std::replace(title.begin(), title.end(), '_', ' ');
  return title;
}

// What the entry's based-on record says it read: the counts it saw
// (`available`) and how many items of each kind it used (`used`, lists).
struct BasedOn {
  // By item type; add_index_changes compares these with the counts of today.
  std::map<std::string, std::uint64_t> available;
  // By trail key, "time_entry" or a breadcrumb kind; add_trails looks them up.
  std::map<std::string, std::uint64_t> used;
};

// The based-on record beside the entry; none when it is missing or does not
// read as an object.
std::optional<BasedOn> read_based_on(const std::optional<fs::path>& note) {
  if (!note || note->extension() != ".md") return std::nullopt;
  fs::path record = *note;
  // Swaps the whole ".md" ending, so "2021-06.md" leads to "2021-06.based-on.json" in the same
  // folder.
  record.replace_extension(".based-on.json");
  auto text = file_text::read_all(record);
  if (!text) return std::nullopt;
  auto json = codec::parse_json_value(*text);
  if (!json || !json->is_object()) return std::nullopt;
  BasedOn based_on;
  if (const auto found = json->find("available"); found != json->end() && found->is_object()) {
    // A negative, fractional or non-numeric count is left out, which makes its type look
    // unrecorded to add_index_changes.
    for (const auto& [type, count] : found->items())
      if (count.is_number_unsigned() || (count.is_number_integer() && count.get<std::int64_t>() >= 0))
        based_on.available[type] = count.get<std::uint64_t>();
  }
  if (const auto found = json->find("used"); found != json->end() && found->is_object()) {
    for (const auto& [kind, items] : found->items())
      if (items.is_array()) based_on.used[kind] = items.size();
  }
  // An object with neither key still counts as a record, just one with nothing to compare.
  return based_on;
}

// The period a note's key names: a chapter of the eras note, else a period.
std::optional<LifePeriod> period_named(const Archive& archive, std::string_view key) {
  key = unicode::trim_white_space(key);
  // Chapter names are tried first and must match exactly after the trim, so a chapter wins over a
  // calendar reading of the same text.
  for (const auto& era : archive.eras)
    if (era.period.name == key) return era.period;
  return life_periods::parse_period(key);
}

// Both ends belong to the period, so 1 to 10 June and 10 to 20 June overlap through the shared
// day, while 1 to 9 June and 10 to 20 June do not.
bool overlaps(const LifePeriod& a, const LifePeriod& b) { return a.first <= b.last && b.first <= a.last; }

// Every Markdown file of a folder and its subfolders.
std::vector<fs::path> notes_under(const fs::path& folder) {
  std::vector<fs::path> notes;
  std::error_code ec;
  // A folder that is missing or cannot be opened gives an empty list, and an error in mid-walk
  // ends the walk with the notes found so far.
  fs::recursive_directory_iterator walk(folder, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && walk != fs::recursive_directory_iterator(); walk.increment(ec)) {
    // Kept apart from the walk's own error code, so an entry whose type cannot be read is skipped
    // without ending the loop.
    std::error_code type_ec;
    if (walk->is_regular_file(type_ec) && walk->path().extension() == ".md") notes.push_back(walk->path());
  }
  // Directory order is unspecified; sorting by path gives questions and clues the same order on
  // each request.
  std::sort(notes.begin(), notes.end());
  return notes;
}

// None just for a file that cannot be read; a note without front matter comes back with an empty
// mapping.
std::optional<life_months::ParsedNote> read_note(const fs::path& path) {
  auto text = file_text::read_all(path);
  if (!text) return std::nullopt;
  return life_months::parse_note(*text);
}

// Has two ways to tell what is new. With a based-on record it compares today's count with the
// recorded one; without one it uses the number of items changed since the writing time. With
// neither it adds nothing.
void add_index_changes(const registry::ReadOnlyIndex& index, const LifePeriod& period,
                       std::optional<std::int64_t> written,
                       const std::optional<BasedOn>& based_on, std::vector<life_records::SinceItem>& since) {
  const auto window = life_readers::span_window(period);
  auto types = registry::type_counts_between(index, window.from, window.to,
                                             written.value_or(std::numeric_limits<std::int64_t>::max()),
                                             window.first_day, window.last_day);
  if (!types) return;
  for (const auto& type : *types) {
    if (based_on) {
      const auto had = based_on->available.find(type.item_type);
      // A type the record does not mention is skipped, not taken as zero, and so is one whose
      // count stayed the same or fell.
      if (had == based_on->available.end() || type.count <= had->second) continue;
      // With 40 recorded and 46 now, 6 are reported as new. The check above keeps this unsigned
      // subtraction from wrapping round.
      const auto n = type.count - had->second;
      since.push_back({fmt::format("{} new {}", n, life_readers::count_noun(type.item_type, n)),
                       group_title(type.item_type)});
    } else if (written && type.changed > 0) {
      since.push_back({fmt::format("{} {} added or changed (a new description or face tag counts too)",
                                   type.changed, life_readers::count_noun(type.item_type, type.changed)),
                       group_title(type.item_type)});
    }
  }
}

// Fills two lists: the questions about an overlapping period, whether or not the piece was ever
// written, and among the "since" items the answers given after the writing time.
void add_questions(const Archive& archive, const fs::path& vault, const LifePeriod& period,
                   std::optional<std::int64_t> written, life_records::LifePieceBackAnswer& back) {
  std::error_code ec;
  for (fs::directory_iterator identity(vault / "Registry", ec), end; !ec && identity != end;
       identity.increment(ec)) {
    for (const auto& path : notes_under(identity->path() / "questions")) {
      const auto note = read_note(path);
      if (!note) continue;
      const auto& fm = note->mapping;
      const auto key = frontmatter::yaml_string_field(fm, "period");
      const auto asked = key ? period_named(archive, *key) : std::nullopt;
      const auto question = frontmatter::yaml_string_field(fm, "question");
      // Leaves out a note with no question text, or whose period is missing, cannot be read or
      // does not touch the span.
      if (!asked || !overlaps(*asked, period) || !question) continue;
      const auto status = frontmatter::yaml_string_field(fm, "status").value_or("");
      // A dismissed question is hidden, while one without a status is listed with an empty one.
      if (status == "dismissed") continue;
      back.questions.push_back(
          {frontmatter::yaml_string_field(fm, "slug").value_or(path.stem().string()), *question, status});
      if (status != "answered" || !written) continue;
      const auto answered_text = frontmatter::yaml_string_field(fm, "answered_at");
      const auto answered = answered_text ? life_readers::parse_written_at(*answered_text) : std::nullopt;
      // Must be strictly later, so an answer stamped with the writing time itself is not news.
      if (answered && *answered > *written)
        back.since.push_back({"An answer: " + life_readers::one_line(*question), std::nullopt});
    }
  }
}

// Takes a plain time, not an optional one, because look_back calls it just for a piece with a
// known writing time.
void add_clues(const Archive& archive, const LifePeriod& period, std::int64_t written,
               std::vector<life_records::SinceItem>& since) {
  for (const auto& path : notes_under(archive.notes_dir / "life" / "clues")) {
    const auto note = read_note(path);
    if (!note) continue;
    const auto about = frontmatter::yaml_string_field(note->mapping, "about");
    const auto about_period = about ? period_named(archive, *about) : std::nullopt;
    const auto added_text = frontmatter::yaml_string_field(note->mapping, "added_at");
    const auto added = added_text ? life_readers::parse_written_at(*added_text) : std::nullopt;
    const auto text = unicode::trim_white_space(note->body);
    // A clue needs all of this to count: a readable period that touches the span, a readable time
    // later than the writing, and some text.
    if (!about_period || !overlaps(*about_period, period) || !added || *added <= written || text.empty())
      continue;
    since.push_back({"Something you added: " + life_readers::one_line(text), std::nullopt});
  }
}

// The trails of the span: the work log, then the breadcrumbs of each
// connected kind, those with records in the span; and the kinds not
// connected, by key.
void add_trails(const Archive& archive, const LifePeriod& period, const std::optional<BasedOn>& based_on,
                life_records::LifePieceBackAnswer& back) {
  const AppConfig config = config_service::load_config_or_defaults();
  std::error_code ec;
  // The phone's health data counts as connected when its data file exists; the other kinds go by
  // the configured sources.
  const bool phone_health =
      fs::exists(importers::data_file(archive.notes_dir, importers::kPhoneHealthSourceId), ec);
  // Filled before the index is checked, so the list of unconnected kinds is there without an index
  // too.
  back.not_connected = month_timeline::kinds_not_connected(config, phone_health);
  if (!archive.index) return;
  const auto window = life_readers::span_window(period);
  auto counts = registry::trail_counts_between(*archive.index, window.from, window.to, window.first_day,
                                               window.last_day);
  if (!counts) return;

  // The last part of a source's data folder is what the rows carry as their log name, so it serves
  // as the key between the two.
  const auto log_name = [&](std::string_view source_id) {
    return importers::data_dir(archive.notes_dir, source_id).filename().string();
  };
  // The kind of each connected source's time-log folder.
  std::map<std::string, std::string> kind_of_log;
  // A source that is switched off or has no kind gets no entry here, so the rows of its log are
  // not counted below.
  for (const auto& source : config.breadcrumb_sources)
    if (source.enabled && !month_timeline::breadcrumb_kind(source).empty())
      kind_of_log[log_name(source.id)] = std::string(month_timeline::breadcrumb_kind(source));
  if (phone_health) kind_of_log[log_name(importers::kPhoneHealthSourceId)] = "apple_health";

  std::uint64_t work_log = 0;
  std::map<std::string, std::uint64_t> by_kind;
  for (const auto& row : *counts) {
    // Work log rows are summed whatever log they come from, before the log name is looked at.
    if (row.item_type == "time_entry") {
      work_log += row.count;
    } else if (const auto kind = kind_of_log.find(row.log_name); kind != kind_of_log.end()) {
      // Several sources of one kind add up to a single trail.
      by_kind[kind->second] += row.count;
    }
  }
  // The used number stays empty when there is no record or no list for this key, which differs
  // from a recorded list with 0 items.
  const auto trail = [&](std::string key, std::string label, std::uint64_t count) {
    std::optional<std::uint64_t> used;
    if (based_on)
      if (const auto found = based_on->used.find(key); found != based_on->used.end()) used = found->second;
    // The key may be moved away here because the lookup above is done with it.
    back.trails.push_back({std::move(key), std::move(label), count, used});
  };
  if (work_log > 0) trail("time_entry", group_title("time_entry"), work_log);
  // The map is sorted, so the breadcrumbs follow the work log in the order of their kind keys.
  for (const auto& [kind, count] : by_kind) trail(kind, life_readers::breadcrumb_kind_label(kind), count);
}

std::string rows_title_of(PeriodSpan child) {
  switch (child) {
    case PeriodSpan::Decade:
      return "Decade by decade";
    case PeriodSpan::Year:
      return "Year by year";
    case PeriodSpan::Month:
      return "Month by month";
    case PeriodSpan::Week:
      return "Week by week";
    default:
      return "Day by day";
  }
}

// A day's hours: one row an hour with items, its counts and first place.
void add_hour_rows(const registry::ReadOnlyIndex& index, const LifePeriod& day,
                   life_records::LifePieceBackAnswer& back) {
  const auto window = life_readers::span_window(day);
  auto items = registry::day_items_by_hour(index, window.first_day, window.from, window.to);
  if (!items) return;
  back.rows_title = "Hour by hour";
  // Has no step of its own: the inner loop moves the position past one hour. Items at 09, 09 and
  // 14 take it from 0 to 2 to 3 and give two rows. This relies on items of the same hour standing
  // next to each other.
  for (std::size_t i = 0; i < items->size();) {
    const std::string hour = (*items)[i].hour;
    std::map<std::string, std::uint64_t> counts;
    std::string place;
    for (; i < items->size() && (*items)[i].hour == hour; ++i) {
      ++counts[(*items)[i].item_type];
      // Keeps the first place that is not empty, so a leading item without one does not blank the
      // row.
      if (place.empty()) place = (*items)[i].place;
    }
    std::string detail;
    for (const auto& [type, n] : counts)
      detail += fmt::format("{}{} {}", detail.empty() ? "" : " \u00B7 ", n, life_readers::count_noun(type, n));
    if (!place.empty()) detail += " \u00B7 " + place;
    // An hour has no period key, so the last field stays empty, unlike the rows of longer spans in
    // add_rows.
    back.rows.push_back({hour + ":00", detail, std::nullopt});
  }
}

void add_rows(const Archive& archive, const LifePeriod& period, const DayMap& days,
              life_records::LifePieceBackAnswer& back) {
  // A day is split into hours, which come straight from the index; without one it gets neither
  // rows nor a title.
  if (period.span == PeriodSpan::Day) {
    if (archive.index) add_hour_rows(*archive.index, period, back);
    return;
  }
  // No events or chapters are passed here, unlike in child_keys, so the rows follow the calendar
  // alone.
  for (const auto& key : life_periods::sub_period_labels(period, archive.today,
                                                         life_readers::first_archive_year(archive.index))) {
    const auto child = life_periods::parse_period(key);
    if (!child) continue;
    // Comes from the first child that parses, so the title is set even when no child has anything
    // to show.
    if (back.rows_title.empty()) back.rows_title = rows_title_of(child->span);
    const auto counts = life_readers::sum_counts_in_span(days, *child);
    if (child->span == PeriodSpan::Day) {
      // The helper may give no row for a day, and the day is then left out.
      if (auto row = life_readers::day_row(key, counts)) back.rows.push_back(std::move(*row));
    } else if (counts.photos > 0 || counts.memos > 0) {
      back.rows.push_back({life_pieces::period_label(*child),
                           life_readers::counts_text(counts.photos, counts.memos), key});
    }
  }
}

}  // namespace

std::optional<life_records::LifePieceBackAnswer> look_back(const fs::path& vault, const fs::path& notes_dir,
                                                           const registry::ReadOnlyIndex* index,
                                                           std::string_view key, CivilDate today) {
  const auto asked = read_asked(notes_dir, index, key, today);
  if (!asked) return std::nullopt;
  const auto& [archive, resolved, period, days] = *asked;
  const LifePiece piece = summary_of(resolved, days);
  // Also none when the text is there but cannot be read as a time. The parts below that compare
  // times then add nothing.
  const auto written = piece.written_at ? life_readers::parse_written_at(*piece.written_at) : std::nullopt;
  const auto based_on = read_based_on(resolved.note_path);

  life_records::LifePieceBackAnswer back;
  back.slug = piece.slug;
  back.written_at = piece.written_at;
  back.based_on = based_on.has_value();
  back.working = working_of(life_pieces::split_month_sections(resolved.body));
  // The calls from here on fix the order of the "since" items: index changes, answers, clues, then
  // children written again.
  if (index) add_index_changes(*index, period, written, based_on, back.since);
  add_questions(archive, vault, period, written, back);
  // Without a writing time there is nothing to compare a clue or a child's rewrite with.
  if (written) {
    add_clues(archive, period, *written, back.since);
    for (const auto& child_key : child_keys(archive, period)) {
      const auto child = archive.resolve(child_key);
      if (!child) continue;
      // Empty counts will do, as just the label and the writing time of the child are used.
      const LifePiece summary = life_pieces::piece_summary(*child, {});
      const auto child_written =
          summary.written_at ? life_readers::parse_written_at(*summary.written_at) : std::nullopt;
      // A child written after this piece may say things its story did not yet take in; one with no
      // readable time is passed over.
      if (child_written && *child_written > *written)
        back.since.push_back({summary.label + " was written again", std::nullopt});
    }
  }
  add_rows(archive, period, days, back);
  add_trails(archive, period, based_on, back);
  return back;
}

}  // namespace qm::life_piece_views
