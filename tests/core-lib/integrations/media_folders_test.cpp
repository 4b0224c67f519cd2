// The media folders: defaults under Pictures and Documents, the normalised
// list every reader uses, the folders that are never read, and the
// correction that lets read photos be captured and captioned.

#include "integrations/media_folders.hpp"

#include <set>

#include <gtest/gtest.h>

#include "support/test_env.hpp"
#include "utils/config_service.hpp"

namespace qm {
namespace {
namespace fs = std::filesystem;
using media_folders::candidates_in;
using media_folders::normalized_list;
using media_folders::refusal_reason;
using Paths = std::vector<fs::path>;

TEST(MediaFolderDefaults, CameraFoldersFirstElsePicturesAndOneSoundFolder) {
  const fs::path p = "/h/Pictures", d = "/h/Documents";
  struct Case {
    std::set<fs::path> existing;
    Paths expected;
  };
  const Case cases[] = {
      {{p, p / "Camera Roll", p / "Screenshots"}, {p / "Camera Roll", p / "Screenshots"}},
      {{p, p / "Screenshots"}, {p}},
      {{p / "iCloud Photos" / "Downloads", p / "iCloud Photos" / "Photos"},
       {p / "iCloud Photos" / "Photos", p / "iCloud Photos" / "Downloads"}},
      {{d / "Sound recordings", d / "Sound Recordings"}, {d / "Sound recordings"}},
      {{d / "Sound Recordings"}, {d / "Sound Recordings"}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("case " + std::to_string(&c - cases));
    auto is_dir = [&](const fs::path& x) { return c.existing.contains(x); };
    EXPECT_EQ(candidates_in(p, d, is_dir), c.expected) << c.expected.size();
  }
  EXPECT_EQ(candidates_in(std::nullopt, std::nullopt, [](const fs::path&) { return true; }),
            Paths{});
}

class MediaFoldersTest : public test::TempEnvTest {};

TEST_F(MediaFoldersTest, PicturesAndDocumentsComeFromTheUserDirsFile) {
  EXPECT_EQ(media_folders::pictures_dir(), home() / "Pictures");
  EXPECT_EQ(media_folders::documents_dir(), home() / "Documents");
  write_file("xdg-config/user-dirs.dirs",
             "# written by xdg-user-dirs-update\n"
             "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n"
             "XDG_DOCUMENTS_DIR=\"$HOME/\"\n");
  EXPECT_EQ(media_folders::pictures_dir(), home() / "Bilder");
  // The home itself stands for "no such folder": the usual name then.
  EXPECT_EQ(media_folders::documents_dir(), home() / "Documents");
}

TEST_F(MediaFoldersTest, SortedWithoutRepeatsNestingOrSystemFolders) {
  const fs::path a = root() / "A", b = root() / "A" / "B", c = root() / "C";
  using List = std::optional<std::vector<std::string>>;
  EXPECT_EQ(normalized_list(List{{a.string(), b.string(), a.string()}}), Paths{a});
  EXPECT_EQ(normalized_list(List{{c.string(), a.string()}}), (Paths{a, c}));
  EXPECT_EQ(normalized_list(List{std::vector<std::string>{}}), Paths{});
  // A refused folder neither is read nor hides the folders inside it.
  EXPECT_EQ(normalized_list(List{{"/", c.string(), "/etc", "relative/photos"}}), Paths{c});
  // Absent: the defaults under the home's Pictures.
  fs::create_directories(home() / "Pictures");
  EXPECT_EQ(normalized_list(std::nullopt), Paths{home() / "Pictures"});
}

TEST_F(MediaFoldersTest, TheDiskAndSystemFoldersAreRefusedTheHomeIsNot) {
  for (const char* refused : {"/", "/etc", "/usr/share/pixmaps", "/proc/self", "/..", "Pictures"}) {
    SCOPED_TRACE(refused);
    EXPECT_TRUE(refusal_reason(refused));
  }
  fs::create_directories(root() / "photos");
  fs::create_directory_symlink("/etc", root() / "sneaky");
  EXPECT_TRUE(refusal_reason(root() / "sneaky"));  // judged by where it leads
  EXPECT_FALSE(refusal_reason(root() / "photos"));
  EXPECT_FALSE(refusal_reason(home()));
  // The system would stop reading at the NUL: "photos", not what is shown.
  const std::string with_nul = (root() / "photos").string() + std::string(1, '\0') + "/../../etc";
  EXPECT_EQ(refusal_reason(with_nul), "a path holding a NUL character");
  EXPECT_EQ(normalized_list(std::vector<std::string>{with_nul}), Paths{});
}

TEST_F(MediaFoldersTest, ReadingPhotoFoldersTurnsOnCaptureCaptionsAndTheModelDownload) {
  fs::create_directories(root() / "photos");
  auto config = app_config::default_app_config();
  config.media_folders = std::vector<std::string>{(root() / "photos").string()};
  auto features = app_config::effective_features(config);
  features.capture_photos = false;
  features.caption_photos = false;
  config.features = features;
  config.vlm_model_pull_consent = false;
  ASSERT_TRUE(config_service::write_config_file(config));

  ASSERT_TRUE(media_folders::correct_photo_reading());
  auto corrected = config_service::load_config();
  ASSERT_TRUE(corrected);
  ASSERT_TRUE(corrected->features);
  EXPECT_TRUE(corrected->features->capture_photos);
  EXPECT_TRUE(corrected->features->caption_photos);
  EXPECT_TRUE(corrected->vlm_model_pull_consent);

  // Nothing left to correct: the file is not written again.
  const fs::path file = config_dir() / "config.json";
  ASSERT_TRUE(fs::exists(file));
  const auto written = fs::last_write_time(file);
  ASSERT_TRUE(media_folders::correct_photo_reading());
  EXPECT_EQ(fs::last_write_time(file), written);
}

}  // namespace
}  // namespace qm
