// Photos and videos dropped into a media folder of a running daemon become
// notes and index rows, and the photo routes serve them back by identifier.

#include <chrono>
#include <filesystem>
#include <thread>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include "core-lib/daemon/daemon_process.hpp"
#include "core-lib/daemon/http_test_client.hpp"
#include "core-lib/integrations/media_fixtures.hpp"
#include "registry/index.hpp"
#include "support/test_env.hpp"
#include "utils/config_service.hpp"
#include "utils/file_text.hpp"
#include "utils/frontmatter.hpp"
#include "utils/user_dirs.hpp"

namespace qm {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One daemon process watches a temporary picture folder while the test drops media into it and
// follows them through previews, notes, place names and recognised text. The fixture prepares only
// the vault and config; the test starts the daemon itself and polls, since the workers run in the
// background. Identifiers are derived from file paths, so the test can ask for a photo before it
// is indexed. The steps depend on their order: the photo is swapped for a link only after the
// checks that need the real file. Text recognition is checked only where the font below exists.
constexpr const char* kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// The width and height of a baseline or progressive JPEG (its SOF marker).
std::pair<int, int> jpeg_size(std::string_view jpeg) {
  // Starts after the two-byte start marker. The bound keeps the furthest read, at i + 8, inside
  // the data.
  for (std::size_t i = 2; i + 9 < jpeg.size();) {
    if (static_cast<unsigned char>(jpeg[i]) != 0xFF) return {0, 0};
    const auto marker = static_cast<unsigned char>(jpeg[i + 1]);
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(jpeg[k]); };
    // A big-endian length that counts its own two bytes but not the two of the marker, hence the
    // step of 2 + length: bytes 00 10 mean 16, so the next marker is 18 bytes on.
    const std::size_t length = (at(i + 2) << 8) | at(i + 3);
    // The frame header stores height before width, so the pair is read in reverse. For a 600 by
    // 400 image the bytes 01 90 give 400 and 02 58 give 600.
    if (marker >= 0xC0 && marker <= 0xC3)
      return {(at(i + 7) << 8) | at(i + 8), (at(i + 5) << 8) | at(i + 6)};
    i += 2 + length;
  }
  // No frame header was found; {0, 0} matches no size that the test expects.
  return {0, 0};
}

// The daemon is not started here, because the test passes it shorter worker intervals of its own.
class PhotoRoutesTest : public test::TempEnvTest {
 protected:
  void SetUp() override {
    TempEnvTest::SetUp();
    vault_ = root() / "vault";
    fs::copy(fs::path(QM_FIXTURES_DIR) / "registry_vault", vault_, fs::copy_options::recursive);
    pictures_ = root() / "Pictures";
    fs::create_directories(pictures_);
    auto config = app_config::default_app_config();
    config.quillmere_path = vault_.string();
    config.identities.push_back(Identity{"me", "Me", "2024-01-01T00:00:00Z", true, std::nullopt});
    config.active_identity_id = "me";
    config.media_folders = std::vector<std::string>{pictures_.string()};
    // Takes the features as they are in effect and changes one, so that the rest keep their usual
    // values in the saved config.
    auto features = app_config::effective_features(config);
    features.capture_photos = true;
    config.features = features;
    ASSERT_TRUE(config_service::write_config_file(config));
  }

  // Polls until the route answers 200 (the watcher and the index are behind).
  test::HttpReply wait_ok(std::uint16_t port, const std::string& target) {
    // Kept outside the loop so that after the 60 seconds the caller gets the last answer, with its
    // status and body for the failure message.
    test::HttpReply reply;
    for (auto deadline = std::chrono::steady_clock::now() + 60s;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(250ms)) {
      reply = test::http_get(port, target);
      if (reply.status == 200) break;
    }
    return reply;
  }

  // Depends on the path text and not on the file's content, so the path must be written just as
  // the daemon sees it. A file replaced at the same path keeps its identifier.
  static std::string uuid_of(const fs::path& file) {
    return *registry::derive_photo_uuid("photo", file.string());
  }

