// JPEG previews made in the process: the same sizes as ffmpeg's previews,
// upright by every EXIF orientation, and damaged files answered with an
// error (never an abort of the process).

#include "utils/jpeg_thumbnail.hpp"

#include <gtest/gtest.h>

#include <random>

#include "core-lib/integrations/media_fixtures.hpp"
#include "support/test_env.hpp"
#include "utils/ffmpeg.hpp"

namespace qm {
namespace {
namespace fs = std::filesystem;

struct Picture {
  int width = 0, height = 0;
  std::string rgb;  // rows of red, green, blue bytes
  // Whether the pixel is mostly red (the marker), not blue (the ground).
  bool red(int x, int y) const {
    const auto at = (static_cast<std::size_t>(y) * width + x) * 3;
    return static_cast<unsigned char>(rgb[at]) > 128 &&
           static_cast<unsigned char>(rgb[at + 2]) < 128;
  }
};

class JpegThumbnailTest : public test::TempEnvTest {
 protected:
  // The picture in `jpeg`, as ffmpeg reads it.
  Picture decode(const std::string& jpeg) {
    const fs::path file = write_file("decoded.jpg", jpeg);
    Picture p;
    auto probe = process::run("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                          "stream=width,height", "-of", "csv=p=0", file.string()});
    EXPECT_TRUE(probe &&
                std::sscanf(probe->stdout_text.c_str(), "%d,%d", &p.width, &p.height) == 2);
    auto raw = process::run(
        "ffmpeg", {"-v", "error", "-i", file.string(), "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    EXPECT_TRUE(raw && raw->status.success());
    if (raw) p.rgb = raw->stdout_text;
    EXPECT_EQ(p.rgb.size(), static_cast<std::size_t>(p.width) * p.height * 3);
    return p;
  }

  // A blue picture with a red block in its stored top-left corner.
  fs::path marked(const std::string& name, int width, int height) {
    const fs::path path = root() / name;
    test::run_tool("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                              fmt::format("color=blue:size={}x{},drawbox=x=0:y=0:w={}:h={}:"
                                          "color=red:t=fill",
                                          width, height, width / 4, height / 4),
                              "-frames:v", "1", path.string()});
    return path;
  }
};

TEST_F(JpegThumbnailTest, SizesAreFfmpegs) {
  struct Case {
    int width, height, orientation;
    const char* pixel_format;
  };
  // Camera sizes (decoded at a quarter), odd sizes whose reduced decoding
  // rounds up, turned pictures, a picture smaller than a preview (it grows,
  // as ffmpeg's scaling makes it) and a grey one.
  for (const auto& c : std::vector<Case>{{4032, 3024, 1, "yuvj420p"},
                                         {4031, 3023, 6, "yuvj420p"},
                                         {1201, 601, 5, "yuvj444p"},
                                         {333, 1999, 8, "yuvj422p"},
                                         {400, 200, 3, "yuvj420p"},
                                         {2400, 17, 1, "grey"}}) {
    SCOPED_TRACE(
        fmt::format("{}x{} orientation {} {}", c.width, c.height, c.orientation, c.pixel_format));
    const fs::path photo = root() / fmt::format("p{}x{}.jpg", c.width, c.height);
    const bool grey = c.pixel_format == std::string_view("grey");
    test::run_tool("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                              fmt::format("testsrc=size={}x{}", c.width, c.height), "-frames:v",
                              "1", "-pix_fmt", grey ? "yuvj444p" : c.pixel_format, photo.string()});
    // ffmpeg writes no one-channel JPEG; vips does.
    if (grey) {
      const fs::path colour = root() / "colour.jpg";
      fs::rename(photo, colour);
      test::run_tool("vips", {"colourspace", colour.string(), photo.string(), "b-w"});
    }
    test::set_exif(photo, {fmt::format("set Exif.Image.Orientation Short {}", c.orientation)});
    auto ours = jpeg_thumbnail::make(photo, 600);
    ASSERT_TRUE(ours) << ours.error().display();
    auto theirs =
        ffmpeg::thumbnail(photo, jpeg_thumbnail::halvings(std::max(c.width, c.height), 600));
    ASSERT_TRUE(theirs) << theirs.error().display();
    const Picture a = decode(*ours), b = decode(*theirs);
    EXPECT_EQ(std::pair(a.width, a.height), std::pair(b.width, b.height));
  }
}

TEST_F(JpegThumbnailTest, EveryOrientationTurnsUpright) {
  // Where the stored top-left corner shows once the picture is upright.
  enum Corner { TopLeft, TopRight, BottomRight, BottomLeft };
  const Corner shown[] = {TopLeft, TopLeft,  TopRight,    BottomRight, BottomLeft,
                          TopLeft, TopRight, BottomRight, BottomLeft};
  const fs::path source = marked("marked.jpg", 1600, 800);
  for (int orientation = 1; orientation <= 8; ++orientation) {
    SCOPED_TRACE(fmt::format("orientation {}", orientation));
    const fs::path photo = root() / fmt::format("o{}.jpg", orientation);
    fs::copy_file(source, photo);
    test::set_exif(photo, {fmt::format("set Exif.Image.Orientation Short {}", orientation)});
    auto jpeg = jpeg_thumbnail::make(photo, 600);
    ASSERT_TRUE(jpeg) << jpeg.error().display();
    const Picture p = decode(*jpeg);
    if (orientation >= 5)
      EXPECT_EQ(std::pair(p.width, p.height), std::pair(300, 600));
    else
      EXPECT_EQ(std::pair(p.width, p.height), std::pair(600, 300));
    if (p.rgb.empty()) continue;
    const int right = p.width - 10, bottom = p.height - 10;
    const Corner corner = shown[orientation];
    EXPECT_EQ(p.red(10, 10), corner == TopLeft);
    EXPECT_EQ(p.red(right, 10), corner == TopRight);
    EXPECT_EQ(p.red(right, bottom), corner == BottomRight);
    EXPECT_EQ(p.red(10, bottom), corner == BottomLeft);
  }
}

TEST_F(JpegThumbnailTest, DamagedFilesAreErrors) {
  const fs::path good = test::make_media(root() / "good.jpg", 640, 480);
  const std::string bytes = test::read_file(good);
  ASSERT_GT(bytes.size(), 1000u);
  // Not a JPEG at all, or a header that cannot be decoded.
  std::string zero_width = bytes;
  const auto sof = zero_width.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  zero_width[sof + 7] = zero_width[sof + 8] = '\0';
  for (const auto& [name, content] :
       std::vector<std::pair<std::string, std::string>>{{"empty.jpg", ""},
                                                        {"text.jpg", "not a picture"},
                                                        {"header-only.jpg", bytes.substr(0, 2)},
                                                        {"zero-width.jpg", zero_width}}) {
    SCOPED_TRACE(name);
    auto jpeg = jpeg_thumbnail::make(write_file(name, content), 600);
    ASSERT_FALSE(jpeg);
    EXPECT_NE(jpeg.error().display().find(name), std::string::npos) << jpeg.error().display();
  }
  EXPECT_FALSE(jpeg_thumbnail::make(root() / "missing.jpg", 600));

  // A picture cut short gives what it holds, at the full preview size.
  auto cut = jpeg_thumbnail::make(write_file("cut.jpg", bytes.substr(0, bytes.size() / 2)), 600);
  ASSERT_TRUE(cut) << cut.error().display();
  EXPECT_EQ(decode(*cut).width, 600);

  // Bytes changed at random anywhere give a preview or an error; the
  // sanitizers catch any read or write out of bounds. Small previews keep
  // the rounds quick.
  const std::string small = test::read_file(test::make_media(root() / "small.jpg", 160, 120));
  std::mt19937 random(42);
  int errors = 0;
  for (int round = 0; round < 300; ++round) {
    std::string damaged = small;
    const int changes = 1 + static_cast<int>(random() % 8);
    for (int i = 0; i < changes; ++i)
      damaged[random() % damaged.size()] = static_cast<char>(random() & 0xFF);
    auto jpeg = jpeg_thumbnail::make(write_file("damaged.jpg", damaged), 64);
    if (jpeg)
      EXPECT_TRUE(jpeg->starts_with("\xFF\xD8")) << "round " << round;
    else
      ++errors;
  }
  EXPECT_GT(errors, 0);
}

TEST(JpegThumbnailSize, FitsTheLongerSideAndRoundsToNearest) {
  struct Case {
    int width, height;
    std::pair<int, int> size;
  };
  for (const auto& c : std::vector<Case>{{1008, 756, {600, 450}},
                                         {1001, 667, {600, 400}},  // 399.8
                                         {1000, 999, {600, 599}},  // 599.4
                                         {300, 200, {600, 400}},
                                         {200, 200, {600, 600}},
                                         {10000, 1, {600, 1}}}) {
    SCOPED_TRACE(fmt::format("{}x{}", c.width, c.height));
    EXPECT_EQ(jpeg_thumbnail::fit_size(c.width, c.height, 600), c.size);
    EXPECT_EQ(jpeg_thumbnail::fit_size(c.height, c.width, 600),
              std::pair(c.size.second, c.size.first));
  }
}

}  // namespace
}  // namespace qm
