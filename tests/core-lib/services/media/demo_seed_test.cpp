// The demo data of a demo identity: recordings of the audio manifest become
// pending voice memos once, retired recordings take their notes along, and
// photo notes whose photo left the manifest go; the photo manifest reader and
// a demo photo's identifier and picture.

#include "services/media/demo_seed.hpp"

#include <gtest/gtest.h>

#include "codec/record_yaml.hpp"
#include "registry/index.hpp"
#include "registry/queries.hpp"
#include "services/media/photos_fixture.hpp"
#include "support/test_env.hpp"
#include "utils/config_service.hpp"
#include "utils/frontmatter.hpp"
#include "utils/vault_paths.hpp"

namespace qm::demo_seed {
namespace {
namespace fs = std::filesystem;

// Covers four outcomes. `walk` has each optional field, `plain` has a blank in place of the `T`
// and no title, `missing` gets no audio file, and `undated` has audio but a time without an
// offset. The unknown key in `walk` must not fail the read.
constexpr std::string_view kAudioManifest = R"(- file: walk
  datetime: 2023-12-31T23:30:00-02:00
  title: Morning walk
  language: de
  note_for_authors: ignored
- file: plain
  datetime: 2024-02-03 04:05:06Z
  language: auto
- file: missing
  datetime: 2024-02-03T04:05:06Z
- file: undated
  datetime: 2024-02-03T04:05:06
)";

// Sets up a saved config with one demo identity whose dataset lies in the temporary root, so the
// seeding finds its vault, manifest and recordings without further setup.
class DemoSeedTest : public test::TempEnvTest {
 protected:
  void SetUp() override {
    TempEnvTest::SetUp();
    AppConfig config;
    config.quillmere_path = (root() / "vault").string();
    config.identities.push_back(
        Identity{"demo", "Demo", "2024-01-01T00:00:00Z", true, dataset().string()});
    config.active_identity_id = "demo";
    // Saved before the tests run because voice_note() asks for the current identity's folder,
    // which depends on the active identity.
    ASSERT_TRUE(config_service::save_config(config));
    write_file(audio_manifest_path(dataset(), "demo"), std::string(kAudioManifest));
    // `missing` is left out on purpose, so its manifest entry points to no recording.
    for (const char* name : {"walk", "plain", "undated"})
      write_file(fixture_audio_path(dataset(), name), "m4a");
  }
  fs::path dataset() const { return root() / "dataset"; }
  fs::path registry() const { return root() / "vault/Registry"; }
  fs::path voice_note(const std::string& date, const std::string& name) const {
    return registry() / *vault_paths::get_current_identity_folder() / "voice" / date /
           (name + ".md");
  }
  RegistryIndex open_index() {
    return registry::open(registry(), root() / "cache/index.sqlite").value();
  }
  // Dereferences without a check, so the note must exist and have frontmatter that parses.
  AssetFrontmatter front(const fs::path& note) {
    return *frontmatter::parse_asset_frontmatter(test::read_file(note));
  }
};

TEST_F(DemoSeedTest, RecordingsBecomePendingMemosOnceAndRetiredOnesGo) {
  auto index = open_index();
  auto seeded = seed_demo_voice(dataset(), "demo", &index);
  ASSERT_TRUE(seeded) << seeded.error().display();
  // `walk` and `plain` count. `missing` has no recording and `undated` no time zone, and neither
  // one turns the run into an error.
  EXPECT_EQ(*seeded, 2u);

  // Filed by the capture time in UTC, with the entry's title and language.
  auto walk = voice_note("2024/01/01", "walk");
  auto fm = front(walk);
  EXPECT_EQ(fm.captured_at, "2024-01-01T01:30:00+00:00");
  EXPECT_EQ(fm.audio_status, AudioStatus::Pending);
  EXPECT_EQ(fm.voice_source, VoiceSource::AppRecorded);
  EXPECT_EQ(fm.identity, "demo");
  EXPECT_EQ(fm.title, "Morning walk");
  EXPECT_EQ(fm.original_filename, "walk.m4a");
  EXPECT_EQ(fm.language_override, "de");
  EXPECT_EQ(fm.source_file, fixture_audio_path(dataset(), "walk").string());
  EXPECT_FALSE(fm.registry_source);
  EXPECT_TRUE(test::read_file(walk).ends_with(
      "\n# Morning walk\n\n## Transcription\n\n_Pending transcription..._\n"));
  auto plain = voice_note("2024/02/03", "plain");
  fm = front(plain);
  EXPECT_FALSE(fm.title);
  // The manifest says `auto`, which is stored as no override at all.
  EXPECT_FALSE(fm.language_override);
  EXPECT_TRUE(test::read_file(plain).ends_with(
      "\n# Voice Memo\n\n## Transcription\n\n_Pending transcription..._\n"));

  // A second start writes nothing: a memo transcribed meanwhile keeps its text.
  auto transcribed = test::read_file(walk) + "A transcript.\n";
  write_file(walk, transcribed);
  EXPECT_EQ(seed_demo_voice(dataset(), "demo", &index).value(), 0u);
  EXPECT_EQ(test::read_file(walk), transcribed);

  // A recording retired from the dataset takes its note and row along; a memo
  // whose recording lay elsewhere stays, even with its audio gone.
  auto elsewhere = write_file(registry() / "demo/voice/other.md",
                              "---\nstatus: done\nsource_file: " + (root() / "gone.m4a").string() +
                                  "\naudio_status: done\n---\n");
  // The row puts this memo among those the cleanup can see. Without it the note would survive just
  // because nobody looked at it.
  ASSERT_TRUE(registry::upsert_item(index, elsewhere));
  fs::remove(fixture_audio_path(dataset(), "plain"));
  // The count is of notes seeded, so a run that only removes one still gives zero.
  EXPECT_EQ(seed_demo_voice(dataset(), "demo", &index).value(), 0u);
  EXPECT_FALSE(fs::exists(plain));
  EXPECT_TRUE(fs::exists(walk));
  EXPECT_TRUE(fs::exists(elsewhere));
  auto rows = registry::voice_memo_sources(index).value();
  // The rows left are those of `walk` and `other`.
  EXPECT_EQ(rows.size(), 2u);
}

TEST_F(DemoSeedTest, WithoutAnIndexAnExistingNoteIsLeftAlone) {
  // A null index is allowed. The note file on disk then tells whether a recording was seeded
  // before.
  EXPECT_EQ(seed_demo_voice(dataset(), "demo", nullptr).value(), 2u);
  auto walk = voice_note("2024/01/01", "walk");
  write_file(walk, test::read_file(walk) + "A transcript.\n");
  const auto kept = test::read_file(walk);
  EXPECT_EQ(seed_demo_voice(dataset(), "demo", nullptr).value(), 0u);
  EXPECT_EQ(test::read_file(walk), kept);

  // No manifest: nothing to do. A manifest that does not read: its error.
  EXPECT_EQ(seed_demo_voice(dataset(), "nobody", nullptr).value(), 0u);
  // One item without `file` fails the whole manifest. The error must carry both the step that
  // failed and the field that is missing.
  write_file(audio_manifest_path(dataset(), "broken"), "- datetime: 2024-01-01T00:00:00Z\n");
  auto broken = seed_demo_voice(dataset(), "broken", nullptr);
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().display().find("parse audio manifest"), std::string::npos);
  EXPECT_NE(broken.error().display().find("missing field `file`"), std::string::npos);
}

