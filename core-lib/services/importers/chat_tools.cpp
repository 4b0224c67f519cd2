/*
 * Imports chat messages by running an installed command-line tool and turning its JSON output into
 * breadcrumb entries. Each import finds its tool, derives the requested period from the source's
 * last import time, runs the tool, parses the output and hands the entries to the shared writer.
 * Parsing is kept apart from running: telegram_entries and whatsapp_entries take plain text and
 * start no process. A tool that is absent, cannot be run or fails ends the import with an error
 * before anything is written, while a single unusable message is just left out.
 */
#include "services/importers/chat_tools.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "base/unicode.hpp"
#include "codec/codec.hpp"
#include "records/whatsapp_records.hpp"
#include "utils/process.hpp"

namespace qm::chat_tools {
namespace fs = std::filesystem;
using importers::BreadcrumbEntry;

namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("chat_tools");
  return l;
}

using whatsapp_records::WacliMessage;
using whatsapp_records::WacliResponse;

/// A text value of the first key of `keys` the object holds; "unknown" when
/// that value is not text or no key is there.
std::string label_of(const nlohmann::json& item, std::initializer_list<const char*> keys) {
  for (const char* key : keys)
    if (item.contains(key)) return item[key].is_string() ? item[key].get<std::string>() : "unknown";
  return "unknown";
}

// The pointer refers into `item` and is valid only as long as that object. The first key present
// decides even when its value is null, so callers must still check the type.
const nlohmann::json* first_key(const nlohmann::json& item,
                                std::initializer_list<const char*> keys) {
  for (const char* key : keys)
    if (item.contains(key)) return &item[key];
  return nullptr;
}

// Reads a time given either as text or as whole Unix seconds. Fractional numbers and other JSON
// types yield nothing.
std::optional<std::int64_t> time_of(const nlohmann::json& value) {
  if (value.is_string()) {
    // Text is tried as RFC 3339 first. "2024-05-01 08:30:00" has no offset, so it is tried again
    // with "Z" added. The length is checked before text[10] is read, which keeps that access in
    // range.
    const std::string text = value.get<std::string>();
    if (auto m = importers::parse_rfc3339(text)) return m->unix_seconds;
    // "%Y-%m-%d %H:%M:%S" in UTC.
    if (auto m = importers::parse_rfc3339(text + "Z"); m && text.size() == 19 && text[10] == ' ')
      return m->unix_seconds;
    return std::nullopt;
  }
  if (value.is_number_integer()) {
    // An unsigned value above the signed maximum is refused here, since converting it would give a
    // different, negative number.
    if (value.is_number_unsigned() &&
        value.get<std::uint64_t>() >
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::nullopt;
    return value.get<std::int64_t>();
  }
  return std::nullopt;
}

std::string lossy(const std::string& bytes) {
  return unicode::to_utf8_lossy(bytes);
}

// Output of a finished tool, already passed through `lossy`. `ok` needs both a successful exit
// status and no timeout.
struct ToolRun {
  std::string stdout_text, stderr_text;
  bool ok = false;
};

// An error means that the tool could not be run. A tool that ran and failed comes back as a value
// with `ok` false, so the caller can quote its output in the message.
Result<ToolRun> run_tool(const std::string& program, const std::vector<std::string>& args,
                         process::Environment env) {
  process::RunOptions options;
  options.env = std::move(env);
  options.terminal = process::Terminal::Detached;
  auto run = process::run(program, args, options);
  if (!run) return std::unexpected(run.error());
  return ToolRun{lossy(run->stdout_text), lossy(run->stderr_text),
                 run->status.success() && !run->timed_out};
}

// Merges by entry because a chat sync may return only part of a day, or messages already stored.
// Replacing whole days would drop that day's earlier messages, while adding entry by entry passes
// over the repeated ones.
Result<std::uint64_t> write(std::vector<BreadcrumbEntry> entries, const BreadcrumbSource& source,
                            const importers::Folders& folders, std::string_view kind) {
  return importers::write_entries(std::move(entries), {}, source, folders, kind,
                                  importers::Merge::ByEntry);
}

}  // namespace

