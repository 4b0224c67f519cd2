/*
 * Turns a path into a text listing, stores that text on disk and answers one page of it.
 * explore_scan drives the work: the path check comes first, then the request is hashed to a cache
 * file name, a stale or absent file is rebuilt by scan, and page cuts out the wanted lines. One
 * ListingBudget is passed by reference through the whole recursive walk, so lines and time spent
 * in one subfolder are gone for the rest. Symbolic links met on the way are neither listed nor
 * summed.
 */
#include "integrations/folder_explore.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/unicode.hpp"
#include "base/utc_time.hpp"
#include "utils/atomic_write.hpp"
#include "utils/file_text.hpp"
#include "utils/user_dirs.hpp"

namespace qm::folder_explore {
namespace fs = std::filesystem;

namespace {

/// Listings older than this are made afresh.
constexpr auto kCacheLife = std::chrono::seconds(600);
/// The cache keeps at most this many listings; the oldest go first.
constexpr std::size_t kCacheFiles = 64;

// Hides macOS bookkeeping entries by exact name and AppleDouble companions by their "._" prefix.
// summarize_folder does not ask this, so a folder's size can exceed the sum of the lines shown for
// it.
bool is_hidden_clutter(std::string_view name) {
  return name == ".DS_Store" || name == ".Trashes" || name == ".fseventsd" ||
         name == ".Spotlight-V100" || name.starts_with("._");
}

std::optional<fs::file_time_type> modified_of(const fs::directory_entry& entry) {
  std::error_code ec;
  auto t = entry.last_write_time(ec);
  if (ec) return std::nullopt;
  return t;
}

struct Entry {
  std::string name, key;
  std::optional<fs::file_time_type> modified;
  std::uint64_t size = 0;
};

/// Age of a cache file in whole seconds; none when unreadable or in the future.
std::optional<std::int64_t> age_seconds(const fs::path& file) {
  std::error_code ec;
  auto t = fs::last_write_time(file, ec);
  if (ec) return std::nullopt;
  auto age = fs::file_time_type::clock::now() - t;
  // A time in the future gives no age, which explore_scan treats as stale; otherwise a clock set
  // back could keep a listing in use past its life.
  if (age < fs::file_time_type::duration::zero()) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::seconds>(age).count();
}

/// Removes listings past their life, then the oldest beyond the bound.
void clean_cache(const fs::path& dir) {
  std::vector<std::pair<fs::file_time_type, fs::path>> kept;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e;
    if (!it->is_regular_file(e) || it->path().extension() != ".txt") continue;
    auto age = age_seconds(it->path());
    if (age && *age >= kCacheLife.count()) {
      fs::remove(it->path(), e);
      continue;
    }
    // A file without a usable age still counts towards the bound. If its time cannot be read, the
    // value is the smallest possible time, so it sorts as the oldest.
    kept.emplace_back(it->last_write_time(e), it->path());
  }
  if (kept.size() <= kCacheFiles) return;
  std::sort(kept.begin(), kept.end());
  // With 66 files left, only i = 0 and 1 satisfy the test, so the two oldest go and 64 stay.
  for (std::size_t i = 0; i + kCacheFiles < kept.size(); ++i) {
    std::error_code e;
    fs::remove(kept[i].second, e);
  }
}

/// The note that ends a listing cut short.
std::string cut_note(const ExploreRequest& request) {
  return fmt::format(
      "[listing cut short: at most {} lines and {} s; give a deeper path or a smaller depth]\n",
      request.max_lines, std::chrono::duration_cast<std::chrono::seconds>(request.max_time).count());
}

Result<std::string> scan(const ExploreRequest& request) {
  const fs::path path(request.path);
  std::error_code ec;
  // symlink_status looks at the entry itself, so a link is refused below rather than listed as its
  // target.
  auto status = fs::symlink_status(path, ec);
  if (ec || status.type() == fs::file_type::not_found)
    return fail("Cannot access {}: {}", request.path,
                (ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory)).message());
  if (fs::is_symlink(status)) return fail("{} is not a file or directory", request.path);
  if (fs::is_directory(status)) {
    // The deadline is fixed before the sizes are summed, so the total in the first line draws on
    // the same time as the walk after it.
    ListingBudget budget{request.max_lines, std::chrono::steady_clock::now() + request.max_time};
    std::string out;
    if (request.compute_sizes) {
      auto summary = summarize_folder(
          path, 1'000'000,
          std::min(budget.deadline, std::chrono::steady_clock::now() + std::chrono::seconds(60)));
      out =
          fmt::format("{}/  {}  {}files\n", request.path, format_size(summary.size), summary.files);
    } else {
      out = fmt::format("{}/\n", request.path);
    }
    explore_tree(out, path, request.depth, request.compute_sizes, "  ", budget);
    if (budget.cut) out += cut_note(request);
    return out;
  }
  auto size = fs::file_size(path, ec);
  // A file whose size or time cannot be read still gets its line, with "0B" or "?" in that place.
  std::error_code time_ec;
  auto modified = fs::last_write_time(path, time_ec);
  return fmt::format("{} {} {}", request.path, format_size(ec ? 0 : size),
                     format_date(time_ec ? std::nullopt : std::optional(modified)));
}

