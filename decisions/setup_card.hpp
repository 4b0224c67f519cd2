#pragma once
// A question card answered by speaking: the clip linked to the card, and the
// transcribed words written in as its answer, after an earlier answer when
// the card had one. Each operation takes the card's note and gives the new
// note, or none when the card has no front matter.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::setup_card {

/// The recording that answers the card ("answer_clip").
std::optional<std::string> clip_of_card(std::string_view card);
/// The card with its clip set, and marked as awaiting a spoken answer while
/// it is open.
std::optional<std::string> link_answer_clip(std::string_view card, std::string_view clip);
/// The card without its clip and the spoken-answer mark.
std::optional<std::string> unlink_answer_clip(std::string_view card);
/// The card answered with the words (after its earlier answer, if any);
/// none when the words are blank.
std::optional<std::string> answer_with_words(std::string_view card, std::string_view words,
                                             std::string_view answered_at);
/// The card without the front-matter lines of these keys.
std::optional<std::string> remove_card_keys(std::string_view card, const std::vector<std::string_view>& keys);
/// "---", the front matter, "---", an empty line, the body.
std::optional<std::string> canonical_card(std::string_view card);
/// What an answered card says under its "## Answer" heading (any case).
std::optional<std::string> earlier_answer(std::string_view card);
/// The earlier answer, an empty line and the new words.
std::string join_answers(const std::optional<std::string>& earlier, std::string_view words);

}  // namespace qm::setup_card
