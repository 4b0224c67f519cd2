/*
 * Gathers what a picture file tells about itself: position, time offset, camera, people, origin
 * and paired video. read_facts has read_exif_entries pull the raw Exif values and the XMP packet,
 * through libheif for HEIF files and exiv2 for others; facts_of_read_image turns them into values
 * and add_file_facts adds what the path tells. facts_from_entries runs the last two steps on
 * entries read earlier. merge_photo_facts then fills the gaps in an asset's front matter.
 * init_exiv2 has to run before exiv2 is used, and its XMP lock is shared by the whole process.
 */
#include "integrations/photo_facts.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <mutex>

// exiv2 0.27 hands its images out as std::auto_ptr.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <libheif/heif.h>
#include <exiv2/exiv2.hpp>

#include "base/ascii.hpp"
#include "base/unicode.hpp"

namespace qm::photo_facts {
namespace fs = std::filesystem;

namespace {

// The callback exiv2 calls around XMP work. The pointer arrives untyped, so this cast must match
// the mutex type that init_exiv2 registers.
void xmp_lock(void* mutex, bool lock) {
  if (lock)
    static_cast<std::recursive_mutex*>(mutex)->lock();
  else
    static_cast<std::recursive_mutex*>(mutex)->unlock();
}

void init_exiv2() {
  static std::once_flag once;
  // Threads that arrive during the first call wait here until the setup is complete.
  std::call_once(once, [] {
    // Exiv2 would otherwise print its warnings to standard error; the readers here learn of
    // failures through exceptions.
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    Exiv2::enableBMFF(true);  // HEIC and AVIF containers
    // The XMP toolkit is shared by every thread that reads a picture (the
    // media watcher, the caption worker, previews): it is set up once, and
    // its namespace registrations then go under this (re-entrant) lock.
    static std::recursive_mutex xmp_mutex;
    // Exiv2 keeps the mutex's address for later calls, which is why the mutex is static and not
    // local to this lambda's run.
    Exiv2::XmpParser::initialize(xmp_lock, &xmp_mutex);
  });
}

std::string unquoted(std::string text) {
  while (!text.empty() && text.front() == '"')
    text.erase(0, 1);
  while (!text.empty() && text.back() == '"')
    text.pop_back();
  return text;
}

// An absent key gives none, while a key with an empty value gives an empty string.
std::optional<std::string> text_of(const Exiv2::ExifData& exif, const char* key) {
  auto it = exif.findKey(Exiv2::ExifKey(key));
  if (it == exif.end()) return std::nullopt;
  return unquoted(it->toString());
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> rationals_of(const Exiv2::ExifData& exif,
                                                                  const char* key) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  auto it = exif.findKey(Exiv2::ExifKey(key));
  // A missing or differently typed entry gives an empty list, which `coordinate` then turns into
  // no position.
  if (it == exif.end() || it->typeId() != Exiv2::unsignedRational) return out;
  for (long i = 0; i < it->count(); ++i) {
    auto r = it->toRational(i);
    // Exiv2's Rational is a signed pair; the casts bring the unsigned numbers back.
    out.emplace_back(static_cast<std::uint32_t>(r.first), static_cast<std::uint32_t>(r.second));
  }
  return out;
}

void fill_entries(const Exiv2::ExifData& exif, ExifEntries& e) {
  e.date_time_original = text_of(exif, "Exif.Photo.DateTimeOriginal");
  e.offset_time_original = text_of(exif, "Exif.Photo.OffsetTimeOriginal");
  e.date_time_digitized = text_of(exif, "Exif.Photo.DateTimeDigitized");
  e.offset_time_digitized = text_of(exif, "Exif.Photo.OffsetTimeDigitized");
  e.make = text_of(exif, "Exif.Image.Make");
  e.model = text_of(exif, "Exif.Image.Model");
  e.latitude_ref = text_of(exif, "Exif.GPSInfo.GPSLatitudeRef");
  e.longitude_ref = text_of(exif, "Exif.GPSInfo.GPSLongitudeRef");
  e.latitude = rationals_of(exif, "Exif.GPSInfo.GPSLatitude");
  e.longitude = rationals_of(exif, "Exif.GPSInfo.GPSLongitude");
  auto orientation = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
  // The count check keeps an empty entry from being indexed. Exif orientations run from 1 to 8,
  // and other values leave the field unset.
  if (orientation != exif.end() && orientation->count() > 0) {
    long value = orientation->toLong(0);
    if (value >= 1 && value <= 8) e.orientation = static_cast<int>(value);
  }
}

std::optional<std::int64_t> parse_i64(std::string_view text) {
  // std::from_chars accepts a minus sign but no plus sign.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text == "-") return std::nullopt;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text has to be a number: "30x" gives none, and so does a value too large for 64
  // bits.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search goes on behind the inserted text, so replacing "&amp;" by "&" cannot match its own
  // result and loop.
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
}

bool is_heif_file(const fs::path& path, std::optional<std::string_view> bytes) {
  // When the bytes are held, they decide and the extension is ignored. The "ftyp" mark is common
  // to ISO media containers, so AVIF bytes take the libheif route too, while an .avif path goes to
  // exiv2.
  if (bytes) return bytes->size() >= 12 && bytes->substr(4, 4) == "ftyp";
  std::string ext = ascii::to_lower(path.extension().string());
  return ext == ".heic" || ext == ".heif";
}

// The metadata blocks of a HEIF container through libheif, for files whose
// layout exiv2 does not follow: the Exif block (its TIFF data) and the XMP.
struct HeifMetadata {
  std::string exif_tiff, xmp;
};
std::optional<HeifMetadata> heif_metadata(const fs::path& path,
                                          std::optional<std::string_view> bytes) {
  std::unique_ptr<heif_context, void (*)(heif_context*)> ctx(heif_context_alloc(),
                                                             heif_context_free);
  // Libheif reads straight from the caller's bytes here, so they must outlive `ctx`.
  heif_error err = bytes ? heif_context_read_from_memory_without_copy(ctx.get(), bytes->data(),
                                                                      bytes->size(), nullptr)
                         : heif_context_read_from_file(ctx.get(), path.c_str(), nullptr);
  if (err.code != heif_error_Ok) return std::nullopt;
  heif_image_handle* raw = nullptr;
  if (heif_context_get_primary_image_handle(ctx.get(), &raw).code != heif_error_Ok)
    return std::nullopt;
  // Declared after `ctx`, so the handle is released before its context is freed on each way out.
  std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle*)> handle(
      raw, heif_image_handle_release);
  HeifMetadata out;
  // At most eight metadata blocks are looked at. Of several with the same type, the last one that
  // is usable wins.
  heif_item_id ids[8];
  const int n = heif_image_handle_get_list_of_metadata_block_IDs(handle.get(), nullptr, ids, 8);
  for (int i = 0; i < n; ++i) {
    std::string block(heif_image_handle_get_metadata_size(handle.get(), ids[i]), '\0');
    if (heif_image_handle_get_metadata(handle.get(), ids[i], block.data()).code != heif_error_Ok)
      continue;
    const std::string type = heif_image_handle_get_metadata_type(handle.get(), ids[i]);
    if (type == "Exif" && block.size() > 4) {
      // A big-endian offset from its end to the TIFF header comes first.
      const auto* b = reinterpret_cast<const unsigned char*>(block.data());
      // Leading bytes 00 00 00 06 give 4 + 6 = 10, which skips the length field and the six bytes
      // "Exif\0\0". Each byte is widened before the shift so that a high first byte does not reach
      // a sign bit.
      const std::size_t skip = 4 + ((std::size_t{b[0]} << 24) | (std::size_t{b[1]} << 16) |
                                    (std::size_t{b[2]} << 8) | std::size_t{b[3]});
      // An offset that points past the block is ignored, and the block contributes no Exif data.
      if (skip < block.size()) out.exif_tiff = block.substr(skip);
    } else if (type == "mime") {
      out.xmp = std::move(block);
    }
  }
  return out;
}

}  // namespace

