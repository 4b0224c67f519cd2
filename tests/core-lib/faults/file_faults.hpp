#pragma once
// Fails the Nth system call under the atomic write and the lock files, as a
// full or failing disk would: the calls go through utils/file_calls, whose
// table this swaps for the lifetime of the object. Each write, fsync and
// rename is a point a crash test may stop at (crash_point.hpp).

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace qm::test {

enum class FileCall { Open, Write, Fsync, Rename };
inline constexpr std::array kFileCalls{FileCall::Open, FileCall::Write, FileCall::Fsync,
                                       FileCall::Rename};
std::string_view name_of(FileCall call);

struct FileFault {
  FileCall call = FileCall::Write;
  /// The first failing call of its kind, counted from 1.
  int nth = 1;
  int error = 0;  // an errno value
  /// Every call from the Nth on fails too, as on a disk that stays full.
  bool sticky = false;
};

/// One at a time: the table holds plain functions.
class FileFaults {
 public:
  explicit FileFaults(std::optional<FileFault> fault = std::nullopt);
  ~FileFaults();
  FileFaults(const FileFaults&) = delete;
  FileFaults& operator=(const FileFaults&) = delete;

  /// Calls of this kind seen so far.
  int count(FileCall call) const;
  /// Calls made to fail so far.
  int injected() const;
};

}  // namespace qm::test
