/*
 * Finds files in the vault by name and lets a background session declare its run finished. The
 * search resolves its start folder, walks it without following links into folders, and sorts the
 * matches newest first before cutting them to the limit. Ending a run goes in a fixed order: check
 * the marker's place, hold back if fresh answers wait, send a missing Strategy reply, write the
 * marker, close the answered cards, tell the daemon. A refusal at either of the first two steps
 * leaves no marker.
 */
#include "mcp/tools_vault_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/log.hpp"
#include "base/unicode.hpp"
#include "codec/codec.hpp"
#include "integrations/tmux.hpp"
#include "mcp/tool_services.hpp"
#include "mcp/tools_daemon.hpp"
#include "decisions/studio_lanes.hpp"
#include "integrations/session_naming.hpp"
#include "services/questions/questions.hpp"
#include "services/agents/studios.hpp"
#include "services/agents/tool_path_guard.hpp"
#include "utils/http_client.hpp"
#include "utils/path_guard.hpp"

namespace qm::tools_vault_files {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kDefaultLimit = 200;
constexpr std::uint64_t kMaxLimit = 2000;
// Bounds the time a search can take on a very large tree.
constexpr std::size_t kMaxFolders = 20000;
constexpr std::size_t kQuestionShown = 140;

// The path is UTF-8 text for the answer; bytes that are not valid were replaced, so it may not
// open the file again.
struct Match {
  std::string path;
  std::int64_t modified_ns = std::numeric_limits<std::int64_t>::min();  // a link's target's; unreadable: oldest
  std::uintmax_t size = 0;       // a plain file's size; 0 for links and everything else
};

// The test for a slash keeps a folder such as "/" from giving "//name".
std::string child_path(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (!path.ends_with('/')) path += '/';
  path += name;
  return path;
}

// The vault walked by its raw listings: each entry's type comes with the
// listing, so the caller looks at a file only when it matches. A link is
// never followed into a folder; tooling folders are passed over.
template <class OnFile>
void walk_vault(const std::string& top, OnFile on_file) {
  // An explicit stack instead of recursion, so deep trees cost no call depth and one folder is
  // open at a time. Files arrive in no useful order; the caller sorts.
  std::vector<std::string> stack = {top};
  std::size_t folders = 0;
  while (!stack.empty()) {
    const std::string folder = std::move(stack.back());
    stack.pop_back();
    // Past the cap the walk just stops, and what on_file has been given so far stands.
    if (++folders > kMaxFolders) break;
    DIR* dir = ::opendir(folder.c_str());
    // A folder that cannot be opened, for lack of permission or because it is gone by now, is
    // passed over.
    if (dir == nullptr) continue;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      unsigned char type = entry->d_type;
      // Some file systems leave the type out of the listing. The entry is then looked at without
      // following it, so a link to a folder still counts as a link.
      if (type == DT_UNKNOWN) {
        struct stat st {};
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
      }
      if (type != DT_DIR) {
        // The name points into the directory entry, which the next readdir may overwrite, so
        // on_file must copy what it wants to keep.
        on_file(folder, name, type == DT_LNK);
      } else if (name != "node_modules" && name != ".obsidian" && name != ".git") {
        stack.push_back(child_path(folder, name));
      }
    }
    ::closedir(dir);
  }
}

// Resolving fails for a path that does not exist; the path then comes back as it was given.
fs::path canonical_or_same(const fs::path& path) {
  std::error_code ec;
  fs::path real = fs::canonical(path, ec);
  return ec ? path : real;
}

// Counts characters, not bytes: two characters of "aéb" are the three bytes of "aé". The step of
// at least 1 keeps the loop moving where no valid sequence starts.
std::string first_chars(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t count = 0; i < text.size() && count < n; ++count)
    i += std::max<std::size_t>(1, unicode::utf8_sequence_length(text, i));
  return std::string(text.substr(0, i));
}

