// The film tool end to end: a tiny film of a library photo, and the refusals
// before anything renders.

#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "codec/codec.hpp"
#include "mcp_fixture.hpp"
#include "utils/ffmpeg.hpp"
#include "utils/process.hpp"

namespace qm::test {
namespace {

using FilmToolTest = McpFixture;
using ::testing::HasSubstr;

// Renders a one-second film and checks the JSON report and a file it leaves, then sends edit lists
// that must be turned down. A shot names a photo by its uuid, the registry_items row leads from
// there to the picture on disk, and the edit list's "out" path gives the output files their names.
// Picture, row and edit list must therefore exist before the call. The first test needs ffmpeg and
// fails without it.
TEST_F(FilmToolTest, RendersALibraryPhotoAndAnswersTheReport) {
  auto ffmpeg = ffmpeg::find_ffmpeg();
  ASSERT_TRUE(ffmpeg);
  const auto photo = vault / "Media/photos/IMG_9.jpg";
  std::filesystem::create_directories(photo.parent_path());
  // ffmpeg draws one 320x240 frame of its own test pattern, so the test needs no picture file from
  // elsewhere.
  auto made = process::run(*ffmpeg, {"-loglevel", "error", "-f", "lavfi", "-i",
                                     "testsrc=s=320x240:d=1", "-frames:v", "1", photo.string()});
  // Two things can fail here, starting ffmpeg and its exit status, and both are checked before the
  // picture is used.
  ASSERT_TRUE(made && made->status.success());
  // The uuid AB12-9 is what the shot below asks for, and source_file holds the absolute path of
  // the picture just made. The note named in file_path is never written.
  sql("INSERT INTO registry_items (file_path, item_type, photo_uuid, source_file, file_mtime) "
      "VALUES ('Registry/me/photos/nine.md', 'photo', 'AB12-9', '" + photo.string() + "', 1000)");
  std::filesystem::create_directories(vault / "Media/studios");
  // The unnamed stream closes at the end of the statement, so the edit list is fully on disk
  // before render_film reads it.
  std::ofstream(vault / "Media/studios/edl.json")
      << R"({"out": "Media/studios/memories/nine/c1.mp4", "width": 160, "height": 288, "fps": 10,
            "shots": [{"photo": "AB12-9", "seconds": 1}]})";

  // The blanks around the path are trimmed, and the rest is taken relative to the vault.
  auto out = call("render_film", R"({"edl_path": " Media/studios/edl.json "})");
  ASSERT_FALSE(is_error(out)) << text(out);
  auto report = codec::parse_json_value(text(out));
  ASSERT_TRUE(report);
  // The names derive from "out": c1.mp4 gives the poster c1.jpg and the chat copy c1-chat.mp4 in
  // the same folder. The report keeps them relative to the vault.
  EXPECT_EQ((*report)["master"], "Media/studios/memories/nine/c1.mp4");
  EXPECT_EQ((*report)["poster"], "Media/studios/memories/nine/c1.jpg");
  EXPECT_EQ((*report)["shots_rendered"], 1);
  EXPECT_EQ((*report)["seconds"], 1.0);
  EXPECT_TRUE(std::filesystem::exists(vault / "Media/studios/memories/nine/c1-chat.mp4"));
  // Parsing hides the layout, so the first 14 characters are compared as text: two-space indent,
  // with "master" as the first key.
  EXPECT_EQ(text(out).substr(0, 14), "{\n  \"master\": ");

  // Sent as a JSON string, the edit list renders the same.
  auto again = call("render_film",
                    R"({"edl": "{\"out\": \"Media/studios/memories/nine/c1.mp4\", \"width\": 160, \"height\": 288, \"fps\": 10, \"shots\": [{\"card\": {}}]}"})");
  // The output path is the one already used, so this also covers rendering over existing files,
  // now with an empty card as the shot.
  EXPECT_FALSE(is_error(again)) << text(again);
}

TEST_F(FilmToolTest, RefusesBeforeRendering) {
  std::ofstream(vault / "not.json") << "{oops";
  struct Case {
    std::string arguments;
    // Compared as a prefix, because some answers go on with the reader's or parser's own words.
    std::string answer;
  };
  // A blank edl_path and a null edl both count as not given. Then come files that cannot be read
  // or parsed, paths that are refused, and lists of the wrong shape. A string that does not hold
  // JSON is reported as a wrong type.
  const std::vector<Case> cases = {
      {R"({"edl": {"out": "a.mp4", "shots": []}, "edl_path": "x.json"})",
       "Give `edl` or `edl_path`, not both."},
      {R"({"edl_path": "   "})",
       "Give the edit list as `edl` (an object) or `edl_path` (a vault-relative JSON file)."},
      {R"({"edl": null, "edl_path": "missing.json"})", "Could not read missing.json: "},
      {R"({"edl_path": "not.json"})", "not.json is not JSON: "},
      {R"({"edl_path": "../other/film.json"})",
       "Refused: `../other/film.json` climbs out of the vault. Give a path inside the vault."},
      {R"({"edl_path": "~/film.json"})", "Refused: `~/film.json` is not an absolute path."},
      {R"({"edl": {"shots": []}})", "The edit list is not valid: missing field `out`"},
      {R"({"edl": {"out": "a.mp4", "shots": [], "colour": 1}})",
       "The edit list is not valid: unknown field `colour`"},
      {R"({"edl": "not json"})", "The edit list is not valid: invalid type: string"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto out = call("render_film", cases[i].arguments);
    EXPECT_TRUE(is_error(out)) << i;
    EXPECT_THAT(text(out), ::testing::StartsWith(cases[i].answer)) << i << ": " << text(out);
  }
}

}  // namespace
}  // namespace qm::test
