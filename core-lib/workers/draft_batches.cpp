/*
 * Walks the map folders of a vault, loads each map's drafts and campaigns into memory and asks the
 * draft check which batches have no decision left open. For such a batch it first closes the open
 * review cards that point at the batch note, then sets the note's own status to done. A card is
 * read again under its own lock before it is changed. A map that cannot be read or checked is
 * passed over and the walk goes on with the next.
 */
#include "workers/draft_batches.hpp"

#include <ctime>
#include <system_error>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/unicode.hpp"
#include "base/utc_time.hpp"
#include "decisions/card_frontmatter.hpp"
#include "decisions/revenue_map_drafts.hpp"
#include "utils/atomic_write.hpp"
#include "utils/file_text.hpp"
#include "utils/note_edit.hpp"
#include "workers/question_cards.hpp"

namespace qm::draft_batches {
namespace fs = std::filesystem;

namespace {

auto logger() {
  static auto log = qm::log::get("questions_watcher");
  return log;
}

constexpr std::string_view kMaps = "Notes/leadloom/maps";

std::string local_minute() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // Fills a struct of this call's own, where std::localtime would share one static buffer between
  // threads.
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
  return text;
}

// The map's drafts and campaigns, by vault-relative key.
revenue_map::VaultFiles map_files(const fs::path& vault, const std::string& slug) {
  revenue_map::VaultFiles files;
  for (const char* folder : {"drafts", "campaigns"}) {
    std::error_code ec;
    // A missing folder sets ec and yields no entries, so a map with drafts but no campaigns still
    // gives its drafts. Errors end the loop through ec instead of throwing.
    for (fs::directory_iterator entry(vault / kMaps / slug / folder, ec), end; !ec && entry != end;
         entry.increment(ec)) {
      const std::string name = unicode::path_to_utf8_lossy(entry->path().filename());
      if (name.size() < 3 || !name.ends_with(".md")) continue;
      auto text = file_text::read_all(entry->path());
      // The key is the note's path below the vault, such as
      // "Notes/leadloom/maps/acme/drafts/a.md", so settle_draft_batches can use batch.file both
      // for the lookup here and for the path on disk.
      if (text) files[fmt::format("{}/{}/{}/{}", kMaps, slug, folder, name)] = std::move(*text);
    }
  }
  return files;
}

// Closes one open review card of a settled batch, re-read under its lock.
bool close_card(const fs::path& card, const fs::path& batch_note) {
  // Taken before the read and held to the return, so the status and review tested below belong to
  // the text that gets replaced.
  auto lock = note_edit::lock_note(card);
  auto text = file_text::read_all(card);
  if (!text || card_frontmatter::field(*text, "status") != "open") return false;
  const auto review = card_frontmatter::field(*text, "review");
  if (!review || !same_path(fs::path(std::string(unicode::trim_white_space(*review))), batch_note)) return false;
  const auto dismissed = card_frontmatter::set_fields(
      *text, {{"status", "dismissed"},
              {"dismissed_by", "app"},
              {"dismissed_at",
               card_frontmatter::quote_value(utc_time::now_rfc3339())}});
  if (!dismissed) return false;
  // Trailing white space goes first, so exactly one blank line stands before the new heading
  // however the card ended.
  std::string closed(*dismissed);
  while (!closed.empty() && std::isspace(static_cast<unsigned char>(closed.back()))) closed.pop_back();
  closed += fmt::format("\n\n## Closed ({})\n\nEvery draft this batch listed was decided on its own card.\n",
                        local_minute());
  if (auto written = atomic_write::write_file_atomic(card, closed); !written) {
    logger()->warn("Could not close the batch card {}: {}", unicode::path_to_utf8_lossy(card), written.error().display());
    return false;
  }
  return true;
}

}  // namespace

// Each side falls back to a purely textual clean-up when it cannot be resolved, so
// "maps/a/../b.md" and "maps/b.md" can still compare equal.
bool same_path(const fs::path& a, const fs::path& b) {
  std::error_code ea, eb;
  const fs::path ra = fs::weakly_canonical(a, ea), rb = fs::weakly_canonical(b, eb);
  return (ea ? a.lexically_normal() : ra) == (eb ? b.lexically_normal() : rb);
}

std::size_t settle_draft_batches(const fs::path& vault, const fs::path& registry) {
  std::size_t closed = 0;
  std::error_code ec;
  for (fs::directory_iterator map(vault / kMaps, ec), end; !ec && map != end; map.increment(ec)) {
    const std::string slug = unicode::path_to_utf8_lossy(map->path().filename());
    // A lossy slug would no longer name the folder on disk, so such a folder is skipped.
    if (!unicode::is_valid_utf8(map->path().filename().string())) continue;
    auto files = map_files(vault, slug);
    const bool has_batch = std::any_of(files.begin(), files.end(), [](const auto& file) {
      return card_frontmatter::field(file.second, "record") == "draft_batch";
    });
    // Spares maps without a batch the reading of map.md and the whole check.
    if (!has_batch) continue;
    auto map_note = file_text::read_all(vault / kMaps / slug / "map.md");
    if (!map_note) continue;
    files[fmt::format("{}/{}/map.md", kMaps, slug)] = std::move(*map_note);
    const auto report = revenue_map_drafts::check_drafts(files, slug);
    if (!report) continue;
    for (const auto& batch : report->batches) {
      if (!revenue_map_drafts::batch_decided(batch)) continue;
      const fs::path note = vault / batch.file;
      for (const auto& [card, time] : question_cards::collect_question_files(registry))
        if (close_card(card, note)) ++closed;
      const auto found = files.find(batch.file);
      if (found == files.end()) continue;
      // Comes after the cards, so a stop in between leaves the note unmarked, not marked with its
      // cards untouched.
      const auto done = card_frontmatter::set_fields(found->second, {{"status", "done"}});
      if (!done) continue;
      if (auto written = atomic_write::write_file_atomic(note, *done); !written)
        logger()->warn("Could not set the settled batch {} done: {}", unicode::path_to_utf8_lossy(note),
                       written.error().display());
    }
  }
  if (closed > 0) logger()->info("Closed {} draft batch card(s) whose drafts were all decided on their own cards", closed);
  return closed;
}

}  // namespace qm::draft_batches
