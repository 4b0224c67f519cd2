#pragma once
// The person's own chat command-line tools (Telegram's `tg`, WhatsApp's
// `wacli`) as breadcrumb importers: each is run once per sync and asked for
// what is new since the last import; every message becomes one breadcrumb
// "{sender}: {text}" under the chat's name. Nothing ships in their place.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "services/importers/importers.hpp"

namespace qm::chat_tools {

/// The first of `places` that exists, else what `which` finds for `name`.
std::optional<std::string> find_tool(std::string_view name, const std::vector<std::string>& places);

/// The window of hours `tg` is asked for: 168 without a readable last
/// import, else the whole hours since it plus one.
std::int64_t telegram_hours(const std::optional<std::string>& last_imported_at,
                            std::int64_t now_unix_seconds);

/// The messages of `tg recent --json` output (a JSON array, or one JSON value
/// per line) as entries, filtered to the listed chat names when any.
Result<std::vector<importers::BreadcrumbEntry>> telegram_entries(
    std::string_view output, const std::vector<std::string>& filter_chats, const std::string& tz);

/// The messages of a `wacli messages list --json` reply, filtered to the
/// listed chats (a chat's name or the part of its id before "@") when any.
Result<std::vector<importers::BreadcrumbEntry>> whatsapp_entries(
    std::string_view output, const std::vector<std::string>& filter_chats, const std::string& tz);

Result<std::uint64_t> import_telegram(const BreadcrumbSource& source,
                                      const BreadcrumbTelegram& settings,
                                      const importers::Folders& folders);
Result<std::uint64_t> import_whatsapp(const BreadcrumbSource& source,
                                      const BreadcrumbWhatsApp& settings,
                                      const importers::Folders& folders);

}  // namespace qm::chat_tools
