#include "services/media/caption_unreachable_retry.hpp"

#include "codec/yaml.hpp"
#include "registry/read_only.hpp"
#include "utils/frontmatter.hpp"
#include "utils/note_edit.hpp"
#include "utils/note_lock.hpp"

namespace qm::caption_unreachable_retry {
namespace fs = std::filesystem;
namespace yaml = codec::yaml;

namespace {

void set_pending(yaml::Node& fm, std::string_view key) {
  if (yaml::Node* v = fm.find(key)) {
    *v = yaml::Node::scalar("pending");
    return;
  }
  fm.entries.push_back(
      yaml::Entry{yaml::Node::scalar(std::string(key)), yaml::Node::scalar("pending")});
}

/// The note with the three keys changed in its own front matter: keys the
/// record does not know, their order and the body are kept as written.
std::optional<std::string> requeued_text(std::string_view text) {
  auto block = frontmatter::find_block(text);
  if (!block) return std::nullopt;
  auto fm = yaml::parse(block->yaml);
  if (!fm || !fm->is_mapping()) return std::nullopt;
  std::erase_if(fm->entries,
                [](const yaml::Entry& e) { return e.key.is_scalar() && e.key.text == "lock"; });
  set_pending(*fm, "status");
  set_pending(*fm, "visual_status");
  std::string head = "---\n" + yaml::write_node(*fm) + "---\n";
  if (block->crlf) {
    std::string crlf;
    for (char c : head) {
      if (c == '\n') crlf += '\r';
      crlf += c;
    }
    head = std::move(crlf);
  }
  return head + std::string(block->body);
}

}  // namespace

uint64_t requeue_notes(const std::vector<std::string>& notes) {
  uint64_t count = 0;
  for (const auto& p : notes) {
    fs::path note = p;
    // Under the note's lock, like every other writer of notes: a caption
    // run that took the note meanwhile is seen, and its lock kept.
    auto rewritten = note_edit::rewrite_asset_note(
        note,
        [](AssetFrontmatter& fm, std::string_view text) -> Result<std::optional<std::string>> {
          if (fm.lock && !note_lock::is_lock_stale(fm))
            return std::nullopt;  // its processing still goes on
          return requeued_text(text);
        });
    if (rewritten && *rewritten) ++count;
  }
  return count;
}

Result<uint64_t> requeue_processing_notes(const fs::path& index_path) {
  auto index = registry::open_read_only(index_path);
  if (!index) return fail(index.error().chain().back());
  auto paths = registry::visual_processing_notes(*index);
  if (!paths) return fail(std::move(paths.error()));
  return requeue_notes(*paths);
}

}  // namespace qm::caption_unreachable_retry