// Two entries share the file name, and so the identifier, but differ in era. That makes it visible
// which entry a lookup picks.
constexpr std::string_view kPhotoManifest = R"(- file: beach
  era: childhood
  datetime: 1990-07-01T10:00:00Z
  location: {name: Beach, lat: 1.5, lon: 2.5}
  camera: Box camera
  cast: [Ann]
  note: dropped
- file: beach
  era: later
  datetime: 1991-07-01T10:00:00Z
  location: {name: Beach, lat: 1.5, lon: 2.5}
  camera: Box camera
)";

TEST_F(DemoSeedTest, PhotoManifestIdentifiersAndPictures) {
  write_file(photos_fixture::manifest_path(dataset(), "demo"), std::string(kPhotoManifest));
  auto entries = photos_fixture::load_photo_manifest(dataset(), "demo");
  ASSERT_TRUE(entries) << entries.error().display();
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[0].location.lon, 2.5);
  EXPECT_EQ((*entries)[0].cast, std::vector<std::string>{"Ann"});
  EXPECT_FALSE((*entries)[1].scene);

  // SHA-256 of "beach", cut to 32 digits; the first entry wins.
  const std::string id = "ab36e84344729d2bc762ee67e55bb3ce";
  EXPECT_EQ(photos_fixture::sha256_id("beach"), id);
  // Both entries match this id; the era shows that the lookup stopped at the first.
  EXPECT_EQ(photos_fixture::find_manifest_entry(*entries, id)->era, "childhood");
  // The picture's path is built from identity, era and file name. No picture exists under `later`,
  // so picking the second entry would fail.
  write_file(dataset() / "generate/photos/library/demo/childhood/beach.jpg", "JPEG");
  EXPECT_EQ(photos_fixture::picture_from_fixture(dataset(), "demo", id).value(), "JPEG");
  EXPECT_EQ(photos_fixture::picture_from_fixture(dataset(), "demo", "abc").error().display(),
            "no fixture entry for photo_uuid abc");

  // Each text leaves out one required field, the second one inside the nested location, and the
  // error has to name it.
  struct Case {
    std::string text, error;
  } refused[] = {
      {"- file: a\n  era: e\n  datetime: d\n  location: {name: n, lat: 1, lon: 2}\n",
       "missing field `camera`"},
      {"- file: a\n  era: e\n  datetime: d\n  location: {name: n, lat: 1}\n  camera: c\n",
       "missing field `lon`"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.text);
    write_file(photos_fixture::manifest_path(dataset(), "bad"), c.text);
    auto loaded = photos_fixture::load_photo_manifest(dataset(), "bad");
    ASSERT_FALSE(loaded);
    EXPECT_TRUE(loaded.error().display().starts_with("parse fixture manifest "));
    EXPECT_NE(loaded.error().display().find(c.error), std::string::npos)
        << loaded.error().display();
  }
  // Here a missing manifest is an error, whereas seed_demo_voice takes a missing audio manifest as
  // nothing to do.
  EXPECT_TRUE(photos_fixture::load_photo_manifest(dataset(), "nobody")
                  .error()
                  .display()
                  .starts_with("read fixture manifest "));
}