std::string page(std::string_view text, const std::string& id, const fs::path& file,
                 const ExploreRequest& request) {
  std::vector<std::string_view> lines;
  // A final newline adds no empty line at the end. The views point into the text, which must
  // outlive them.
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
  }
  const std::uint64_t total = lines.size();
  if (request.offset >= total)
    return fmt::format("[scan_id={} file={}]\n[offset {} beyond {} total lines]", id, file.string(),
                       request.offset, total);
  // At least one line a page, so that paging always moves on.
  const std::uint64_t per_page = std::max<std::uint64_t>(1, request.max_tokens / 15);
  // With the default 4000 tokens a page holds 4000 / 15 = 266 lines: offset 0 shows 1-266 and
  // names 266 as the next offset.
  const std::uint64_t end = std::min(total, request.offset + per_page);
  std::string out = fmt::format("[scan_id={} file={} lines={} showing={}-{}]\n", id, file.string(),
                                total, request.offset + 1, end);
  for (std::uint64_t i = request.offset; i < end; ++i) {
    if (i > request.offset) out += '\n';
    out += lines[i];
  }
  if (total > end) out += fmt::format("\n[+{} more lines, use offset={}]", total - end, end);
  return out;
}

}  // namespace

Status refuse_relative_path(std::string_view path) {
  if (fs::path(path).is_absolute()) return {};
  return fail("Refused: `{}` is not an absolute path. Give the full path, inside the vault.", path);
}

fs::path cache_dir() {
  return user_dirs::app_local_data_dir() / "explore-cache";
}

// Keeps four 64-bit words of state: absorb mixes in each 8-byte block with c rounds, and d more
// rounds follow the last block. The result names the cache files, so a change to any step makes
// listings already on disk unfindable.
std::uint64_t siphash(std::string_view bytes, std::uint64_t k0, std::uint64_t k1, int c, int d) {
  std::uint64_t v0 = k0 ^ 0x736f6d6570736575ULL, v1 = k1 ^ 0x646f72616e646f6dULL,
                v2 = k0 ^ 0x6c7967656e657261ULL, v3 = k1 ^ 0x7465646279746573ULL;
  auto round = [&] {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  };
  auto absorb = [&](std::uint64_t m) {
    v3 ^= m;
    for (int i = 0; i < c; ++i)
      round();
    v0 ^= m;
  };
  const std::size_t whole = bytes.size() / 8 * 8;
  for (std::size_t i = 0; i < whole; i += 8) {
    std::uint64_t m = 0;
    // The block is put together by shifts, lowest byte first, so the hash is the same on machines
    // of either byte order.
    for (int b = 0; b < 8; ++b)
      m |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i + b])) << (8 * b);
    absorb(m);
  }
  // The last block carries the length modulo 256 in its top byte and up to 7 leftover bytes below.
  // For 10 bytes, whole is 8, bytes 8 and 9 fill the two lowest places and the value 10 the
  // highest. It is absorbed even when nothing is left over.
  std::uint64_t last = static_cast<std::uint64_t>(bytes.size() & 0xff) << 56;
  for (std::size_t i = whole; i < bytes.size(); ++i)
    last |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i])) << (8 * (i - whole));
  absorb(last);
  v2 ^= 0xff;
  for (int i = 0; i < d; ++i)
    round();
  return v0 ^ v1 ^ v2 ^ v3;
}

// Neither offset nor max_tokens goes in, so the pages of one scan share a file. The depth and the
// flag take a fixed number of bytes after the path, so different inputs cannot run together into
// the same bytes. The hex is not padded, so an id may be shorter than 16 digits.
std::string scan_id(std::string_view path, std::uint64_t depth, bool compute_sizes) {
  std::string bytes(path);
  bytes += '\xff';
  for (int b = 0; b < 8; ++b)
    bytes += static_cast<char>((depth >> (8 * b)) & 0xff);
  bytes += compute_sizes ? '\x01' : '\x00';
  return fmt::format("{:x}", siphash(bytes, 0, 0));
}

FolderSummary summarize_folder(const fs::path& folder, std::uint64_t limit,
                               std::chrono::steady_clock::time_point deadline) {
  FolderSummary summary;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  for (fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    if (summary.files >= limit || std::chrono::steady_clock::now() > deadline) break;
    std::error_code e;
    auto status = it->symlink_status(e);
    if (e || fs::is_symlink(status) || fs::is_directory(status)) continue;
    auto size = it->file_size(e);
    ++summary.files;
    // A file whose size cannot be read is counted but adds no bytes.
    if (!e) summary.size += size;
  }
  return summary;
}

bool ListingBudget::take_line() {
  // Once set, cut stays set, so each caller up the recursion gets false at its next line and
  // returns.
  if (cut) return false;
  if (lines_left == 0 || std::chrono::steady_clock::now() >= deadline) {
    cut = true;
    return false;
  }
  --lines_left;
  return true;
}

