#pragma once
// Resumable downloads of large files (speech models, installers). The body is
// streamed straight into the target; a marker file beside it
// ("<target>.downloading") says the target is unfinished, so that an
// interrupted download resumes from the bytes on disk and nobody takes a
// partial file for a complete one. A download succeeds only when the file
// holds exactly the size the server announced.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "utils/http_client.hpp"

namespace qm::downloader {

struct Downloader {
  /// Longest wait for the next chunk of the body.
  std::chrono::milliseconds stall_timeout = std::chrono::seconds(60);
  /// Base of the back-off between attempts (doubled after each).
  std::chrono::milliseconds retry_delay = std::chrono::seconds(2);
  std::uint32_t max_attempts = 5;
  http_client::ClientOptions client;
};

/// A downloader with the defaults above.
Downloader make_downloader();

/// Called with the bytes now in the target and the announced total: at most
/// once per 2 MiB of new data, and once at the end.
using ProgressCallback = std::function<void(std::uint64_t downloaded, std::uint64_t total)>;

/// Downloads `url` into `target`, resuming an unfinished download. Fails only
/// after every attempt failed (the partial file and its marker stay), or at
/// once when the target's folder cannot be created.
Status download_resumable(const Downloader& downloader, std::string_view url,
                          const std::filesystem::path& target, const ProgressCallback& on_progress);

/// The marker beside a target: its path with ".downloading" added.
std::filesystem::path marker_path(const std::filesystem::path& target);

/// The total size of a Content-Range value ("bytes 0-99/1000" gives 1000);
/// none for "*", a sign other than one leading "+", or anything unreadable.
std::optional<std::uint64_t> content_range_total(std::string_view value);

}  // namespace qm::downloader