  fs::path vault_, pictures_;
};

TEST_F(PhotoRoutesTest, DroppedMediaBecomeNotesAndTheRoutesServeThemInsideTheRootsOnly) {
  // The photo workers pass every half second instead of every minute.
  test::Daemon daemon({"daemon", "--port", "0"},
                      {{{"QM_WATCH_INTERVAL_MS", "300"}, {"QM_WORKER_PERIOD_MS", "500"}}, {}});
  auto port = daemon.port();
  ASSERT_NE(port, 0) << daemon.err();

  auto jpg = test::make_media(pictures_ / "IMG_0100.jpg", 1200, 800);
  // The position is in degrees, minutes and seconds as fractions: 59, 19 and 4350/100 = 43.5 give
  // 59 + 19/60 + 43.5/3600 = 59.32875 degrees north. The separate offset tag supplies the +01:00
  // expected in captured_at.
  test::set_exif(jpg, {"set Exif.Photo.DateTimeOriginal Ascii 2023:12:24 18:30:00",
                       "set Exif.Photo.OffsetTimeOriginal Ascii +01:00",
                       "set Exif.GPSInfo.GPSLatitude Rational 59/1 19/1 4350/100",
                       "set Exif.GPSInfo.GPSLatitudeRef Ascii N",
                       "set Exif.GPSInfo.GPSLongitude Rational 18/1 4/1 0/1",
                       "set Exif.GPSInfo.GPSLongitudeRef Ascii E"});
  auto heic = test::make_heic(pictures_ / "IMG_0101.HEIC", 800, 1000);
  test::make_media(pictures_ / "trip.mp4");
  const bool can_draw = fs::exists(kFont);
  const fs::path receipt = pictures_ / "receipt.png";
  // Draws one white 640 by 160 frame with large black text, an easy case for text recognition.
  // Without the font this picture and its check are both left out.
  if (can_draw)
    test::run_tool("ffmpeg",
                   {"-v", "error", "-y", "-f", "lavfi", "-i", "color=white:size=640x160", "-vf",
                    std::string("drawtext=fontfile=") + kFont +
                        ":text='TOTAL 42 EUR':fontsize=56:fontcolor=black:x=20:y=50",
                    "-frames:v", "1", receipt.string()});

  auto rescan = test::http_call(port, {"POST", "/photos/rescan", {}, {}});
  EXPECT_EQ(rescan.status, 200);
  EXPECT_EQ(rescan.body, R"({"ok":true,"started":true,"scan":"folders"})");

  auto preview = wait_ok(port, "/photos/" + uuid_of(jpg));
  ASSERT_EQ(preview.status, 200) << preview.body << daemon.err();
  EXPECT_EQ(preview.header("Content-Type"), "image/jpeg");
  // The longer side is brought down to 600: 1200 by 800 is halved to 600 by 400. The upright HEIC
  // of 800 by 1000 is scaled by 0.6 to 480 by 600.
  EXPECT_EQ(jpeg_size(preview.body), (std::pair{600, 400}));

  auto heic_preview = wait_ok(port, "/photos/" + uuid_of(heic));
  ASSERT_EQ(heic_preview.status, 200) << heic_preview.body;
  EXPECT_EQ(jpeg_size(heic_preview.body), (std::pair{480, 600}));

  auto original = test::http_get(port, "/photos/" + uuid_of(jpg) + "/original");
  EXPECT_EQ(original.status, 200);
  EXPECT_EQ(original.header("Content-Type"), "application/octet-stream");
  // The original is served byte for byte, with its metadata, unlike the scaled preview.
  EXPECT_EQ(original.body, test::read_file(jpg));

  const fs::path notes = vault_ / "Registry";
  std::optional<AssetFrontmatter> photo, video;
  for (const auto& entry : fs::recursive_directory_iterator(notes)) {
    if (entry.path().extension() != ".md") continue;
    auto fm = frontmatter::parse_asset_note(*file_text::read_all(entry.path()));
    // The copied vault may hold notes that are not assets or name no source file; they are passed
    // over.
    if (!fm || !fm->source_file) continue;
    if (*fm->source_file == jpg.string()) photo = *fm;
    if (fs::path(*fm->source_file).filename() == "trip.mp4") video = *fm;
  }
  ASSERT_TRUE(photo);
  EXPECT_EQ(photo->captured_at, "2023-12-24T18:30:00+01:00");
  // Decimal degrees worked out from the tags set above, compared with a tolerance because the
  // fractions are not exact in binary.
  EXPECT_NEAR(*photo->latitude, 59 + 19 / 60.0 + 43.5 / 3600, 1e-9);
  ASSERT_TRUE(video);
  EXPECT_EQ(video->captured_at, "2022-03-04T05:06:07.000000Z");

  // The geocoding worker names the place through `geocode-batch`, and the
  // enrichment worker reads the receipt's words into the index.
  auto note_of = [&](const fs::path& source) -> std::optional<AssetFrontmatter> {
    for (const auto& entry : fs::recursive_directory_iterator(notes)) {
      if (entry.path().extension() != ".md") continue;
      // The daemon may be changing notes during this walk. One that cannot be read counts as empty
      // and so as no match, and the next round tries again.
      auto fm = frontmatter::parse_asset_note(file_text::read_all(entry.path()).value_or(""));
      if (fm && fm->source_file == source.string()) return *fm;
    }
    return std::nullopt;
  };
  std::optional<AssetFrontmatter> named;
  for (auto deadline = std::chrono::steady_clock::now() + 60s;
       std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(250ms)) {
    // The note exists before its place is known, so the wait is for the locality field and not for
    // the note.
    named = note_of(jpg);
    if (named && named->locality) break;
  }
  ASSERT_TRUE(named && named->locality) << daemon.err();
  EXPECT_EQ(named->locality, "Stockholm");
  EXPECT_EQ(named->country, "Sweden");
  if (can_draw) {
    std::string indexed;
    for (auto deadline = std::chrono::steady_clock::now() + 60s;
         std::chrono::steady_clock::now() < deadline && indexed.empty();
         std::this_thread::sleep_for(250ms)) {
      // The index belongs to a running daemon. A failed open or query counts as not ready yet, and
      // the loop tries again with a new read-only connection, which waits up to 5000 ms on a lock.
      try {
        SQLite::Database db(registry::default_index_path().string(), SQLite::OPEN_READONLY, 5000);
        SQLite::Statement q(db, "SELECT ocr_text FROM registry_items WHERE source_file = ?1");
        q.bind(1, receipt.string());
        // A row whose text is still NULL fails the type check, so the wait goes on until words
        // have been stored.
        if (q.executeStep() && q.getColumn(0).isText()) indexed = q.getColumn(0).getString();
      } catch (const std::exception&) {
      }
    }
    // Looks for part of the drawn text only, leaving room for recognition to misread the rest.
    EXPECT_NE(indexed.find("TOTAL 42"), std::string::npos) << indexed;
  }

  auto unknown = test::http_get(port, "/photos/no-such-photo");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, "Photo not found: no photo no-such-photo in the index");
  auto live = test::http_get(port, "/photos/" + uuid_of(jpg) + "/live");
  EXPECT_EQ(live.status, 404);
  EXPECT_TRUE(live.body.starts_with("no Photos library on linux")) << live.body;

  // An encoded slash stays inside the identifier: no photo has that one.
  auto encoded = test::http_get(port, "/photos/" + uuid_of(jpg) + "%2Foriginal");
  EXPECT_EQ(encoded.status, 404);
  // The message shows a real slash, so %2F was decoded after the route was chosen; otherwise this
  // would have served the original.
  EXPECT_EQ(encoded.body, "Photo not found: no photo " + uuid_of(jpg) + "/original in the index");

  // The photo's file swapped for a link out of the folders is refused.
  write_file("secret/diary.jpg", "private");
  // The link takes the same path, so the identifier and the index row still match, and the refusal
  // must come from where the file now leads.
  fs::remove(jpg);
  fs::create_symlink(root() / "secret" / "diary.jpg", jpg);
  // Both forms answered 200 earlier in this test, so a preview made before the swap must not be
  // served either.
  for (const std::string suffix : {"", "/original"}) {
    auto escaped = test::http_get(port, "/photos/" + uuid_of(jpg) + suffix);
    EXPECT_EQ(escaped.status, 404) << suffix;
    EXPECT_NE(escaped.body.find("which is not in the Media folder or a photo folder the app reads"),
              std::string::npos)
        << escaped.body;
  }

  // No photo library here: the daemon's own view says so beside the helper's.
  auto probe = test::http_get(port, "/photos/probe?data=1");
  EXPECT_EQ(probe.status, 200);
  EXPECT_NE(
      probe.body.find(
          R"("in_process":{"error":"no photo library on this platform","granted":false,"photo_count":null,"status":"unsupported_on_linux"})"),
      std::string::npos)
      << probe.body;

  auto folders = test::http_get(port, "/media-folders");
  // The fixture put media_folders in the config, and that counts as a choice by the person.
  EXPECT_NE(folders.body.find(R"("chosen_by_person":true)"), std::string::npos) << folders.body;
  // The root is refused although it is a directory.
  auto refused = test::http_call(
      port,
      {"POST", "/media-folders", {{"Content-Type", "application/json"}}, R"({"folders":["/"]})"});
  EXPECT_EQ(refused.body, R"({"ok":false,"error":"not a folder: /"})");
  // A folder holding a NUL names another one than it shows: never saved.
  auto nul = test::http_call(port, {"POST",
                                    "/media-folders",
                                    {{"Content-Type", "application/json"}},
                                    R"({"folders":[")" + pictures_.string() + R"(\u0000/.."]})"});
  EXPECT_EQ(nul.body,
            R"({"ok":false,"error":"not a folder: )" + pictures_.string() + R"(\u0000/.."})");
  // Both refused requests left the saved list as it was.
  EXPECT_EQ(config_service::load_config()->media_folders,
            std::vector<std::string>{pictures_.string()});

  // The folder explore answers holders of this start's token only.
  const auto token_file = user_dirs::app_local_data_dir() / ".fda-token";
  const auto token = test::read_file(token_file);
  ASSERT_EQ(token.size(), 32u);
  // Masked to the permission bits, the file must be exactly 0600 and its folder 0700, so other
  // users can neither read the token nor list the folder.
  EXPECT_EQ(fs::status(token_file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(token_file.parent_path()).permissions() & fs::perms::all,
            fs::perms::owner_all);
  auto listing =
      test::http_get(port, "/fda/explore?path=" + pictures_.string() + "&depth=1&token=" + token);
  EXPECT_EQ(listing.status, 200) << listing.body;
  EXPECT_EQ(listing.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_NE(listing.body.find("IMG_0101.HEIC"), std::string::npos) << listing.body;
  // This token has the right length of 32, so the refusal rests on its content. A wrong token gets
  // 403, a missing one 400.
  auto wrong = test::http_get(port, "/fda/explore?path=/&token=" + std::string(32, '0'));
  EXPECT_EQ(wrong.status, 403);
  EXPECT_EQ(wrong.body, "Invalid FDA token");
  EXPECT_EQ(test::http_get(port, "/fda/explore?path=/").status, 400);
  // The token is valid here, so the request gets as far as the path check, whose refusal comes
  // back as a 500 with the reason in the body.
  auto relative = test::http_get(port, "/fda/explore?path=Pictures&token=" + token);
  EXPECT_EQ(relative.status, 500);
  EXPECT_EQ(relative.body,
            "Refused: `Pictures` is not an absolute path. Give the full path, inside the vault.");
}

}  // namespace
}  // namespace qm
