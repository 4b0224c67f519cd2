/*
 * Ties a spoken answer to question cards through the "answer_clip" text in a card's frontmatter,
 * then settles those cards once the recording has been transcribed. Linking checks that the path
 * names a card of this vault, then stores the recording's path relative to the Registry folder.
 * Settling scans the cards without a lock and compares that stored text with the recording's own
 * relative path, so both must be spelled alike. Edits here go through one routine that re-reads
 * the card under its lock, because the scanned copy may be stale by then.
 */
#include "services/questions/setup_answer_clip.hpp"

#include <system_error>

#include "base/log.hpp"
#include "base/unicode.hpp"
#include "base/utc_time.hpp"
#include "decisions/card_frontmatter.hpp"
#include "decisions/setup_card.hpp"
#include "utils/atomic_write.hpp"
#include "utils/file_text.hpp"
#include "utils/frontmatter.hpp"
#include "utils/note_edit.hpp"
#include "utils/path_guard.hpp"

namespace qm::setup_answer_clip {
namespace fs = std::filesystem;

namespace {

auto logger() {
  static auto log = qm::log::get("setup_answer_clip");
  return log;
}

std::string shown(const fs::path& path) { return unicode::path_to_utf8_lossy(path); }

// Registry/<identity>/questions/<card>.md by its names alone.
bool has_card_form(const fs::path& card) {
  // For Registry/anna/questions/a.md, two parents above "questions" is Registry; the identity in
  // between may have any name. The disk is not consulted.
  const fs::path folder = card.parent_path();
  return card.extension() == ".md" && folder.filename() == "questions" &&
         folder.parent_path().parent_path().filename() == "Registry";
}

// The card re-read under its lock, changed by `change` and written back;
// none when `change` answers none for the text.
template <class Change>
Result<bool> change_card(const fs::path& card, Change change) {
  // Held until the function returns, so that reading, changing and writing form one step for
  // everyone who takes this lock.
  auto lock = note_edit::lock_note(card);
  auto text = file_text::read_all(card);
  if (!text) return fail(Error(fmt::format("reading {}", shown(card)), text.error()));
  const auto changed = change(*text);
  if (!changed) return false;
  QM_TRY(write_card(card, *changed));
  return true;
}

}  // namespace

// Compares whole path components, so /v/Registry2/a.md is not taken to lie in /v/Registry. The
// comparison is purely textual: ".." and links are not resolved. /v/Registry with
// /v/Registry/anna/a.md gives "anna/a.md"; equal paths give none.
std::optional<std::string> registry_relative_path(const fs::path& registry, const fs::path& recording) {
  // A trailing slash on the registry path yields an empty last component, which ends the prefix
  // loop instead of causing a mismatch.
  auto r = registry.begin();
  auto p = recording.begin();
  for (; r != registry.end() && !r->empty(); ++r, ++p) {
    if (p == recording.end() || *p != *r) return std::nullopt;
  }
  std::string rel;
  for (; p != recording.end(); ++p) {
    if (p->empty()) continue;
    if (!rel.empty()) rel += '/';
    rel += unicode::path_to_utf8_lossy(*p);
  }
  if (rel.empty()) return std::nullopt;
  return rel;
}

// Takes no lock itself; change_card calls it while holding the card's.
Status write_card(const fs::path& card, std::string_view text) {
  return atomic_write::write_file_atomic(card, text);
}

Status link_recording_to_question_card(const fs::path& registry, const fs::path& card_in,
                                       const fs::path& recording) {
  const fs::path vault = registry.parent_path();
  const fs::path asked = card_in.is_absolute() ? card_in : vault / card_in;
  // The card must be a card of this vault's Registry folder, not any file
  // of that shape elsewhere on the disk.
  const auto card = has_card_form(asked) ? path_guard::resolve_within(asked, registry) : std::nullopt;
  std::error_code ec;
  // The form is tested again because the resolved path can differ from the one asked for. With the
  // error code, a missing file gives false rather than an exception.
  if (!card || !has_card_form(*card) || !fs::is_regular_file(*card, ec))
    return fail(fmt::format("not a question card: {}", shown(card_in)));
  // The Registry folder is taken from the resolved card, so the recording must be spelled in that
  // resolved form too.
  const fs::path card_registry = card->parent_path().parent_path().parent_path();
  const auto rel = registry_relative_path(card_registry, recording);
  if (!rel) return fail(fmt::format("the recording {} is not in {}", shown(recording), shown(card_registry)));
  auto linked = change_card(*card, [&](std::string_view text) { return setup_card::link_answer_clip(text, *rel); });
  if (!linked) return fail(linked.error());
  if (!*linked) return fail("the card has no frontmatter");
  logger()->info("Setup answer: {} waits on {}", shown(*card), *rel);
  return {};
}

std::vector<ClipCard> cards_with_clips(const fs::path& registry) {
  std::vector<ClipCard> cards;
  std::error_code ec;
  for (fs::directory_iterator identity(registry, ec), end; !ec && identity != end; identity.increment(ec)) {
    // A separate error code per identity: a folder without "questions" is passed over and does not
    // end the outer loop.
    std::error_code list_ec;
    for (fs::directory_iterator entry(identity->path() / "questions", list_ec), stop; !list_ec && entry != stop;
         entry.increment(list_ec)) {
      if (entry->path().extension() != ".md") continue;
      auto text = file_text::read_all(entry->path());
      if (!text) continue;
      auto clip = card_frontmatter::field(*text, "answer_clip");
      if (clip) cards.push_back({entry->path(), std::move(*text), std::move(*clip)});
    }
  }
  return cards;
}

void answer_with_recording(const fs::path& registry, const fs::path& recording,
                           const std::optional<std::string>& words) {
  const auto rel = registry_relative_path(registry, recording);
  if (!rel) return;
  const std::string spoken = words ? std::string(unicode::trim_white_space(*words)) : std::string();
  for (const auto& linked : cards_with_clips(registry)) {
    if (linked.clip != *rel) continue;
    const std::string now = utc_time::now_rfc3339();
    const char* outcome = spoken.empty() ? "unlinked: the recording held no words"
                                         : "answered with the recording's words";
    auto written = change_card(linked.path, [&](std::string_view text) -> std::optional<std::string> {
      // Re-read under the lock: a card answered or unlinked meanwhile is
      // left as it now is.
      if (card_frontmatter::field(text, "answer_clip") != *rel) return std::string(text);
      return spoken.empty() ? setup_card::unlink_answer_clip(text) : setup_card::answer_with_words(text, spoken, now);
    });
    if (!written) {
      logger()->warn("Setup answer: could not write {}: {}", shown(linked.path), written.error().display());
    } else if (!*written) {
      logger()->warn("Setup answer: {} has no frontmatter; left as it was", shown(linked.path));
    } else {
      logger()->info("Setup answer: {} {}", shown(linked.path), outcome);
    }
  }
}

void handle_transcribed_clip(const fs::path& registry) {
  for (const auto& linked : cards_with_clips(registry)) {
    const fs::path recording = registry / fs::path(linked.clip);
    auto text = file_text::read_all(recording);
    if (!text) {
      logger()->warn("Setup answer: the recording {} is gone; its card keeps waiting", linked.clip);
      continue;
    }
    auto note = frontmatter::parse_asset_note(*text);
    // An unfinished transcription must not go further: its missing words would count as silence
    // and unlink the card.
    if (!note || note->audio_status != AudioStatus::Done) continue;
    answer_with_recording(registry, recording, note->transcription);
  }
}

}  // namespace qm::setup_answer_clip
