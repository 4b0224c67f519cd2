// Photo previews: at most 600 pixels on the longer side and upright, for a
// JPEG turned by its EXIF orientation and for a HEIC.

#include "integrations/photo_preview.hpp"

#include <gtest/gtest.h>

#include "core-lib/integrations/media_fixtures.hpp"
#include "support/test_env.hpp"

namespace qm {
namespace {
namespace fs = std::filesystem;

class PhotoPreviewTest : public test::TempEnvTest {
 protected:
  // "width,height" of the preview, as ffprobe reads it.
  std::string preview_size(const fs::path& photo) {
    auto jpeg = photo_preview::thumbnail_jpeg(photo);
    EXPECT_TRUE(jpeg) << jpeg.error().display();
    const fs::path out = root() / "preview.jpg";
    write_file("preview.jpg", jpeg.value_or(""));
    auto probe = process::run("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                          "stream=width,height", "-of", "csv=p=0", out.string()});
    EXPECT_TRUE(probe);
    return probe ? std::string(probe->stdout_text.substr(0, probe->stdout_text.find('\n'))) : "";
  }
};

TEST_F(PhotoPreviewTest, PreviewsAreSmallAndUpright) {
  auto turned = test::make_media(root() / "turned.jpg", 1200, 800);
  test::set_exif(turned, {"set Exif.Image.Orientation Short 6"});
  EXPECT_EQ(preview_size(turned), "400,600");
  auto heic = test::make_heic(root() / "IMG_1.HEIC", 1000, 800);
  EXPECT_EQ(preview_size(heic), "600,480");
  write_file("broken.jpg", "not a picture");
  EXPECT_FALSE(photo_preview::thumbnail_jpeg(root() / "broken.jpg"));
}

}  // namespace
}  // namespace qm
