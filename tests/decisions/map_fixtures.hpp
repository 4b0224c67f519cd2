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

#include "decisions/revenue_map.hpp"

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
inline revenue_map::VaultFiles vault(const std::string& name) {
  revenue_map::VaultFiles files;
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
  const std::string expected = read_text(path);
  if (expected == actual) return;
  // The first line that differs, not the whole drawing.
  std::size_t at = 0;
  while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
  const auto around = [at](const std::string& text) {
    const std::size_t start = at < 80 ? 0 : at - 80;
    return text.substr(start, 160);
  };
  ADD_FAILURE() << "golden file " << path << " differs at byte " << at << "\n expected: " << around(expected)
                << "\n   actual: " << around(actual);
}

}  // namespace qm::map_fixtures
