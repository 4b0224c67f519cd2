/*
 * Moves photo links in notes from an old server address to the current port, once per migration
 * identifier. run_photo_url_migration checks the configuration for the identifier, runs
 * rewrite_note_links on the task pool, waits for it and saves the identifier last. Until that save
 * succeeds the migration runs again at the next start.
 */
#include "services/media/photo_url_migration.hpp"

#include <algorithm>
#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/unicode.hpp"
#include "utils/atomic_write.hpp"
#include "utils/config_service.hpp"
#include "utils/file_text.hpp"
#include "utils/task_pool.hpp"

namespace qm::photo_url_migration {
namespace fs = std::filesystem;

namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("photo_url_migration");
  return l;
}
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  // An empty search text would match at the same position forever and never end the loop.
  if (from.empty()) return;
  std::string out;
  out.reserve(s.size());
  size_t pos = 0;
  for (size_t hit = s.find(from); hit != std::string::npos; hit = s.find(from, pos)) {
    out.append(s, pos, hit - pos);
    out += to;
    // The search goes on behind the hit in the original text, so inserted text is never searched
    // again, even if it contains the search text.
    pos = hit + from.size();
  }
  out.append(s, pos);
  s = std::move(out);
}
}  // namespace

RewriteCounts rewrite_note_links(const fs::path& root, std::string_view label,
                                 std::string_view old_a, std::string_view old_b,
                                 std::string_view new_prefix) {
  RewriteCounts counts;
  std::error_code ec;
  // An error while advancing ends the walk early, and the counts reached so far are returned.
  for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec),
       end;
       !ec && it != end; it.increment(ec)) {
    std::error_code e;
    if (it->is_symlink(e) || !it->is_regular_file(e) || it->path().extension() != ".md") continue;
    // Counted before reading, so unreadable and invalid notes are included in the scanned number.
    ++counts.scanned;
    auto read = file_text::read_all(it->path());
    // A note that is not valid text is left alone: a byte-level replacement
    // could land inside a broken sequence.
    if (!read || !unicode::is_valid_utf8(*read)) continue;
    std::string text = std::move(*read);
    bool has_a = !old_a.empty() && text.find(old_a) != std::string::npos;
    bool has_b = !old_b.empty() && text.find(old_b) != std::string::npos;
    if (!has_a && !has_b) continue;
    std::string out = text;
    replace_all(out, old_a, new_prefix);
    replace_all(out, old_b, new_prefix);
    // Reached with equal texts when the new prefix is the same as the old one; the file is then
    // left unwritten.
    if (out == text) continue;
    // Through a temporary file and a rename, so that a reader never sees a
    // half-written note.
    if (auto st = atomic_write::write_file_atomic(it->path(), out); !st) {
      logger()->warn("{}: write failed for {}: {}", label, it->path().string(),
                     st.error().display());
      continue;
    }
    ++counts.changed;
  }
  return counts;
}

Status run_photo_url_migration(const fs::path& registry_dir, std::string_view id,
                               std::uint16_t port) {
  constexpr std::uint16_t kOldPort = 21435;
  auto config = QM_TRY(config_service::load_config());
  if (std::ranges::find(config.completed_migrations, id) != config.completed_migrations.end())
    return {};
  // Changes only the copy in memory. An early return before save_config leaves the migration
  // unrecorded.
  config.completed_migrations.emplace_back(id);
  if (port == kOldPort) {
    // The links are right already. A failed save only means the check runs
    // again at the next start.
    (void)config_service::save_config(config);
    return {};
  }
  fmt::print(stderr, "Registry migration [{}]: rewriting :21435 → :{} photo URLs…\n", id, port);
  std::fflush(stderr);
  auto rewrite = task_pool::spawn([root = registry_dir, label = std::string(id),
                                   new_prefix = fmt::format("http://127.0.0.1:{}/", port)] {
    task_pool::BlockingSection blocking;
    return rewrite_note_links(root, label, "http://localhost:21435/", "http://127.0.0.1:21435/",
                              new_prefix);
  });
  auto counts = rewrite.join();
  if (!counts) return fail("photo-url rewrite join failed");
  fmt::print(stderr, "Registry migration [{}]: scanned {} .md files, rewrote {}\n", id,
             counts->scanned, counts->changed);
  // If this save fails, the next run repeats the walk harmlessly: links already rewritten no
  // longer match either old address.
  QM_TRY_CTX(config_service::save_config(config), "save completed_migrations");
  return {};
}

}  // namespace qm::photo_url_migration
