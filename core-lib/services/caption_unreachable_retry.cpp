/*
 * Puts notes whose visual processing was cut short back in the queue. The registry index, opened
 * read only, names the candidates; each note's own text then decides, and a note whose lock is not
 * stale is left alone. The front matter is rewritten as a YAML tree without its lock and with both
 * statuses pending, then swapped in through a temporary file. A note that fails at one of these
 * steps is skipped, while an index failure ends the run.
 */
#include "services/caption_unreachable_retry.hpp"

#include <fstream>

#include "codec/yaml.hpp"
#include "registry/read_only.hpp"
#include "utils/file_text.hpp"
#include "utils/frontmatter.hpp"
#include "utils/note_lock.hpp"

namespace qm::caption_unreachable_retry {
namespace fs = std::filesystem;
namespace yaml = codec::yaml;

namespace {

std::optional<std::string> read_text(const fs::path& p) {
  auto text = file_text::read_all(p);
  if (!text) return std::nullopt;
  return std::move(*text);
}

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
  // The new head is built with plain line feeds, so a note written with CRLF gets them back here;
  // otherwise the head and the kept body would end their lines differently.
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

Result<uint64_t> requeue_processing_notes(const fs::path& index_path) {
  auto index = registry::open_read_only(index_path);
  if (!index) return fail(index.error().chain().back());
  auto paths = registry::visual_processing_notes(*index);
  if (!paths) return fail(std::move(paths.error()));
  uint64_t count = 0;
  for (const auto& p : *paths) {
    fs::path note = p;
    auto text = read_text(note);
    if (!text) continue;
    auto fm = frontmatter::parse_asset_note(*text);
    if (!fm) continue;
    if (fm->lock && !note_lock::is_lock_stale(*fm)) continue;  // its processing still goes on
    auto out = requeued_text(*text);
    if (!out) continue;
    fs::path tmp = note;
    tmp.replace_extension(".md.requeue-tmp");
    std::error_code ec;
    {
      // The block closes the stream before the rename below, and the flush makes a failed write
      // show in the stream state while the note is still untouched.
      std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
      f << *out;
      f.flush();
      if (!f) {
        fs::remove(tmp, ec);
        continue;
      }
    }
    fs::rename(tmp, note, ec);
    if (ec) {
      fs::remove(tmp, ec);
      continue;
    }
    ++count;
  }
  return count;
}

}  // namespace qm::caption_unreachable_retry