std::optional<ExifEntries> read_exif_entries(const fs::path& path,
                                             std::optional<std::string_view> bytes) {
  init_exiv2();
  ExifEntries entries;
  // HEIF files do not fall back to exiv2's own container reader: when libheif finds neither Exif
  // nor XMP, the result is none.
  if (is_heif_file(path, bytes)) {
    auto meta = heif_metadata(path, bytes);
    if (!meta || (meta->exif_tiff.empty() && meta->xmp.empty())) return std::nullopt;
    // A broken Exif block only raises the error count; values filled in before the failure stay,
    // and the XMP packet is still handed over below.
    try {
      Exiv2::ExifData exif;
      if (!meta->exif_tiff.empty())
        Exiv2::ExifParser::decode(exif,
                                  reinterpret_cast<const Exiv2::byte*>(meta->exif_tiff.data()),
                                  static_cast<std::uint32_t>(meta->exif_tiff.size()));
      fill_entries(exif, entries);
    } catch (const std::exception&) {
      ++entries.tolerated_errors;
    }
    entries.xmp_packet = std::move(meta->xmp);
    return entries;
  }
  Exiv2::Image::AutoPtr image;
  // An image that cannot even be opened gives none, unlike one whose metadata turns out damaged
  // further on.
  try {
    image = bytes ? Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(bytes->data()),
                                              static_cast<long>(bytes->size()))
                  : Exiv2::ImageFactory::open(path.string());
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (image.get() == nullptr) return std::nullopt;
  try {
    image->readMetadata();
  } catch (const std::exception&) {
    // A damaged block: keep the entries that were read before it.
    entries.tolerated_errors = 1;
    if (image->exifData().empty() && image->xmpPacket().empty()) return std::nullopt;
  }
  // Converting values can throw as well, so it has its own guard. A file that fails both here and
  // in readMetadata ends with a count of 2.
  try {
    fill_entries(image->exifData(), entries);
    entries.xmp_packet = image->xmpPacket();
  } catch (const std::exception&) {
    ++entries.tolerated_errors;
  }
  return entries;
}

