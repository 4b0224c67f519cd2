#include "models/breadcrumb_source.hpp"

namespace qm::breadcrumbs {

BrowserHistoryField browser_history_field_index(std::string_view key) {
  if (key == "browser") return BrowserHistoryField::Browser;
  if (key == "profile_path") return BrowserHistoryField::ProfilePath;
  if (key == "exclude_patterns") return BrowserHistoryField::ExcludePatterns;
  return BrowserHistoryField::Skip;
}

WhatsAppField whatsapp_field_index(std::string_view key) {
  if (key == "store_path") return WhatsAppField::StorePath;
  if (key == "filter_chats") return WhatsAppField::FilterChats;
  return WhatsAppField::Skip;
}

ChatExportFileField chat_export_field_index(std::string_view key) {
  if (key == "path") return ChatExportFileField::Path;
  if (key == "platform") return ChatExportFileField::Platform;
  if (key == "channel") return ChatExportFileField::Channel;
  return ChatExportFileField::Skip;
}

std::string_view kind_tag(const BreadcrumbSourceType& kind) {
  static constexpr std::string_view kTags[] = {
      "GitRepo",  "GitLogFile", "BrowserHistory", "IMessage",       "AppleHealthExport",
      "SlackApi", "Telegram",   "WhatsApp",       "ChatExportFile", "Transactions"};
  static_assert(std::size(kTags) == std::variant_size_v<BreadcrumbSourceType>);
  return kTags[kind.index()];
}

}  // namespace qm::breadcrumbs
