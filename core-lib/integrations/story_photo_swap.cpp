/*
 * Finds photos in story notes that were deleted from the library and swaps each for a fitting
 * neighbour or takes it out. A sweep lists the notes, reads the modification time and then the
 * text of each, and works out the new text in memory through swap_note. Only when something
 * changed does it ask git about uncommitted edits and write the note. The write compares the
 * modification time again under the note's lock, so the time has to be taken before the text is
 * read. Reading, choosing and rewriting are separate steps, and the text functions touch no files.
 */
#include "integrations/story_photo_swap.hpp"

#include <git2.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <memory>
#include <tuple>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/log.hpp"
#include "base/unicode.hpp"
#include "codec/yaml.hpp"
#include "integrations/photo_copies.hpp"
#include "utils/file_text.hpp"
#include "utils/frontmatter.hpp"
#include "utils/note_edit.hpp"

namespace qm::story_photo_swap {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDeletedCaption = "Deleted from Photos";
// Seconds on either side of the deleted photo's capture time.
constexpr std::int64_t kWindow = 3600;
// Metres: beyond the first a candidate is refused, up to the second it counts as near.
constexpr double kFarthest = 1000.0, kNear = 250.0;

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("story_photo_swap");
  return l;
}

/// The front matter as a mapping; an empty one when the note has none or it
/// does not read.
codec::yaml::Node front_matter(std::string_view text) {
  auto node = frontmatter::parse_frontmatter_node(text);
  if (!node || !node->is_mapping()) return codec::yaml::Node::mapping();
  return std::move(*node);
}

// Any one of three marks is enough: a boolean entry_edited that is true, or "edited" as the status
// or the entry. A note without readable front matter has none of them and counts as not edited.
bool is_edited(std::string_view text) {
  const auto fm = front_matter(text);
  if (const auto* flag = fm.find("entry_edited");
      flag && flag->is_scalar() && codec::yaml::resolve(*flag) == codec::yaml::ScalarType::Bool &&
      codec::yaml::parse_bool(flag->text) == true)
    return true;
  return frontmatter::yaml_string_field(fm, "status") == "edited" ||
         frontmatter::yaml_string_field(fm, "entry") == "edited";
}

/// The length of a Unicode white-space character at the start of `s`, or 0.
std::size_t white_space_at(std::string_view s) {
  // Needs a non-empty `s`, as the first byte is read unchecked. The answer is a length in bytes.
  const auto c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
  auto starts = [&](std::string_view seq) { return s.starts_with(seq); };
  if (starts("\xc2\x85") || starts("\xc2\xa0")) return 2;
  if (starts("\xe1\x9a\x80") || starts("\xe2\x80\xa8") || starts("\xe2\x80\xa9") ||
      starts("\xe2\x80\xaf") || starts("\xe2\x81\x9f") || starts("\xe3\x80\x80"))
    return 3;
  if (s.size() >= 3 && c == 0xe2 && static_cast<unsigned char>(s[1]) == 0x80 &&
      static_cast<unsigned char>(s[2]) >= 0x80 && static_cast<unsigned char>(s[2]) <= 0x8a)
    return 3;
  return 0;
}

bool is_blank(std::string_view line) {
  // An empty line counts as blank, and so does one holding only a carriage return.
  return std::ranges::all_of(line, [](char c) { return c == ' ' || (c >= 0x09 && c <= 0x0d); });
}

// Unicode white space goes at the start, ASCII white space at the end.
std::string_view trim(std::string_view s) {
  return ascii::trim_end(unicode::trim_white_space_start(s));
}

// Takes off any run of either quote sign at both ends, without asking that they pair up.
std::string_view strip_quotes(std::string_view s) {
  while (!s.empty() && (s.front() == '"' || s.front() == '\''))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == '"' || s.back() == '\''))
    s.remove_suffix(1);
  return s;
}

// `from` must not be empty, or the search would find the same place for ever. Text put in is not
// searched again, so a replacement that contains `from` does no harm.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  for (std::size_t at = 0;;) {
    auto hit = text.find(from, at);
    if (hit == std::string_view::npos) {
      out += text.substr(at);
      return out;
    }
    out += text.substr(at, hit - at);
    out += to;
    at = hit + from.size();
  }
}

/// Lines of `text`, each with its line feed.
std::vector<std::string_view> lines_with_ends(std::string_view text) {
  // The views point into `text` and give it back unchanged when joined; the last one may lack a
  // line feed.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto len = nl == std::string_view::npos ? text.size() : nl + 1;
    lines.push_back(text.substr(0, len));
    text.remove_prefix(len);
  }
  return lines;
}

