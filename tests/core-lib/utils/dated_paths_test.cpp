/*
 * Checks the paths under which captured photos, voice notes and media are filed. An active
 * identity and its cloud sources decide a folder relative to the registry; that folder is then
 * searched for existing photo, voice and media folders. Capture times are parsed strictly and
 * turned into year/month/day folders by their UTC date, and recorder file names are split into a
 * time and a title. The tests that touch the disk work inside a temporary root.
 */
#include "utils/dated_paths.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "models/app_config.hpp"
#include "models/config_sources.hpp"
#include "support/test_env.hpp"

namespace qm::dated_paths {
namespace {
namespace fs = std::filesystem;

// Builds a configuration with a single identity, "me". Passing another `active` value covers no
// active identity and one that does not exist.
AppConfig config_with(std::vector<CloudSource> sources, std::optional<std::string> active = "me") {
  AppConfig c;
  Identity me;
  me.id = "me";
  c.identities.push_back(me);
  c.active_identity_id = std::move(active);
  c.cloud_sources = std::move(sources);
  return c;
}

CloudSource source(std::string identity, std::string provider) {
  CloudSource s;
  s.identity_id = std::move(identity);
  s.provider = std::move(provider);
  return s;
}

TEST(IdentityFolderTest, PrefersTheICloudSourceElseTheLocalForm) {
  // The icloud source wins although it is listed second.
  EXPECT_EQ(identity_folder(config_with({source("me", "google"), source("me", "icloud")}), "pc"),
            "me/cloud/icloud");
  // The provider is compared in exact case, so "iCloud" does not count and the local form is used,
  // joined with the separator passed in.
  EXPECT_EQ(identity_folder(config_with({source("me", "iCloud")}), "pc", '\\'), R"(me\local\pc)");
  // A source that belongs to another identity has no influence.
  EXPECT_EQ(identity_folder(config_with({source("other", "icloud")}), "pc"), "me/local/pc");
  EXPECT_EQ(identity_folder(config_with({}, std::nullopt), "pc"), std::nullopt);
  EXPECT_EQ(identity_folder(config_with({}, "nobody"), "pc"), std::nullopt);
}

class ScanFoldersTest : public test::TempEnvTest {};

TEST_F(ScanFoldersTest, ListsExistingFoldersWithoutRepeats) {
  auto reg = root() / "Registry";
  fs::create_directories(reg / "me/cloud/icloud/photos");
  fs::create_directories(reg / "me/local/pc/photos");
  fs::create_directories(reg / "me/local/pc/voice");
  // The folder passed in comes first, the local folder for "pc" second.
  EXPECT_EQ(photo_dirs_for_identity(reg, "me/cloud/icloud", "pc"),
            (std::vector<fs::path>{reg / "me/cloud/icloud/photos", reg / "me/local/pc/photos"}));
  // There is no voice folder under me/cloud/icloud, so just the local one is listed.
  EXPECT_EQ(voice_dirs_for_identity(reg, "me/cloud/icloud", "pc"),
            (std::vector<fs::path>{reg / "me/local/pc/voice"}));
  // The local form names the same folder twice: listed once.
  EXPECT_EQ(photo_dirs_for_identity(reg, "me/local/pc", "pc"),
            (std::vector<fs::path>{reg / "me/local/pc/photos"}));
  EXPECT_TRUE(media_dirs_for_identity(reg, "me/local/pc").empty());
  fs::create_directories(reg / "me/local/pc/media");
  EXPECT_EQ(media_dirs_for_identity(reg, "me/local/pc"),
            (std::vector<fs::path>{reg / "me/local/pc/media"}));
}

TEST(DatedPathsTest, UsesTheUtcDateOfTheCaptureTime) {
  struct Case {
    const char* captured;
    const char* dated;
  };
  // 00:30 at +02:00 is 22:30 UTC on the day before, so May 1 files under April 30. 23:59:59 at
  // -01:00 is 00:59:59 UTC on the next day, which moves the last case of 2024 into 2025.
  const Case cases[] = {
      {"2024-05-01T00:30:00+02:00", "2024/04/30"},        {"2024-05-01 10:20:30Z", "2024/05/01"},
      {"2024-12-31t23:59:59.123456-01:00", "2025/01/01"}, {"2024-02-29T12:00:00UTC", "2024/02/29"},
      {"2024-02-29T12:00:00utc", "2024/02/29"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.captured);
    EXPECT_EQ(voice_note_path_for_date("/v", c.captured, "memo"),
              fs::path("/v/voice") / c.dated / "memo.md");
  }
  EXPECT_EQ(media_note_path_for_date("/r", "me/local/pc", "2024-01-02T03:04:05Z", "IMG_1.jpg"),
            fs::path("/r/me/local/pc/media/2024/01/02/IMG_1.jpg.md"));
  // Refused in turn: a date without a time, a day that does not exist, hour 24, a missing offset,
  // an offset without its colon, and plain text.
  for (const char* bad : {"2024-05-01", "2024-02-30T00:00:00Z", "2024-05-01T24:00:00Z",
                          "2024-05-01T10:20:30", "2024-05-01T10:20:30+0200", "nonsense"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(parse_capture_time(bad), std::nullopt);
  }
}

TEST(DatedPathsTest, UnparsableTimesFallBackToToday) {
  auto p = voice_note_path_for_date("/v", "2024-05-01", "memo");
  auto today = std::chrono::year_month_day{
      std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now())};
  // Three steps up from memo.md lead past the day and month to the year folder. Comparing the year
  // alone keeps a midnight during the test from mattering, except at New Year.
  EXPECT_EQ(p.parent_path().parent_path().parent_path().filename(),
            fmt::format("{:04}", static_cast<int>(today.year())));
}

TEST(CapturedAtTest, ReadsRecorderFileNames) {
  auto good = captured_at_from_file_name("20240131 142530-Kitchen notes");
  ASSERT_TRUE(good);
  // The digits are carried over as they stand and marked Z; no time zone shift is applied.
  EXPECT_EQ(good->first, "2024-01-31T14:25:30Z");
  EXPECT_EQ(good->second, "Kitchen notes");
  auto later_dash = captured_at_from_file_name("20240131 142530 x-y-z");
  ASSERT_TRUE(later_dash);
  // The title starts after the first dash, so the "x" before it is dropped and later dashes are
  // kept.
  EXPECT_EQ(later_dash->second, "y-z");
  // These fail for an empty title, a dash in place of the space, month 13, misplaced time digits,
  // February 30, hour 24, a letter among the digits, and too little text.
  for (const char* bad :
       {"20240131 142530-", "20240131-142530-x", "20241331 142530-x", "20240131 1425-30x",
        "20240230 142530-x", "20240131 242530-x", "2024013a 142530-x", "short"}) {
    EXPECT_EQ(captured_at_from_file_name(bad), std::nullopt) << bad;
  }
}

TEST(HasComponentTest, SplitsAtBothSeparators) {
  EXPECT_TRUE(has_component(R"(Registry\me\voice\2024\a.md)", "voice"));
  EXPECT_TRUE(has_component("Registry/me/media/a.md", "media"));
  EXPECT_FALSE(has_component("Registry/me/voices/a.md", "voice"));
  // A doubled or trailing separator leaves an empty part between or after the names, and that part
  // matches an empty search text.
  EXPECT_TRUE(has_component("a//b", ""));
  EXPECT_TRUE(has_component("a/b/", ""));
  EXPECT_FALSE(has_component("a/b", ""));
}

}  // namespace
}  // namespace qm::dated_paths
