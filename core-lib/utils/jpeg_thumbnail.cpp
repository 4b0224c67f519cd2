#include "utils/jpeg_thumbnail.hpp"

#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
// The JPEG library's header needs FILE and size_t declared before it.
#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "base/unicode.hpp"

namespace qm::jpeg_thumbnail {
namespace fs = std::filesystem;

namespace {

// Quality of the encoded copy: about ffmpeg's "-q:v 4", which made them before.
constexpr int kQuality = 80;
// A progressive JPEG keeps all its coefficients while it decodes (two bytes a
// pixel and channel): this bounds what one picture may take, and refuses
// pictures whose header claims more.
constexpr long kMemoryLimit = 512L * 1024 * 1024;
// Progressive pictures with more scans than this are refused: each scan is a
// pass over the whole picture, and a crafted file can hold thousands.
constexpr int kMaxScans = 500;

// Resampling weights in fixed point: 22 fraction bits leave room for the
// sum of a few taps of 255 (with the cubic's negative lobes) in 32 bits.
constexpr int kWeightBits = 22;

// The JPEG library reports errors by calling `error_exit`, which by default
// ends the process. Ours jumps back to the guarded call with the message.
struct ErrorTrap {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void trap_error(j_common_ptr info) {
  auto* trap = reinterpret_cast<ErrorTrap*>(info->err);
  info->err->format_message(info, trap->message);
  std::longjmp(trap->jump, 1);
}

// Warnings (corrupt data the decoder can skip, a picture cut short) do not
// stop decoding and are not printed.
void ignore_message(j_common_ptr) {}

void install_trap(ErrorTrap& trap) {
  jpeg_std_error(&trap.manager);
  trap.manager.error_exit = trap_error;
  trap.manager.output_message = ignore_message;
  trap.message[0] = '\0';
}

void limit_scans(j_common_ptr info) {
  auto* decoder = reinterpret_cast<j_decompress_ptr>(info);
  if (decoder->input_scan_number <= kMaxScans) return;
  auto* trap = reinterpret_cast<ErrorTrap*>(info->err);
  std::snprintf(trap->message, sizeof trap->message, "more than %d scans", kMaxScans);
  std::longjmp(trap->jump, 1);
}

// A decoder's or encoder's state with its error trap, destroyed once created.
template <class Info, void (*Destroy)(Info*)>
struct Codec {
  ErrorTrap trap;
  Info info;
  bool created = false;
  Codec() { std::memset(&info, 0, sizeof info); }
  ~Codec() {
    if (created) Destroy(&info);
  }
  Codec(const Codec&) = delete;
  Codec& operator=(const Codec&) = delete;
};

struct Decoder : Codec<jpeg_decompress_struct, jpeg_destroy_decompress> {
  jpeg_progress_mgr progress;
  int orientation = 1;
};

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// The EXIF orientation (1 to 8) in an APP1 segment ("Exif\0\0" and a TIFF
// header whose first directory holds tag 0x0112); 0 when it holds none.
int exif_orientation(const unsigned char* data, std::size_t size) {
  static constexpr unsigned char kExif[] = {'E', 'x', 'i', 'f', 0, 0};
  if (size < sizeof kExif + 8 || std::memcmp(data, kExif, sizeof kExif) != 0) return 0;
  const unsigned char* tiff = data + sizeof kExif;
  const std::size_t n = size - sizeof kExif;
  bool little = false;
  if (tiff[0] == 'I' && tiff[1] == 'I')
    little = true;
  else if (!(tiff[0] == 'M' && tiff[1] == 'M'))
    return 0;
  auto u16 = [&](std::size_t at) -> std::uint32_t {
    return little ? tiff[at] | tiff[at + 1] << 8 : tiff[at] << 8 | tiff[at + 1];
  };
  auto u32 = [&](std::size_t at) -> std::uint32_t {
    return little ? u16(at) | u16(at + 2) << 16 : u16(at) << 16 | u16(at + 2);
  };
  if (u16(2) != 42) return 0;
  const std::size_t directory = u32(4);
  if (directory > n - 2) return 0;
  const std::uint32_t entries = u16(directory);
  for (std::uint32_t i = 0; i < entries; ++i) {
    const std::size_t entry = directory + 2 + std::size_t{12} * i;
    if (entry > n - 12) break;
    if (u16(entry) != 0x0112) continue;
    const std::uint32_t type = u16(entry + 2);
    const std::uint32_t value = type == 3 ? u16(entry + 8) : type == 4 ? u32(entry + 8) : 0;
    return value >= 1 && value <= 8 ? static_cast<int>(value) : 0;
  }
  return 0;
}

// Reads the header and starts decoding at the reduced size. The functions
// that call the JPEG library hold no objects with destructors between their
// setjmp and the calls that may jump back to it.
bool start_decoding(Decoder& d, std::FILE* file, int max_side) {
  install_trap(d.trap);
  d.info.err = &d.trap.manager;
  if (setjmp(d.trap.jump)) return false;
  jpeg_create_decompress(&d.info);
  d.created = true;
  d.info.mem->max_memory_to_use = kMemoryLimit;
  d.progress.progress_monitor = limit_scans;
  d.info.progress = &d.progress;
  jpeg_stdio_src(&d.info, file);
  jpeg_save_markers(&d.info, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(&d.info, TRUE);
  for (auto* marker = d.info.marker_list; marker != nullptr; marker = marker->next) {
    if (marker->marker != JPEG_APP0 + 1) continue;
    if (int found = exif_orientation(marker->data, marker->data_length)) {
      d.orientation = found;
      break;
    }
  }
  // Resampling works on the channels as stored: YCbCr stays YCbCr until the
  // encoder takes it, which saves two colour conversions.
  switch (d.info.jpeg_color_space) {
    case JCS_YCbCr:
    case JCS_RGB:
    case JCS_GRAYSCALE:
      d.info.out_color_space = d.info.jpeg_color_space;
      break;
    default:
      std::snprintf(d.trap.message, sizeof d.trap.message, "unsupported colour space %d",
                    static_cast<int>(d.info.jpeg_color_space));
      return false;
  }
  d.info.scale_num = 1;
  d.info.scale_denom =
      1u << halvings(static_cast<int>(std::max(d.info.image_width, d.info.image_height)), max_side);
  jpeg_start_decompress(&d.info);
  return true;
}

// Where each output pixel's taps start and their weights, for one axis.
struct Taps {
  int count = 0;  // taps per output pixel
  std::vector<int> first;
  std::vector<std::int32_t> weights;  // count per output pixel
};

// Catmull-Rom cubic, the kernel of ffmpeg's default bicubic scaler.
double cubic(double x) {
  constexpr double a = -0.5;
  x = std::abs(x);
  if (x < 1) return ((a + 2) * x - (a + 3)) * x * x + 1;
  if (x < 2) return (((x - 5) * x + 8) * x - 4) * a;
  return 0;
}

Taps make_taps(int in, int out) {
  const double scale = static_cast<double>(in) / out;
  // Shrinking widens the kernel so every input pixel counts.
  const double stretch = std::max(scale, 1.0);
  const double support = 2 * stretch;
  Taps taps;
  taps.count = std::min(in, static_cast<int>(std::ceil(support)) * 2 + 1);
  taps.first.resize(static_cast<std::size_t>(out));
  taps.weights.assign(static_cast<std::size_t>(out) * taps.count, 0);
  std::vector<double> w(static_cast<std::size_t>(taps.count));
  for (int i = 0; i < out; ++i) {
    const double center = (i + 0.5) * scale;
    int lo = std::max(0, static_cast<int>(std::floor(center - support + 0.5)));
    const int hi = std::min(in, static_cast<int>(std::floor(center + support + 0.5)));
    lo = std::max(0, std::min(lo, hi - taps.count));
    double total = 0;
    for (int k = 0; k < taps.count; ++k) {
      const int at = lo + k;
      w[static_cast<std::size_t>(k)] = at < hi ? cubic((at + 0.5 - center) / stretch) : 0;
      total += w[static_cast<std::size_t>(k)];
    }
    taps.first[static_cast<std::size_t>(i)] = lo;
    for (int k = 0; k < taps.count; ++k)
      taps.weights[static_cast<std::size_t>(i) * taps.count + k] = static_cast<std::int32_t>(
          std::lround(w[static_cast<std::size_t>(k)] / total * (1 << kWeightBits)));
  }
  return taps;
}

inline unsigned char clamp_pixel(std::int32_t sum) {
  sum >>= kWeightBits;
  return static_cast<unsigned char>(sum < 0 ? 0 : sum > 255 ? 255 : sum);
}

template <int Channels>
void resample_row(const Taps& taps, const unsigned char* in, unsigned char* out, int out_width) {
  for (int x = 0; x < out_width; ++x) {
    const unsigned char* src = in + static_cast<std::ptrdiff_t>(taps.first[x]) * Channels;
    const std::int32_t* w = taps.weights.data() + static_cast<std::ptrdiff_t>(x) * taps.count;
    std::int32_t sum[Channels];
    for (int c = 0; c < Channels; ++c)
      sum[c] = 1 << (kWeightBits - 1);
    for (int k = 0; k < taps.count; ++k)
      for (int c = 0; c < Channels; ++c)
        sum[c] += src[k * Channels + c] * w[k];
    for (int c = 0; c < Channels; ++c)
      out[x * Channels + c] = clamp_pixel(sum[c]);
  }
}

void resample_row(const Taps& taps, int channels, const unsigned char* in, unsigned char* out,
                  int out_width) {
  if (channels == 3)
    resample_row<3>(taps, in, out, out_width);
  else
    resample_row<1>(taps, in, out, out_width);
}

// Decodes the rest of the picture, resampling each row across into `across`
// (one row of `row_bytes` per decoded row).
bool decode_rows(Decoder& d, const Taps& taps, int out_width, JSAMPARRAY rows, int row_count,
                 unsigned char* across, std::size_t row_bytes) {
  if (setjmp(d.trap.jump)) return false;
  const int channels = d.info.output_components;
  while (d.info.output_scanline < d.info.output_height) {
    const JDIMENSION y = d.info.output_scanline;
    const JDIMENSION got = jpeg_read_scanlines(&d.info, rows, static_cast<JDIMENSION>(row_count));
    for (JDIMENSION i = 0; i < got; ++i)
      resample_row(taps, channels, rows[i], across + (y + i) * row_bytes, out_width);
    if (got == 0) break;
  }
  jpeg_finish_decompress(&d.info);
  return true;
}

// Resamples the rows of `in` (`in_rows` rows of `row_bytes`) down (or up)
// into `out_rows` rows.
std::vector<unsigned char> resample_columns(const std::vector<unsigned char>& in, int in_rows,
                                            int out_rows, std::size_t row_bytes) {
  const Taps taps = make_taps(in_rows, out_rows);
  std::vector<unsigned char> out(row_bytes * static_cast<std::size_t>(out_rows));
  std::vector<std::int32_t> sum(row_bytes);
  for (int y = 0; y < out_rows; ++y) {
    std::fill(sum.begin(), sum.end(), 1 << (kWeightBits - 1));
    const std::int32_t* w = taps.weights.data() + static_cast<std::ptrdiff_t>(y) * taps.count;
    for (int k = 0; k < taps.count; ++k) {
      if (w[k] == 0) continue;
      const unsigned char* src =
          in.data() +
          static_cast<std::size_t>(taps.first[static_cast<std::size_t>(y)] + k) * row_bytes;
      for (std::size_t x = 0; x < row_bytes; ++x)
        sum[x] += src[x] * w[k];
    }
    unsigned char* dst = out.data() + static_cast<std::size_t>(y) * row_bytes;
    for (std::size_t x = 0; x < row_bytes; ++x)
      dst[x] = clamp_pixel(sum[x]);
  }
  return out;
}

// Turns a picture of `width` x `height` upright by its EXIF orientation:
// orientations 5 to 8 swap the axes, then the stored picture is read from
// the right or from the bottom.
std::vector<unsigned char> orient(const std::vector<unsigned char>& in, int width, int height,
                                  int channels, int orientation) {
  if (orientation <= 1 || orientation > 8) return in;
  static constexpr bool kFromRight[] = {false, false, true, true, false, false, false, true, true};
  static constexpr bool kFromBottom[] = {false, false, false, true, true, false, true, true, false};
  const bool swapped = orientation >= 5;
  const bool from_right = kFromRight[orientation], from_bottom = kFromBottom[orientation];
  const int out_width = swapped ? height : width, out_height = swapped ? width : height;
  std::vector<unsigned char> out(in.size());
  for (int y = 0; y < out_height; ++y) {
    for (int x = 0; x < out_width; ++x) {
      int sx = swapped ? y : x, sy = swapped ? x : y;
      if (from_right) sx = width - 1 - sx;
      if (from_bottom) sy = height - 1 - sy;
      std::memcpy(&out[(static_cast<std::size_t>(y) * out_width + x) * channels],
                  &in[(static_cast<std::size_t>(sy) * width + sx) * channels],
                  static_cast<std::size_t>(channels));
    }
  }
  return out;
}

// The encoder writes into a string through a fixed chunk.
struct StringDestination {
  jpeg_destination_mgr manager;
  std::string* out;
  JOCTET chunk[16384];
};

void start_destination(j_compress_ptr info) {
  auto* dest = reinterpret_cast<StringDestination*>(info->dest);
  dest->manager.next_output_byte = dest->chunk;
  dest->manager.free_in_buffer = sizeof dest->chunk;
}

boolean flush_destination(j_compress_ptr info) {
  auto* dest = reinterpret_cast<StringDestination*>(info->dest);
  dest->out->append(reinterpret_cast<const char*>(dest->chunk), sizeof dest->chunk);
  start_destination(info);
  return TRUE;
}

void end_destination(j_compress_ptr info) {
  auto* dest = reinterpret_cast<StringDestination*>(info->dest);
  dest->out->append(reinterpret_cast<const char*>(dest->chunk),
                    sizeof dest->chunk - dest->manager.free_in_buffer);
}

struct Encoder : Codec<jpeg_compress_struct, jpeg_destroy_compress> {
  StringDestination destination;
};

bool encode(Encoder& e, JSAMPARRAY rows, int width, int height, int channels,
            J_COLOR_SPACE colour_space) {
  install_trap(e.trap);
  e.info.err = &e.trap.manager;
  if (setjmp(e.trap.jump)) return false;
  jpeg_create_compress(&e.info);
  e.created = true;
  e.destination.manager.init_destination = start_destination;
  e.destination.manager.empty_output_buffer = flush_destination;
  e.destination.manager.term_destination = end_destination;
  e.info.dest = &e.destination.manager;
  e.info.image_width = static_cast<JDIMENSION>(width);
  e.info.image_height = static_cast<JDIMENSION>(height);
  e.info.input_components = channels;
  e.info.in_color_space = colour_space;
  jpeg_set_defaults(&e.info);
  jpeg_set_quality(&e.info, kQuality, TRUE);
  jpeg_start_compress(&e.info, TRUE);
  while (e.info.next_scanline < e.info.image_height)
    jpeg_write_scanlines(&e.info, rows + e.info.next_scanline,
                         e.info.image_height - e.info.next_scanline);
  jpeg_finish_compress(&e.info);
  return true;
}

std::vector<JSAMPROW> row_pointers(unsigned char* pixels, int rows, std::size_t row_bytes) {
  std::vector<JSAMPROW> pointers(static_cast<std::size_t>(rows));
  for (int y = 0; y < rows; ++y)
    pointers[static_cast<std::size_t>(y)] = pixels + y * row_bytes;
  return pointers;
}

}  // namespace

int halvings(int longer, int max_side) {
  int k = 0;
  while (k < 3 && longer / 2 >= max_side) {
    longer /= 2;
    ++k;
  }
  return k;
}

std::pair<int, int> fit_size(int width, int height, int max_side) {
  // ffmpeg's rounding: a * b / c to the nearest integer, halves away from zero.
  auto rescale = [](std::int64_t a, std::int64_t b, std::int64_t c) {
    return static_cast<int>((a * b + c / 2) / c);
  };
  const int w = std::min(rescale(max_side, width, height), max_side);
  const int h = std::min(rescale(max_side, height, width), max_side);
  return {std::max(w, 1), std::max(h, 1)};
}

Result<std::string> make(const fs::path& path, int max_side) {
  const std::string name = unicode::path_to_utf8_lossy(path);
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return fail(Error::from_errno(fmt::format("could not open {}", name), errno));

  auto decoder = std::make_unique<Decoder>();
  Decoder& d = *decoder;
  if (!start_decoding(d, file.get(), max_side))
    return fail("could not read the JPEG {}: {}", name, d.trap.message);
  const int channels = d.info.output_components;
  const int decoded_width = static_cast<int>(d.info.output_width);
  const int decoded_height = static_cast<int>(d.info.output_height);
  const bool swapped = d.orientation >= 5;
  auto [width, height] = swapped ? fit_size(decoded_height, decoded_width, max_side)
                                 : fit_size(decoded_width, decoded_height, max_side);
  // The size before turning upright.
  const int stored_width = swapped ? height : width;
  const int stored_height = swapped ? width : height;

  const Taps across_taps = make_taps(decoded_width, stored_width);
  const std::size_t row_bytes = static_cast<std::size_t>(stored_width) * channels;
  std::vector<unsigned char> across(row_bytes * static_cast<std::size_t>(decoded_height));
  const int row_count = std::max(1, d.info.rec_outbuf_height);
  const std::size_t decoded_row_bytes = static_cast<std::size_t>(decoded_width) * channels;
  std::vector<unsigned char> decoded_rows(decoded_row_bytes * static_cast<std::size_t>(row_count));
  auto decoded_pointers = row_pointers(decoded_rows.data(), row_count, decoded_row_bytes);
  if (!decode_rows(d, across_taps, stored_width, decoded_pointers.data(), row_count, across.data(),
                   row_bytes))
    return fail("could not read the JPEG {}: {}", name, d.trap.message);
  const J_COLOR_SPACE colour_space = d.info.out_color_space;
  const int orientation = d.orientation;
  decoder.reset();
  file.reset();

  std::vector<unsigned char> pixels =
      orient(resample_columns(across, decoded_height, stored_height, row_bytes), stored_width,
             stored_height, channels, orientation);
  across = {};
  std::string jpeg;
  jpeg.reserve(pixels.size() / 4);
  auto encoder = std::make_unique<Encoder>();
  encoder->destination.out = &jpeg;
  auto pointers = row_pointers(pixels.data(), height, static_cast<std::size_t>(width) * channels);
  if (!encode(*encoder, pointers.data(), width, height, channels, colour_space))
    return fail("could not encode the preview of {}: {}", name, encoder->trap.message);
  return jpeg;
}

}  // namespace qm::jpeg_thumbnail
