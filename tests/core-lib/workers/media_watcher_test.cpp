// The media watcher's scan over a Media folder and media folders made at
// test time, with a real registry index.

#include "workers/media_watcher.hpp"
#include "support/event_recorder.hpp"

#include <gtest/gtest.h>

#include "core-lib/integrations/media_fixtures.hpp"
#include "registry/index.hpp"
#include "registry/queries.hpp"
#include "registry/slot.hpp"
#include "support/test_env.hpp"
#include "utils/file_text.hpp"
#include "utils/frontmatter.hpp"

namespace qm {
namespace {
namespace fs = std::filesystem;
using media_watcher::MediaKind;

// Runs the media scanner over files in a temporary vault and checks the notes, index rows, events
// and wake signal it leaves behind. The fixture opens a registry index into a slot shared with the
// scanner, so a test can query the rows a scan wrote. Calling scanner() again gives a new Scanner
// over the same index, recorder and signal, which stands for a restart; scanning twice with one
// Scanner tests what it remembers between scans.
class MediaWatcherTest : public test::TempEnvTest {
 protected:
  void SetUp() override {
    TempEnvTest::SetUp();
    fs::create_directories(media());
    fs::create_directories(registry());
    auto index = registry::open(registry(), root() / "index.sqlite");
    // The assertion has to come before the dereference, since a failed open leaves no index to
    // take. A fatal failure in SetUp also makes GoogleTest skip the test body.
    ASSERT_TRUE(index) << index.error().display();
    slot->index = *index;
  }
  fs::path media() const { return root() / "vault" / "Media"; }
  fs::path registry() const { return root() / "vault" / "Registry"; }
  media_watcher::Scanner scanner() {
    return media_watcher::Scanner(media(), registry(), "me", std::string("me"), events, slot, wake);
  }
  // Reads a note back from disk. A missing or unparsable note is recorded as a failure and yields
  // empty front matter, because a fatal assertion cannot be used in a function that returns a
  // value; the caller's own comparisons then usually fail as well.
  AssetFrontmatter note(const fs::path& p) {
    auto text = file_text::read_all(p);
    EXPECT_TRUE(text) << p;
    auto fm = frontmatter::parse_asset_note(text.value_or(""));
    EXPECT_TRUE(fm);
    return fm.value_or(AssetFrontmatter{});
  }

