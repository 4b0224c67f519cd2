#pragma once
// Reading a large JSON document (a breadcrumb source's data file of a
// million entries) one array element at a time: the file is mapped, not
// copied, and the pages behind the reader are handed back as it goes, so a
// pass holds one element at a time whatever the file's size.
//
// Files read this way are replaced by rename, never rewritten in place: a
// mapping keeps the file it was made of.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/error.hpp"

namespace qm::json_stream {

/// A regular file mapped read-only. An empty file maps to the empty text.
class MappedFile {
 public:
  /// Opens a regular file (anything else: file_text::Refusal::NotRegularFile);
  /// the error is that of the failing call.
  static std::expected<MappedFile, std::error_code> open(const std::filesystem::path& file);

  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  std::string_view text() const { return {data_, size_}; }
  /// Gives back the whole pages before `offset`; reading them again reads
  /// the file again.
  void release_before(std::size_t offset);

 private:
  MappedFile() = default;
  const char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t released_ = 0;
};

/// The top level of a document: for an object, the text of the value of each
/// key (the last value of a repeated key) and where it starts.
struct TopLevel {
  bool is_object = false;
  struct Value {
    std::size_t begin = 0;
    std::string_view text;
  };
  std::map<std::string, Value, std::less<>> values;

  const Value* find(std::string_view key) const;
};

/// Reads the whole document once, strictly (the record codec's syntax rules
/// and error texts), and answers its top level. Pages are given back as the
/// scan passes them.
Result<TopLevel> scan(MappedFile& file);

/// Calls `visit` with the text of each element of the array that starts at
/// `begin` (a place `scan` answered), in order; `visit` answering an error
/// stops the walk with it. A value there that is not an array has no
/// elements. Pages are given back behind the walk.
Status for_each_element(MappedFile& file, std::size_t begin,
                        const std::function<Status(std::string_view element)>& visit);

}  // namespace qm::json_stream
