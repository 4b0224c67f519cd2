#pragma once
// A photo's asset note written by hand and indexed, for the photo workers' tests.

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "models/asset_frontmatter.hpp"
#include "registry/index.hpp"
#include "utils/file_text.hpp"
#include "utils/frontmatter.hpp"

namespace qm::test {

/// Writes the note of a photo taken on 2024-05-01 below `registry`/me and
/// indexes it; `fm` gives the keys that matter to the test.
inline std::filesystem::path write_photo_note(const std::filesystem::path& registry,
                                              const std::string& stem, AssetFrontmatter fm,
                                              const RegistryIndex& index) {
  fm.media_type = "photo";
  fm.captured_at = "2024-05-01T10:00:00+00:00";
  auto note = registry / "me" / "media" / "2024" / "05" / "01" / (stem + ".md");
  std::filesystem::create_directories(note.parent_path());
  std::ofstream(note) << *frontmatter::render_asset_note(fm, "# Photo");
  EXPECT_TRUE(registry::upsert_item(index, note));
  return note;
}

inline AssetFrontmatter read_note(const std::filesystem::path& note) {
  return *frontmatter::parse_asset_note(*file_text::read_all(note));
}

}  // namespace qm::test
