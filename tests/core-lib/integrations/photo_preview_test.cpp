// Photo previews: 600 pixels on the longer side and upright, for a JPEG
// turned by its EXIF orientation (camera-sized too) and for a HEIC, and
// through ffmpeg for what the JPEG decoder cannot read.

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
  // A camera-sized picture is decoded smaller first, still upright.
  auto camera = test::make_media(root() / "camera.jpg", 4032, 3024);
  test::set_exif(camera, {"set Exif.Image.Orientation Short 6"});
  EXPECT_EQ(preview_size(camera), "450,600");
  // A small JPEG that ffmpeg cannot read is answered as it is; anything else
  // unreadable is an error.
  write_file("broken.jpg", "not a picture");
  EXPECT_EQ(photo_preview::thumbnail_jpeg(root() / "broken.jpg").value_or(""), "not a picture");
  write_file("broken.png", "not a picture");
  EXPECT_FALSE(photo_preview::thumbnail_jpeg(root() / "broken.png"));
}

TEST_F(PhotoPreviewTest, FfmpegPreviewsWhatTheJpegDecoderCannotRead) {
  // A PNG, and a lossless JPEG (JPEG-LS) that only ffmpeg decodes.
  EXPECT_EQ(preview_size(test::make_media(root() / "small.png", 300, 200)), "600,400");
  const fs::path lossless = root() / "lossless.jpg";
  test::run_tool("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=800x400",
                            "-frames:v", "1", "-c:v", "jpegls", "-pix_fmt", "gray",
                            lossless.string()});
  EXPECT_EQ(preview_size(lossless), "600,300");
}

}  // namespace
}  // namespace qm