std::optional<std::string> find_tool(std::string_view name,
                                     const std::vector<std::string>& places) {
  std::error_code ec;
  // The order of `places` is the order of preference. A place that cannot be checked counts as
  // absent, because the error code keeps fs::exists from throwing.
  for (const auto& place : places)
    if (fs::exists(place, ec)) return place;
  // Covers installations elsewhere on the PATH. The output ends in a newline, which must be
  // trimmed before the text can serve as a program path.
  auto which = process::run("which", {std::string(name)});
  if (which && which->status.success()) {
    std::string found(unicode::trim_white_space(lossy(which->stdout_text)));
    if (!found.empty()) {
      logger()->info("{} found at: {}", name == "tg" ? "tg-cli" : std::string(name), found);
      return found;
    }
  }
  logger()->debug("{} not found", name == "tg" ? "tg-cli" : std::string(name));
  return std::nullopt;
}

std::int64_t telegram_hours(const std::optional<std::string>& last, std::int64_t now) {
  auto moment = last ? importers::parse_rfc3339(*last) : std::nullopt;
  if (!moment) return 168;
  // The division drops the started hour and the added one covers it: 9000 seconds since the last
  // import give 2 + 1 = 3 hours. A last import lying in the future is raised to 0 and so asks for
  // 1 hour.
  return std::max<std::int64_t>(0, (now - moment->unix_seconds) / 3600) + 1;
}

// The two output forms treat damage differently: an array that does not parse fails the whole
// call, while in the line form a line that does not parse is skipped and the others are kept.
Result<std::vector<BreadcrumbEntry>> telegram_entries(std::string_view output,
                                                      const std::vector<std::string>& filter,
                                                      const std::string& tz) {
  std::vector<nlohmann::json> items;
  // The first character that is not white space decides the form.
  if (unicode::trim_white_space_start(output).starts_with('[')) {
    auto array = codec::parse_json_value(output);
    if (!array) return fail("Failed to parse tg-cli JSON array: {}", array.error().message());
    for (auto& item : *array)
      items.push_back(std::move(item));
  } else {
    for (std::string_view rest = output; !rest.empty();) {
      std::size_t end = rest.find('\n');
      // On a last line without a newline `end` is npos: substr then takes all that is left, and
      // `rest` becomes empty, which ends the loop.
      std::string_view line = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      if (unicode::trim_white_space(line).empty()) continue;
      if (auto item = codec::parse_json_value(line)) items.push_back(std::move(*item));
    }
  }
  std::vector<BreadcrumbEntry> entries;
  for (const auto& item : items) {
    if (!item.is_object()) continue;
    const std::string chat = label_of(item, {"chat", "chat_name", "dialog"});
    // Names are compared exactly. A message without a usable chat name is labelled "unknown", so a
    // filter lets it through only if it lists that word.
    if (!filter.empty() && std::ranges::find(filter, chat) == filter.end()) continue;
    const std::string sender = label_of(item, {"sender", "from", "sender_name"});
    const nlohmann::json* text = first_key(item, {"text", "message", "content"});
    // The null test must come first, as first_key returns no pointer when none of the keys is
    // there. Null, non-text and empty messages are dropped.
    if (text == nullptr || !text->is_string() || text->get<std::string>().empty()) continue;
    const nlohmann::json* when = first_key(item, {"timestamp", "date", "ts"});
    auto ts = when ? time_of(*when) : std::nullopt;
    // A time of 0 is treated like a missing one, so such a message does not turn up as an entry in
    // 1970.
    if (!ts || *ts == 0) continue;
    entries.push_back({*ts, "Telegram", chat, importers::local_day_text(*ts), 0,
                       fmt::format("{}: {}", sender, text->get<std::string>()), tz});
  }
  // A stable sort leaves messages of the same second in the order in which the tool gave them.
  std::ranges::stable_sort(entries, {}, &BreadcrumbEntry::ts);
  return entries;
}

