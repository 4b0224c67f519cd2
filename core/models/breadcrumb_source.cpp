/*
 * Turns the active alternative of a source's settings into tag text, using the variant index as a
 * position in a fixed table.
 */
#include "models/breadcrumb_source.hpp"

namespace qm::breadcrumb_source {

std::string_view kind_tag(const BreadcrumbSourceType& kind) {
  static constexpr std::string_view kTags[] = {
      "GitRepo",  "GitLogFile", "BrowserHistory", "IMessage",       "AppleHealthExport",
      "SlackApi", "Telegram",   "WhatsApp",       "ChatExportFile", "Transactions"};
  // Catches a missing or surplus tag, not two swapped ones.
  static_assert(std::size(kTags) == std::variant_size_v<BreadcrumbSourceType>);
  return kTags[kind.index()];
}

}  // namespace qm::breadcrumb_source
