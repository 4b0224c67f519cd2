#pragma once
// A registry index file made for a test from rows written as SQL, opened
// read-only as the life views read it.

#include <filesystem>
#include <initializer_list>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include "registry/index.hpp"
#include "registry/read_only.hpp"

namespace qm::test {

/// Creates the index `file` (its registry folder `registry`), runs each
/// INSERT statement and answers the file opened read-only.
inline std::optional<registry::ReadOnlyIndex> index_with_rows(const std::filesystem::path& registry,
                                                              const std::filesystem::path& file,
                                                              std::initializer_list<const char*> rows) {
  std::filesystem::create_directories(registry);
  {
    auto index = registry::open(registry, file);
    EXPECT_TRUE(index) << index.error().display();
    if (!index) return std::nullopt;
  }
  {
    SQLite::Database db(file.string(), SQLite::OPEN_READWRITE, 5000);
    for (const char* row : rows) db.exec(row);
  }
  auto opened = registry::open_read_only(file);
  EXPECT_TRUE(opened);
  if (!opened) return std::nullopt;
  return std::move(*opened);
}

}  // namespace qm::test
