#include "services/agents/note_lists.hpp"

#include <optional>
#include <string>

#include "base/log.hpp"
#include "codec/codec.hpp"
#include "utils/file_text.hpp"
#include "utils/vault_paths.hpp"

namespace qm::note_lists {
namespace fs = std::filesystem;
namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("note_lists");
  return l;
}

/// The file's bytes; none when the file does not exist.
Result<std::optional<std::string>> read_if_present(const fs::path& file) {
  auto text = file_text::read_all(file);
  if (text) return std::optional<std::string>(std::move(*text));
  if (text.error() == std::errc::no_such_file_or_directory) return std::optional<std::string>{};
  return fail(Error(fmt::format("could not read {}", file.string()), text.error()));
}

// A list that cannot be read starts empty so that the agent rounds keep
// working, but the file stays as it is and the warning names it, so that its
// entries can still be recovered by hand.
template <class T>
std::vector<T> load_list(const fs::path& folder, std::string_view file_name) {
  const fs::path file = folder / file_name;
  auto text = read_if_present(file);
  if (!text) {
    logger()->warn("{}; starting with an empty list", text.error().display());
    return {};
  }
  if (!*text) return {};
  auto list = codec::from_json<std::vector<T>>(**text);
  if (!list) {
    logger()->warn(
        "{} does not parse ({}); starting with an empty list and leaving the file as it is",
        file.string(), list.error().display());
    return {};
  }
  return std::move(*list);
}

}  // namespace

std::vector<QueuedNote> load_queue(const std::filesystem::path& folder) {
  return load_list<QueuedNote>(folder, kQueuedNotesFile);
}

QueuedNoteList& queued_note_list() {
  // A function-local static: concurrent first users wait for the one load.
  static QueuedNoteList list(load_queue(vault_paths::vault_cache_dir()));
  return list;
}

std::vector<HeldRound> load_held_rounds(const std::filesystem::path& folder) {
  return load_list<HeldRound>(folder, kHeldRoundsFile);
}

HeldRoundList& held_round_list() {
  static HeldRoundList list(load_held_rounds(vault_paths::vault_cache_dir()));
  return list;
}

}  // namespace qm::note_lists