  std::shared_ptr<test::EventRecorder> events = std::make_shared<test::EventRecorder>();
  std::shared_ptr<RegistrySlot> slot = std::make_shared<RegistrySlot>();
  std::shared_ptr<Notify> wake = std::make_shared<Notify>();
};

TEST(MediaKinds, ByExtensionAndPackages) {
  using media_watcher::media_kind_for_extension;
  EXPECT_EQ(media_kind_for_extension("JPG"), MediaKind::Image);
  EXPECT_EQ(media_kind_for_extension("TIFF"), MediaKind::Image);
  EXPECT_EQ(media_kind_for_extension("webm"), MediaKind::Audio);
  EXPECT_EQ(media_kind_for_extension("mov"), MediaKind::Video);
  // "tif" has no kind although "TIFF" does, so the spellings are matched one by one. An empty
  // extension has no kind either.
  for (auto ext : {"tif", "heif", "m4v", "aac", ""}) {
    SCOPED_TRACE(ext);
    EXPECT_FALSE(media_kind_for_extension(ext));
  }
  EXPECT_TRUE(media_watcher::is_library_bundle("Old.PhotosLibrary"));
  EXPECT_FALSE(media_watcher::is_library_bundle("photos"));
}

TEST_F(MediaWatcherTest, WritesDatedNotesWithFactsIndexesAndAnnouncesThem) {
  auto jpg = test::make_media(media() / "IMG_0001.jpg");
  test::set_exif(
      jpg, {"set Exif.Photo.DateTimeOriginal Ascii 2024:05:01 00:30:00",
            "set Exif.Photo.OffsetTimeOriginal Ascii +02:00", "set Exif.Image.Make Ascii Canon"});
  test::make_media(media() / "clip.mp4");
  // Neither of these files may show up in the counts: one is hidden and the other has an extension
  // without a kind. That leaves the photo and the clip, so created is 2 and failed is 0.
  write_file("vault/Media/.hidden.jpg", "x");
  write_file("vault/Media/scan.tif", "x");

  auto s = scanner();
  auto counts = s.scan({});
  EXPECT_EQ(counts.created, 2);
  EXPECT_EQ(counts.failed, 0);

  // 00:30 at +02:00 is the 30th of April in UTC.
  const fs::path photo_note = registry() / "me" / "media" / "2024" / "04" / "30" / "IMG_0001.md";
  auto photo = note(photo_note);
  EXPECT_EQ(photo.captured_at, "2024-05-01T00:30:00+02:00");
  EXPECT_EQ(photo.media_type, "photo");
  // The offset is kept in seconds: +02:00 is 2 * 3600 = 7200.
  EXPECT_EQ(photo.utc_offset, 7200);
  EXPECT_EQ(photo.origin, "camera");
  EXPECT_EQ(photo.device_make, "Canon");
  EXPECT_EQ(photo.no_location, true);
  EXPECT_EQ(photo.identity, "me");
  EXPECT_NE(file_text::read_all(photo_note)->find("*Pending processing...*"), std::string::npos);

  // The test sets no date on the clip, so this day folder depends on the file that make_media
  // produces.
  auto video = note(registry() / "me" / "media" / "2022" / "03" / "04" / "clip.md");
  EXPECT_EQ(video.voice_source, VoiceSource::MediaFolder);
  EXPECT_EQ(video.audio_status, AudioStatus::Pending);
  EXPECT_TRUE(wake->wait_for(std::chrono::milliseconds(0)));  // the video woke transcription

  auto rows = registry::find_by_source_file(*slot->index, jpg.string());
  ASSERT_TRUE(rows);
  EXPECT_EQ(*rows, std::vector<std::string>{photo_note.string()});
  // Each new note: the index's "timeline-updated", then "media-detected".
  ASSERT_EQ(events->events().size(), 4u);
  EXPECT_EQ(events->events()[0].first, "timeline-updated");
  EXPECT_EQ(events->events()[1].first, "media-detected");
  // The payload carries the path of the media file, not of its note. Only the folder is checked,
  // so the test does not depend on which of the two files was announced first.
  EXPECT_TRUE(
      events->events()[1].second["filename"].get<std::string>().starts_with(media().string()))
      << events->events()[1].second;

  EXPECT_EQ(s.scan({}).created, 0);  // handled: nothing new
}

TEST_F(MediaWatcherTest, SameStemOnOneDayGetsTwoNotesAndGoneNotesLoseTheirRows) {
  auto a = test::make_media(root() / "cam1" / "DSC_0001.JPG");
  auto b = test::make_media(root() / "cam2" / "DSC_0001.JPG");
  for (const auto& p : {a, b})
    test::set_exif(p, {"set Exif.Photo.DateTimeOriginal Ascii 2024:02:03 10:00:00",
                       "set Exif.Photo.OffsetTimeOriginal Ascii +00:00"});
  auto s = scanner();
  EXPECT_EQ(s.scan({root() / "cam1", root() / "cam2"}).created, 2);
  const fs::path day = registry() / "me" / "media" / "2024" / "02" / "03";
  EXPECT_TRUE(fs::exists(day / "DSC_0001.md"));
  EXPECT_TRUE(fs::exists(day / "DSC_0001-2.md"));
  // Both photos have the same stem and day, so one of them must take the "-2" name. The test only
  // asks that the two notes point to different files, and looks up below which one belongs to `a`.
  EXPECT_NE(note(day / "DSC_0001.md").source_file, note(day / "DSC_0001-2.md").source_file);

  // A new watcher (a restart) whose note of `a` was deleted drops the row
  // and writes the note again.
  const auto a_note = note(day / "DSC_0001.md").source_file == a.string() ? day / "DSC_0001.md"
                                                                          : day / "DSC_0001-2.md";
  fs::remove(a_note);
  // This Scanner has no memory of the first scan, so what it knows about earlier work has to come
  // from the index and the notes on disk.
  auto again = scanner();
  auto counts = again.scan({root() / "cam1", root() / "cam2"});
  EXPECT_EQ(counts.created, 1);
  // The photo `b` still has its note, so it is counted as skipped, while `a` makes up the one
  // created.
  EXPECT_EQ(counts.skipped, 1);
  // The rewritten note gets its old name back. If `a` had "DSC_0001.md", that name is free again;
  // if it had "-2", `b` still holds the plain name and "-2" is the next free one.
  EXPECT_TRUE(fs::exists(a_note));

  // A note of the person's own at the dated name says no file: it is kept
  // as it is, and the photo takes the next free name instead of being
  // passed over at every scan.
  auto c = test::make_media(root() / "cam3" / "DSC_0002.JPG");
  test::set_exif(c, {"set Exif.Photo.DateTimeOriginal Ascii 2024:02:03 11:00:00",
                     "set Exif.Photo.OffsetTimeOriginal Ascii +00:00"});
  write_file("vault/Registry/me/media/2024/02/03/DSC_0002.md", "my own words\n");
  EXPECT_EQ(again.scan({root() / "cam3"}).created, 1);
  EXPECT_EQ(*file_text::read_all(day / "DSC_0002.md"), "my own words\n");
  EXPECT_EQ(note(day / "DSC_0002-2.md").source_file, c.string());
}

// More new files than one batch holds: each file's note is written in walk
// order (the first folder's file keeps the plain name, the second's takes
// "-2", whichever was read first), every note is indexed and announced in
// that order, and a note that cannot be written leaves the rest of its
// batch alone.
TEST_F(MediaWatcherTest, ManyNewFilesKeepWalkOrderAcrossBatches) {
  const fs::path sample = test::make_media(root() / "sample.jpg");
  test::set_exif(sample, {"set Exif.Photo.DateTimeOriginal Ascii 2024:02:03 10:00:00",
                          "set Exif.Photo.OffsetTimeOriginal Ascii +00:00"});
  const fs::path other_day = test::make_media(root() / "other.jpg");
  test::set_exif(other_day, {"set Exif.Photo.DateTimeOriginal Ascii 2024:02:04 10:00:00",
                             "set Exif.Photo.OffsetTimeOriginal Ascii +00:00"});
  // With two folders this gives 300 copies of one picture, all with the same capture time, so each
  // stem from cam2 collides with the one from cam1. Q.jpg is the 301st file.
  constexpr int kPerFolder = 150;
  for (const char* cam : {"cam1", "cam2"}) {
    fs::create_directories(root() / cam);
    for (int i = 0; i < kPerFolder; ++i)
      fs::copy_file(sample, root() / cam / ("P_" + std::to_string(i) + ".jpg"));
  }
  // The day folder of this one is a file: its note cannot be written.
  fs::copy_file(other_day, root() / "cam1" / "Q.jpg");
  write_file("vault/Registry/me/media/2024/02/04", "in the way");

  const std::vector<fs::path> folders{root() / "cam1", root() / "cam2"};
  // The expected order is taken from the walk itself and not spelled out, because the order in
  // which a directory lists its entries is not specified.
  const auto walk = media_watcher::candidate_paths(media(), folders);
  auto counts = scanner().scan(folders);
  EXPECT_EQ(counts.created, 2 * kPerFolder);
  EXPECT_EQ(counts.failed, 1);

  const fs::path day = registry() / "me" / "media" / "2024" / "02" / "03";
  for (int i = 0; i < kPerFolder; ++i) {
    const std::string name = "P_" + std::to_string(i);
    SCOPED_TRACE(name);
    EXPECT_EQ(note(day / (name + ".md")).source_file, (root() / "cam1" / (name + ".jpg")).string());
    EXPECT_EQ(note(day / (name + "-2.md")).source_file,
              (root() / "cam2" / (name + ".jpg")).string());
  }
  std::vector<std::string> announced;
  const auto& seen = events->events();
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // Index events are passed over here, but they still count in the positions, which is what lets
    // the next check look at the event just before.
    if (seen[i].first != "media-detected") continue;
    // Each announcement follows its note's index write.
    EXPECT_TRUE(i > 0 && seen[i - 1].first == "timeline-updated") << i;
    announced.push_back(seen[i].second["filename"].get<std::string>());
  }
  std::vector<std::string> expected;
  // Q.jpg is left out because its note could not be written, and so it must not be announced
  // either.
  for (const auto& p : walk)
    if (p.filename() != "Q.jpg") expected.push_back(p.string());
  EXPECT_EQ(announced, expected);
  for (const auto& file : expected) {
    auto rows = registry::find_by_source_file(*slot->index, file);
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->size(), 1u) << file;
  }
}

