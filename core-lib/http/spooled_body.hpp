#pragma once
// A request body that the server streams into a file as it arrives, for
// routes whose bodies are too large to hold in memory (recordings). The
// route names the folder when the request's head is in; the server creates
// a hidden file there that nobody else can have opened (O_EXCL, mode 0600)
// and appends each piece of the body. The pieces are written on a thread
// of the spool's own, a few blocks behind, so that the server reads the
// next bytes from the socket meanwhile. The handler moves the file to its
// final name; a body that is cut off, refused or never moved is removed
// with the last holder of the spool, so no partial upload stays behind.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>

#include "base/error.hpp"

namespace qm::http {

struct Request;
struct Response;

class SpooledBody {
 public:
  /// A fresh hidden file ".upload-XXXXXX.part" in `folder` (which must
  /// exist), created exclusively with mode 0600.
  static Result<std::shared_ptr<SpooledBody>> create(const std::filesystem::path& folder);

  SpooledBody(const SpooledBody&) = delete;
  SpooledBody& operator=(const SpooledBody&) = delete;
  /// Removes the file unless it was moved.
  ~SpooledBody();

  const std::filesystem::path& path() const { return path_; }
  /// The bytes taken so far (all in the file once `finish` succeeded).
  std::uint64_t size() const { return size_; }

  /// Adds the bytes at the end of the file. The error names the file: this
  /// write's, or one of the bytes taken before.
  Status append(const char* data, std::size_t length);

  /// Waits until every byte taken is in the file; the first write error.
  Status finish();

  /// Finishes, flushes the file to disk and gives it the name `target` (in
  /// the same file system), never replacing what lies there: an existing
  /// target is the error `std::errc::file_exists`. Once moved, the file is
  /// the caller's.
  Status move_to(const std::filesystem::path& target);

 private:
  struct Writer;
  SpooledBody(int fd, std::filesystem::path path);
  /// Queues the block being filled for the writer, once there is room.
  Status hand_over();

  int fd_ = -1;
  std::filesystem::path path_;
  std::uint64_t size_ = 0;
  bool moved_ = false;
  std::unique_ptr<Writer> writer_;
};

/// A route's answer to a request head whose body is to be streamed: the
/// spool to write it into, or the answer to give at once (the body is then
/// not read). Runs on the server's thread: it must be quick.
using SpoolStart =
    std::function<std::expected<std::shared_ptr<SpooledBody>, Response>(const Request& head)>;

}  // namespace qm::http
