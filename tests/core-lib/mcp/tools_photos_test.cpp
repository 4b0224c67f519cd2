// reveal_in_photos: the identifier check, a photo the index does not know,
// and the file manager asked over D-Bus to select the photo's file.

#include <sys/stat.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "mcp_fixture.hpp"

namespace qm::test {
namespace {
namespace fs = std::filesystem;

using PhotoToolsTest = McpFixture;

TEST_F(PhotoToolsTest, RevealSelectsThePhotosFile) {
  EXPECT_EQ(text(call("reveal_in_photos", R"({"uuid": "1234"})")),
            "Invalid UUID format: 1234 (expected XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX)");
  const std::string id = "0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D";
  EXPECT_EQ(text(call("reveal_in_photos", nlohmann::json{{"uuid", id}}.dump())),
            "No photo " + id + " in the index. Find photo ids with query_assets or search_captions.");

  const fs::path photo = write_file(vault / "Media/2024/beach 1.jpg", "jpeg");
  sql("UPDATE registry_items SET photo_uuid = '" + id + "', source_file = '" + photo.string() +
      "' WHERE file_path = 'Registry/me/photos/beach.md'");
  // A file manager of our own on the session bus: it notes what it was asked.
  const fs::path bin = root() / "bin";
  const fs::path asked = root() / "asked.txt";
  write_file(bin / "gdbus", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + asked.string() + "'\n");
  ::chmod((bin / "gdbus").c_str(), 0755);
  ScopedEnv path("PATH", bin.string() + ":" + std::getenv("PATH"));
  EXPECT_EQ(text(call("reveal_in_photos", nlohmann::json{{"uuid", id}}.dump())),
            "Opened the file manager with " + photo.string() + " selected (the user can now open it at full size).");
  const std::string uri = "file://" + (vault / "Media/2024/beach%201.jpg").string();
  EXPECT_EQ(read_file(asked), "call\n--session\n--dest\norg.freedesktop.FileManager1\n--object-path\n"
                              "/org/freedesktop/FileManager1\n--method\norg.freedesktop.FileManager1.ShowItems\n['" +
                                  uri + "']\n\n");
}

}  // namespace
}  // namespace qm::test
