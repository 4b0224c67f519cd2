/*
 * Turns folder events seen on a watcher thread into one flag, which take_changes reads and clears
 * for the caller.
 */
#include "services/vault/note_changes.hpp"

#include <atomic>
#include <thread>

#include "utils/file_watch.hpp"

namespace qm::note_changes {
namespace fs = std::filesystem;

struct NoteChanges::State {
  // Set before the watcher starts: what changed before it could see has
  // not been looked at yet.
  std::atomic<bool> changed{true};
  // Declared before the thread that runs it, so it is destroyed after that thread.
  std::optional<file_watch::Watcher> watcher;
  std::jthread thread;
};

namespace {

bool counts(const file_watch::Event& event) {
  // An event without paths cannot be judged, and a folder may hold notes, so both count.
  if (event.paths.empty() || event.folder) return true;
  for (const auto& path : event.paths)
    if (path.extension() == ".md") return true;
  return false;
}

}  // namespace

Result<std::unique_ptr<NoteChanges>> NoteChanges::watch(const fs::path& registry_dir) {
  auto state = std::make_unique<State>();
  // Stays valid when the unique_ptr moves into NoteChanges, as the State itself stays where it is.
  State* raw = state.get();
  state->watcher = QM_TRY(file_watch::Watcher::create([raw](const file_watch::Event& event) {
    if (counts(event)) raw->changed = true;
  }));
  QM_TRY(state->watcher->watch(registry_dir, file_watch::Depth::Recursive));
  state->thread = std::jthread([raw](std::stop_token stop) { raw->watcher->run(stop); });
  return std::unique_ptr<NoteChanges>(new NoteChanges(std::move(state)));
}

NoteChanges::NoteChanges(std::unique_ptr<State> state) : state_(std::move(state)) {}

NoteChanges::~NoteChanges() {
  state_->thread.request_stop();
  if (state_->thread.joinable()) state_->thread.join();
}

bool NoteChanges::take_changes() {
  // Read and cleared in one atomic step, so an event arriving meanwhile is kept for the next call.
  bool changed = state_->changed.exchange(false);
  return changed || state_->watcher->unwatched() > 0;
}

}  // namespace qm::note_changes
