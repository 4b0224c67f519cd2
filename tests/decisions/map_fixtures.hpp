#pragma once
// The small fixture maps of the map tests (tests/fixtures/maps/<name>: a
// growth map and a People map laid out as in a vault) and their golden
// files, compared by exact text. QM_UPDATE_GOLDEN=1 rewrites a golden file
// from what the code gives instead of comparing (then read the diff).

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "decisions/zel_records.hpp"

namespace qm::map_fixtures {

inline std::filesystem::path fixture_path(const std::string& name) {
  return std::filesystem::path(QM_FIXTURES_DIR) / "maps" / name;
}

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

/// Every note of the fixture vault, by vault-relative path.
inline zel_records::VaultFiles vault(const std::string& name) {
  zel_records::VaultFiles files;
  const auto root = fixture_path(name);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
    if (entry.is_regular_file())
      files[std::filesystem::relative(entry.path(), root).generic_string()] = read_text(entry.path());
  return files;
}

/// Compares with the golden file, or rewrites it under QM_UPDATE_GOLDEN.
inline void expect_golden(const std::string& name, const std::string& actual) {
  const auto path = fixture_path(name);
  if (const char* update = std::getenv("QM_UPDATE_GOLDEN"); update && std::string(update) == "1") {
    std::ofstream(path, std::ios::binary) << actual;
    return;
  }
  EXPECT_EQ(read_text(path), actual) << "golden file " << path;
}

}  // namespace qm::map_fixtures
