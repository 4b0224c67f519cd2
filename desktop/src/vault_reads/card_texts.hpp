#pragma once
// Texts that the person's answers to cards are made of: typed words with the
// list of the files attached to them, and labels joined as one phrase in the
// words of a catalog.

#include <string>
#include <string_view>
#include <vector>

#include "decisions/i18n.hpp"

namespace qm::card_texts {

/// The trimmed words, followed (after a blank line, or alone when nothing
/// was typed) by `label`, ":" and one "- name" line (the name trimmed) per
/// attached file whose trimmed name is not blank and whose name as given is
/// not already in the words.
std::string with_attachments(std::string_view typed, const std::vector<std::string>& attachments,
                             std::string_view label);

/// Labels as one phrase: "a", "a and b", "a, b, and c", with the
/// "list_two", "list_separator" and "list_end" words of `catalog` under
/// `prefix` (English ones when the catalog has none).
std::string join_labels(const std::vector<std::string>& labels, std::string_view catalog,
                        std::string_view prefix, const i18n::Locale& locale);

}  // namespace qm::card_texts