void explore_tree(std::string& out, const fs::path& folder, std::uint64_t depth, bool compute_sizes,
                  const std::string& indent, ListingBudget& budget) {
  if (budget.cut) return;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    out += fmt::format("{}[error: {}]\n", indent, ec.message());
    return;
  }
  std::vector<Entry> folders, files;
  // A folder of millions of entries is not read to its end either.
  bool read_in_part = false;
  for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    // Entries beyond lines_left could not be printed, so reading stops there. They come in
    // directory order, so a folder cut here shows a sorted selection, not its first names by
    // alphabet.
    if (folders.size() + files.size() >= budget.lines_left ||
        std::chrono::steady_clock::now() >= budget.deadline) {
      read_in_part = true;
      break;
    }
    auto name = unicode::path_to_utf8_lossy(it->path().filename());
    if (is_hidden_clutter(name)) continue;
    std::error_code e;
    auto status = it->symlink_status(e);
    if (e || fs::is_symlink(status)) continue;
    Entry entry{name, ascii::to_lower(name), modified_of(*it), 0};
    if (fs::is_directory(status)) {
      folders.push_back(std::move(entry));
    } else {
      auto size = it->file_size(e);
      entry.size = e ? 0 : size;
      files.push_back(std::move(entry));
    }
  }
  auto by_key = [](const Entry& a, const Entry& b) { return a.key < b.key; };
  std::stable_sort(folders.begin(), folders.end(), by_key);
  std::stable_sort(files.begin(), files.end(), by_key);
  for (const auto& f : folders) {
    if (!budget.take_line()) return;
    if (compute_sizes) {
      auto summary = summarize_folder(
          folder / f.name, 100'000,
          std::min(budget.deadline, std::chrono::steady_clock::now() + std::chrono::seconds(10)));
      out += fmt::format("{}{}/  {}  {}\n", indent, f.name, format_size(summary.size),
                         format_date(f.modified));
    } else {
      out += fmt::format("{}{}/  {}\n", indent, f.name, format_date(f.modified));
    }
    // Depth 2 lists the folder and the contents of its subfolders, which get depth 1 and go no
    // further; 0 and 1 both list a single level.
    if (depth >= 2)
      explore_tree(out, folder / f.name, depth - 1, compute_sizes, indent + "  ", budget);
  }
  for (const auto& f : files) {
    if (!budget.take_line()) return;
    out +=
        fmt::format("{}{}  {}  {}\n", indent, f.name, format_size(f.size), format_date(f.modified));
  }
  // Set only now, because take_line would otherwise refuse the lines already gathered.
  if (read_in_part) budget.cut = true;
}

std::string format_size(std::uint64_t bytes) {
  constexpr double kKiB = 1024.0;
  if (bytes < 1024) return fmt::format("{}B", bytes);
  // Whole KB are cut, not rounded: 2047 bytes give "1KB". The larger units round to one decimal,
  // so a size just under 1 GiB prints as "1024.0MB".
  if (bytes < 1024ULL * 1024) return fmt::format("{}KB", bytes / 1024);
  if (bytes < 1024ULL * 1024 * 1024) return fmt::format("{:.1f}MB", bytes / (kKiB * kKiB));
  if (bytes < 1024ULL * 1024 * 1024 * 1024)
    return fmt::format("{:.1f}GB", bytes / (kKiB * kKiB * kKiB));
  return fmt::format("{:.1f}TB", bytes / (kKiB * kKiB * kKiB * kKiB));
}

std::string format_date(std::optional<fs::file_time_type> modified) {
  if (!modified) return "?";
  const auto utc = std::chrono::file_clock::to_sys(*modified);
  if (utc < std::chrono::sys_seconds{}) return "?";
  const std::chrono::year_month_day day{std::chrono::floor<std::chrono::days>(utc)};
  const std::chrono::year_month_day today{
      std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now())};
  // Both dates are in UTC, so the short form changes over at midnight UTC on 1 January, whatever
  // the local zone.
  if (day.year() == today.year())
    return fmt::format("{:02}-{:02}", static_cast<unsigned>(day.month()),
                       static_cast<unsigned>(day.day()));
  return utc_time::date_text(day);
}

Result<std::string> explore_scan(const ExploreRequest& request, const PathCheck& check) {
  // The check precedes the cache, so a path that is now refused is not answered from a listing
  // made earlier.
  QM_TRY(check(request.path));
  const auto id = scan_id(request.path, request.depth, request.compute_sizes);
  const auto dir = cache_dir();
  std::error_code ec;
  fs::create_directories(dir, ec);
  const auto file = dir / (id + ".txt");
  auto age = age_seconds(file);
  if (!age || *age >= kCacheLife.count()) {
    // A failed scan returns here, before anything is written, so errors are not cached.
    auto listing = QM_TRY(scan(request));
    if (auto written = atomic_write::write_file_atomic(file, listing); !written)
      return fail("Failed to write scan cache: {}", written.error().display());
    clean_cache(dir);
  }
  auto text = file_text::read_all(file);
  if (!text) return fail("Failed to read scan cache: {}", text.error().message());
  return page(*text, id, file, request);
}

}  // namespace qm::folder_explore