// With a replacement, each occurrence in the line is exchanged. Without one, a list item such as
// `- "B"` goes together with its line feed, and `photos: [A, "B", C]` becomes `photos: [A, C]`.
// Any other line that mentions the photo stays as it is.
std::string rewrite_front_matter_line(std::string_view line, std::string_view deleted,
                                      const std::optional<std::string>& replacement) {
  if (line.find(deleted) == std::string_view::npos) return std::string(line);
  if (replacement) return replace_all(line, deleted, *replacement);
  std::string_view content = line.ends_with('\n') ? line.substr(0, line.size() - 1) : line;
  // A list item naming the photo goes.
  auto item = trim(content);
  while (!item.empty() && item.front() == '-')
    item.remove_prefix(1);
  if (strip_quotes(trim(item)) == deleted) return {};
  // An inline list loses only the photo.
  auto open = line.find('[');
  auto close = line.rfind(']');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open)
    return std::string(line);
  // Pieces are compared without their quotes but kept with them. Spacing becomes a comma and one
  // space, and empty pieces fall away.
  std::string kept;
  std::string_view inner = line.substr(open + 1, close - open - 1);
  while (true) {
    auto comma = inner.find(',');
    auto piece = trim(inner.substr(0, comma));
    if (!piece.empty() && strip_quotes(piece) != deleted) {
      if (!kept.empty()) kept += ", ";
      kept += piece;
    }
    if (comma == std::string_view::npos) break;
    inner.remove_prefix(comma + 1);
  }
  // What follows the bracket is kept, line feed included; a list that loses its only photo stays
  // as `[]`.
  return fmt::format("{}[{}]{}", line.substr(0, open), kept, line.substr(close + 1));
}

std::string take_images_out(std::string_view body, std::string_view deleted) {
  const std::string link = fmt::format("](photo:{})", deleted);
  std::vector<std::string_view> input;
  // Splits so that joining with line feeds restores the text: "a\n" gives "a" and "", which join
  // to "a\n" again.
  for (std::size_t at = 0;;) {
    auto nl = body.find('\n', at);
    input.push_back(
        body.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at));
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  std::vector<std::string> written;
  for (std::size_t i = 0; i < input.size(); ++i) {
    std::string line(input[i]);
    // Cuts from the nearest "![" before the link to the closing bracket, so "x ![pic](photo:B) y"
    // keeps both words. A link with no "![" before it is not an image and ends the loop with the
    // line unchanged.
    while (true) {
      auto hit = line.find(link);
      if (hit == std::string::npos) break;
      auto image = line.rfind("![", hit);
      if (image == std::string::npos) break;
      line.erase(image, hit + link.size() - image);
    }
    // Only a line that became blank through the removal is dropped; lines that were blank before
    // stay. The lines "text", "", image, "", "more" come out as "text", "", "more".
    if (is_blank(line) && !is_blank(input[i])) {
      // Two blank lines around a removed image become one.
      if (!written.empty() && is_blank(written.back()) && i + 1 < input.size() &&
          is_blank(input[i + 1]))
        ++i;
      continue;
    }
    written.push_back(std::move(line));
  }
  std::string out;
  for (std::size_t i = 0; i < written.size(); ++i) {
    if (i > 0) out += '\n';
    out += written[i];
  }
  return out;
}

