/*
 * Downloads a URL to a file, carrying on after a failure from the bytes already on disk. The state
 * between attempts, and between runs, is the target file and a marker file beside it: while the
 * marker exists, the target counts as partial and its size is where to resume. download_resumable
 * runs the attempts with growing pauses; attempt_download asks for the rest, appends or starts
 * over, and removes the marker only once the size is checked. The marker must therefore be written
 * before the target is touched and removed last.
 */
#include "integrations/downloader.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <limits>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "base/debug_text.hpp"
#include "base/log.hpp"

namespace qm::downloader {
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kProgressStep = 2 * 1024 * 1024;
constexpr std::uint64_t kWritebackStep = 8 * 1024 * 1024;

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("downloader");
  return l;
}

std::string quoted(const fs::path& p) {
  return debug_text::quoted(p.string());
}

// The whole text has to be digits: "12x", a sign, a space, empty text and a number beyond 64 bits
// all give none.
std::optional<std::uint64_t> parse_u64(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// An open target file, closed on every path.
class TargetFile {
 public:
  explicit TargetFile(int fd) : fd_(fd) {}
  ~TargetFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  TargetFile(const TargetFile&) = delete;
  TargetFile& operator=(const TargetFile&) = delete;

  Status write_all(std::string_view data) {
    while (!data.empty()) {
      // write may take fewer bytes than offered, so the loop goes on with the rest. A call broken
      // off by a signal before it wrote anything is simply repeated.
      ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(Error::from_errno("write", errno));
      }
      data.remove_prefix(static_cast<std::size_t>(n));
      unflushed_ += static_cast<std::uint64_t>(n);
    }
    // Starts writing back what has come so far while the rest arrives, so
    // that the final sync has little left to wait for.
    if (unflushed_ >= kWritebackStep) {
      (void)::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
      unflushed_ = 0;
    }
    return {};
  }
  Status sync_and_close() {
    // The descriptor is given up before anything can fail, so the destructor does not close it a
    // second time, when its number might already belong to another file. No write may follow this
    // call.
    int fd = std::exchange(fd_, -1);
    if (::fsync(fd) != 0) {
      // Saved first, because close may set errno itself.
      int err = errno;
      ::close(fd);
      return std::unexpected(Error::from_errno("Failed to sync the downloaded file", err));
    }
    if (::close(fd) != 0)
      return std::unexpected(Error::from_errno("Failed to close the downloaded file", errno));
    return {};
  }

 private:
  int fd_;
  std::uint64_t unflushed_ = 0;
};

// Only the marker's existence is tested when resuming; its content is not read. It is synced
// before this returns, ahead of any change to the target.
Status write_marker(const fs::path& marker) {
  int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0)
    return std::unexpected(Error::from_errno("Failed to create downloading marker", errno));
  TargetFile file(fd);
  if (auto written = file.write_all("downloading"); !written)
    return std::unexpected(
        std::move(written.error()).context("Failed to create downloading marker"));
  return file.sync_and_close();
}

