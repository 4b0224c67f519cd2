#pragma once
// Files the person attaches to a question card (a screenshot, a receipt, a
// document), kept beside the card in "attachments/{card}" of the questions
// folder, or in "attachments/steers" for the reserved card "_steer". A
// stored file is never replaced: a name already taken gets "2-", "3-", ...

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "decisions/i18n.hpp"

namespace qm::question_attachments {

inline constexpr std::size_t kMaxBytes = 25 * 1024 * 1024;
/// The HTTP body limit of the route: the size rule answers in words below it.
inline constexpr std::size_t kBodyLimit = 33 * 1024 * 1024;
inline constexpr std::string_view kSteerCard = "_steer";

struct Saved {
  std::string relative_path;  // vault-relative, "/" between parts
  std::filesystem::path file;
  std::size_t bytes = 0;
};

/// Checks the card and the size and stores the file; the message for the
/// person when it is not stored. `stamp` is the local time "%Y%m%d-%H%M%S".
Result<Saved> save_card_attachment(const std::filesystem::path& vault,
                                   const std::filesystem::path& questions_dir,
                                   std::string_view card, std::string_view name,
                                   std::string_view bytes, std::string_view stamp,
                                   const i18n::Locale& locale);

}  // namespace qm::question_attachments