// Seconds east of UTC in the system's time zone at that moment, daylight saving included; 0 when
// the conversion fails.
std::int64_t local_offset_at(std::int64_t t) {
  std::time_t when = static_cast<std::time_t>(t);
  std::tm local{};
  if (::localtime_r(&when, &local) == nullptr) return 0;
  return local.tm_gmtoff;
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  // Division in C++ rounds towards zero, which would put the last second before 1970 on day 0.
  // Rounding down gives -1 / 86400 = -1, so every day spans the same 86400 seconds.
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// The point 0, 0 is taken as no location. A true answer also means that both coordinates may be
// dereferenced, which distance_m relies on.
bool has_location(const PhotoRow& row) {
  return row.latitude && row.longitude && !(*row.latitude == 0.0 && *row.longitude == 0.0);
}

/// Great-circle distance in metres, none when it cannot be computed.
std::optional<double> distance_m(const PhotoRow& a, const PhotoRow& b) {
  // Both rows must have coordinates, which the caller checks with has_location.
  constexpr double kRad = M_PI / 180.0;
  const double lat0 = *a.latitude * kRad, lat1 = *b.latitude * kRad;
  const double dlat = lat1 - lat0, dlon = (*b.longitude - *a.longitude) * kRad;
  const double h = std::pow(std::sin(dlat / 2), 2) +
                   std::cos(lat0) * std::cos(lat1) * std::pow(std::sin(dlon / 2), 2);
  const double d = 12'742'000.0 * std::asin(std::sqrt(h));
  // Rounding can push h slightly above 1 for points on opposite sides of the globe, and asin then
  // gives NaN.
  if (std::isnan(d)) return std::nullopt;
  return d;
}

/// Photos the note shows whose asset note records the deletion and which
/// have no copy left in the library.
std::set<std::string> deleted_photos(const registry::ReadOnlyIndex& index,
                                     const std::set<std::string>& shown) {
  std::set<std::string> deleted;
  for (const auto& uuid : shown) {
    auto notes = registry::uncaptioned_photo_notes(index, uuid);
    // A lookup that fails leaves the photo out of the answer, so the note goes on showing it.
    if (!notes) continue;
    bool gone = false;
    for (const auto& note : *notes) {
      auto text = file_text::read_all(fs::path(note));
      if (!text) continue;
      gone =
          frontmatter::yaml_string_field(front_matter(*text), "caption_error") == kDeletedCaption;
      // One asset note that records the deletion is enough; unreadable ones are passed over.
      if (gone) break;
    }
    // The search for copies runs only for photos already known to be gone. One copy left in the
    // library keeps the photo in the note.
    if (gone && photo_copies::cloud_ids_of_copies(index, {uuid}).empty()) deleted.insert(uuid);
  }
  return deleted;
}

std::optional<std::string> replacement_for(const registry::ReadOnlyIndex& index,
                                           const std::string& deleted,
                                           const std::set<std::string>& used) {
  // Without a dated row there is no moment to search around, and the empty answer makes swap_note
  // take the photo out.
  auto own = registry::dated_photo_row(index, deleted);
  if (!own || !*own) return std::nullopt;
  auto candidates = registry::captioned_photos_between(index, (*own)->captured_at - kWindow,
                                                       (*own)->captured_at + kWindow)
                        .value_or(std::vector<PhotoRow>{});
  return choose_replacement(**own, candidates, used);
}

/// Whether the repository shows the note as changed since the last commit;
/// false when that cannot be told (the note is then written).
bool has_uncommitted_changes(const fs::path& vault_root, const fs::path& note) {
  // libgit2 wants the path relative to the working directory. A note outside the vault has no such
  // path and returns before the library is initialised, which keeps init and shutdown paired.
  const auto relative = note.lexically_relative(vault_root);
  if (relative.empty() || *relative.begin() == "..") return false;
  git_libgit2_init();
  git_repository* repo = nullptr;
  bool changed = false;
  if (git_repository_open(&repo, vault_root.c_str()) == 0) {
    unsigned int flags = 0;
    // Flags of zero mean the note matches the last commit. A note git does not track yet has a
    // flag set and counts as changed, while an ignored one does not.
    if (git_status_file(&flags, repo, relative.generic_string().c_str()) == 0)
      changed = flags != 0 && (flags & GIT_STATUS_IGNORED) == 0;
    git_repository_free(repo);
  }
  git_libgit2_shutdown();
  return changed;
}

std::vector<fs::path> story_notes(const fs::path& notes_dir) {
  const auto life = notes_dir / "life";
  std::vector<fs::path> notes;
  for (const char* folder : {"months", "weeks", "years", "days", "events", "decades", "periods"}) {
    // Each folder has its own error code, so a missing one is skipped and the walk goes on with
    // the next.
    std::error_code ec;
    fs::recursive_directory_iterator it(life / folder,
                                        fs::directory_options::skip_permission_denied, ec);
    for (fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
      std::error_code e;
      // Looks at the entry itself and not at what a link points to, so linked notes are left out.
      auto status = it->symlink_status(e);
      if (e || fs::is_directory(status) || fs::is_symlink(status)) continue;
      if (it->path().extension() == ".md") notes.push_back(it->path());
    }
  }
  std::error_code ec;
  if (fs::is_regular_file(life / "eras.md", ec)) notes.push_back(life / "eras.md");
  // Gives the sweep the same order on every run, whatever order the file system lists entries in.
  std::sort(notes.begin(), notes.end());
  return notes;
}

}  // namespace