TEST_F(MediaWatcherTest, AFileReachedTwiceInOneScanIsArchivedOnce) {
  test::make_media(media() / "a.png");
  // The Media folder is scanned anyway and is given again as an extra folder, so a.png is reached
  // by two routes. The second one is dropped without counting as skipped, and the two events are
  // those of a single note.
  auto counts = scanner().scan({media()});
  EXPECT_EQ(counts.created, 1);
  EXPECT_EQ(counts.skipped, 0);
  EXPECT_EQ(events->events().size(), 2u);
}

TEST_F(MediaWatcherTest, WalksMediaFoldersButNotHiddenPackagesLiveMoviesOrLinksOut) {
  const fs::path folder = root() / "Pictures";
  test::make_media(folder / "deep" / "a.png");
  test::make_media(folder / ".thumbnails" / "b.png");
  test::make_media(folder / "Old.photoslibrary" / "c.png");
  test::make_media(folder / "IMG_0001.jpg");
  // It shares its folder and stem with IMG_0001.jpg, and that pairing is what marks it as part of
  // a live photo. A .mov standing alone would be a video.
  write_file("Pictures/IMG_0001.MOV", "movie half of a live photo");
  test::make_media(root() / "outside" / "d.png");
  fs::create_directory_symlink(root() / "outside", folder / "linked");
  fs::create_symlink(root() / "outside" / "d.png", media() / "d.png");
  test::make_media(media() / "sub" / "e.png");  // Media's subfolders are not scanned

  auto paths = media_watcher::candidate_paths(media(), {folder});
  auto s = scanner();
  auto counts = s.scan({folder});
  // The two are deep/a.png and IMG_0001.jpg, both from the extra folder; nothing in Media itself
  // qualifies.
  EXPECT_EQ(counts.created, 2) << counts.failed;
  for (const auto& p : paths) {
    EXPECT_EQ(p.string().find(".thumbnails"), std::string::npos);
    EXPECT_EQ(p.string().find("photoslibrary"), std::string::npos);
    EXPECT_EQ(p.string().find("linked/d.png"), std::string::npos);
  }
  ASSERT_EQ(events->events().size(), 4u);
  // The path checks above do not cover the live photo's movie, the linked d.png in Media or
  // sub/e.png. The announced names rule those out.
  for (const auto& [name, payload] : events->events()) {
    if (name != "media-detected") continue;
    const std::string file = payload["filename"].get<std::string>();
    EXPECT_TRUE(file.ends_with("a.png") || file.ends_with("IMG_0001.jpg")) << file;
  }
}

