// Entity generation in the running daemon with a photo library database
// under HOME: start-up writes the people, places, groups, events and
// devices of the library, POST /generate-entities then writes nothing; and
// `daemon --once` for a demo identity writes its notes from the manifest.

#include <chrono>
#include <map>

#include <gtest/gtest.h>

#include "core-lib/services/photo_library_fixture.hpp"
#include "daemon_process.hpp"
#include "http_test_client.hpp"
#include "support/test_env.hpp"
#include "utils/config_service.hpp"

namespace qm {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Leaves the vault to each test, since one needs a real identity with a photo library and the
// other a demo identity with a dataset. configure() has to come first: registry() is built from
// the vault_ it sets.
class EntitiesLibraryDaemonTest : public test::TempEnvTest {
 protected:
  void configure(Identity identity) {
    vault_ = root() / "vault";
    fs::create_directories(vault_ / "Notes");
    auto config = app_config::default_app_config();
    config.quillmere_path = vault_.string();
    // The id is copied before the next line moves the identity away; in the other order it would
    // be read from a moved-from object.
    config.active_identity_id = identity.id;
    config.identities.push_back(std::move(identity));
    ASSERT_TRUE(config_service::write_config_file(config));
  }
  fs::path registry() const { return vault_ / "Registry"; }
  // The entity notes and the people index (other workers write other
  // notes meanwhile), as paths with their times.
  std::map<std::string, fs::file_time_type> snapshot() {
    std::map<std::string, fs::file_time_type> files;
    // The directory iterator throws when a folder is missing, so taking a snapshot also demands
    // that the start-up run has made all six folders.
    for (const char* folder : {"people", "places", "groups", "events", "devices", "sources"})
      for (const auto& e : fs::directory_iterator(registry() / "me" / folder))
        if (e.is_regular_file()) files[e.path().string()] = e.last_write_time();
    for (const auto& e : fs::directory_iterator(vault_ / "Notes/life/people"))
        if (e.is_regular_file()) files[e.path().string()] = e.last_write_time();
    return files;
  }
  fs::path vault_;
};

TEST_F(EntitiesLibraryDaemonTest, StartUpWritesTheLibrarysEntitiesAndARefreshWritesNothing) {
  configure(Identity{"me", "Me", "2024-01-01T00:00:00Z", true, std::nullopt});
  {
    // The block ends the fixture's life before the daemon starts, so the test holds no library
    // object while the daemon reads the database.
    test::PhotoLibraryFixture lib(home());
    const auto me = lib.person("Me", 12, 4, 2, 0.8);
    // The 9 returns as photo_count in Ann's note although only six photos are made below: the
    // count comes from the person's library record, the co-occurrence numbers from the faces.
    const auto ann = lib.person("Ann", 9, 4);
    const auto bea = lib.person("Bea", 9, 3);
    // 1700000000 is 2023-11-14 22:13:20 UTC, the day that appears in the expected dates and in the
    // event's file name.
    const auto park = lib.moment("Park", 1700000000, 6);
    for (int i = 0; i < 6; ++i) {
      test::PhotoLibraryFixture::Asset a;
      a.uuid = "P" + std::to_string(i);
      a.created = 1700000000 + i * 3600;
      a.moment = park;
      const auto id = lib.asset(a);
      // All three share each of the six photos, so every pair meets 6 times, as in "bea (6)", and
      // the three together form one group.
      for (auto p : {me, ann, bea}) lib.face(id, p);
      lib.camera(id, "", "Pixel 7");
      // Each library photo also has a note with the same photo_uuid. The hour runs through 20, 21,
      // 22, 23, 20, 21, which keeps all notes on 2023-11-14.
      write_file(registry() / fmt::format("me/photos/p{}.md", i),
                 fmt::format("---\ncaptured_at: 2023-11-14T2{}:00:00Z\nstatus: done\nidentity: "
                             "me\nphoto_uuid: P{}\n---\n",
                             i % 4, i));
    }
    // Spans three days (3 * 86400 seconds) from the moment's start, so the six photos fall inside
    // it; the event is named after its first day.
    lib.memory("Weekend away", "A trip", 0, 1700000000, 1700000000 + 3 * 86400);
  }
  // Written before the first start and without dates or a count, so the daemon meets an existing
  // note that it has to fill in. The relationship, the nickname and the body are things the
  // library does not supply.
  write_file(registry() / "me/people/ann.md",
             "---\nentity_type: person\nname: Ann\nslug: ann\nrelationship_to_user: Sister\n"
             "confidence: high\nnickname: Annie\n---\nMy sister.\n");

  test::Daemon daemon({"daemon", "--port", "0"}, {{{"QM_WATCH_INTERVAL_MS", "600000"}}, {}});
  const auto port = daemon.port();
  ASSERT_NE(port, 0) << daemon.err();

  // The hand-kept relationship, key and body survive the refresh of Ann.
  EXPECT_EQ(test::read_file(registry() / "me/people/ann.md"),
            "---\nentity_type: person\nname: Ann\nslug: ann\nfirst_seen: 2023-11-14\n"
            "last_seen: 2023-11-14\nphoto_count: 9\nage_group: adult\nco_occurs_with:\n- bea (6)\n"
            "- me (6)\nbest_photo_uuid: P5\nrelationship_to_user: Sister\nconfidence: high\n"
            "nickname: Annie\n---\n\nMy sister.\n")
      << daemon.err();
  EXPECT_TRUE(fs::exists(registry() / "me/people/bea.md"));
  EXPECT_TRUE(fs::exists(registry() / "me/places/park.md"));
  // The slug joins the names in alphabetical order, not in the order in which the people or faces
  // were added.
  EXPECT_TRUE(fs::exists(registry() / "me/groups/group-ann-and-bea-and-me.md"));
  EXPECT_TRUE(fs::exists(registry() / "me/events/2023-11-14-weekend-away.md"));
  EXPECT_TRUE(fs::exists(registry() / "me/devices/pixel-7.md"));
  const std::string index = test::read_file(vault_ / "Notes/life/people/INDEX.md");
  // The user counts as one of the three people.
  EXPECT_NE(index.find("**3** people identified"), std::string::npos) << index;
  // "Sister" is found only in the hand-written note, so the index is built from the merged notes
  // and not from the library alone.
  EXPECT_NE(index.find("| Ann | Sister | 9 | 2023-11-14 \u2013 2023-11-14 |"), std::string::npos)
      << index;

  // Taken after port() has returned, which means after the start-up run, so any later time found
  // in these folders is the work of the second run.
  const auto before = snapshot();
  // Subscribed before the request, so that the completion event cannot be missed.
  test::HttpStream stream(port, test::HttpCall{"GET", "/progress", {}, {}});
  ASSERT_EQ(stream.status(), 200);
  EXPECT_EQ(test::http_call(port, {"POST", "/generate-entities",
                                   {{"Content-Type", "application/json"}}, "{}"})
                .body,
            R"({"message":"Entity generation started","ok":true})");
  ASSERT_TRUE(stream.read_until("\"entity-generation-complete\"", 120s)) << daemon.err();
  auto payload = stream.read_until("\n\n", 10s);
  ASSERT_TRUE(payload);
  // All counters are zero: the notes from start-up are recognised as current, Ann's merged note
  // included.
  EXPECT_NE(payload->find(R"("payload":{"events_created":0,"groups_created":0,"people_created":0,)"
                          R"("people_updated":0,"places_created":0})"),
            std::string::npos)
      << *payload;
  const auto after = snapshot();
  // A file that was not there before is compared with a default time and so fails under its own
  // name, where before.at() would throw.
  for (const auto& [file, time] : after) EXPECT_EQ(before.count(file) ? before.at(file) : fs::file_time_type{}, time) << file;
  // The loop goes through the new snapshot alone; the equal size catches a file that has vanished.
  EXPECT_EQ(after.size(), before.size());
}

TEST_F(EntitiesLibraryDaemonTest, OnceWritesADemoIdentitysNotesFromItsManifest) {
  const fs::path dataset = root() / "demo";
  // The last field points the identity to its dataset folder. The manifest's file name must match
  // the id, here sam-demo.
  configure(Identity{"sam-demo", "Sam", "2024-01-01T00:00:00Z", true, dataset.string()});
  // Photos a and b share a camera and two people; c has another camera and no cast. The dates are
  // out of order, with c the oldest, so first and last dates have to be computed and not taken
  // from the position in the list.
  write_file(dataset / "generate/photos/manifests/sam-demo.yaml",
             "- file: a\n  era: e\n  datetime: 2021-05-01T10:00:00\n"
             "  location: {name: Kreuzberg Market, lat: 52.5, lon: 13.4}\n"
             "  camera: iphone-13-mini\n  cast: [sam, kim_lee]\n"
             "- file: b\n  era: e\n  datetime: 2021-06-02T10:00:00\n"
             "  location: {name: Paris, lat: 48.8, lon: 2.3}\n"
             "  camera: iphone-13-mini\n  cast: [kim_lee, sam, jo]\n"
             "- file: c\n  era: e\n  datetime: 2020-01-01T00:00:00\n"
             "  location: {name: Paris, lat: 48.8, lon: 2.3}\n  camera: pixel-7\n");
  // With --once the process ends by itself, so the test waits for its exit and not for a port. The
  // notes are read only after that, when nothing writes any more.
  test::Daemon daemon({"daemon", "--once"});
  auto exit = daemon.wait_exit(60s);
  // Empty when the daemon has not ended within 60 seconds; the exit code may be read only after
  // this check.
  ASSERT_TRUE(exit) << daemon.err();
  EXPECT_EQ(exit->code, 0) << daemon.err();
  // From here on this name hides the fixture's root() method.
  const fs::path root = registry() / "sam-demo";
  // Sam is in a and b, hence 2 photos and their two times as first and last. Kim Lee shares two
  // photos with Sam and Jo one, which is the order of the list. The cast name kim_lee is shown as
  // "Kim Lee".
  EXPECT_EQ(test::read_file(root / "people/sam.md"),
            "---\nentity_type: person\nname: Sam\nslug: sam\nfirst_seen: 2021-05-01T10:00:00\n"
            "last_seen: 2021-06-02T10:00:00\nphoto_count: 2\nis_me: true\nco_occurs_with:\n"
            "- Kim Lee\n- Jo\nbest_photo_uuid: ca978112ca1bbdcafac231b39a23dc4d\n"
            "confidence: high\nsource_evidence:\n- Demo fixture (2 photos)\n---\n")
      << daemon.err();
  // Only photo a was taken here, so the first and last visit are the same day and the best photo
  // is a's, the same id as in Sam's note. Place dates are cut to the day, while a person's dates
  // keep the time.
  EXPECT_EQ(test::read_file(root / "places/kreuzberg-market.md"),
            "---\nentity_type: place\nname: Kreuzberg Market\nslug: kreuzberg-market\n"
            "locality: Kreuzberg Market\ncountry: DE\nfirst_visit: 2021-05-01\n"
            "last_visit: 2021-05-01\nvisit_count: 1\nphoto_count: 1\n"
            "best_photo_uuid: ca978112ca1bbdcafac231b39a23dc4d\nconfidence: high\n"
            "source_evidence:\n- Demo fixture (1 photos)\n---\n");
  // The manifest's "iphone-13-mini" is split into make and model, and the make becomes part of the
  // name and the slug. Photos a and b make the count of 2.
  EXPECT_EQ(test::read_file(root / "devices/apple-iphone-13-mini.md"),
            "---\nentity_type: device\nname: Apple iPhone 13 mini\nslug: apple-iphone-13-mini\n"
            "make: Apple\nmodel: iPhone 13 mini\nphoto_count: 2\nselfie_count: 0\n"
            "first_seen: 2021-05-01\nlast_seen: 2021-06-02\nprimary_owner: sam\n"
            "confidence: medium\n---\n");
  // Comes from photo c, so a photo without a cast still counts for its device.
  EXPECT_TRUE(fs::exists(root / "devices/pixel-7.md"));
  EXPECT_TRUE(fs::exists(root / "people/kim-lee.md"));
}

}  // namespace
}  // namespace qm