Written write_swapped_note(const fs::path& note, const std::string& text,
                           fs::file_time_type read_at) {
  // Writers of this process hold the note's lock around their own writes, so
  // the modification-time test and the rename below see no write of theirs
  // in between.
  auto held = note_edit::lock_note(note);
  // "eras.md" becomes "eras.md.tmp" in the same folder, so the rename stays within one file
  // system. Its extension is ".tmp", so story_notes does not take a leftover for a note.
  auto temp = note;
  temp.replace_extension("md.tmp");
  std::error_code ec;
  std::FILE* f = std::fopen(temp.c_str(), "wb");
  bool ok = f != nullptr && std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // Closing flushes the buffered bytes, so a full disk may show up only here. The file is closed
  // even after a failed write.
  if (f != nullptr) ok = (std::fclose(f) == 0) && ok;
  if (ok) {
    // Tested after the temporary file is complete, to keep the gap before the rename short. A note
    // whose time can no longer be read, for example because it was removed, also counts as
    // changed.
    if (fs::last_write_time(note, ec) != read_at || ec) {
      fs::remove(temp, ec);
      return Written::ChangedMeanwhile;
    }
    fs::rename(temp, note, ec);
    if (!ec) return Written::Yes;
  }
  // Reached when opening, writing, closing or renaming failed; removing a file that was never
  // created is harmless.
  fs::remove(temp, ec);
  logger()->warn("story_photo_swap: could not write {}", note.string());
  return Written::Failed;
}

std::set<std::string> referenced_photos(std::string_view text) {
  std::set<std::string> shown;
  const auto fm = front_matter(text);
  if (const auto* photos = fm.find("photos"); photos && photos->is_sequence())
    for (const auto& item : photos->items)
      if (auto id = frontmatter::string_value(&item))
        if (auto t = trim(*id); !t.empty()) shown.emplace(t);
  constexpr std::string_view kLink = "](photo:";
  // Runs over the whole text, front matter included; the set merges photos found in both places.
  for (auto at = text.find(kLink); at != std::string_view::npos; at = text.find(kLink, at + 1)) {
    auto rest = text.substr(at + kLink.size());
    std::size_t len = 0;
    // The identifier ends at the closing bracket, at white space or at the end of the text, so
    // "](photo:AB cd)" gives "AB".
    while (len < rest.size() && rest[len] != ')' && white_space_at(rest.substr(len)) == 0)
      ++len;
    if (len > 0) shown.emplace(rest.substr(0, len));
  }
  return shown;
}

std::optional<std::string> choose_replacement(const PhotoRow& deleted,
                                              const std::vector<PhotoRow>& candidates,
                                              const std::set<std::string>& used) {
  const std::int64_t t0 = deleted.captured_at;
  // The local day as a number. With t0 = 1700000000 and an offset of 3600 it is 19675; a candidate
  // 3000 seconds later falls on day 19676 and is refused although it lies within the hour.
  const std::int64_t day0 = floor_div(t0 + deleted.utc_offset.value_or(local_offset_at(t0)), 86400);
  // Time distance, far (near first), not favourite, identifier.
  using Key = std::tuple<std::int64_t, bool, bool, std::string>;
  std::optional<Key> best;
  for (const auto& c : candidates) {
    // `used` holds the photos the note shows, so a replacement never repeats one of them.
    if (c.photo_uuid == deleted.photo_uuid || used.contains(c.photo_uuid)) continue;
    const std::int64_t apart = std::llabs(c.captured_at - t0);
    if (apart > kWindow) continue;
    // The candidate is placed by the deleted photo's offset, so both are measured on one calendar.
    // If there is none, the system zone is asked at the candidate's own time, which may lie across
    // a clock change.
    const std::int64_t offset = deleted.utc_offset.value_or(local_offset_at(c.captured_at));
    if (floor_div(c.captured_at + offset, 86400) != day0) continue;
    // If the deleted photo has an identity, a candidate without one is refused too.
    if (deleted.identity_id && c.identity_id != deleted.identity_id) continue;
    if (deleted.cloud_identifier && c.cloud_identifier &&
        photo_copies::first_part(*deleted.cloud_identifier) ==
            photo_copies::first_part(*c.cloud_identifier))
      continue;
    // An unknown place does not rule a candidate out; it only ranks it with the far ones. At 100 m
    // a candidate is near, at 600 m far, and at 1200 m refused.
    bool far = true;
    if (has_location(deleted) && has_location(c)) {
      auto d = distance_m(deleted, c);
      if (d && *d > kFarthest) continue;
      far = !d || *d > kNear;
    }
    // Tuples compare from left to right and false sorts before true, hence the negated favourite.
    // A photo 40 seconds away beats a favourite 50 seconds away. The identifier last makes the
    // choice independent of the order of the candidates.
    Key key{apart, far, !c.is_favorite, c.photo_uuid};
    if (!best || key < *best) best = std::move(key);
  }
  if (!best) return std::nullopt;
  return std::get<3>(*best);
}

