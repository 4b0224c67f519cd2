// The review pane's media files: only regular files inside the document's
// folder are kept, registered and read into data URLs.

#include "media_scheme/review_media_files.hpp"

#include <sys/stat.h>

#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "support/test_env.hpp"

namespace qm::review_media_files {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the byte count exact, which the size limit test relies on. The stream is a
// temporary, so the file is closed when the statement ends.
void write(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

class ReviewMediaFolder : public testing::Test {
 protected:
  // Must stay declared before docs and document, whose initial values are built from it in this
  // order.
  test::TempDir dir;
  fs::path docs = dir.path() / "docs";
  fs::path document = docs / "review.md";
  std::map<std::string, std::string> registered;  // token -> media type

  // Beside ordinary files this lays out the ways to leave the folder: "up" links to the parent
  // folder and out.mp4 to a file there. The pipes carry media names but are not regular files.
  void SetUp() override {
    write(document, "x");
    write(docs / "clip.mp4", "v");
    write(docs / "media/clip.mp4", "v");
    write(docs / "my clip.mp4", "v");
    write(docs / "memo.m4a", "a");
    write(docs / "talk-chat.mp4", "v");
    write(docs / "talk.png", "PNG");
    write(dir.path() / "outside.mp4", "v");
    write(dir.path() / "outside.png", "PNG");
    fs::create_directory_symlink(dir.path(), docs / "up");
    fs::create_symlink(dir.path() / "outside.mp4", docs / "out.mp4");
    ::mkfifo((docs / "pipe.mp4").c_str(), 0600);
    ::mkfifo((docs / "pipe.png").c_str(), 0600);
  }

  // Stands in for the real registration by noting each token and type, so a test can see what
  // would have been served.
  std::vector<MediaItem> items(std::string_view text) {
    return media_items(document, text, [this](const std::string& token, const fs::path&, const std::string& type) {
      registered[token] = type;
    });
  }
};

TEST_F(ReviewMediaFolder, KeepsFilesInsideTheFolderOnly) {
  // Four survive: clip.mp4 once despite its repeat, the one under media, the name with %20, and
  // the memo. Links that lead outside, absolute and home paths, backslashes, the pipe, the folder,
  // the missing file and the name with a query are dropped.
  const auto found = items(
      "![](clip.mp4) ![](clip.mp4) ![](./media//clip.mp4) ![](my%20clip.mp4) ![[memo.m4a|Morning]] "
      "![](../outside.mp4) ![](up/outside.mp4) ![](out.mp4) ![](/etc/x.mp4) ![](~/x.mp4) ![](a\\b.mp4) "
      "![](pipe.mp4) ![](media) ![](missing.mp4) ![](clip.mp4?t=1)");
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(found[0].src, "clip.mp4");
  EXPECT_TRUE(found[0].token.ends_with("-clip.mp4"));
  EXPECT_FALSE(found[0].audio);
  EXPECT_EQ(found[1].src, "./media//clip.mp4");
  EXPECT_EQ(found[2].src, "my%20clip.mp4");
  EXPECT_TRUE(found[2].token.ends_with("-my_clip.mp4"));
  EXPECT_TRUE(found[3].audio);
  EXPECT_FALSE(found[3].poster);
  EXPECT_EQ(registered.size(), 4u);
  EXPECT_EQ(registered[found[3].token], "audio/mp4");
  // Both files are called clip.mp4, so the part before the name has to tell their tokens apart.
  EXPECT_NE(found[0].token, found[1].token);
}

TEST_F(ReviewMediaFolder, PostersAndDataUrls) {
  // The poster for talk-chat.mp4 comes from talk.png. Its three bytes, "PNG", are UE5H in base64.
  const auto found = items("<video src=\"talk-chat.mp4\"></video>");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].poster, "data:image/png;base64,UE5H");
  EXPECT_EQ(image_data_url(docs, "file://talk.png"), "data:image/png;base64,UE5H");
  EXPECT_FALSE(image_data_url(docs, (dir.path() / "outside.png").string()));
  EXPECT_FALSE(image_data_url(docs, "up/outside.png"));
  // Opening a pipe that has no writer would block, so it has to be refused before it is read.
  EXPECT_FALSE(image_data_url(docs, "pipe.png"));
  EXPECT_FALSE(image_data_url(docs, "talk.bmp"));
  // The limit is inclusive: exactly kMostImageBytes is read, one byte more is not.
  write(docs / "big.png", std::string(kMostImageBytes + 1, 'x'));
  write(docs / "edge.png", std::string(kMostImageBytes, 'x'));
  EXPECT_FALSE(image_data_url(docs, "big.png"));
  EXPECT_TRUE(image_data_url(docs, "edge.png"));
}

}  // namespace
}  // namespace qm::review_media_files
