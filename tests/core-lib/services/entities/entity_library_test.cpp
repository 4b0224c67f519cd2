// The library steps of an entity generation run over a small photo library
// made at test time: people, the social-graph cache, places, groups,
// events, devices, the backfills and best photos, and a second run that
// writes nothing. Also the rules these steps share with the demo path.

#include <SQLiteCpp/SQLiteCpp.h>

#include <map>

#include <fmt/chrono.h>

#include <gtest/gtest.h>

#include "core-lib/services/photo_library_fixture.hpp"
#include "registry/index.hpp"
#include "services/entities/entity_generator.hpp"
#include "support/test_env.hpp"

namespace qm::entity_generator {
namespace {
namespace fs = std::filesystem;

// Each row feeds one piece of evidence to guess_relationship and expects a label or none. Rows
// come in near pairs that pin a boundary: with age class 3, 201 shared photos give "Partner or
// child" and 200 give "Close family", so that limit is exclusive. Moving a threshold should break
// one of these rows.
TEST(EntityRules, RelationshipGuesses) {
  struct Case {
    RelationshipEvidence e;
    std::optional<std::string> guess;
  };
  // The arguments are positional: faces in the cluster, photos shared with the user, age class,
  // then two flags that default to false. In the rows with 101 shared photos and class 5, the
  // senior flag alone turns "Parent" into "Close family".
  auto ev = [](std::int64_t faces, std::int64_t shared, std::int64_t age, bool me = false,
               bool senior = false) { return RelationshipEvidence{faces, shared, age, me, senior}; };
  // No guess is a valid result, not an error. Four faces give none even with 100 shared photos,
  // while five faces and 21 shared give "Friend". The last row sets the me flag, so 600 shared
  // photos still name no relationship of the user to themselves.
  const Case cases[] = {
      {ev(10, 3, 4), "Friend"},
      {ev(10, 3, 0), std::nullopt},
      {ev(4, 100, 4), std::nullopt},
      {ev(5, 21, 0), "Friend"},
      {ev(100, 10, 0), "Acquaintance"},
      {ev(2000, 600, 2), "Child"},
      {ev(2000, 300, 1), "Family"},
      {ev(1000, 201, 3), "Partner or child"},
      {ev(1000, 200, 3), "Close family"},
      {ev(1000, 301, 4), "Partner"},
      {ev(1000, 51, 4), "Close family"},
      {ev(1000, 101, 5, false, true), "Close family"},
      {ev(1000, 100, 5, false, true), "Family or friend"},
      {ev(1000, 101, 5), "Parent"},
      {ev(1000, 60, 5), "Family"},
      {ev(1000, 600, 4, true), std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(guess_relationship(c.e), c.guess)
        << c.e.face_count << " " << c.e.shared_with_user << " " << c.e.age_class;
  // Class 3 maps to a group and class 6 lies outside the known ones, which leaves the field unset
  // instead of inventing a text. The library run below shows class 4 as "adult".
  EXPECT_EQ(age_group_for(3), "young_adult");
  EXPECT_EQ(age_group_for(6), std::nullopt);
}

TEST(EntityRules, CameraSlugsNamesAndCountries) {
  // The make is filled in for the iPhone and iPad slugs and stays empty for the pixel one.
  // Capitals depend on the family too: "mini" stays lower case after an iPhone number but becomes
  // "Mini" in a slug that is merely split into words.
  const std::pair<std::string, std::pair<std::string, std::string>> cameras[] = {
      {"iphone-15-pro-max", {"Apple", "iPhone 15 Pro Max"}},
      {"iphone-13-mini", {"Apple", "iPhone 13 mini"}},
      {"ipad-air", {"Apple", "iPad Air"}},
      {"pixel-7-mini", {"", "Pixel 7 Mini"}},
  };
  for (const auto& [slug, device] : cameras) EXPECT_EQ(device_from_camera_slug(slug), device) << slug;
  // Hyphens and underscores turn into one space apiece, so the double hyphen in "a--b" leaves two
  // spaces. First letters follow Unicode upper-casing, which may lengthen the text: one sharp s
  // becomes "SS". Code that assumes equal lengths would break here.
  const std::pair<std::string, std::string> names[] = {
      {"anna-liisa_k", "Anna Liisa K"}, {"sam", "Sam"}, {"a--b", "A  B"}, {"\u00dfa", "SSa"},
      {"\u00e9lodie", "\u00c9lodie"}};
  for (const auto& [id, name] : names) EXPECT_EQ(humanize_id(id), name) << id;
  // The place is matched inside a longer name and without regard to case, as "HELSINKI harbour"
  // shows. A city with no entry, here Paris, gives an empty string and not an absent value.
  const std::pair<std::string, std::string> places[] = {
      {"Kreuzberg Market", "DE"}, {"Smitten Cafe", "DE"}, {"London Bridge in Madrid", "ES"},
      {"Paris", ""}, {"HELSINKI harbour", "FI"}, {"Stockholm", "SE"}};
  for (const auto& [place, code] : places) EXPECT_EQ(fixture_place_country(place), code) << place;
}

TEST(EntityRules, CountryCodeIsTheLastTwoCapitalString) {
  using test::PhotoLibraryFixture;
  EXPECT_EQ(country_code_from_reverse_location(PhotoLibraryFixture::keyed_archive({"Berlin", "DE"})),
            "DE");
  // Four strings look like candidates, yet "BE" wins: "De" has a lower-case letter, "DEU" has
  // three letters, and the leading "DE" comes earlier. Position in the archive therefore matters,
  // not just the shape of the text.
  EXPECT_EQ(country_code_from_reverse_location(
                PhotoLibraryFixture::keyed_archive({"DE", "Berlin", "BE", "De", "DEU"})),
            "BE");
  EXPECT_EQ(country_code_from_reverse_location(PhotoLibraryFixture::keyed_archive({"Berlin"})),
            std::nullopt);
  // Bytes that cannot be parsed count as no country, so one bad blob in the library does not
  // surface as an error from this function.
  EXPECT_EQ(country_code_from_reverse_location("not a property list"), std::nullopt);
  // This is a well-formed property list that does hold "DE", but as a plain array and not a keyed
  // archive. It yields nothing, so the code has to come from the archive's own layout.
  EXPECT_EQ(country_code_from_reverse_location(
                "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>DE</string></array></plist>"),
            std::nullopt);
}

// 2023-03-01T10:00:00Z plus `days`.
std::int64_t day(int days) { return 1677664800 + std::int64_t{days} * 86400; }

// Builds a photo row for the fixture from the few fields these tests vary. Without a moment the
// photo belongs to no place, and without a cloud GUID it can be matched to a note by its uuid
// alone.
test::PhotoLibraryFixture::Asset asset(std::string uuid, std::int64_t created,
                                      std::optional<std::int64_t> moment = std::nullopt,
                                      bool favorite = false,
                                      std::optional<std::string> cloud_guid = std::nullopt) {
  test::PhotoLibraryFixture::Asset a;
  a.uuid = std::move(uuid);
  a.created = created;
  a.moment = moment;
  a.favorite = favorite;
  a.cloud_guid = std::move(cloud_guid);
  return a;
}

// Holds a temporary photo library, a registry with its index, and a few notes that exist before
// the first run. The expected texts in the test are derived from the numbers in SetUp, so a change
// to one person, photo or moment here usually changes several of them.
class EntityLibraryRun : public test::TempEnvTest {
 protected:
  // The base SetUp comes first because the paths below hang off root() and home(). The library
  // rows go in before the attributes, which refer to photos by their number. A fatal failure here
  // makes GoogleTest skip the test body, so the optionals are not read while empty.
  void SetUp() override {
    TempEnvTest::SetUp();
    auto opened = registry::open(registry_dir(), root() / "cache/registry_index.sqlite");
    ASSERT_TRUE(opened) << opened.error().display();
    index_.emplace(std::move(*opened));
    library_.emplace(home());
    auto& lib = *library_;
    // The second argument is the face count stored with the person, and the notes repeat it as
    // photo_count: 40 for Me although just seven photos with faces are inserted. Only Me passes a
    // fifth value, and only that note gets is_me.
    const auto me = lib.person("Me", 40, 4, 1, 0.9);
    const auto anna = lib.person("Anna", 30, 4, 2);
    const auto bo = lib.person("Bo", 20, 2);
    const auto carl = lib.person("Carl", 10, 4);
    // A name of spaces and a person with no faces must both be left out. That is why six people go
    // in here and people_created is 4.
    lib.person("   ", 10);
    lib.person("Dora", 0);
    const auto berlin = lib.moment("Berlin", day(0), 8, 52.5);
    // Same city and enough photos, but a holiday title. If it were taken for a place, the
    // social_graph_places query would return a second row.
    lib.moment("Christmas in Berlin", day(300), 10, 52.5);
    lib.moment("Tiny", day(10), 3, 40.0);
    // All four people are in each of these six photos, which gives every pair a count of 6. Photo
    // 3 is the library's favourite, whereas write_photo marks photo 2 in its note; the two differ
    // so that the test can tell which source a best photo came from.
    for (int i = 1; i <= 6; ++i) {
      const auto a = lib.asset(asset("U" + std::to_string(i), day(i), berlin, i == 3));
      for (auto p : {me, anna, bo, carl}) lib.face(a, p);
      lib.camera(a, "Apple", "iPhone 12", "iPhone 12 front camera");
      write_photo(i, day(i), "");
    }
    // Found through its iCloud GUID: the registry row has another photo_uuid.
    const auto selfie = lib.asset(asset("U7", day(7), berlin, false, "G7"));
    // The user is alone in this photo. It adds no pair to the co-occurrence counts, but it moves
    // the user's last_seen to 2023-03-08, a day after Anna's.
    lib.face(selfie, me);
    lib.camera(selfie, "Apple", "iPhone 12", "iPhone 12 front camera");
    write_photo(7, day(7), "cloud_identifier: G7:extra\n", "R7");
    // These photos have no faces, no moment and no registry note. No Canon device note may come of
    // them, which is checked near the end of the test.
    for (int i = 0; i < 4; ++i) lib.camera(lib.asset(asset("C" + std::to_string(i), day(20))), "Canon", "EOS R5");
    // The first argument is the number of the photo, so these rows belong to U1 and U2. U1 carries
    // the archive from which Berlin gets its country DE, along with a time zone and the camera
    // app's identifier.
    lib.attributes(1, test::PhotoLibraryFixture::keyed_archive({"Berlin", "DE"}), 3600,
                   "Europe/Berlin", std::nullopt, "com.apple.camera", std::nullopt);
    // Untidy input on purpose: the empty zone name must end up as NULL, the padded app identifier
    // must still be recognised as whatsapp, and the chat title must lose its left-to-right mark
    // and outer spaces to become "Family chat".
    lib.attributes(2, std::nullopt, std::nullopt, "", 1, " net.whatsapp.WhatsApp ",
                   "\u200e Family chat ");
    // The two times are 2023-06-10 08:00 and 2023-06-14 18:30 in UTC, and the start date becomes
    // part of the event's slug. The one-day memory after it must not produce an event.
    lib.memory("Lisbon", std::nullopt, 19, 1686384000, 1686767400);
    lib.memory("Short", std::nullopt, 0, day(40), day(40) + 86400);

    // Home has no source_evidence line, whereas old.md carries the "Apple Moments" line that the
    // generator itself writes. Neither place is in the library, so that line is what separates a
    // note to keep from one to delete.
    write_file(registry_dir() / "me/places/home.md",
               "---\nentity_type: place\nname: Home\nslug: home\nlocality: Here\ncountry: X\n"
               "confidence: high\n---\nOur flat.\n");
    write_file(registry_dir() / "me/places/old.md",
               "---\nentity_type: place\nname: Old\nslug: old\nlocality: Old\ncountry: X\n"
               "confidence: medium\nsource_evidence:\n- Apple Moments (9 photos across 1 months)\n---\n");
    write_file(registry_dir() / "me/groups/group-x-and-y-and-z.md",
               "---\nentity_type: group\nname: X\nslug: group-x-and-y-and-z\nconfidence: medium\n"
               "source_evidence:\n- Co-occurrence analysis (3 members, 9 avg photos together)\n---\n");
    // A group with low confidence and no body, but also without a co-occurrence line. It has to
    // survive although no such group is found in the photos.
    write_file(registry_dir() / "me/groups/family.md",
               "---\nentity_type: group\nname: Family\nslug: family\nconfidence: low\n---\n");
  }

  fs::path registry_dir() const { return root() / "vault/Registry"; }
  // Writes one photo note and puts it into the index, since the run works on indexed rows. The
  // text in `more` lands directly before the closing dashes, so it must be empty or end in a
  // newline. The ASSERT leaves just this helper, but it still counts as a fatal failure of SetUp.
  void write_photo(int i, std::int64_t at, const std::string& more, std::string uuid = "") {
    if (uuid.empty()) uuid = "U" + std::to_string(i);
    const auto note = write_file(
        registry_dir() / fmt::format("me/photos/p{}.md", i),
        fmt::format("---\ncaptured_at: {}\nstatus: done\nidentity: me\nphoto_uuid: {}\n"
                    "locality: Berlin\nis_favorite: {}\n{}---\n",
                    fmt::format("{:%Y-%m-%dT%H:%M:%SZ}", fmt::gmtime(static_cast<std::time_t>(at))),
                    uuid, i == 2, more));
    ASSERT_TRUE(registry::upsert_item(*index_, note));
  }
  std::string note(const std::string& rel) { return test::read_file(registry_dir() / "me" / rel); }
  // Every file below the vault with its text and time.
  std::map<fs::path, std::pair<std::string, fs::file_time_type>> snapshot() {
    std::map<fs::path, std::pair<std::string, fs::file_time_type>> files;
    // Covers the vault and not the cache folder, so the index database may change between
    // snapshots. The write time is recorded as well, because a note rewritten with the same bytes
    // would otherwise go unnoticed.
    for (const auto& e : fs::recursive_directory_iterator(root() / "vault"))
      if (e.is_regular_file()) files[e.path()] = {test::read_file(e.path()), e.last_write_time()};
    return files;
  }
  // Reads the index through a second, read-only connection and returns plain text: columns split
  // by a bar and a newline after each row. NULL is spelled out so that an expected row can tell it
  // from an empty string.
  std::string query(const std::string& sql) {
    SQLite::Database db((root() / "cache/registry_index.sqlite").string(), SQLite::OPEN_READONLY);
    SQLite::Statement q(db, sql);
    std::string out;
    while (q.executeStep()) {
      for (int i = 0; i < q.getColumnCount(); ++i)
        out += (i ? "|" : "") + (q.getColumn(i).isNull() ? "NULL" : q.getColumn(i).getString());
      out += "\n";
    }
    return out;
  }

  // Both are optionals because they need paths that exist once the base SetUp has run; SetUp fills
  // them before any test body uses them.
  std::optional<RegistryIndex> index_;
  std::optional<test::PhotoLibraryFixture> library_;
};

TEST_F(EntityLibraryRun, WritesEveryEntityKindAndBackfillsTheIndexThenWritesNothingMore) {
  auto stats = generate_entities(registry_dir(), "me", *index_);
  ASSERT_TRUE(stats) << stats.error().display();
  EXPECT_EQ(stats->people_created, 4u);
  EXPECT_EQ(stats->places_created, 1u);
  EXPECT_EQ(stats->groups_created, 1u);
  EXPECT_EQ(stats->devices_created, 1u);
  EXPECT_EQ(stats->events_created, 1u);

  // The dates are day(1) and day(6), the first and last photo with Anna. The best photo is U3, the
  // library's favourite. Six photos shared with the user are few, but age class 4 is enough for
  // "Friend".
  EXPECT_EQ(note("people/anna.md"),
            "---\nentity_type: person\nname: Anna\nslug: anna\nfirst_seen: 2023-03-02\n"
            "last_seen: 2023-03-07\nphoto_count: 30\nage_group: adult\ngender: female\n"
            "co_occurs_with:\n- bo (6)\n- carl (6)\n- me (6)\nbest_photo_uuid: U3\n"
            "relationship_to_user: Friend\nconfidence: high\nsource_evidence:\n"
            "- Apple Photos face cluster (30 photos)\n---\n");
  // The user's best photo is the solo one, matched through its iCloud GUID.
  EXPECT_EQ(note("people/me.md"),
            "---\nentity_type: person\nname: Me\nslug: me\nfirst_seen: 2023-03-02\n"
            "last_seen: 2023-03-08\nphoto_count: 40\nage_group: adult\ngender: male\nis_me: true\n"
            "co_occurs_with:\n- anna (6)\n- bo (6)\n- carl (6)\nbest_photo_uuid: U7\n"
            "confidence: high\nsource_evidence:\n- Apple Photos face cluster (40 photos)\n---\n");
  // Bo shares the same six photos with the user as Anna does. The different label comes from age
  // class 2 instead of 4.
  EXPECT_NE(note("people/bo.md").find("relationship_to_user: Family\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(registry_dir() / "me/people/dora.md"));
  // The count of 8 is the one stored with the moment, not the seven photos linked to it. The best
  // photo is U2, the one whose registry note says is_favorite, in contrast to the U3 of the people
  // notes.
  EXPECT_EQ(note("places/berlin.md"),
            "---\nentity_type: place\nname: Berlin\nslug: berlin\nlocality: Berlin\ncountry: DE\n"
            "first_visit: 2023-03-01\nlast_visit: 2023-03-01\nvisit_count: 1\nphoto_count: 8\n"
            "best_photo_uuid: U2\nconfidence: medium\nsource_evidence:\n"
            "- Apple Moments (8 photos across 1 months)\n---\n");
  // The slug joins the first three members while the list holds all four. The dates span the whole
  // of 2023 because the cache keeps pair counts per year and knows no finer date. The average is 6
  // since all six pairs have 6 photos.
  EXPECT_EQ(note("groups/group-anna-and-bo-and-carl.md"),
            "---\nentity_type: group\nname: Anna, Bo + 2 others\nslug: group-anna-and-bo-and-carl\n"
            "members:\n- anna\n- bo\n- carl\n- me\ngroup_type: friends\nfirst_seen: 2023-01-01\n"
            "last_seen: 2023-12-31\nphoto_count: 6\nconfidence: high\nsource_evidence:\n"
            "- Co-occurrence analysis (4 members, 6 avg photos together)\n---\n");
  EXPECT_EQ(note("events/2023-06-10-lisbon.md"),
            "---\nentity_type: event\nname: Lisbon\nslug: 2023-06-10-lisbon\n"
            "date_start: 2023-06-10 08:00:00\ndate_end: 2023-06-14 18:30:00\nmemory_category: 19\n"
            "confidence: medium\nsource_evidence:\n- Apple Photos Memory (auto-detected)\n---\n");
  // The two counts measure different things: photo_count 7 is photos, while 25 matches the faces
  // on the front-camera photos, six with four faces and one with a single face.
  EXPECT_EQ(note("devices/apple-iphone-12.md"),
            "---\nentity_type: device\nname: Apple iPhone 12\nslug: apple-iphone-12\nmake: Apple\n"
            "model: iPhone 12\nphoto_count: 7\nselfie_count: 25\nfirst_seen: 2023-03-02 10:00:00\n"
            "last_seen: 2023-03-08 10:00:00\nprimary_owner: me\nconfidence: medium\n---\n");
  // The people backfill ran first: every photo has people now.
  EXPECT_EQ(note("sources/apple-photos.md"),
            "---\nentity_type: source\nname: Apple Photos\nslug: apple-photos\ntype: photos\n"
            "date_range_start: 2023-03-02\ndate_range_end: 2023-03-08\nasset_count: 7\n"
            "people_coverage: high\nlocation_coverage: low\n"
            "quality_notes: 100% of photos have people tagged, 0% have GPS coordinates.\n---\n");
  // Hand notes stay; generated notes of places and groups that are gone go.
  EXPECT_EQ(note("places/home.md"),
            "---\nentity_type: place\nname: Home\nslug: home\nlocality: Here\ncountry: X\n"
            "confidence: high\n---\nOur flat.\n");
  EXPECT_FALSE(fs::exists(registry_dir() / "me/places/old.md"));
  EXPECT_FALSE(fs::exists(registry_dir() / "me/groups/group-x-and-y-and-z.md"));
  EXPECT_TRUE(fs::exists(registry_dir() / "me/groups/family.md"));
  EXPECT_FALSE(fs::exists(registry_dir() / "me/devices/canon-eos-r5.md"));

  // The backfill fills the people and device columns of existing rows. R7 shows that it also finds
  // a row whose photo_uuid is unknown to the library, through the part of cloud_identifier before
  // the colon.
  EXPECT_EQ(query("SELECT photo_uuid, people, device_make, device_model FROM registry_items ORDER BY photo_uuid"), 
            "R7|Me|Apple|iPhone 12\n"
            "U1|Me,Anna,Bo,Carl|Apple|iPhone 12\nU2|Me,Anna,Bo,Carl|Apple|iPhone 12\n"
            "U3|Me,Anna,Bo,Carl|Apple|iPhone 12\nU4|Me,Anna,Bo,Carl|Apple|iPhone 12\n"
            "U5|Me,Anna,Bo,Carl|Apple|iPhone 12\nU6|Me,Anna,Bo,Carl|Apple|iPhone 12\n");
  // R7 has no attributes row, so its facts fall back to NULL and "unknown" but the row is still
  // written.
  EXPECT_EQ(query("SELECT * FROM photo_facts WHERE photo_uuid IN ('R7', 'U1', 'U2') ORDER BY photo_uuid"),
            "R7|NULL|NULL|0|unknown|NULL|0|Berlin|1\n"
            "U1|3600|Europe/Berlin|0|camera|NULL|0|Berlin|1\n"
            "U2|NULL|NULL|0|whatsapp|Family chat|1|Berlin|1\n");
  // Each pair is stored once, with the names in alphabetical order. Four people give 4 x 3 / 2 = 6
  // rows.
  EXPECT_EQ(query("SELECT person_a, person_b, year, count FROM social_graph_cooccurrence ORDER BY 1, 2"),
            "Anna|Bo|2023|6\nAnna|Carl|2023|6\nAnna|Me|2023|6\nBo|Carl|2023|6\nBo|Me|2023|6\n"
            "Carl|Me|2023|6\n");
  // Holiday titles and places under five photos are left out.
  EXPECT_EQ(query("SELECT * FROM social_graph_places"), "me|Berlin|2023-03|8\n");
  EXPECT_EQ(query("SELECT * FROM social_graph_place_countries"), "me|Berlin|DE\n");

  // The second run gets the same library, so it must report zero for all counts and leave paths,
  // texts and write times alone. Any date of the run or unstable order written into a note would
  // show up here.
  const auto before = snapshot();
  auto again = generate_entities(registry_dir(), "me", *index_);
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_EQ(completion_payload(*again), entity_generation_records::EntityGenerationComplete{});
  EXPECT_EQ(snapshot(), before);
}

// A demo manifest rewritten in place (same size, within one clock tick) is
// read again by the next run; an unchanged one writes nothing.
using DemoManifestRun = test::TempEnvTest;

TEST_F(DemoManifestRun, ManifestRewrittenInPlaceIsReadAgain) {
  const fs::path dataset = root() / "demo", registry = root() / "vault/Registry";
  auto index = registry::open(registry, root() / "cache/registry_index.sqlite");
  ASSERT_TRUE(index) << index.error().display();
  // The two names passed in, "kim" and "kit", have the same length on purpose. The file keeps its
  // size, so a check by size and coarse write time could not see the change; the content has to be
  // looked at.
  auto manifest = [&](const std::string& who) {
    write_file(dataset / "generate/photos/manifests/sam-demo.yaml",
               "- file: a\n  era: e\n  datetime: 2021-05-01T10:00:00\n"
               "  location: {name: Paris, lat: 48.8, lon: 2.3}\n  camera: pixel-7\n"
               "  cast: [sam, " + who + "]\n");
  };
  manifest("kim");
  auto first = generate_fixture_entities(registry, "sam-demo", dataset, *index);
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(first->people_created, 2u);
  manifest("kit");
  auto second = generate_fixture_entities(registry, "sam-demo", dataset, *index);
  ASSERT_TRUE(second) << second.error().display();
  // Sam already has a note from the first run, so kit is the one new person.
  EXPECT_EQ(second->people_created, 1u);
  EXPECT_TRUE(fs::exists(registry / "sam-demo/people/kit.md"));
  // The manifest is not touched before this call, so nothing may be created or updated.
  auto third = generate_fixture_entities(registry, "sam-demo", dataset, *index);
  ASSERT_TRUE(third) << third.error().display();
  EXPECT_EQ(third->people_created + third->people_updated + third->places_updated +
                third->devices_updated,
            0u);
}

}  // namespace
}  // namespace qm::entity_generator