// The notice that ends nothing while a fresh answer may not have reached the
// session; each card is stamped so that the next attempt passes.
std::optional<std::string> unseen_answers_notice(const std::vector<questions::FreshAnswer>& fresh,
                                                 utc_time::Instant now) {
  if (fresh.empty()) return std::nullopt;
  const std::string stamp =
      questions::escape_quoted(utc_time::rfc3339(now, utc_time::Suffix::Z, utc_time::Precision::WholeSeconds));
  std::vector<std::string> texts;
  for (const auto& card : fresh) {
    auto stamped = questions::edit_card(card.card, [&](std::string_view text) -> Result<std::optional<std::string>> {
      return questions::with_fields(text, {{"seen_at_completion", stamp}});
    });
    // A failed stamp is logged and no more; the answer on that card still goes into the notice.
    if (!stamped) tool_services::logger()->warn("signal_run_complete: {} was not stamped: {}", card.card.string(), stamped.error().display());
    texts.push_back(fmt::format(
        "[Answer received from the user] You asked: \"{}\" — they answered: \"{}\". Continue the workflow using this answer (update the live UI as you go). Tell them the OUTCOME, not your intention: if something they asked for could not be done, say so on a new question card. A failure written only to a log file is never seen, and \"I'm sending it now\" with nothing after it reads as done.",
        first_chars(card.question, kQuestionShown), card.answer));
  }
  return fmt::format(
      "Not ended: an answer arrived in this session while you were finishing, and it may not have reached you. Act on it now, then end the run again. If you already acted on it, just end the run again.\n\n{}",
      fmt::join(texts, "\n\n"));
}

// The text without white space and ",.;:·" at its end.
std::string_view trim_trailing_punctuation(std::string_view text) {
  // Repeats because space and punctuation can alternate: "done ,." loses ".", then ",", then the
  // space. The middle dot is two bytes in UTF-8, so it is matched whole and not through the
  // single-byte set.
  while (true) {
    text = unicode::trim_white_space(text);
    if (text.ends_with("\u00b7")) {
      text.remove_suffix(std::string_view("\u00b7").size());
    } else if (!text.empty() && std::string_view(",.;:").find(text.back()) != std::string_view::npos) {
      text.remove_suffix(1);
    } else {
      return text;
    }
  }
}

// The app's reply card for a Strategy talk that ended without one: what the
// studio worked on, asked of nobody, in the studio's lane. Answers its slug.
Result<std::string> send_strategy_missing_reply_card(const fs::path& vault, const fs::path& questions_dir,
                                                     std::string_view said) {
  const auto words = unicode::split_white_space(said);
  std::string collapsed;
  for (auto word : words) collapsed += (collapsed.empty() ? "" : " ") + std::string(word);
  std::string question = collapsed;
  // The sizes differ just when the text has more than 100 characters. It is then cut to 98 and
  // back to the last space, so no word is split and the ellipsis still fits; text without a space
  // is cut at 98.
  if (first_chars(collapsed, 100).size() < collapsed.size()) {
    const std::string first = first_chars(collapsed, 98);
    std::string_view head = first;
    if (const auto space = head.rfind(' '); space != std::string_view::npos) head = head.substr(0, space);
    question = std::string(trim_trailing_punctuation(head)) + "\u2026";
  }
  questions::CardFields card;
  card.question = question;
  card.asked_by = "dreamer:studio";
  card.asked_at = questions::card_time(utc_time::now());
  card.kind = "judgment";
  card.suggested_actions = "Got it | Tell me more";
  card.urgency = "low";
  card.context = "Sent by the app: Strategy's talk ended without a reply card (studios::missing_reply).";
  // The full text goes into the note when the question had to be shortened.
  if (collapsed != question) card.note = collapsed;
  std::error_code ec;
  fs::create_directories(questions_dir, ec);
  if (ec) return fail("Failed to create questions dir {}: {}", questions_dir.string(), ec.message());
  // The slug is the name create_card passes in, so the card's text is built inside the callback
  // and not before it.
  auto stem = questions::create_card(questions_dir, questions::card_stem(question, card.asked_at), [&](std::string_view s) {
    card.slug = std::string(s);
    return questions::insert_field_after_asked_at(questions::card_text(card), "studio", "strategy");
  });
  if (!stem) return stem;
  // Recorded once the card exists, with the same time and slug, so the record does not name a card
  // that failed to be written.
  studios::record_strategy_reply(vault, "strategy", card.asked_at, *stem, question);
  return stem;
}

// A Strategy talk that ended leaving the person no reply gets one from the app.
void reply_for_a_silent_strategy(const McpServer& server, std::string_view run) {
  // A run name that does not parse, another cadence, or a studio other than Strategy ends here
  // with nothing sent.
  const auto round = session_naming::parse_round_session(run);
  if (!round || round->cadence != "studio" || !round->map || !studio_lanes::is_strategy(*round->map)) return;
  auto vault = tool_services::data_folder(server);
  auto dir = tool_services::questions_dir(server);
  // Returns quietly, like the failures below that are just logged: a missing reply card does not
  // keep the run from ending.
  if (!vault || !dir) return;
  const auto said = studios::strategy_missing_reply(*vault, round->started);
  if (!said) return;
  auto sent = send_strategy_missing_reply_card(*vault, *dir, *said);
  if (sent)
    tool_services::logger()->info("Strategy ended without a reply card; the app sent {}", *sent);
  else
    tool_services::logger()->warn("Strategy ended without a reply card, and the app's could not be written: {}",
                                  sent.error().display());
}

}  // namespace