// Three different failures are told apart, in this order: a reply that does not parse, one that
// reports an error of its own, and one that claims success without data. The last check also makes
// the access to `data` below valid.
Result<std::vector<BreadcrumbEntry>> whatsapp_entries(std::string_view output,
                                                      const std::vector<std::string>& filter,
                                                      const std::string& tz) {
  auto reply = codec::from_json<WacliResponse>(output);
  if (!reply) return fail("Failed to parse wacli JSON: {}", reply.error().message());
  if (!reply->success) return fail("wacli error: {}", reply->error.value_or(""));
  if (!reply->data) return fail("wacli returned no data");
  std::vector<BreadcrumbEntry> entries;
  for (const WacliMessage& m : reply->data->messages) {
    auto moment = importers::parse_rfc3339(m.timestamp);
    if (!moment) continue;
    const std::string jid_user = m.chat_jid.substr(0, m.chat_jid.find('@'));
    const std::string chat = m.chat_name.empty() ? jid_user : m.chat_name;
    // A listed entry may be the chat's name or its id part, so a filter written with ids still
    // matches once the chat has a name.
    if (!filter.empty() && std::ranges::find(filter, chat) == filter.end() &&
        std::ranges::find(filter, jid_user) == filter.end())
      continue;
    // The first non-empty field wins, so an entry's text is not left blank: a message with only
    // the media type "image" becomes "[image]", and one with nothing at all becomes "[media]".
    const std::string body = !m.text.empty()           ? m.text
                             : !m.display_text.empty() ? m.display_text
                             : !m.media_type.empty()   ? "[" + m.media_type + "]"
                                                       : "[media]";
    // A message that is not the person's own carries the chat's name as its sender, so in a group
    // chat this is the name of the group.
    entries.push_back({moment->unix_seconds, "WhatsApp", chat,
                       importers::local_day_text(moment->unix_seconds), 0,
                       fmt::format("{}: {}", m.from_me ? "me" : chat, body), tz});
  }
  return entries;
}

Result<std::uint64_t> import_telegram(const BreadcrumbSource& source,
                                      const BreadcrumbTelegram& settings,
                                      const importers::Folders& folders) {
  const char* home = std::getenv("HOME");
  std::string home_text = home && unicode::is_valid_utf8(home) ? home : "";
  auto tool =
      find_tool("tg", {home_text + "/.local/bin/tg", "/opt/homebrew/bin/tg", "/usr/local/bin/tg"});
  if (!tool)
    return fail(
        "tg-cli is not installed. Install with: the Telegram CLI project's installer for Linux "
        "(a command-line tool installer such as pipx), then sign in with `tg chats`");
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // The tool is asked for a number of hours back from now instead of a start time. Rounded up,
  // that window reaches back past the last import, and the merge by entry absorbs the overlap.
  const std::int64_t hours = telegram_hours(source.last_imported_at, now);
  auto run = run_tool(
      *tool,
      {"recent", "--hours", std::to_string(hours), "--limit", "100000", "--json", "--sync-first"},
      {{{"OUTPUT", "json"}}, {}});
  // The first error reports a tool that could not be run, the second one that ran and failed, with
  // its own error text.
  if (!run) return fail("Failed to run tg-cli: {}", run.error().display());
  if (!run->ok) return fail("tg-cli failed: {}", unicode::trim_white_space(run->stderr_text));
  auto entries = QM_TRY(
      telegram_entries(run->stdout_text, settings.filter_chats, importers::local_offset_text()));
  return write(std::move(entries), source, folders, "telegram");
}

// Unlike the Telegram import, this passes the stored import time on as it stands instead of
// turning it into hours.
Result<std::uint64_t> import_whatsapp(const BreadcrumbSource& source,
                                      const BreadcrumbWhatsApp& settings,
                                      const importers::Folders& folders) {
  auto tool = find_tool("wacli", {"/opt/homebrew/bin/wacli", "/usr/local/bin/wacli"});
  if (!tool)
    return fail(
        "wacli is not installed. Install with: the wacli project's installer for Linux, then "
        "pair it with `wacli pair`");
  std::vector<std::string> args{"messages", "list", "--limit", "100000", "--json"};
  // Both options are added only when there is a value. On a first import there is no "--after", so
  // the limit is the only bound given on how much history is asked for.
  if (settings.store_path) args.insert(args.end(), {"--store", *settings.store_path});
  if (source.last_imported_at) args.insert(args.end(), {"--after", *source.last_imported_at});
  auto run = run_tool(*tool, args, {});
  if (!run) return fail("Failed to run wacli: {}", run.error().display());
  if (!run->ok) return fail("wacli failed: {}", unicode::trim_white_space(run->stdout_text));
  auto entries = QM_TRY(
      whatsapp_entries(run->stdout_text, settings.filter_chats, importers::local_offset_text()));
  return write(std::move(entries), source, folders, "whatsapp");
}

}  // namespace qm::chat_tools
