// Photo facts and capture times read from small images made at test time.

#include "integrations/photo_facts.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "core-lib/integrations/media_fixtures.hpp"
#include "integrations/capture_time.hpp"
#include "support/test_env.hpp"

namespace qm {
namespace {
namespace fs = std::filesystem;
using photo_facts::LocationState;

// Tests what is read out of media files and how it reaches a note. Small files are made under
// root() and given EXIF values with set_exif before read_facts or the capture_time functions look
// at them. The facts then go through merge_photo_facts into an AssetFrontmatter, where values
// already present win. Parsers for offsets, dates, coordinates and people's names are also tested
// directly on strings and numbers.
class PhotoFactsTest : public test::TempEnvTest {};

TEST_F(PhotoFactsTest, ReadsPositionOffsetMakeAndTheCaptureTimeFromExif) {
  auto jpg = test::make_media(root() / "IMG_0001.jpg");
  // The model ends in two spaces, which are trimmed by the time it reaches the note. The seconds
  // 4350/100 are 43.5, so the latitude is 59 + 19/60 + 43.5/3600 = 59.32875, made negative by the
  // S reference, as W does for the longitude.
  test::set_exif(jpg, {"set Exif.Image.Make Ascii Canon",
                       "set Exif.Image.Model Ascii \"Canon EOS R6  \"",
                       "set Exif.Photo.DateTimeOriginal Ascii 2023:12:24 18:30:00",
                       "set Exif.Photo.OffsetTimeOriginal Ascii +01:00",
                       "set Exif.GPSInfo.GPSLatitude Rational 59/1 19/1 4350/100",
                       "set Exif.GPSInfo.GPSLatitudeRef Ascii S",
                       "set Exif.GPSInfo.GPSLongitude Rational 18/1 4/1 0/1",
                       "set Exif.GPSInfo.GPSLongitudeRef Ascii W"});
  auto facts = photo_facts::read_facts(jpg);
  ASSERT_EQ(facts.location, LocationState::Position);
  EXPECT_NEAR(facts.latitude, -(59 + 19 / 60.0 + 43.5 / 3600), 1e-9);
  EXPECT_NEAR(facts.longitude, -(18 + 4 / 60.0), 1e-9);
  EXPECT_EQ(facts.utc_offset, 3600);
  EXPECT_EQ(facts.origin, "camera");
  // The camera reaches the note, which keeps what it already says.
  AssetFrontmatter fm;
  photo_facts::merge_photo_facts(fm, facts);
  EXPECT_EQ(fm.device_make, "Canon");
  EXPECT_EQ(fm.device_model, "Canon EOS R6");
  AssetFrontmatter named;
  named.device_model = "Kept";
  photo_facts::merge_photo_facts(named, facts);
  EXPECT_EQ(named.device_model, "Kept");
  EXPECT_EQ(capture_time::exif_capture_time(jpg), "2023-12-24T18:30:00+01:00");
  EXPECT_EQ(capture_time::for_media(jpg, capture_time::MediaKind::Image),
            "2023-12-24T18:30:00+01:00");
}

TEST_F(PhotoFactsTest, ZeroOrBrokenPositionsAreNoPositionAndAnUnreadableFileIsUnread) {
  auto zero = test::make_media(root() / "zero.jpg");
  test::set_exif(zero, {"set Exif.GPSInfo.GPSLatitude Rational 0/1 0/1 0/1",
                        "set Exif.GPSInfo.GPSLongitude Rational 0/1 0/1 0/1"});
  auto facts = photo_facts::read_facts(zero);
  // Zero for both coordinates counts as no position, although the tags are present.
  EXPECT_EQ(facts.location, LocationState::NoPosition);
  EXPECT_EQ(facts.origin, "unknown");
  AssetFrontmatter fm;
  photo_facts::merge_photo_facts(fm, facts);
  EXPECT_EQ(fm.no_location, true);

  auto missing = photo_facts::read_facts(root() / "gone.jpg");
  // Unread differs from NoPosition: nothing is known about the file, so the merge must not record
  // no_location, which would claim the photo was checked.
  EXPECT_EQ(missing.location, LocationState::Unread);
  AssetFrontmatter untouched;
  photo_facts::merge_photo_facts(untouched, missing);
  EXPECT_FALSE(untouched.no_location);
  EXPECT_EQ(untouched.origin, "unknown");

  // A zero denominator has no value, and a coordinate needs all three of degrees, minutes and
  // seconds.
  EXPECT_FALSE(photo_facts::coordinate({{1, 1}, {2, 0}, {3, 1}}));
  EXPECT_FALSE(photo_facts::coordinate({{1, 1}, {2, 1}}));
}

TEST_F(PhotoFactsTest, HeicCarriesItsExifDate) {
  auto heic = test::make_heic(root() / "IMG_0002.HEIC");
  auto jpg = test::make_media(root() / "with-date.jpg");
  test::set_exif(jpg, {"set Exif.Photo.DateTimeOriginal Ascii 2021:06:01 08:00:00",
                       "set Exif.Photo.OffsetTimeOriginal Ascii -03:00"});
  // heif-enc copies the source's EXIF block into the HEIC.
  fs::remove(heic);
  test::run_tool("heif-enc", {"-q", "50", "-o", heic.string(), jpg.string()});
  EXPECT_EQ(capture_time::exif_capture_time(heic), "2021-06-01T08:00:00-03:00");
}

TEST(UtcOffset, ReadsSignHoursAndMinutesOnly) {
  // The sign covers the minutes too: "-03:30" is -(3 * 3600 + 30 * 60) = -12600, and "-00:30"
  // stays negative although its hours are zero. "Z" is refused here, while parse_exif_datetime
  // accepts it as +00:00.
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {"+05:30", 19800}, {"-00:30", -1800}, {"-03:30", -12600}, {" +00:00 ", 0}, {"+0530", {}},
      {"Z", {}},         {"05:30", {}},     {"+05:", {}},       {"+:30", {}},    {"+x5:30", {}},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(photo_facts::parse_utc_offset(text), want);
  }
}

TEST(XmpPeople, TakesBothFormsOnceDecodingThreeEntities) {
  const std::string packet =
      "junk<x:xmpmeta><rdf mwg-rs:Name=\"Anna\"/><r mwg-rs:Name=\"Anna\"/>"
      "<MPReg:PersonDisplayName>Anna</MPReg:PersonDisplayName>"
      "<r mwg-rs:Name=\"Tom &amp; Jerry\"/><r mwg-rs:Name=\"O&apos;Neil &quot;Q&quot;\"/>"
      "<r mwg-rs:Name=\"  \"/></x:xmpmeta>";
  // Anna appears three times in two forms and is listed once; names keep the order of first
  // appearance, and the blank one is dropped.
  EXPECT_EQ(photo_facts::xmp_people_names(packet),
            (std::vector<std::string>{"Anna", "Tom & Jerry", "O'Neil \"Q\""}));
  EXPECT_TRUE(photo_facts::xmp_people_names("no packet here at all").empty());
}

TEST_F(PhotoFactsTest, OriginAndLiveVideoByNameAndNeighbours) {
  using photo_facts::detect_origin;
  EXPECT_EQ(detect_origin("/p/IMG-20240101-WA0003.jpg", false).origin, "whatsapp");
  EXPECT_EQ(detect_origin("/p/IMG-20240101-WA0003.jpg", false).origin_app, "WhatsApp");
  // The WhatsApp name pattern is case-sensitive.
  EXPECT_EQ(detect_origin("/p/img-20240101-wa0003.jpg", false).origin, "unknown");
  EXPECT_EQ(detect_origin("/x/WhatsApp Images/a.jpg", false).origin, "whatsapp");
  // A screenshot name outranks the true flag, which on its own gives "camera" for a.png below.
  EXPECT_EQ(detect_origin("/x/Screenshot 1.png", true).origin, "screenshot");
  EXPECT_EQ(detect_origin("/x/Skärmbild 1.png", false).origin, "screenshot");
  EXPECT_EQ(detect_origin("/x/Screenshots/a.png", false).origin, "screenshot");
  EXPECT_EQ(detect_origin("/x/a.png", true).origin, "camera");

  test::make_media(root() / "IMG_0001.jpg");
  write_file("IMG_0001.MOV", "m");
  // The video is found by the photo's own stem with the extension .MOV; the mixed-case .Mov below
  // is not accepted.
  EXPECT_EQ(photo_facts::live_video_for(root() / "IMG_0001.jpg"), root() / "IMG_0001.MOV");
  write_file("IMG_0002.Mov", "m");
  EXPECT_FALSE(photo_facts::live_video_for(root() / "IMG_0002.jpg"));
}

TEST(PhotoFactsMerge, NeverOverwritesWhatTheNoteSays) {
  photo_facts::FilePhotoFacts facts;
  facts.location = LocationState::Position;
  facts.latitude = 1;
  facts.longitude = 2;
  facts.origin = "whatsapp";
  facts.origin_app = "WhatsApp";
  facts.received = true;
  facts.people = {"Anna"};
  AssetFrontmatter fm;
  // Only the latitude is set. The position is merged as a pair, so the longitude must stay empty;
  // filling it would join the note's 50 to the file's 2 and name a place that neither recorded.
  fm.latitude = 50;
  fm.origin = "camera";
  fm.people = std::vector<std::string>{"Bo"};
  photo_facts::merge_photo_facts(fm, facts);
  EXPECT_EQ(fm.latitude, 50);
  EXPECT_FALSE(fm.longitude);
  EXPECT_EQ(fm.origin, "camera");
  // origin_app belongs to the origin it came with, so it is not added beside the note's own
  // "camera".
  EXPECT_FALSE(fm.origin_app);
  EXPECT_EQ(fm.people, std::vector<std::string>{"Bo"});
}

TEST(ExifDate, PlacesDatesAtTheirOwnOffset) {
  // Replaces the machine's time zone with a fixed two hours, so the expected strings hold
  // anywhere.
  auto plus_two = [](std::int64_t) -> std::int64_t { return 7200; };
  using capture_time::parse_exif_datetime;
  EXPECT_EQ(parse_exif_datetime("2023:12:24 18:30:00", "+01:00", plus_two),
            "2023-12-24T18:30:00+01:00");
  EXPECT_EQ(parse_exif_datetime("2023:12:24 18:30:00", std::nullopt, plus_two),
            "2023-12-24T18:30:00+02:00");
  // An offset that cannot be parsed is treated like a missing one and falls back to the local
  // offset.
  EXPECT_EQ(parse_exif_datetime("2023:12:24 18:30:00", "GMT+2", plus_two),
            "2023-12-24T18:30:00+02:00");
  EXPECT_EQ(parse_exif_datetime("2023:12:24 18:30:00", "Z", plus_two), "2023-12-24T18:30:00+00:00");
  EXPECT_EQ(parse_exif_datetime(" 2023-12-24 18:30:00 ", std::nullopt, plus_two),
            "2023-12-24T18:30:00+02:00");
  // Midnight at the start of 1970 is taken as no date, not as a capture time.
  EXPECT_FALSE(parse_exif_datetime("1970:01:01 00:00:00", std::nullopt, plus_two));
  EXPECT_FALSE(parse_exif_datetime("not a date", std::nullopt, plus_two));
}

TEST(ExifDate, ALocalDateWithoutOffsetTakesTheOffsetInForceOnThatDate) {
  test::ScopedEnv tz("TZ", "Europe/Stockholm");
  // Makes the C library take up the changed TZ; localtime_r is not required to look at it by
  // itself.
  tzset();
  using capture_time::parse_exif_datetime;
  // Winter and summer time of the photo's own date, whatever today is.
  EXPECT_EQ(parse_exif_datetime("2023:01:10 12:00:00", std::nullopt), "2023-01-10T12:00:00+01:00");
  EXPECT_EQ(parse_exif_datetime("2023:07:10 12:00:00", std::nullopt), "2023-07-10T12:00:00+02:00");
}

TEST_F(PhotoFactsTest, VideosTakeTheContainerTimeAndOtherFilesTheirBirthTime) {
  auto mp4 = test::make_media(root() / "clip.mp4");
  // The container's time is kept in UTC with its six decimals, unlike EXIF dates, which carry a
  // numeric offset.
  EXPECT_EQ(capture_time::for_media(mp4, capture_time::MediaKind::Video), "2022-03-04T05:06:07.000000Z");
  auto plain = write_file("memo.wav", "not really audio");
  auto time = capture_time::for_media(plain, capture_time::MediaKind::Audio);
  ASSERT_TRUE(time);
  // The file was created just now, so its exact time is unknown and only the UTC ending can be
  // checked.
  EXPECT_TRUE(time->ends_with("+00:00")) << *time;
}

}  // namespace
}  // namespace qm
