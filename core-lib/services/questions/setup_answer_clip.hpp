#pragma once
// A question card answered by speaking: the recording is linked to the card
// when it is saved, and once its words are known they answer the card, or,
// when it held none, the link is taken away and the card waits again. The
// link on the card ("answer_clip", relative to the Registry folder) is the
// only state, so a restart resumes from the cards.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace qm::setup_answer_clip {

/// One card that carries a link.
struct ClipCard {
  std::filesystem::path path;
  std::string text;
  std::string clip;
};

/// Links a saved recording to the card it answers. `card` is the card's
/// path as the request names it (relative paths are taken from the vault,
/// the folder above `registry`); it must be
/// Registry/<identity>/questions/<card>.md of this vault and exist. Errors:
/// "not a question card: {}", "the recording {} is not in {}", "reading {}"
/// over the file error, "the card has no frontmatter", the write's error.
Status link_recording_to_question_card(const std::filesystem::path& registry, const std::filesystem::path& card,
                                       const std::filesystem::path& recording);

/// Answers every card linked to the recording with its words, or unlinks
/// them when it has none (blank words count as none). Problems are logged.
void answer_with_recording(const std::filesystem::path& registry, const std::filesystem::path& recording,
                           const std::optional<std::string>& words);

/// Settles the cards whose recordings were transcribed while nothing could
/// answer them (at the start of the GPU scheduler).
void handle_transcribed_clip(const std::filesystem::path& registry);

/// The cards of every questions folder of the Registry folder that carry a
/// link.
std::vector<ClipCard> cards_with_clips(const std::filesystem::path& registry);
/// The recording's path below the Registry folder, joined with "/"; none
/// when it does not lie inside it.
std::optional<std::string> registry_relative_path(const std::filesystem::path& registry,
                                                  const std::filesystem::path& recording);
/// Writes the card whole (a temporary file beside it, then a rename).
Status write_card(const std::filesystem::path& card, std::string_view text);

}  // namespace qm::setup_answer_clip