TEST_F(MediaWatcherTest, AMediaFolderThatLinksOutOfTheVaultIsNotRead) {
  test::make_media(root() / "outside" / "private.jpg");
  // fs::remove deletes only an empty directory, which Media still is here. Later in this test the
  // same call removes the link and leaves its target alone.
  fs::remove(media());
  fs::create_directory_symlink(root() / "outside", media());
  EXPECT_TRUE(media_watcher::candidate_paths(media(), {}).empty());
  EXPECT_EQ(scanner().scan({}).created, 0);
  EXPECT_TRUE(events->events().empty());

  // A link to a folder of the vault's own is read.
  test::make_media(root() / "vault" / "Photos" / "own.jpg");
  fs::remove(media());
  fs::create_directory_symlink(root() / "vault" / "Photos", media());
  // The path comes back as seen through Media, not resolved to the Photos folder behind the link.
  EXPECT_EQ(media_watcher::candidate_paths(media(), {}),
            std::vector<fs::path>{media() / "own.jpg"});
}

TEST_F(MediaWatcherTest, AFileWithoutANoteIsRetriedAtTheNextScan) {
  test::make_media(media() / "x.jpg");
  // A file where the identity's folder belongs: no note can be written.
  write_file("vault/Registry/me", "in the way");
  // One Scanner serves all three scans on purpose: a file whose note failed must not be remembered
  // as handled, or the last scan would create nothing once the obstacle is gone.
  auto s = scanner();
  EXPECT_EQ(s.scan({}).failed, 1);
  EXPECT_EQ(s.scan({}).failed, 1);
  fs::remove(registry() / "me");
  EXPECT_EQ(s.scan({}).created, 1);
}

}  // namespace
}  // namespace qm
