/*
 * Turns a card name and an uploaded file name into a place below the questions folder and stores
 * the bytes there. The card is checked before the size, and both before any folder is made, so a
 * refused upload leaves nothing on disk.
 */
#include "services/questions/question_attachments.hpp"

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "decisions/answer_attachment.hpp"
#include "utils/atomic_write.hpp"
#include "utils/file_text.hpp"
#include "utils/path_guard.hpp"

namespace qm::question_attachments {
namespace fs = std::filesystem;

namespace {

// The name becomes a file name and a folder name, so separators, colons, NUL and a leading dot are
// refused; the limit of 200 counts bytes.
bool is_card_name(std::string_view card) {
  return !card.empty() && card.size() <= 200 && !card.starts_with('.') &&
         card.find_first_of("/\\:") == std::string_view::npos && card.find('\0') == std::string_view::npos;
}

// Used in messages only. Both kinds of slash end a folder part, so "C:\pics\a.png" shows as
// "a.png", and "pics/" shows as "file".
std::string display_name(std::string_view name) {
  const auto slash = name.find_last_of("/\\");
  const std::string_view last = unicode::trim_white_space(slash == std::string_view::npos ? name : name.substr(slash + 1));
  return last.empty() ? std::string("file") : std::string(last);
}

std::string relative_text(const fs::path& file, const fs::path& vault) {
  const fs::path relative = path_guard::is_within(file, vault) ? file.lexically_relative(vault) : file;
  std::string out;
  for (const auto& part : relative) {
    const std::string text = unicode::path_to_utf8_lossy(part);
    if (text.empty() || text == "/") continue;
    if (!out.empty()) out += '/';
    out += text;
  }
  return out;
}

}  // namespace

Result<Saved> save_card_attachment(const fs::path& vault, const fs::path& questions_dir,
                                   std::string_view raw_card, std::string_view name,
                                   std::string_view bytes, std::string_view stamp,
                                   const i18n::Locale& locale) {
  const std::string card(unicode::trim_white_space(raw_card));
  if (!is_card_name(card) || card == "..") return fail(fmt::format("`{}` is not a card", card));
  // The reserved steer card has no note of its own, so only other cards must exist as a file.
  if (card != kSteerCard && file_text::is_missing(questions_dir / (card + ".md")))
    return fail(fmt::format("there is no card `{}` in {}", card, questions_dir.string()));
  const std::string shown = display_name(name);
  if (bytes.empty()) return fail(i18n::render_text("app", "attach_empty", {{"name", shown}}, locale));
  // Exactly kMaxBytes is still accepted. The "25" in the message is written by hand and has to
  // follow that constant.
  if (bytes.size() > kMaxBytes)
    return fail(i18n::render_text("app", "attach_too_large", {{"name", shown}, {"limit", "25"}}, locale));
  const fs::path folder = questions_dir / "attachments" / (card == kSteerCard ? std::string("steers") : card);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(fmt::format("could not make {}: {}", folder.string(), ec.message()));
  const std::string stored = answer_attachment::attachment_file_name(name, stamp);
  // Ends only by storing the file or by an error; a taken name gives false and moves on to "2-",
  // then "3-".
  for (std::size_t n = 1;; ++n) {
    const fs::path file = folder / (n == 1 ? stored : fmt::format("{}-{}", n, stored));
    // Claimed with its bytes: a second file of the same name in the same
    // second takes the next prefix instead of replacing the first.
    const auto created = atomic_write::link_new_file(file, bytes);
    if (!created) return fail(fmt::format("could not save {}: {}", file.string(), created.error().message()));
    if (*created) return Saved{relative_text(file, vault), file, bytes.size()};
  }
}

}  // namespace qm::question_attachments
