/*
 * Builds answer texts from typed words, file names and labels. The two functions are independent
 * and keep no state; only join_labels looks up words in a catalog.
 */
#include "vault_reads/card_texts.hpp"

#include <fmt/format.h>

#include "base/unicode.hpp"

namespace qm::card_texts {

std::string with_attachments(std::string_view typed, const std::vector<std::string>& attachments,
                             std::string_view label) {
  const std::string text(unicode::trim_white_space(typed));
  std::string lines;
  for (const auto& a : attachments) {
    const std::string_view file = unicode::trim_white_space(a);
    // Only the typed words are searched, not the lines built so far. With "see a.pdf" typed and
    // a.pdf and b.pdf attached, only "- b.pdf" is listed.
    if (file.empty() || text.find(a) != std::string::npos) continue;
    if (!lines.empty()) lines += '\n';
    lines += fmt::format("- {}", file);
  }
  if (lines.empty()) return text;
  return text.empty() ? fmt::format("{}:\n{}", label, lines) : fmt::format("{}\n\n{}:\n{}", text, label, lines);
}

std::string join_labels(const std::vector<std::string>& labels, std::string_view catalog,
                        std::string_view prefix, const i18n::Locale& locale) {
  auto list_word = [&](std::string_view name, std::string_view fallback) {
    return std::string(
        i18n::text(catalog, fmt::format("{}{}", prefix, name), locale).value_or(fallback));
  };
  if (labels.empty()) return "";
  if (labels.size() == 1) return labels[0];
  if (labels.size() == 2) return labels[0] + list_word("list_two", " and ") + labels[1];
  std::string out;
  // Takes all labels but the last: for a, b, c it builds "a, b", and the return adds ", and c". At
  // least three labels are left here.
  for (std::size_t i = 0; i + 1 < labels.size(); ++i)
    out += (i ? list_word("list_separator", ", ") : "") + labels[i];
  return out + list_word("list_end", ", and ") + labels.back();
}

}  // namespace qm::card_texts
