// The knowledge graph's place notes: what reads, and what is skipped.

#include "services/entities/knowledge_graph.hpp"

#include <gtest/gtest.h>

#include "support/test_env.hpp"

namespace qm::knowledge_graph {
namespace {
namespace fs = std::filesystem;

class PlaceNotes : public test::TempEnvTest {};

TEST_F(PlaceNotes, GoodNotesReadAndBadOnesAreSkipped) {
  EXPECT_TRUE(load_place_entries(root() / "Notes")->empty());  // no folder yet
  const fs::path places = root() / "Notes/life/places";
  // Whole numbers must read as coordinates, a null date as no date, and dashes within a body line
  // must not end the front matter.
  write_file(places / "home.md",
             "---\nname: Home\nlatitude: 59\nlongitude: 18.5\nradius_meters: 150\n"
             "active_from: ~\n---\nBody --- with dashes.\n");
  // One reason to skip per file: no front matter, no closing line, a repeated key, an empty name,
  // no coordinates. The last is a good note apart from its upper-case extension.
  for (auto [file, text] : std::initializer_list<std::pair<const char*, const char*>>{
           {"plain.md", "no front matter\n"},
           {"open.md", "---\nname: Open\n"},
           {"twice.md", "---\nname: A\nname: B\nlatitude: 1\nlongitude: 1\n---\n"},
           {"nameless.md", "---\nname: ''\nlatitude: 1\nlongitude: 1\n---\n"},
           {"nocoords.md", "---\nname: X\n---\n"},
           {"upper.MD", "---\nname: Upper\nlatitude: 1\nlongitude: 1\n---\n"}})
    write_file(places / file, text);
  auto loaded = load_place_entries(root() / "Notes");
  ASSERT_TRUE(loaded) << loaded.error().display();
  // A bad note is dropped without failing the load, so just Home remains.
  ASSERT_EQ(loaded->size(), 1u);
  EXPECT_EQ(loaded->front(), (PlaceEntry{"Home", 59.0, 18.5, 150.0, {}, std::nullopt, std::nullopt}));
  auto known = load_places(root() / "Notes");
  ASSERT_TRUE(known);
  EXPECT_EQ(known->front().radius_meters, 150.0);
}

}  // namespace
}  // namespace qm::knowledge_graph