std::optional<std::pair<int, int>> pixel_size(const fs::path& path) {
  init_exiv2();
  try {
    auto image = Exiv2::ImageFactory::open(path.string());
    if (image.get() == nullptr) return std::nullopt;
    // The width and height are filled in by this call. An exception gives none here, even for
    // damage that read_exif_entries would tolerate.
    image->readMetadata();
    const int w = image->pixelWidth(), h = image->pixelHeight();
    if (w <= 0 || h <= 0) return std::nullopt;
    return std::pair{w, h};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<double> coordinate(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& dms) {
  if (dms.size() < 3) return std::nullopt;
  double parts[3];
  for (int i = 0; i < 3; ++i) {
    // A zero denominator in any part, the seconds included, drops the whole coordinate.
    if (dms[i].second == 0) return std::nullopt;
    parts[i] = static_cast<double>(dms[i].first) / static_cast<double>(dms[i].second);
  }
  // 60/1, 10/1 and 1500/100 give 60 + 10/60 + 15/3600, about 60.17083. The result carries no
  // hemisphere; the caller applies the sign.
  return (parts[0] + parts[1] / 60.0) + parts[2] / 3600.0;
}

std::optional<std::int64_t> parse_utc_offset(std::string_view text) {
  text = unicode::trim_white_space(text);
  if (text.empty() || (text[0] != '+' && text[0] != '-')) return std::nullopt;
  const std::int64_t sign = text[0] == '+' ? 1 : -1;
  text.remove_prefix(1);
  auto colon = text.find(':');
  // A colon is required, so "+0530" gives none, just as "Z" fails the sign test above.
  if (colon == std::string_view::npos) return std::nullopt;
  auto hours = parse_i64(text.substr(0, colon));
  auto minutes = parse_i64(text.substr(colon + 1));
  if (!hours || !minutes) return std::nullopt;
  std::int64_t seconds = 0;
  if (__builtin_mul_overflow(*hours, 3600, &seconds)) return std::nullopt;
  if (__builtin_add_overflow(seconds, *minutes * 60, &seconds)) return std::nullopt;
  // The sign is applied to the finished sum so that it covers the minutes too: "-03:30" is -(10800
  // + 1800) = -12600.
  return sign * seconds;
}

// Searches the first XMP packet as plain text instead of parsing its XML, so it works on a whole
// file's bytes as well as on a bare packet.
std::vector<std::string> xmp_people_names(std::string_view bytes) {
  std::vector<std::string> names;
  constexpr std::string_view kStart = "<x:xmpmeta", kEnd = "</x:xmpmeta>";
  constexpr std::size_t kMaxPacket = 0x80000;
  if (bytes.size() < kStart.size()) return names;
  auto start = bytes.find(kStart);
  if (start == std::string_view::npos) return names;
  auto end = bytes.find(kEnd, start);
  // Without a closing tag the search is limited to 0x80000 bytes (512 KiB) from the start tag.
  std::string_view raw = end != std::string_view::npos
                             ? bytes.substr(start, end - start)
                             : bytes.substr(start, std::min(kMaxPacket, bytes.size() - start));
  // The cut above can fall inside a character, and damaged bytes can occur anywhere; the
  // conversion keeps the names valid UTF-8.
  const std::string packet = unicode::to_utf8_lossy(raw);
  for (std::string_view key : {"mwg-rs:Name", "MPReg:PersonDisplayName"}) {
    for (auto at = packet.find(key); at != std::string::npos; at = packet.find(key, at)) {
      // Stepping past the key first means that each round moves forward, including those that
      // `continue`.
      at += key.size();
      std::string_view rest = std::string_view(packet).substr(at);
      std::string_view value;
      // A name comes either as an attribute, mwg-rs:Name="Ann", or as an element,
      // <mwg-rs:Name>Ann<.
      if (rest.starts_with("=\"")) {
        rest.remove_prefix(2);
        value = rest.substr(0, rest.find('"'));
      } else if (rest.starts_with(">")) {
        rest.remove_prefix(1);
        value = rest.substr(0, rest.find('<'));
      } else {
        continue;
      }
      std::string name(unicode::trim_white_space(value));
      // A closing tag matches the key and ">" too; the text behind it is normally just blanks
      // before the next tag, and is dropped here.
      if (name.empty()) continue;
      replace_all(name, "&amp;", "&");
      replace_all(name, "&apos;", "'");
      replace_all(name, "&quot;", "\"");
      // A person listed under both keys is kept once, at the place where the name was first found.
      if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
  }
  return names;
}

// The tests run from strongest to weakest: WhatsApp, then screenshot, then camera. A screenshot
// stored in a WhatsApp folder therefore counts as received through WhatsApp.
Origin detect_origin(const fs::path& path, bool has_camera_make) {
  const Origin whatsapp{"whatsapp", "WhatsApp", true};
  std::string name = path.filename().string();
  // A name that is not valid UTF-8 takes no part in the name tests; the folder tests still work on
  // the lossy path.
  if (!unicode::is_valid_utf8(name)) name.clear();
  // "IMG-12345678-WA0007" fits: four characters of prefix, eight digits from index 4 and "-WA" at
  // index 12.
  if (name.size() >= 17 && (name.starts_with("IMG-") || name.starts_with("VID-")) &&
      ascii::all_digits(std::string_view(name).substr(4, 8)) && name.compare(12, 3, "-WA") == 0)
    return whatsapp;
  const std::string whole = ascii::to_lower(unicode::path_to_utf8_lossy(path));
  if (whole.find("whatsapp") != std::string::npos) return whatsapp;
  const std::string lower_name = ascii::to_lower(name);
  // Lower-casing ASCII only leaves "Skärmbild" and "Näyttökuva" with their
  // capital first letter, which is ASCII and so lowered too.
  for (std::string_view prefix : {"screenshot", "skärmbild", "näyttökuva"})
    if (lower_name.starts_with(prefix)) return {"screenshot", std::nullopt, false};
  // The separators on both sides make this match a folder, not a file that merely has the word in
  // its name.
  if (whole.find("/screenshots/") != std::string::npos ||
      whole.find("\\screenshots\\") != std::string::npos)
    return {"screenshot", std::nullopt, false};
  return {has_camera_make ? "camera" : "unknown", std::nullopt, false};
}

std::optional<fs::path> live_video_for(const fs::path& image) {
  const std::string stem = image.stem().string();
  if (stem.empty() || !unicode::is_valid_utf8(stem)) return std::nullopt;
  // IMG_1.HEIC pairs with IMG_1.MOV in the same folder. The error_code overload makes a failed
  // lookup count as no video instead of throwing.
  for (std::string_view ext : {".MOV", ".mov"}) {
    fs::path movie = image.parent_path() / (stem + std::string(ext));
    std::error_code ec;
    if (fs::is_regular_file(movie, ec)) return movie;
  }
  return std::nullopt;
}

namespace {

// A camera's Make or Model as a note shows it: cameras pad these with
// blanks (and NULs); nothing is left of a blank one.
std::optional<std::string> device_text(const std::optional<std::string>& entry) {
  if (!entry) return std::nullopt;
  std::string_view text = unicode::trim_white_space(*entry);
  // Blanks and NULs can alternate, so blanks are trimmed again after each NUL: "Cam \0 \0" ends as
  // "Cam".
  while (!text.empty() && text.back() == '\0')
    text = unicode::trim_white_space(text.substr(0, text.size() - 1));
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

// The facts of an image whose metadata was read (`entries`, none when no
// block read); `bytes` as for read_facts.
FilePhotoFacts facts_of_read_image(const std::optional<ExifEntries>& entries,
                                   std::optional<std::string_view> bytes) {
  FilePhotoFacts facts;
  // An image that was looked at starts as having no position, even when no metadata was found.
  // read_facts does not come through here for a file it cannot read.
  facts.location = LocationState::NoPosition;
  if (entries) {
    auto lat = coordinate(entries->latitude);
    auto lon = coordinate(entries->longitude);
    if (lat && lon) {
      // The letter is searched for, not compared, so extra characters around it do no harm.
      if (entries->latitude_ref && entries->latitude_ref->find('S') != std::string::npos)
        *lat = -*lat;
      if (entries->longitude_ref && entries->longitude_ref->find('W') != std::string::npos)
        *lon = -*lon;
      // Exactly 0,0 is taken as no position; a single zero, as on the equator, is kept.
      if (std::isfinite(*lat) && std::isfinite(*lon) && !(*lat == 0 && *lon == 0)) {
        facts.location = LocationState::Position;
        facts.latitude = *lat;
        facts.longitude = *lon;
      }
    }
    if (entries->offset_time_original)
      facts.utc_offset = parse_utc_offset(*entries->offset_time_original);
    facts.camera_make = device_text(entries->make);
    facts.camera_model = device_text(entries->model);
    // Callers that hold the bytes search all of them; otherwise the packet
    // exiv2 found is where the face regions live.
    facts.people = xmp_people_names(bytes ? *bytes : std::string_view(entries->xmp_packet));
  } else if (bytes) {
    // Names can still be found in the raw bytes when no metadata block was readable.
    facts.people = xmp_people_names(*bytes);
  }
  return facts;
}

// What the file's name, place and neighbours tell.
void add_file_facts(const fs::path& path, bool has_camera_make, FilePhotoFacts& facts) {
  facts.live_video = live_video_for(path);
  auto origin = detect_origin(path, has_camera_make);
  facts.origin = std::move(origin.origin);
  facts.origin_app = std::move(origin.origin_app);
  facts.received = origin.received;
}

}  // namespace

FilePhotoFacts read_facts(const fs::path& path, std::optional<std::string_view> bytes) {
  std::error_code ec;
  // Held bytes are enough by themselves; the path then need not exist on disk.
  const bool readable = bytes.has_value() || fs::is_regular_file(path, ec);
  if (!readable) {
    FilePhotoFacts facts;
    add_file_facts(path, false, facts);
    return facts;
  }
  const auto entries = read_exif_entries(path, bytes);
  FilePhotoFacts facts = facts_of_read_image(entries, bytes);
  add_file_facts(path, entries && entries->make.has_value(), facts);
  return facts;
}

// There are no file bytes here, so names come only from the stored XMP packet, and absent entries
// give no position and no people.
FilePhotoFacts facts_from_entries(const fs::path& path, const std::optional<ExifEntries>& entries) {
  FilePhotoFacts facts = facts_of_read_image(entries, std::nullopt);
  add_file_facts(path, entries && entries->make.has_value(), facts);
  return facts;
}

void merge_photo_facts(AssetFrontmatter& fm, const FilePhotoFacts& facts) {
  // A recorded "no location" counts as an answer, so a later merge does not put a position in its
  // place.
  if (!fm.latitude && !fm.no_location) {
    if (facts.location == LocationState::Position) {
      fm.latitude = facts.latitude;
      fm.longitude = facts.longitude;
    } else if (facts.location == LocationState::NoPosition) {
      // Any other state leaves both fields open for a later merge.
      fm.no_location = true;
    }
  }
  if (!fm.utc_offset) fm.utc_offset = facts.utc_offset;
  if (!fm.device_make) fm.device_make = facts.camera_make;
  if (!fm.device_model) fm.device_model = facts.camera_model;
  if (!fm.live_video && facts.live_video)
    fm.live_video = unicode::path_to_utf8_lossy(*facts.live_video);
  // The three origin fields are set together, so that the app and the received flag belong to the
  // origin beside them.
  if (!fm.origin) {
    fm.origin = facts.origin;
    fm.origin_app = facts.origin_app;
    fm.received = facts.received;
  }
  // An empty list counts as missing here, and an empty finding is not written.
  if (!facts.people.empty() && (!fm.people || fm.people->empty())) fm.people = facts.people;
}

}  // namespace qm::photo_facts

#pragma GCC diagnostic pop