// Matches byte by byte and minds case; "?" takes one byte, so "é" needs two. For "*.md" and
// "a.md.md" the first ".md" uses up the pattern too early, so the star's run grows until the last
// ".md" ends both.
bool glob_match(std::string_view pattern, std::string_view text) {
  // One backtracking point, at the latest "*", whose run grows a byte at a
  // time and never over a "/".
  std::size_t p = 0, t = 0;
  std::optional<std::size_t> star_p, star_t;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      // The star first takes nothing; both positions are kept so that a later mismatch can come
      // back and widen it.
      star_p = p++;
      star_t = t;
    } else if (p < pattern.size() && (pattern[p] == '?' ? text[t] != '/' : pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (star_p && text[*star_t] != '/') {
      // Starts again just after the star, with its run one byte longer.
      p = *star_p + 1;
      t = ++*star_t;
    } else {
      // No star to widen, or its run would have to take in a "/".
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Stars left over match nothing and were skipped; anything else left in the pattern means the
  // text was too short.
  return p == pattern.size();
}

ToolOutcome find_vault_files(const McpServer& server, FindVaultFilesParams p) {
  // A limit of 0 becomes 1 and one of 5000 becomes 2000, without an error.
  const std::uint64_t limit = std::clamp<std::uint64_t>(p.limit.value_or(kDefaultLimit), 1, kMaxLimit);
  const std::string glob = p.name.value_or("*");
  fs::path vault = server.registry_dir.parent_path();
  // A bare relative name such as "Registry" has no parent path, so the folder itself serves as the
  // vault.
  if (vault.empty()) vault = server.registry_dir;
  fs::path under = vault;
  if (p.under && !p.under->empty()) under = p.under->starts_with("/") ? fs::path(*p.under) : vault / *p.under;
  if (auto allowed = tool_path_guard::check_tool_path(unicode::path_to_utf8_lossy(under)); !allowed)
    return tool_outcome::error_text(allowed.error().display());
  const fs::path real_vault = canonical_or_same(vault);
  const fs::path real_under = canonical_or_same(under);
  // Both sides are compared with links and ".." resolved, so an `under` that starts in the vault
  // but leads out of it through a link is refused.
  if (!path_guard::is_within(real_under, real_vault))
    return tool_outcome::error_text(fmt::format("`under` must be inside the vault ({}) — refusing to search {}",
                                                unicode::path_to_utf8_lossy(vault),
                                                unicode::path_to_utf8_lossy(under)));
  const std::string filter = p.path_contains.value_or("");
  std::vector<Match> matches;
  // The walk starts from the resolved folder, so its paths begin with the resolved vault path that
  // is stripped before showing.
  walk_vault(real_under.string(), [&](std::string_view folder, std::string_view raw_name, bool link) {
    std::string lossy_name;
    std::string_view name = raw_name;
    // The name may be a view into lossy_name, which is therefore declared outside this branch.
    if (!unicode::is_valid_utf8(raw_name)) name = lossy_name = unicode::to_utf8_lossy(raw_name);
    if (!glob_match(glob, name)) return;
    // The raw bytes are kept for stat, since a name with replaced bytes would not be found on
    // disk.
    const std::string raw_path = child_path(folder, raw_name);
    std::string path = unicode::is_valid_utf8(raw_path) ? raw_path : unicode::to_utf8_lossy(raw_path);
    // Tested against the whole resolved path, including the vault's own part that the answer
    // leaves out.
    if (!filter.empty() && path.find(filter) == std::string::npos) return;
    Match match{std::move(path)};
    struct stat st {};
    if (::stat(raw_path.c_str(), &st) == 0) {
      match.modified_ns = std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
      if (!link && S_ISREG(st.st_mode)) match.size = static_cast<std::uintmax_t>(st.st_size);
    }
    matches.push_back(std::move(match));
  });
  // Files with equal times keep the order in which the walk found them.
  std::stable_sort(matches.begin(), matches.end(),
                   [](const Match& a, const Match& b) { return a.modified_ns > b.modified_ns; });
  const std::string vault_text = unicode::path_to_utf8_lossy(real_vault);
  if (matches.empty())
    return tool_outcome::text(fmt::format("No files matching name={}{} under {}", glob,
                                          p.path_contains ? " path_contains=" + *p.path_contains : "",
                                          vault_text));
  const std::size_t total = matches.size();
  const std::size_t shown = std::min<std::size_t>(total, limit);
  std::string lines;
  const std::string prefix = vault_text + "/";
  for (std::size_t i = 0; i < shown; ++i) {
    std::string_view path = matches[i].path;
    if (path.starts_with(prefix)) path.remove_prefix(prefix.size());
    if (i > 0) lines += '\n';
    lines += fmt::format("{}  ({} bytes)", path, matches[i].size);
  }
  std::string more;
  if (shown < total)
    more = fmt::format("\n\n(showing {} of {} matches, newest first — raise `limit` for more)", shown, total);
  return tool_outcome::text(fmt::format("## {} match(es) for `{}`\n\n{}{}", total, glob, lines, more));
}

ToolOutcome signal_run_complete(const McpServer& server) {
  const char* sentinel = std::getenv("QM_COMPLETION_SENTINEL");
  if (sentinel == nullptr)
    return tool_outcome::error_text(
        "No QM_COMPLETION_SENTINEL in this session's environment, so there is nothing to signal. This tool only works inside an app-spawned background session. If your prompt gave you a `touch <path>` fallback, use that instead.");
  const fs::path marker(sentinel);
  // The marker belongs in the app's private sessions folder and nowhere else:
  // the variable is the session's environment, which a prompt can change.
  const fs::path sessions = tmux::sessions_dir_location();
  // The folder is created if need be before it is resolved, because a folder that does not exist
  // cannot be resolved.
  auto made = tmux::sessions_dir();
  if (!made)
    return tool_outcome::error_text(
        fmt::format("Could not create sentinel directory {}: {}", sessions.string(), made.error().display()));
  const fs::path real_sessions = canonical_or_same(*made);
  const auto placed = marker.is_absolute() ? path_guard::resolve_within(marker, real_sessions) : std::nullopt;
  // The marker must lie directly in the folder: x.done passes, while sub/x.done, x.txt and a
  // relative path are refused.
  if (marker.extension() != ".done" || !placed || placed->parent_path() != real_sessions)
    return tool_outcome::error_text(fmt::format(
        "Refused: the completion marker {} is not in the app's own sessions folder ({}), so nothing was written. Only a session the app started can end its run this way.",
        marker.string(), sessions.string()));
  // The marker's name without its ending is the run's name: "night-3.done" stands for "night-3".
  // The card lookup, the Strategy check and the daemon's message all use it.
  const std::string run = unicode::path_to_utf8_lossy(marker.stem());
  const auto now = utc_time::now();

  if (auto dir = tool_services::questions_dir(server)) {
    // Returns before the marker is written, so the run stays open until the session calls again.
    if (auto notice = unseen_answers_notice(questions::fresh_answers_for_run(*dir, run, now), now))
      return tool_outcome::error_text(std::move(*notice));
  }

  // Done ahead of the marker, so a reply card that can be written is there before the run shows as
  // ended.
  reply_for_a_silent_strategy(server, run);

  // Never through a link: the marker is a plain file of the folder.
  const int fd = ::open(placed->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0)
    return tool_outcome::error_text(fmt::format("Could not write completion sentinel {}: {}", marker.string(),
                                                std::error_code(errno, std::generic_category()).message()));
  ::close(fd);
  // Answers are closed after the marker is in place; had it failed to open, they would stay as
  // they were.
  if (const auto closed = questions::mark_run_ended(server.registry_dir, run, now); closed > 0)
    tool_services::logger()->info("Run {} completed; {} answer(s) it took are finished", run, closed);

  bool told = false;
  if (!run.empty()) {
    // Telling the daemon merely speeds things up. No port, no reply or a status outside 200 to 299
    // leaves told false, and the call still succeeds because the marker is written.
    if (auto port = tools_daemon::find_vault_daemon_port()) {
      auto request = http_client::loopback_request("POST", *port, "/dreamer/complete", std::chrono::seconds(5));
      request.body = codec::write_json_value(nlohmann::json{{"session", run}}, codec::JsonStyle::Compact);
      request.content_type = "application/json";
      auto answer = http_client::send(std::move(request));
      told = answer && answer->status >= 200 && answer->status < 300;
    }
  }
  return tool_outcome::text(fmt::format("Run marked complete{}.\n(sentinel: {})",
                                        told ? ", and the app has been told directly"
                                             : "; the app will notice on its next sweep",
                                        marker.string()));
}

}  // namespace qm::tools_vault_files