// One attempt; the bytes written so far stay in the target on failure.
Status attempt_download(const Downloader& d, std::string_view url, const fs::path& target,
                        const fs::path& marker, const ProgressCallback& on_progress) {
  std::uint64_t resume_from = 0;
  std::error_code ec;
  // A target without a marker is not resumed: it is fetched from byte 0 and overwritten. A marker
  // whose target is missing also gives 0.
  if (fs::exists(marker, ec)) {
    auto size = fs::file_size(target, ec);
    resume_from = ec ? 0 : size;
  }
  http_client::Request request;
  request.url = std::string(url);
  request.options = d.client;
  if (resume_from > 0) {
    logger()->info("Resuming download at byte {}", resume_from);
    request.headers.push_back(fmt::format("Range: bytes={}-", resume_from));
  }
  auto stream = QM_TRY(http_client::BodyStream::open(std::move(request)));
  const long status = stream.status();

  if (status == 416) {
    auto range = stream.header("Content-Range");
    auto total = range ? content_range_total(*range) : std::nullopt;
    if (total && *total != 0 && *total == resume_from) {
      logger()->info(
          "Server says the range starts at the end: the {} bytes on disk are the whole file",
          resume_from);
      on_progress(resume_from, resume_from);
      fs::remove(marker, ec);
      return {};
    }
    logger()->warn("Server rejected resume range, restarting download from scratch");
    // remove returns false both for a missing file and for an error, and ec tells them apart. The
    // marker stays, but with the target gone the next attempt finds size 0 and sends no Range
    // header.
    if (!fs::remove(target, ec) && ec && ec != std::errc::no_such_file_or_directory)
      return fail("{} is in use by another process ({}), so it cannot be downloaded again yet",
                  target.string(), ec.message());
    return fail("Range not satisfiable; restarting from byte 0");
  }
  if (status >= 400 && status <= 599)
    return fail("HTTP status {} {} for url ({})", status, stream.reason(), url);

  // Only 206 promises that the body starts at the offset asked for. Any other status that gets
  // this far is taken as the whole file, so the target is truncated rather than appended to.
  const bool partial = resume_from > 0 && status == 206;
  if (resume_from > 0 && status != 206)
    logger()->warn("Server ignored Range request (status {} {}), restarting from byte 0", status,
                   stream.reason());
  auto content_length =
      stream.header("Content-Length").and_then([](const std::string& v) { return parse_u64(v); });
  std::uint64_t start = 0;
  std::optional<std::uint64_t> total;
  if (partial) {
    start = resume_from;
    auto range = stream.header("Content-Range");
    total = range ? content_range_total(*range) : std::nullopt;
    // In a partial answer Content-Length counts just the part sent: 600 bytes on disk and a length
    // of 400 make a total of 1000.
    if (!total && content_length) total = resume_from + *content_length;
  } else {
    total = content_length;
  }
  // This comes before the marker and the target are opened, so bytes kept from earlier attempts
  // are not lost by such an answer.
  if (!total || *total == 0)
    return fail("Failed to determine total size from '{}' \u2014 cannot verify completeness", url);

  // Must come before the open below, which may truncate: if the program stops in between, the
  // marker shows that the target is not a finished file.
  QM_TRY(write_marker(marker));
  // A resume appends and has no O_CREAT, so a target that has vanished since its size was read is
  // an error and not a new file missing its beginning.
  int fd = partial ? ::open(target.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC)
                   : ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    int err = errno;
    return std::unexpected(
        Error::from_errno(partial ? fmt::format("Failed to open {} for resume", quoted(target))
                                  : fmt::format("Failed to create file {}", quoted(target)),
                          err));
  }
  TargetFile file(fd);

  std::uint64_t downloaded = start, last_reported = start;
  for (;;) {
    // The timeout covers the wait for one piece and not the whole download, so a slow transfer
    // that keeps moving is not cut off.
    auto piece = stream.next(d.stall_timeout);
    using Kind = http_client::BodyPiece::Kind;
    if (piece.kind == Kind::TimedOut)
      return fail("Download stalled: no data for {}s at {}/{} bytes",
                  std::chrono::duration_cast<std::chrono::seconds>(d.stall_timeout).count(),
                  downloaded, *total);
    if (piece.kind == Kind::Failed)
      return std::unexpected(Error(std::move(piece.data)).context("Error while downloading file"));
    if (piece.kind == Kind::End) break;
    if (auto written = file.write_all(piece.data); !written)
      return std::unexpected(
          std::move(written.error())
              .context(fmt::format("Error while writing to file {}", quoted(target))));
    downloaded += piece.data.size();
    // Limits the callback to about one call per 2 MiB. The bytes after the last report are covered
    // by the call at the end.
    if (downloaded > last_reported + kProgressStep) {
      on_progress(downloaded, *total);
      last_reported = downloaded;
    }
  }
  // Synced before the checks and before the marker goes, so the marker does not vanish while data
  // is still unwritten.
  QM_TRY(file.sync_and_close());
  if (downloaded != *total) return fail("Download ended early: {} of {} bytes", downloaded, *total);
  // The count above adds the resume offset to the bytes received; the size on disk also shows
  // whether the file was changed by someone else meanwhile.
  auto length = fs::file_size(target, ec);
  if (ec) return std::unexpected(Error("Failed to read the downloaded file's metadata", ec));
  if (length != *total) return fail("Downloaded file is {} bytes, expected {}", length, *total);
  on_progress(downloaded, length);
  // A marker left behind does not fail the download: the next call asks for a range at the end of
  // the file and can finish through the 416 case.
  if (!fs::remove(marker, ec) || ec)
    logger()->warn("Failed to remove downloading marker: {}", ec.message());
  logger()->info("Download complete: {}", quoted(target));
  return {};
}

}  // namespace

Downloader make_downloader() {
  return Downloader{};
}

fs::path marker_path(const fs::path& target) {
  fs::path marker = target;
  // += extends the file name, where / would add a path component: "a.bin" becomes
  // "a.bin.downloading" in the same folder.
  marker += ".downloading";
  return marker;
}

std::optional<std::uint64_t> content_range_total(std::string_view value) {
  for (char c : value) {
    auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 32 || byte > 126)) return std::nullopt;
  }
  auto slash = value.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view total = value.substr(slash + 1);
  while (!total.empty() && (total.front() == ' ' || total.front() == '\t'))
    total.remove_prefix(1);
  while (!total.empty() && (total.back() == ' ' || total.back() == '\t'))
    total.remove_suffix(1);
  if (total.starts_with('+')) total.remove_prefix(1);
  return parse_u64(total);
}

Status download_resumable(const Downloader& d, std::string_view url, const fs::path& target,
                          const ProgressCallback& on_progress) {
  logger()->info("Downloading from {} to {}", url, quoted(target));
  if (target.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec)
      return std::unexpected(
          Error(fmt::format("Failed to create {}", quoted(target.parent_path())), ec));
  }
  const fs::path marker = marker_path(target);
  std::optional<Error> last_error;
  // Every kind of failure is tried again, HTTP errors included. With max_attempts 0 the loop does
  // not run and the general error below is returned.
  for (std::uint32_t attempt = 1; attempt <= d.max_attempts; ++attempt) {
    auto done = attempt_download(d, url, target, marker, on_progress);
    if (done) return {};
    logger()->warn("Download attempt {}/{} failed for {}: {}", attempt, d.max_attempts, url,
                   done.error().display());
    last_error = std::move(done.error());
    if (attempt < d.max_attempts) {
      // The pause doubles each time: with a retry_delay of 1 s it is 1 s, 2 s, then 4 s. From the
      // 33rd attempt on, the factor is fixed at the 32-bit maximum, which also keeps the shift
      // below the width of the type.
      const std::uint64_t factor =
          attempt - 1 >= 32 ? std::numeric_limits<std::uint32_t>::max()
                            : std::min<std::uint64_t>(std::uint64_t{1} << (attempt - 1),
                                                      std::numeric_limits<std::uint32_t>::max());
      std::this_thread::sleep_for(d.retry_delay * static_cast<std::int64_t>(factor));
    }
  }
  // Only the last attempt's error reaches the caller; the earlier ones are in the log.
  Error error = last_error ? std::move(*last_error) : Error("Download failed");
  return std::unexpected(std::move(error).context(
      fmt::format("Download of {} failed after {} attempts (partial file kept at {} for resume)",
                  url, d.max_attempts, quoted(target))));
}

}  // namespace qm::downloader
