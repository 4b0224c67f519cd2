/*
 * Counts the opens, writes, fsyncs and renames made through the file_calls table and fails the
 * chosen ones with a given errno. A FileFaults object resets the shared state and puts the faulty
 * functions in the table; each asks should_fail first and otherwise hands over to the real call.
 * All objects share one state, so making or destroying one restarts the counts, which must be read
 * while the object lives.
 */
#include "core-lib/faults/file_faults.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "core-lib/faults/crash_point.hpp"
#include "utils/file_calls.hpp"

namespace qm::test {
namespace {

// Atomic: a route under test runs on the server's threads.
struct State {
  std::optional<FileFault> fault;
  // One counter per FileCall, indexed by the enum's value.
  std::array<std::atomic<int>, 4> counts{};
  std::atomic<int> injected = 0;
};
State g_state;

void reset(std::optional<FileFault> fault) {
  g_state.fault = fault;
  for (auto& c : g_state.counts) c = 0;
  g_state.injected = 0;
}

// Counts the call; answers true when it must fail (errno set).
bool should_fail(FileCall call) {
  const int seen = ++g_state.counts[static_cast<std::size_t>(call)];
  // An open is left out as a stopping point; the other three kinds stop here before the real call
  // has run.
  if (call != FileCall::Open) crash_point::before_change();
  const auto& f = g_state.fault;
  if (!f || f->call != call) return false;
  // With nth 2, a plain fault fails call 2 alone, while a sticky one lets call 1 through and fails
  // 2, 3 and on.
  if (seen == f->nth || (f->sticky && seen > f->nth)) {
    ++g_state.injected;
    errno = f->error;
    return true;
  }
  return false;
}

int faulty_open(const char* path, int flags, mode_t mode) {
  if (should_fail(FileCall::Open)) return -1;
  return file_calls::real().open(path, flags, mode);
}
ssize_t faulty_write(int fd, const void* data, size_t size) {
  if (should_fail(FileCall::Write)) return -1;
  return file_calls::real().write(fd, data, size);
}
int faulty_fsync(int fd) {
  if (should_fail(FileCall::Fsync)) return -1;
  return file_calls::real().fsync(fd);
}
int faulty_rename(const char* from, const char* to) {
  if (should_fail(FileCall::Rename)) return -1;
  return file_calls::real().rename(from, to);
}

}  // namespace

std::string_view name_of(FileCall call) {
  switch (call) {
    case FileCall::Open: return "open";
    case FileCall::Write: return "write";
    case FileCall::Fsync: return "fsync";
    case FileCall::Rename: return "rename";
  }
  return "?";
}

FileFaults::FileFaults(std::optional<FileFault> fault) {
  // Reset comes first, so the first call through the swapped table counts as 1.
  reset(fault);
  file_calls::table() = {&faulty_open, &faulty_write, &faulty_fsync, &faulty_rename};
}

FileFaults::~FileFaults() {
  // The real calls go back before the state is cleared.
  file_calls::table() = file_calls::real();
  reset(std::nullopt);
}

int FileFaults::count(FileCall call) const {
  return g_state.counts[static_cast<std::size_t>(call)];
}

int FileFaults::injected() const {
  return g_state.injected;
}

}  // namespace qm::test