// Each item of a plain list is read on its own; the entries, and an
// item's error with its place in the whole file, are those of reading the
// file as one document. Anchors and other document-wide forms are read as
// one document.
TEST_F(DemoSeedTest, PhotoManifestItemsReadAsTheWholeDocumentDoes) {
  // The bad item comes third, after two good ones and a comment line. A reader that counted lines
  // from the start of the item would report the wrong place.
  const std::string second_bad = std::string(kPhotoManifest) +
                                 "# a comment\n- file: c\n  era: e\n  datetime: d\n"
                                 "  location: {name: n, lat: 1, lon: 2}\n";
  // The anchor case defines `&here` in one item and uses it in the next, so the items cannot be
  // read apart. The last two cases try a document marker and an empty list.
  const std::string cases[] = {
      std::string(kPhotoManifest),
      second_bad,
      "- file: a\n  era: e\n  datetime: d\n  location: &here {name: n, lat: 1, lon: 2}\n"
      "  camera: c\n- file: b\n  era: e\n  datetime: d\n  location: *here\n  camera: c\n",
      "---\n- file: a\n  era: e\n  datetime: d\n  location: {name: n, lat: 1, lon: 2}\n  camera: c\n",
      "[]\n",
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    write_file(photos_fixture::manifest_path(dataset(), "m"), text);
    auto loaded = photos_fixture::load_photo_manifest(dataset(), "m");
    // Reading the text in one go gives the expected result, so no entries or line numbers are
    // written out by hand.
    auto whole = codec::from_yaml<std::vector<photos_fixture::ManifestEntry>>(text);
    ASSERT_EQ(loaded.has_value(), whole.has_value());
    if (whole) {
      EXPECT_EQ(*loaded, *whole);
    } else {
      // The loader puts its own context in front of the error, so only the ends are compared. The
      // next check makes sure that the compared part really holds a position.
      EXPECT_TRUE(loaded.error().display().ends_with(whole.error().display())) << loaded.error().display();
      EXPECT_NE(whole.error().display().find(" at line "), std::string::npos) << whole.error().display();
    }
  }
}

TEST_F(DemoSeedTest, PhotosLeftOutOfTheManifestAreRemoved) {
  write_file(photos_fixture::manifest_path(dataset(), "demo"), std::string(kPhotoManifest));
  auto index = open_index();
  // Writes the note and its index row together, since the matching is given the index to work
  // from.
  auto photo = [&](const std::string& name, const std::string& yaml) {
    auto note = write_file(registry() / "demo/photos" / (name + ".md"),
                           "---\nstatus: done\nmedia_type: photo\n" + yaml + "---\n");
    EXPECT_TRUE(registry::upsert_item(index, note));
    return note;
  };
  auto kept =
      photo("kept", "identity: demo\nphoto_uuid: " + photos_fixture::sha256_id("beach") + "\n");
  // The identifier of "gone" matches no manifest entry, which is what makes this note a retired
  // one.
  auto retired =
      photo("retired", "identity: demo\nphoto_uuid: " + photos_fixture::sha256_id("gone") + "\n");
  // Has the same retired identifier but belongs to another identity, so a run for `demo` must not
  // touch it.
  auto other =
      photo("other", "identity: someone\nphoto_uuid: " + photos_fixture::sha256_id("gone") + "\n");
  // Without a photo_uuid there is nothing to compare with the manifest, so the note stays.
  auto no_id = photo("no-id", "identity: demo\n");

  EXPECT_EQ(match_demo_photos(dataset(), "demo", index).value(), 1u);
  EXPECT_FALSE(fs::exists(retired));
  for (const auto& note : {kept, other, no_id}) {
    SCOPED_TRACE(note.string());
    EXPECT_TRUE(fs::exists(note)) << note;
  }
  // The identifier of `kept` is the one left, so the retired note's row went along with its file.
  EXPECT_EQ(registry::photo_uuids_of_identity(index, "demo").value().size(), 1u);
  // Without a manifest nothing goes.
  EXPECT_EQ(match_demo_photos(dataset(), "someone", index).value(), 0u);
  // Its identifier is in no manifest, so treating a missing manifest as an empty one would have
  // deleted it.
  EXPECT_TRUE(fs::exists(other));
}

}  // namespace
}  // namespace qm::demo_seed
