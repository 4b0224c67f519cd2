/*
 * Maps a JSON file into memory and reads it in passes that hand pages back to the system as they
 * go. The first pass, `scan`, checks the whole document and records where each top-level value
 * lies; a later `for_each_element` starts at one of those offsets and hands out the array's
 * elements. Both go through `walk_array`, which drives the JSON source and tells the `MappedFile`
 * how far it has got. The texts handed out are views into the mapping, so the `MappedFile` that
 * holds it must outlive them.
 */
#include "utils/json_stream.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "codec/json_text.hpp"
#include "utils/file_text.hpp"

namespace qm::json_stream {
namespace {

// Pages are handed back in steps of this much, not one page at a time.
constexpr std::size_t kReleaseStep = std::size_t{8} << 20;

Status syntax_failure(codec::JsonTextSource& s) {
  return fail(s.error().text());
}

/// Walks the elements of the array the source is at, giving back pages
/// behind it; `visit` gets each element's text.
Status walk_array(MappedFile& file, codec::JsonTextSource& s,
                  const std::function<Status(std::string_view)>* visit) {
  const std::string_view text = file.text();
  if (!s.begin_array("a sequence")) return syntax_failure(s);
  for (;;) {
    const int r = s.next_element();
    if (r < 0) return syntax_failure(s);
    if (r == 0) break;
    codec::ReadPoint begin, end;
    if (!s.mark(begin) || !s.skip_value() || !s.mark(end)) return syntax_failure(s);
    if (visit != nullptr) QM_TRY((*visit)(text.substr(begin.pos, end.pos - begin.pos)));
    // Releases only up to the element's start, after `visit` has returned, so the text being
    // visited is not dropped under it.
    file.release_before(begin.pos);
  }
  if (!s.end_array()) return syntax_failure(s);
  return {};
}

}  // namespace

std::expected<MappedFile, std::error_code> MappedFile::open(const std::filesystem::path& file) {
  // Not blocking on a named pipe: it is refused once its kind is known.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Saved first, because `close` may overwrite `errno`.
    const int err = errno;
    ::close(fd);
    return std::unexpected(std::error_code(err, std::generic_category()));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(make_error_code(file_text::Refusal::NotRegularFile));
  }
  MappedFile mapped;
  mapped.size_ = static_cast<std::size_t>(st.st_size);
  // `mmap` refuses a length of zero, so an empty file keeps a null `data_`, which the destructor
  // and `release_before` check for.
  if (mapped.size_ > 0) {
    void* at = ::mmap(nullptr, mapped.size_, PROT_READ, MAP_PRIVATE, fd, 0);
    if (at == MAP_FAILED) {
      const int err = errno;
      ::close(fd);
      return std::unexpected(std::error_code(err, std::generic_category()));
    }
    ::madvise(at, mapped.size_, MADV_SEQUENTIAL);
    mapped.data_ = static_cast<const char*>(at);
  }
  ::close(fd);
  // The mapping stays valid after its descriptor is closed.
  return mapped;
}

// The source is left null and so unmaps nothing; the mapping keeps its address, and views taken
// earlier stay good.
MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      released_(std::exchange(other.released_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    if (data_ != nullptr) ::munmap(const_cast<char*>(data_), size_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    released_ = std::exchange(other.released_, 0);
  }
  return *this;
}

MappedFile::~MappedFile() {
  if (data_ != nullptr) ::munmap(const_cast<char*>(data_), size_);
}

void MappedFile::release_before(std::size_t offset) {
  if (data_ == nullptr) return;
  static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  // Rounds down to a page boundary: with 4096-byte pages, offset 9,000,000 gives 8,998,912, past
  // the 8 MiB step, so a first release happens; 8,000,000 gives 7,999,488 and waits.
  const std::size_t end = std::min(offset, size_) / page * page;
  // A reader behind the last release is on a pass of its own: its pages
  // are given back from where it is.
  if (end < released_) released_ = end;
  if (end < released_ + kReleaseStep) return;
  ::madvise(const_cast<char*>(data_) + released_, end - released_, MADV_DONTNEED);
  released_ = end;
}

const TopLevel::Value* TopLevel::find(std::string_view key) const {
  auto it = values.find(key);
  return it == values.end() ? nullptr : &it->second;
}

Result<TopLevel> scan(MappedFile& file) {
  const std::string_view text = file.text();
  codec::JsonTextSource s(text);
  TopLevel top;
  if (s.peek_kind() != codec::ValueKind::Object) {
    // A document of another kind is still checked to its end, then answered with `is_object` false
    // and no values.
    if (!s.skip_value() || !s.finish()) return fail(s.error().text());
    return top;
  }
  if (!s.begin_object("an object")) return fail(s.error().text());
  top.is_object = true;
  for (;;) {
    std::string_view key_view;
    const int r = s.next_key(key_view);
    if (r < 0) return fail(s.error().text());
    if (r == 0) break;
    std::string key(key_view);
    codec::ReadPoint begin, end;
    if (!s.mark(begin)) return fail(s.error().text());
    if (s.peek_kind() == codec::ValueKind::Array) {
      // Without a visitor the walk only checks syntax and releases pages, so a huge array does not
      // stay resident.
      QM_TRY(walk_array(file, s, nullptr));
    } else if (!s.skip_value()) {
      return fail(s.error().text());
    }
    if (!s.mark(end)) return fail(s.error().text());
    // For {"a":1,"a":2} the second value replaces the first.
    top.values.insert_or_assign(std::move(key),
                                TopLevel::Value{begin.pos, text.substr(begin.pos, end.pos - begin.pos)});
  }
  if (!s.end_object() || !s.finish()) return fail(s.error().text());
  return top;
}

Status for_each_element(MappedFile& file, std::size_t begin,
                        const std::function<Status(std::string_view element)>& visit) {
  // `walk_array` cuts elements out of the full text, so the source gets that text and an offset,
  // not a substring.
  codec::JsonTextSource s(file.text(), begin, 1);
  if (s.peek_kind() != codec::ValueKind::Array) return {};
  return walk_array(file, s, &visit);
}

}  // namespace qm::json_stream