std::string rewrite_note(std::string_view text, std::string_view deleted,
                         const std::optional<std::string>& replacement) {
  std::string out;
  std::string_view body = text;
  if (text.starts_with("---\n")) {
    const auto rest = text.substr(4);
    // For "---\na: 1\n---\nHi" the line "a: 1\n" is rewritten as front matter and the body starts
    // at the closing "---". If no closing line is found, the whole text is treated as body.
    if (auto close = rest.find("\n---"); close != std::string_view::npos) {
      out = "---\n";
      for (auto line : lines_with_ends(rest.substr(0, close + 1)))
        out += rewrite_front_matter_line(line, deleted, replacement);
      body = rest.substr(close + 1);
    }
  }
  // In the body the identifier must stand between "(photo:" and ")", so one mentioned in prose, or
  // one that begins a longer identifier, is left alone.
  if (replacement)
    out += replace_all(body, fmt::format("(photo:{})", deleted),
                       fmt::format("(photo:{})", *replacement));
  else
    out += take_images_out(body, deleted);
  return out;
}

std::optional<SwappedNote> swap_note(const registry::ReadOnlyIndex& index, const fs::path& note,
                                     std::string_view text) {
  if (is_edited(text)) return std::nullopt;
  // Holds the deleted photos too, so one deleted photo can never take the place of another.
  auto used = referenced_photos(text);
  const auto deleted = deleted_photos(index, used);
  if (deleted.empty()) return std::nullopt;
  SwappedNote result{std::string(text), {}};
  for (const auto& photo : deleted) {
    auto replacement = replacement_for(index, photo, used);
    // Keeps two deleted photos of the same moment from getting the same replacement.
    if (replacement) used.insert(*replacement);
    if (result.text.find(photo) == std::string::npos) continue;
    auto rewritten = rewrite_note(result.text, photo, replacement);
    // The identifier can occur where rewrite_note changes nothing, as in a plain link with no
    // replacement; no swap is recorded then.
    if (rewritten == result.text) continue;
    result.text = std::move(rewritten);
    result.swaps.push_back(PhotoSwap{note, photo, replacement});
  }
  if (result.swaps.empty()) return std::nullopt;
  return result;
}

std::vector<PhotoSwap> sweep_story_notes(const fs::path& vault_root, const fs::path& notes_dir,
                                         const registry::ReadOnlyIndex& index) {
  std::vector<PhotoSwap> all;
  for (const auto& note : story_notes(notes_dir)) {
    std::error_code ec;
    // Taken before the text is read: an edit that falls between the two then shows up as a newer
    // time when the note is written. In the other order it would be overwritten unnoticed.
    const auto read_at = fs::last_write_time(note, ec);
    if (ec) continue;
    auto text = file_text::read_all(note);
    if (!text) continue;
    auto swapped = swap_note(index, note, *text);
    if (!swapped) continue;
    // Asked only for notes that would change, since each call opens the repository.
    if (has_uncommitted_changes(vault_root, note)) {
      logger()->info(
          "story_photo_swap: {} has uncommitted changes; its deleted photo waits for the next sweep",
          note.string());
      continue;
    }
    // The break leaves just the switch, while each continue goes on to the next note, so swaps
    // that were not written are neither logged nor returned.
    switch (write_swapped_note(note, swapped->text, read_at)) {
      case Written::Yes:
        break;
      case Written::ChangedMeanwhile:
        logger()->info(
            "story_photo_swap: {} changed while its photos were looked at; its deleted photo waits for the next sweep",
            note.string());
        continue;
      case Written::Failed:
        continue;
    }
    for (const auto& swap : swapped->swaps) {
      if (swap.replacement)
        logger()->info(
            "story_photo_swap: {}: photo {} was deleted from Photos; {} of the same moment takes its place",
            note.string(), swap.photo_uuid, *swap.replacement);
      else
        logger()->info(
            "story_photo_swap: {}: photo {} was deleted from Photos and no photo of that moment fits; taken out",
            note.string(), swap.photo_uuid);
    }
    all.insert(all.end(), swapped->swaps.begin(), swapped->swaps.end());
  }
  return all;
}

std::uint64_t swap_deleted_story_photos(const fs::path& registry_db, const fs::path& vault_root,
                                        const fs::path& notes_dir) {
  auto index = registry::open_read_only(registry_db);
  if (!index) return 0;
  // Counts swaps and not notes: a photo taken out of two notes counts twice.
  return sweep_story_notes(vault_root, notes_dir, *index).size();
}

}  // namespace qm::story_photo_swap
