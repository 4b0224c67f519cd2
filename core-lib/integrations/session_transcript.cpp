/*
 * Finds the transcript an agent keeps of its session and returns the last things the agent said or
 * did. find_session_transcripts drives it: it reads the session's record, locates the transcript
 * by the remembered path or by a search that depends on the engine, then parses the tail of the
 * file. A path found by search is written back to the record, so later calls can skip the search.
 * Parsed messages are cached for the whole process, per file, until its length or modification
 * time changes.
 */
#include "integrations/session_transcript.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/unicode.hpp"
#include "base/utc_time.hpp"
#include "codec/codec.hpp"
#include "integrations/codex_account.hpp"
#include "integrations/tmux.hpp"
#include "utils/atomic_write.hpp"
#include "utils/file_text.hpp"
#include "utils/user_dirs.hpp"

namespace qm::session_transcript {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("session_transcript");
  return l;
}

// Sizes of the tail read from a transcript, tried in rising order. A larger one is read only when
// the smaller gave fewer than five messages, so a long transcript is seldom parsed at length.
constexpr std::size_t kSlices[] = {256 * 1024, 1024 * 1024, 4 * 1024 * 1024};
constexpr std::size_t kRolloutHead = 2 * 1024 * 1024;
constexpr std::size_t kCacheEntries = 64;

// Length and modification time are those the file had just before it was read; both must still
// match for the messages to be used.
struct Cached {
  std::uintmax_t length = 0;
  fs::file_time_type modified;
  std::vector<Message> messages;
};

std::mutex& cache_mutex() {
  static std::mutex m;
  return m;
}
std::map<std::string, Cached>& cache() {
  static std::map<std::string, Cached> c;
  return c;
}
std::mutex& foreign_mutex() {
  static std::mutex m;
  return m;
}
std::set<std::string>& foreign_rollouts() {
  static std::set<std::string> s;
  return s;
}

// Null both for a missing key and for a value that is not an object, so nested lookups need no
// type check. The pointer leads into the given object and must not outlive it.
const json* member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(std::string(key));
  return it == object.end() ? nullptr : &*it;
}

std::string string_or(const json& object, std::string_view key, std::string fallback) {
  const json* v = member(object, key);
  return v && v->is_string() ? v->get<std::string>() : fallback;
}

void push_message(std::size_t max_chars, std::vector<Message>& out, std::optional<std::int64_t> at,
                  std::string_view kind, std::string_view text) {
  std::string shortened = shorten(text, max_chars);
  if (!shortened.empty()) out.push_back({at, std::string(kind), std::move(shortened)});
}

