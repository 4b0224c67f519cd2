#pragma once
// A breadcrumb source's data file written and merged one entry at a time. A
// source can hold a million entries; an import of a hundred new ones reads
// the file as it streams past and writes the merged file beside it, holding
// the new entries and the touched days' entries, never the whole history.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "records/breadcrumb_records.hpp"

namespace qm::breadcrumb_data_file {

using breadcrumb_records::BreadcrumbEntry;

/// Writes a data file into a temporary sibling ("tmp-write"), which
/// `finish` renames over the target; a writer dropped unfinished removes it.
/// The bytes are those of the whole record written pretty, and the metadata's
/// "source_hash" is the MD5 of the entries' compact text, as if the list had
/// been written at once.
class Writer {
 public:
  static Result<Writer> create(const std::filesystem::path& target, std::string_view source_id);
  Writer(Writer&&) noexcept;
  Writer& operator=(Writer&&) noexcept;
  ~Writer();

  Status add(const BreadcrumbEntry& entry);
  Status finish();

 private:
  struct State;
  explicit Writer(std::unique_ptr<State> state);
  Status flush();
  std::unique_ptr<State> state_;
};

/// How the new entries meet those the file holds: whole days replaced, or
/// entries added unless one of the same time, detail and text is there.
enum class Merge { ByDay, ByEntry };

/// Streams the file's entries (a missing file holds none) and the batch,
/// both in time order, into `out` as the merged list in time order: for
/// equal times the file's entries first. `batch` must be sorted by time
/// (stably). Answers false, having written part of the list, when the file's
/// entries are not in time order or the file is not a plain data record; the
/// caller then merges in memory. Errors: "Failed to read {}: {}".
Result<bool> merge_sorted(const std::filesystem::path& file, const std::vector<BreadcrumbEntry>& batch,
                          const std::set<std::string>& days, Merge merge,
                          const std::function<Status(const BreadcrumbEntry&)>& out);

}  // namespace qm::breadcrumb_data_file
