#include "utils/media_duration.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "utils/ffmpeg.hpp"

namespace qm::media_duration {
namespace {

/// A file read at given offsets; reads past its end come back short.
class Reader {
 public:
  explicit Reader(const std::filesystem::path& path) : fd_(::open(path.c_str(), O_RDONLY)) {
    struct stat st {};
    if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode))
      size_ = static_cast<std::uint64_t>(st.st_size);
  }
  ~Reader() {
    if (fd_ >= 0) ::close(fd_);
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  std::uint64_t size() const { return size_; }
  /// Exactly `out.size()` bytes at `offset`, or false.
  bool read(std::uint64_t offset, std::span<unsigned char> out) const {
    if (fd_ < 0 || offset > size_ || out.size() > size_ - offset) return false;
    std::size_t done = 0;
    while (done < out.size()) {
      auto n =
          ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

 private:
  int fd_;
  std::uint64_t size_ = 0;
};

std::uint64_t little_endian(const unsigned char* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i)
    v = (v << 8) | p[i];
  return v;
}

std::uint64_t big_endian(const unsigned char* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i)
    v = (v << 8) | p[i];
  return v;
}

bool tag_is(const unsigned char* p, std::string_view tag) {
  return std::memcmp(p, tag.data(), tag.size()) == 0;
}

// No container worth reading here nests more chunks or boxes than this
// before the one that holds the duration.
constexpr int kMaxChunks = 64;

// RIFF/WAVE: the "fmt " chunk's byte rate and the "data" chunk's size, for
// the encodings whose byte rate is exact (PCM, float, A-law, mu-law and the
// extensible form of these).
std::optional<double> wav_duration(const Reader& file) {
  std::uint64_t byte_rate = 0;
  std::uint64_t at = 12;
  for (int i = 0; i < kMaxChunks && at + 8 <= file.size(); ++i) {
    std::array<unsigned char, 8> head{};
    if (!file.read(at, head)) return std::nullopt;
    std::uint64_t size = little_endian(head.data() + 4, 4);
    if (tag_is(head.data(), "fmt ")) {
      std::array<unsigned char, 16> fmt{};
      if (size < fmt.size() || !file.read(at + 8, fmt)) return std::nullopt;
      auto format = little_endian(fmt.data(), 2);
      if (format != 1 && format != 3 && format != 6 && format != 7 && format != 0xFFFE)
        return std::nullopt;
      byte_rate = little_endian(fmt.data() + 8, 4);
    } else if (tag_is(head.data(), "data")) {
      if (byte_rate == 0) return std::nullopt;
      // A recorder that stopped before it could fill in the size leaves it
      // at zero or all ones: the data then runs to the end of the file.
      std::uint64_t available = file.size() - (at + 8);
      if (size == 0 || size > available) size = available;
      return static_cast<double>(size) / static_cast<double>(byte_rate);
    }
    at += 8 + size + (size & 1);
  }
  return std::nullopt;
}

// FLAC: the total sample count and sample rate of the STREAMINFO block,
// which the format puts first.
std::optional<double> flac_duration(const Reader& file) {
  std::array<unsigned char, 4 + 4 + 34> head{};
  if (!file.read(0, head)) return std::nullopt;
  if ((head[4] & 0x7F) != 0) return std::nullopt;  // not STREAMINFO
  const unsigned char* info = head.data() + 8;
  std::uint64_t rate = big_endian(info + 10, 3) >> 4;
  std::uint64_t samples =
      (static_cast<std::uint64_t>(info[13] & 0x0F) << 32) | big_endian(info + 14, 4);
  if (rate == 0 || samples == 0) return std::nullopt;
  return static_cast<double>(samples) / static_cast<double>(rate);
}

// The boxes of an ISO media file between `from` and `to`: the first of type
// `want`, as its payload's offset and size.
std::optional<std::pair<std::uint64_t, std::uint64_t>> find_box(const Reader& file,
                                                                std::uint64_t from,
                                                                std::uint64_t to,
                                                                std::string_view want) {
  std::uint64_t at = from;
  for (int i = 0; i < kMaxChunks && at + 8 <= to; ++i) {
    std::array<unsigned char, 16> head{};
    if (!file.read(at, std::span(head).first(8))) return std::nullopt;
    std::uint64_t size = big_endian(head.data(), 4);
    std::uint64_t header = 8;
    if (size == 1) {
      if (!file.read(at + 8, std::span(head).subspan(8, 8))) return std::nullopt;
      size = big_endian(head.data() + 8, 8);
      header = 16;
    } else if (size == 0) {
      size = to - at;  // the last box runs to the end
    }
    if (size < header || size > to - at) return std::nullopt;
    if (tag_is(head.data() + 4, want)) return std::pair(at + header, size - header);
    at += size;
  }
  return std::nullopt;
}

// MP4, M4A, MOV: the movie header's duration in its time scale.
std::optional<double> iso_media_duration(const Reader& file) {
  auto moov = find_box(file, 0, file.size(), "moov");
  if (!moov) return std::nullopt;
  auto mvhd = find_box(file, moov->first, moov->first + moov->second, "mvhd");
  if (!mvhd) return std::nullopt;
  std::array<unsigned char, 32> body{};
  auto wanted = std::min<std::uint64_t>(mvhd->second, body.size());
  if (wanted < 20 || !file.read(mvhd->first, std::span(body).first(wanted))) return std::nullopt;
  std::uint64_t scale = 0, duration = 0;
  if (body[0] == 1) {
    if (wanted < 32) return std::nullopt;
    scale = big_endian(body.data() + 20, 4);
    duration = big_endian(body.data() + 24, 8);
    if (duration == UINT64_MAX) return std::nullopt;
  } else {
    scale = big_endian(body.data() + 12, 4);
    duration = big_endian(body.data() + 16, 4);
    if (duration == UINT32_MAX) return std::nullopt;
  }
  // A fragmented file leaves the duration to its fragments.
  if (scale == 0 || duration == 0) return std::nullopt;
  return static_cast<double>(duration) / static_cast<double>(scale);
}

double hundredths(double secs) {
  return std::round(secs * 100.0) / 100.0;
}

}  // namespace

std::optional<double> header_duration(const std::filesystem::path& media) {
  Reader file(media);
  std::array<unsigned char, 12> magic{};
  if (!file.read(0, magic)) return std::nullopt;
  if (tag_is(magic.data(), "RIFF") && tag_is(magic.data() + 8, "WAVE")) return wav_duration(file);
  if (tag_is(magic.data(), "fLaC")) return flac_duration(file);
  if (tag_is(magic.data() + 4, "ftyp")) return iso_media_duration(file);
  return std::nullopt;
}

std::optional<double> duration_secs(const std::filesystem::path& media) {
  if (auto secs = header_duration(media)) return hundredths(*secs);
  auto probed = ffmpeg::probe_duration(media);
  if (!probed) return std::nullopt;
  return hundredths(*probed);
}

}  // namespace qm::media_duration
