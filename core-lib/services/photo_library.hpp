#pragma once
// Reading the photo library's database (an outside party's store, read
// only): one statement's rows at a time. A statement that cannot be
// prepared is an error; a row whose values are not of the types its reader
// asks for is skipped, and an error while the library delivers rows ends
// them quietly (the rows before it are kept).

#include <SQLiteCpp/SQLiteCpp.h>

#include <functional>
#include <optional>

#include "base/error.hpp"
#include "registry/read.hpp"

namespace qm::photo_library {

/// The library counts seconds from 2001-01-01 00:00:00 UTC.
inline constexpr std::int64_t kLibraryEpochOffset = 978307200;

using RowReader = registry::RowReader;

/// Runs `sql` (bound by `bind`) and hands each row to `on_row`, which
/// throws when the row cannot be read.
template <class F>
Status for_each_row(SQLite::Database& library, const char* sql, F&& on_row,
                    const std::function<void(SQLite::Statement&)>& bind = {}) {
  std::optional<SQLite::Statement> q;
  QM_TRY(registry::guarded([&] {
    q.emplace(library, sql);
    if (bind) bind(*q);
  }));
  return registry::for_each_row(*q, {registry::BadRow::Skip, registry::StepFailure::EndList},
                                std::forward<F>(on_row));
}

}  // namespace qm::photo_library
