#pragma once
// Writes that readers never see half done: the new content goes to a
// temporary file beside the target, is flushed to disk, and then replaces the
// target in one rename.

#include <chrono>
#include <expected>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>

#include "base/error.hpp"

namespace qm::atomic_write {

/// How many times the rename over the target is tried before giving up.
inline constexpr int kMaxRenameAttempts = 5;
/// The pause after failed rename number n is n times this step.
inline constexpr std::chrono::milliseconds kRenamePauseStep{60};

/// Replaces `to` by `from`; answers the failure, empty on success.
using RenameFn = std::function<std::error_code(const std::filesystem::path& from,
                                               const std::filesystem::path& to)>;
using PauseFn = std::function<void(std::chrono::milliseconds)>;

struct WriteOptions {
  /// Permission bits of the written file (0600 for files holding secrets).
  /// Unset: a new file's usual mode (0666 less the umask).
  std::optional<unsigned> mode;
  /// Flush the data before the rename and the folder after it. False skips
  /// the flushes only on file systems that write a replacing file's data
  /// before its rename (ext4, btrfs) or keep nothing on disk (tmpfs).
  bool sync = true;
  /// Seams for tests; unset means the real rename and a real sleep.
  RenameFn rename;
  PauseFn pause;
};

/// Writes `bytes` to `path` atomically, creating missing parent folders.
/// Errors: "Failed to create parent directory", "Failed to write to temporary
/// file", or "could not replace {path} after 5 attempts — ..." caused by the
/// last rename error (the target is then unchanged).
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                         const WriteOptions& options = {});
Status write_file_atomic(const std::filesystem::path& path, std::span<const std::byte> bytes,
                         const WriteOptions& options = {});

/// Writes `text` only when the target does not already hold exactly that text.
Status write_file_atomic_if_changed(const std::filesystem::path& path, std::string_view text,
                                    const WriteOptions& options = {});

/// Creates `path`, which must not exist yet, and writes `bytes` to it,
/// flushed to disk when options.sync is set. Answers the system's error; a
/// file created before a failure is left as it is.
std::error_code write_new_file(const std::filesystem::path& path, std::string_view bytes,
                               const WriteOptions& options = {});

/// Puts `bytes` at `path`, which must not exist yet: written to a temporary
/// file beside it (temporary_path_for), then linked to the name, which
/// fails when the name exists. Readers never see it half written and two
/// writers never replace each other. Answers false, writing nothing, when
/// `path` exists; the system's error otherwise.
std::expected<bool, std::error_code> link_new_file(const std::filesystem::path& path, std::string_view bytes,
                                                   const WriteOptions& options = {});

/// A file write's result with its failure explained: "cannot write {path}"
/// over the write's own error; a success passes through.
Status write_or_explain(std::error_code written, const std::filesystem::path& path);

/// The temporary file name used for one write of `target`: unique to this
/// process and call, in the target's folder, ending in ".tmp", never equal to
/// the target.
std::filesystem::path temporary_path_for(const std::filesystem::path& target);

}  // namespace qm::atomic_write