// Looks for {id}.jsonl in the folders directly under "projects", no deeper, and takes the first
// hit. A folder that cannot be listed gives no result.
std::optional<fs::path> find_claude(const Record& record) {
  fs::path config;
  if (const char* dir = std::getenv("CLAUDE_CONFIG_DIR"); dir && *dir) {
    config = dir;
  } else if (auto home = user_dirs::home_dir()) {
    config = fs::path(*home) / ".claude";
  } else {
    return std::nullopt;
  }
  if (!record.id) return std::nullopt;
  std::error_code ec;
  for (fs::directory_iterator it(config / "projects", ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path candidate = it->path() / (*record.id + ".jsonl");
    std::error_code fec;
    if (fs::is_regular_file(candidate, fec)) return candidate;
  }
  return std::nullopt;
}

// Ties a rollout to a session by its content: the file must have been written since about the
// launch and must hold the session's name within its first 2 MiB.
std::optional<fs::path> find_codex(const Record& record, std::string_view session) {
  const auto home = codex_account::codex_home();
  if (!home || !record.since) return std::nullopt;
  const fs::path root = *home / "sessions";
  const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  std::vector<fs::path> days;
  // Rollouts lie in year/month/day folders. The day before the launch, the launch day and today
  // are tried, each in UTC and local time, because one instant can fall on two dates: 23:30 UTC on
  // 4 May is already 5 May at UTC+2. At most six folders result, fewer once duplicates are
  // dropped.
  for (std::int64_t instant : {*record.since - 86400, *record.since, now}) {
    for (bool local : {false, true}) {
      const std::time_t t = static_cast<std::time_t>(instant);
      std::tm tm{};
      if (local ? !::localtime_r(&t, &tm) : !::gmtime_r(&t, &tm)) continue;
      const fs::path day = root / fmt::format("{:04}", tm.tm_year + 1900) / fmt::format("{:02}", tm.tm_mon + 1) /
                           fmt::format("{:02}", tm.tm_mday);
      if (std::find(days.begin(), days.end(), day) == days.end()) days.push_back(day);
    }
  }
  // Allows two minutes of slack before the launch: for since = 1000, files last written before 880
  // are passed over.
  const std::int64_t threshold = std::max<std::int64_t>(0, *record.since - 120);
  std::vector<fs::path> candidates;
  for (const auto& day : days) {
    std::error_code ec;
    for (fs::directory_iterator it(day, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string file = unicode::path_to_utf8_lossy(it->path().filename());
      if (!file.starts_with("rollout-") || !file.ends_with(".jsonl")) continue;
      const std::string full = it->path().string();
      {
        std::lock_guard lock(foreign_mutex());
        if (foreign_rollouts().contains(full)) continue;
      }
      std::error_code tec;
      const auto written = fs::last_write_time(it->path(), tec);
      if (tec) continue;
      const std::int64_t modified =
          std::chrono::duration_cast<std::chrono::seconds>(std::chrono::file_clock::to_sys(written).time_since_epoch())
              .count();
      if (modified < threshold) continue;
      std::ifstream in(it->path(), std::ios::binary);
      if (!in) continue;
      std::string head(kRolloutHead, '\0');
      in.read(head.data(), static_cast<std::streamsize>(head.size()));
      head.resize(static_cast<std::size_t>(in.gcount()));
      if (unicode::to_utf8_lossy(head).find(session) != std::string::npos) {
        candidates.push_back(it->path());
        continue;
      }
      std::error_code sec;
      const auto size = fs::file_size(it->path(), sec);
      if ((!sec && size > kRolloutHead) || (modified <= now && now - modified >= 121)) {
        std::lock_guard lock(foreign_mutex());
        foreign_rollouts().insert(full);
      }
    }
  }
  // With two or more matches nothing tells which belongs to the session, so none is chosen and no
  // path is saved in the record.
  if (candidates.size() == 1) return candidates.front();
  if (candidates.size() > 1)
    logger()->warn("[progress] {} Codex rollouts name {}; its transcript is left unknown", candidates.size(), session);
  return std::nullopt;
}

// Each pass replaces the messages of the one before. If the file cannot be opened for a wider
// pass, what the earlier one found is still returned.
std::vector<Message> read_messages(const fs::path& file, AgentHarnessKind kind, std::uintmax_t length) {
  std::vector<Message> messages;
  for (std::size_t limit : kSlices) {
    std::ifstream in(file, std::ios::binary);
    if (!in) break;
    // For a 600 KiB file the first slice starts at 344 KiB; if it yields too few messages, the 1
    // MiB slice starts at 0 and ends the loop. A slice may open in the middle of a line; the
    // parser skips a fragment that does not read as a JSON object.
    const std::uintmax_t start = length > limit ? length - limit : 0;
    in.seekg(static_cast<std::streamoff>(start));
    if (!in) break;
    std::string bytes(static_cast<std::size_t>(std::min<std::uintmax_t>(limit, length)), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (in.bad()) break;
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    messages = parse_recent_messages(kind, unicode::to_utf8_lossy(bytes), 5, 300);
    if (limit >= length || messages.size() > 4) break;
  }
  return messages;
}

}  // namespace

std::optional<Record> read_record_file(const fs::path& file) {
  auto text = file_text::read_all(file);
  if (!text) return std::nullopt;
  auto record = codec::from_json<Record>(*text);
  if (!record) return std::nullopt;
  return std::move(*record);
}

fs::path record_path(std::string_view session) {
  return tmux::sessions_dir_location() / fmt::format("{}.transcript", session);
}

void write_record(std::string_view session, const Record& record) {
  const std::string text = codec::to_json(record);
  atomic_write::WriteOptions options;
  options.mode = 0600;
  (void)atomic_write::write_file_atomic(record_path(session), text, options);
}

// False means that no transcript could be found. True with an empty list means there is one, but
// its size or time could not be read, or no messages were found in the part that was read.
std::pair<bool, std::vector<Message>> find_session_transcripts(std::string_view session) {
  auto record = read_record_file(record_path(session));
  if (!record) return {false, {}};
  std::optional<AgentHarnessKind> kind;
  if (record->engine == "claude") kind = AgentHarnessKind::Claude;
  if (record->engine == "codex") kind = AgentHarnessKind::Codex;
  if (!kind) return {false, {}};
  std::optional<fs::path> file;
  std::error_code ec;
  // Once the remembered file is gone, the search runs again and the path it finds replaces the old
  // one in the record.
  if (record->path && fs::is_regular_file(*record->path, ec)) {
    file = fs::path(*record->path);
  } else {
    file = *kind == AgentHarnessKind::Claude ? find_claude(*record) : find_codex(*record, session);
    if (!file) return {false, {}};
    record->path = file->string();
    write_record(session, *record);
  }
  std::error_code sec, tec;
  // Taken before the read: if the agent appends meanwhile, the entry is stored under the old
  // values, so the next call sees a mismatch and parses again.
  const auto length = fs::file_size(*file, sec);
  const auto modified = fs::last_write_time(*file, tec);
  if (sec || tec) return {true, {}};
  {
    std::lock_guard lock(cache_mutex());
    auto it = cache().find(file->string());
    if (it != cache().end() && it->second.length == length && it->second.modified == modified)
      return {true, it->second.messages};
  }
  auto messages = read_messages(*file, *kind, length);
  std::lock_guard lock(cache_mutex());
  // The whole cache is emptied once it holds more than 64 entries, so it never grows past 65.
  if (cache().size() > kCacheEntries) cache().clear();
  cache()[file->string()] = {length, modified, messages};
  return {true, std::move(messages)};
}

// Walks the lines from the end of the text so that it can stop as soon as enough messages are
// found. They gather newest first and are turned round at the end.
std::vector<Message> parse_recent_messages(AgentHarnessKind kind, std::string_view text, std::size_t max_messages,
                                           std::size_t max_chars) {
  std::vector<Message> result;
  std::size_t end = text.size();
  bool more = !text.empty();
  while (more && result.size() < max_messages) {
    // end is one past the current line. In "a\nb" the first pass finds the break at 1 and takes
    // "b"; the second has end = 1, finds no break and takes "a". At end = 0 there is no search, as
    // end - 1 would wrap round.
    const auto newline = end == 0 ? std::string_view::npos : text.rfind('\n', end - 1);
    const std::size_t begin = newline == std::string_view::npos ? 0 : newline + 1;
    std::string_view line = text.substr(begin, end - begin);
    // Both must move on before the checks below, whose continue would otherwise repeat the same
    // line for ever.
    more = newline != std::string_view::npos;
    end = more ? newline : 0;
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = unicode::trim_white_space(line);
    if (line.empty() || line.front() != '{') continue;
    auto value = codec::parse_json_value(line);
    if (value && value->is_object()) {
      std::optional<std::int64_t> at;
      if (const json* ts = member(*value, "timestamp"); ts && ts->is_string())
        at = utc_time::parse_rfc3339_seconds(unicode::trim_white_space(ts->get<std::string>()));
      std::vector<Message> line_messages;
      const std::string type = string_or(*value, "type", "");
      if (kind == AgentHarnessKind::Claude) {
        const json* side = member(*value, "isSidechain");
        const bool sidechain = side && side->is_boolean() && side->get<bool>();
        const json* message = member(*value, "message");
        const json* content = message ? member(*message, "content") : nullptr;
        if (type == "assistant" && !sidechain && content && content->is_array()) {
          for (const auto& block : *content) {
            const std::string block_type = string_or(block, "type", "");
            if (block_type == "tool_use") {
              const json* input = member(block, "input");
              push_message(max_chars, line_messages, at, "tool",
                           tool_summary(string_or(block, "name", "tool"), input ? *input : json(nullptr)));
            } else if (block_type == "text") {
              push_message(max_chars, line_messages, at, "said", string_or(block, "text", ""));
            }
          }
        }
      } else if (type == "response_item") {
        if (const json* payload = member(*value, "payload"); payload && payload->is_object()) {
          const std::string ptype = string_or(*payload, "type", "");
          if (ptype == "message" && string_or(*payload, "role", "") == "assistant") {
            if (const json* content = member(*payload, "content"); content && content->is_array())
              for (const auto& item : *content)
                if (string_or(item, "type", "") == "output_text")
                  push_message(max_chars, line_messages, at, "said", string_or(item, "text", ""));
          } else if (ptype == "function_call") {
            json args = nullptr;
            // The arguments are JSON text inside a string and need a second parse. If that fails,
            // args stays null and the summary is the name alone.
            if (const json* a = member(*payload, "arguments"); a && a->is_string())
              if (auto parsed = codec::parse_json_value(a->get<std::string>())) args = *parsed;
            push_message(max_chars, line_messages, at, "tool", tool_summary(string_or(*payload, "name", "tool"), args));
          } else if (ptype == "custom_tool_call") {
            const json* input = member(*payload, "input");
            push_message(max_chars, line_messages, at, "tool",
                         tool_summary(string_or(*payload, "name", "tool"), input ? *input : json(nullptr)));
          } else if (ptype == "local_shell_call") {
            const json* action = member(*payload, "action");
            push_message(max_chars, line_messages, at, "tool", tool_summary("shell", action ? *action : json(nullptr)));
          }
        }
      }
      // Blocks within a line are in reading order, so they are taken from the back. With four
      // messages held and a limit of five, a line with A, B and C adds only C.
      for (auto it = line_messages.rbegin(); it != line_messages.rend() && result.size() < max_messages; ++it)
        result.push_back(std::move(*it));
    }
  }
  std::reverse(result.begin(), result.end());
  return result;
}

// The detail comes from the first source that applies: a string under a listed key, a command
// given as an array, the first line of an input that is itself a string, or the first string value
// in an object. Line breaks inside a keyed value stay; push_message folds them through shorten.
std::string tool_summary(std::string_view name, const json& input) {
  std::string detail;
  bool found = false;
  // The order is a ranking: with both "description" and "command" present, the command is shown. A
  // blank string still ends the search and leaves the name alone.
  for (std::string_view key : {"command", "cmd", "file_path", "path", "pattern", "url", "query", "description",
                               "prompt", "skill"}) {
    if (const json* v = member(input, key); v && v->is_string()) {
      detail = v->get<std::string>();
      found = true;
      break;
    }
  }
  if (!found) {
    if (const json* command = member(input, "command"); command && command->is_array()) {
      std::vector<std::string> parts;
      for (const auto& item : *command)
        if (item.is_string()) parts.push_back(item.get<std::string>());
      detail = fmt::format("{}", fmt::join(parts, " "));
    } else if (input.is_string()) {
      std::string_view s = input.get_ref<const std::string&>();
      s = s.substr(0, s.find('\n'));
      if (s.ends_with('\r')) s.remove_suffix(1);
      detail = std::string(s);
    } else if (input.is_object()) {
      for (const auto& [key, value] : input.items()) {  // byte order of keys
        if (value.is_string()) {
          detail = value.get<std::string>();
          break;
        }
      }
    }
  }
  const auto trimmed = unicode::trim_white_space(detail);
  if (trimmed.empty()) return std::string(name);
  return fmt::format("{}: {}", name, trimmed);
}

std::string shorten(std::string_view text, std::size_t max_chars) {
  const auto words = unicode::split_white_space(text);
  std::string joined = fmt::format("{}", fmt::join(words, " "));
  std::size_t chars = 0;
  std::size_t cut = 0;
  for (std::size_t at = 0; at < joined.size(); at += unicode::utf8_sequence_length(joined, at)) {
    // Marks the byte where the last allowed character starts, as that place goes to the ellipsis.
    // With max_chars = 5, "abcdefg" is cut at 4 and becomes "abcd…", while "abcde" is returned
    // whole.
    if (chars == max_chars - 1) cut = at;
    ++chars;
  }
  if (chars <= max_chars) return joined;
  std::string out(unicode::trim_white_space(std::string_view(joined).substr(0, cut)));
  out += "…";
  return out;
}

}  // namespace qm::session_transcript
