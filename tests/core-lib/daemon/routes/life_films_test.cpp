// The life film routes on a small studio folder: the month's sets with the
// picks of answered review cards, keeping a cut, studio files and their
// escapes, the month's events and the films switch.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "codec/codec.hpp"
#include "life_route_fixture.hpp"

namespace qm {
namespace {
namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Runs the life film routes on a small studio tree and mostly compares whole answers. A month's
// answer is put together from several places: the films.json sets, the answered review cards, the
// event notes and the studio's queue. Keeping a cut goes the other way: it rewrites the set and
// adds a line to the studio's lessons if its notes folder exists. SetUp also lays out files that
// must be left out or refused, and a link that leads out of the vault. The last test turns the
// films off and then breaks the configuration.
constexpr const char* kMonthSet = R"({
  "period": "2026-10", "title": "October", "maker": "extra notes",
  "films": [
    {"id": "C1", "file": "c1.MP4", "poster": "c1.jpg", "audience": "family", "style": "calm",
     "language": "sv", "seconds": 48, "made_with": "Local ffmpeg", "cost": "0"},
    {"id": "C2", "file": "c2.mp4", "language": "ZXX ", "style": "cut"}
  ],
  "kept": {}
})";

// The period is September, but the event runs from 28 September to 4 October, so the set also
// belongs to October's answer. The missing fields show which defaults are filled in.
constexpr const char* kTripSet = R"({"period": "2026-09", "event": "Notes/life/events/2026/trip.md",
  "films": [{"id": "C1", "file": "c1.mp4", "audience": "family"}]})";

class LifeFilmRoutesTest : public test::LifeRouteTest {
 protected:
  void SetUp() override {
    LifeRouteTest::SetUp();
    write_file("vault/Media/studios/memories/oct/films.json", kMonthSet);
    // The only film file that is written. The other cuts and the poster are still listed with
    // their paths, so listing does not ask whether they exist.
    write_file("vault/Media/studios/memories/oct/c1.MP4", "master bytes");
    write_file("vault/Media/studios/memories/oct/trip/films.json", kTripSet);
    // Right month but no films, so this set does not appear in the answer.
    write_file("vault/Media/studios/memories/films.json", R"({"period": "2026-10"})");
    // Left out of the month without spoiling it; only keeping a cut in it reports the error.
    write_file("vault/Media/studios/memories/broken/films.json", "{not json");
    // The 5 among the photos is not a string and is dropped, which leaves a and b.
    write_file("vault/Notes/life/events/2026/trip.md",
               "---\ntitle: The trip\nstart: 2026-09-28\nend: 2026-10-04\nphotos: [a, 5, b]\n---\nBody\n");
    // Without a title the event takes its name from the file, and without dates its start and end
    // are null.
    write_file("vault/Notes/life/events/2026/party.md", "---\nperiod: 2026-10\n---\n");
    // Fits October as well, but with the extension in capitals it is not taken as an event note.
    write_file("vault/Notes/life/events/2026/later.MD", "---\nperiod: 2026-10\n---\n");
    // The answer begins with c1, which picks C1 whatever the case. The review path lies in the oct
    // folder, so the C1 of the trip set stays unpicked.
    write_file("vault/Registry/me/questions/pick.md",
               "---\nstatus: answered\nanswer: \"c1, the warm one\"\nreview: Media/studios/memories/oct/gallery.md\nanswered_at: 2026-10-20T10:00:00Z\n---\n");
    // A brief in work for November: it makes the answer say that films are being made, though that
    // month has no set.
    write_file("vault/Notes/quillmere/studios/memories/queue/nov.md",
               "---\nperiod: 2026-11\nstatus: working\n---\n# November\n");
    fs::create_directories(root() / "elsewhere");
    write_file("elsewhere/secret.txt", "secret");
    // Inside the studio by its path but outside the vault by its target, for the checks on escapes
    // below.
    fs::create_directory_symlink(root() / "elsewhere", vault / "Media/studios/memories/out");
  }
};

TEST_F(LifeFilmRoutesTest, FilmsOfAMonthWithTheirEventsAndPicks) {
  auto films = test::http_get(port, "/life/films?period=2026-10");
  ASSERT_EQ(films.status, 200) << films.body;
  // The temporary folder differs between runs, so the absolute paths are built into the expected
  // text.
  const std::string oct = (vault / "Media/studios/memories/oct").string();
  // The set's own kept is empty, so the true at C1 comes from the review card. Values are also
  // tidied: 48 becomes 48.0, the language "ZXX " and the maker "Local ffmpeg" come out empty, and
  // a chat_path without a file is null.
  EXPECT_EQ(
      films.body,
      R"({"period":"2026-10","on":true,"sets":[)"
      R"({"set":"Media/studios/memories/oct/films.json","studio":"memories","period":"2026-10","event":null,"title":"October","films":[)"
      R"({"id":"C1","title":"","audience":"family","style":"calm","language":"sv","file":"c1.MP4","poster":"c1.jpg","seconds":48.0,"made_with":"","cost":"0","minutes":0.0,"note":"","kept":true,"file_path":"Media/studios/memories/oct/c1.MP4","chat_path":null,"poster_path":"Media/studios/memories/oct/c1.jpg","file_abs":")" +
          oct + R"(/c1.MP4","poster_abs":")" + oct +
          R"(/c1.jpg"},)"
          R"({"id":"C2","title":"","audience":"","style":"cut","language":"","file":"c2.mp4","seconds":0.0,"made_with":"","cost":"","minutes":0.0,"note":"","kept":false,"file_path":"Media/studios/memories/oct/c2.mp4","chat_path":null,"poster_path":null,"file_abs":")" +
          oct + R"(/c2.mp4","poster_abs":null}]},)"
          R"({"set":"Media/studios/memories/oct/trip/films.json","studio":"memories","period":"2026-09","event":"Notes/life/events/2026/trip.md","title":"","films":[)"
          R"({"id":"C1","title":"","audience":"family","style":"","language":"","file":"c1.mp4","seconds":0.0,"made_with":"","cost":"","minutes":0.0,"note":"","kept":false,"file_path":"Media/studios/memories/oct/trip/c1.mp4","chat_path":null,"poster_path":null,"file_abs":")" +
          oct + R"(/trip/c1.mp4","poster_abs":null}]}],"making":false})");

  EXPECT_THAT(test::http_get(port, "/life/films?period=2026-11").body,
              HasSubstr(R"("sets":[],"making":true)"));
  // A month that does not exist, one without its zero, a full date and a wrong separator: the
  // period must be a real month written YYYY-MM.
  for (const char* bad : {"2026-13", "2026-1", "2026-10-01", "2026/10"}) {
    auto refused = test::http_get(port, std::string("/life/films?period=") + bad);
    EXPECT_EQ(refused.status, 400) << bad;
    EXPECT_EQ(refused.body, "") << bad;
  }
  EXPECT_EQ(test::http_get(port, "/life/films").status, 400);

  auto events = test::http_get(port, "/life/events?period=2026-10");
  ASSERT_EQ(events.status, 200);
  // The trip counts for October because its dates reach into it, though it starts in September.
  // Both notes lack a status and get outline.
  EXPECT_EQ(
      events.body,
      R"({"events":[{"body":"","end":null,"path":"Notes/life/events/2026/party.md","period":"2026-10","photos":[],"start":null,"status":"outline","title":"party"},)"
      R"({"body":"Body\n","end":"2026-10-04","path":"Notes/life/events/2026/trip.md","period":"2026-10","photos":["a","b"],"start":"2026-09-28","status":"outline","title":"The trip"}],"period":"2026-10"})");
}

TEST_F(LifeFilmRoutesTest, KeepingACutRewritesTheSetAndTellsTheStudio) {
  // Without the studio's notes folder the first keep has nowhere to leave a lesson, and it must
  // succeed all the same.
  fs::remove_all(vault / "Notes/quillmere/studios");
  auto kept = post("/life/films/keep",
                   R"({"set": "Media/studios/memories/oct/films.json", "film": "C2"})");
  ASSERT_EQ(kept.status, 200) << kept.body;
  // C2 names no audience, so its pick is filed under everyone.
  EXPECT_THAT(kept.body, HasSubstr(R"("kept":{"everyone":"C2"})"));
  // The set is written anew from what was read, not patched: the layout is indented, 48 turns into
  // 48.0 and the unknown key maker is gone.
  const std::string file = test::read_file(vault / "Media/studios/memories/oct/films.json");
  EXPECT_THAT(file, HasSubstr("\n  \"period\": \"2026-10\",\n"));
  EXPECT_THAT(file, HasSubstr("\"seconds\": 48.0"));
  EXPECT_THAT(file, ::testing::Not(HasSubstr("maker")));
  // No studio notes folder: nothing written for the studio.
  EXPECT_FALSE(fs::exists(vault / "Notes/quillmere/studios/memories/lessons.md"));

  // Only the folder is made here; the route creates lessons.md itself.
  fs::create_directories(vault / "Notes/quillmere/studios/memories");
  ASSERT_EQ(post("/life/films/keep",
                 R"({"set": "Media/studios/memories/oct/trip/films.json", "film": "C1"})")
                .status,
            200);
  const std::string lessons =
      test::read_file(vault / "Notes/quillmere/studios/memories/lessons.md");
  // The date is that of the run, so the pattern leaves it open. The brackets are empty because
  // this cut has no style.
  EXPECT_THAT(lessons, ::testing::MatchesRegex(
                           "\n- [0-9-]+: kept C1 \\(\\) for family, 2026-09, event "
                           "Notes/life/events/2026/trip.md.\n"));

  struct Case {
    std::string body;
    std::string answer;
  };
  // Here the id must match in case, so c2 is not C2. Then come a file of another name, a missing
  // set, one behind the link and one that does not parse.
  const std::vector<Case> refused = {
      {R"({"set": "Media/studios/memories/oct/films.json", "film": "c2"})",
       "There is no cut `c2` in Media/studios/memories/oct/films.json."},
      {R"({"set": "Media/studios/memories/oct/c1.MP4", "film": "C1"})",
       "`Media/studios/memories/oct/c1.MP4` is not a films.json under Media/studios"},
      {R"({"set": "Media/studios/memories/nope/films.json", "film": "C1"})",
       "`Media/studios/memories/nope/films.json` is not a films.json under Media/studios"},
      {R"({"set": "Media/studios/memories/out/films.json", "film": "C1"})",
       "`Media/studios/memories/out/films.json` is not a films.json under Media/studios"},
      {R"({"set": "Media/studios/memories/broken/films.json", "film": "C1"})",
       "Media/studios/memories/broken/films.json is not a films.json: "},
  };
  // Puts a valid set behind the link, so that its refusal is due to the place and not to a missing
  // file.
  write_file("elsewhere/films.json", kTripSet);
  for (std::size_t i = 0; i < refused.size(); ++i) {
    auto answer = post("/life/films/keep", refused[i].body);
    EXPECT_EQ(answer.status, 400) << i;
    // Only the beginning is compared, since the message for the broken set goes on after the
    // colon.
    EXPECT_THAT(answer.body, ::testing::StartsWith(refused[i].answer)) << i << ": " << answer.body;
  }
  // The refused keep must not have written through the link.
  EXPECT_EQ(test::read_file(root() / "elsewhere/films.json"), kTripSet);
}

TEST_F(LifeFilmRoutesTest, StudioFilesAndTheirEscapes) {
  // The extension in capitals still gives the type video/mp4.
  auto master = test::http_get(port, "/life/films/file?path=Media/studios/memories/oct/c1.MP4");
  ASSERT_EQ(master.status, 200);
  EXPECT_EQ(master.body, "master bytes");
  EXPECT_EQ(master.header("Content-Type"), "video/mp4");
  EXPECT_EQ(master.header("Cache-Control"), "no-cache");
  // An absolute path is accepted too, as long as it lies in the studio folder.
  auto absolute = test::http_get(
      port, "/life/films/file?path=" + (vault / "Media/studios/memories/oct/films.json").string());
  EXPECT_EQ(absolute.status, 200);
  EXPECT_EQ(absolute.header("Content-Type"), "application/octet-stream");
  // Climbing out with dots, going through the link, a missing file and a note elsewhere in the
  // vault all get the same answer, which does not tell them apart.
  for (const char* escape :
       {"Media/studios/../../elsewhere/secret.txt", "Media/studios/memories/out/secret.txt",
        "Media/studios/memories/oct/missing.mp4", "Notes/life/events/2026/trip.md"}) {
    auto refused = test::http_get(port, std::string("/life/films/file?path=") + escape);
    EXPECT_EQ(refused.status, 404) << escape;
    EXPECT_EQ(refused.body, "not a studio file") << escape;
  }
}

TEST_F(LifeFilmRoutesTest, TheFilmsSwitch) {
  EXPECT_EQ(test::http_get(port, "/life/films/setting").body, R"({"on":true})");
  auto off = post("/life/films/setting", R"({"on": false})");
  EXPECT_EQ(off.status, 200);
  EXPECT_EQ(off.body, R"({"on":false})");
  // Asked again in a new request, to show that the switch was stored and not only echoed.
  EXPECT_EQ(test::http_get(port, "/life/films/setting").body, R"({"on":false})");
  // With films off the month still lists its sets.
  EXPECT_THAT(test::http_get(port, "/life/films?period=2026-10").body,
              ::testing::StartsWith(R"({"period":"2026-10","on":false,"sets":[{"set")"));

  // A configuration that cannot be read: the GET routes go on with the
  // defaults, the switch answers the error.
  write_file("config/config.json", "{broken");
  // The file was changed behind the service's back, so the cached copy has to go before the next
  // request reads it.
  config_service::invalidate_cache();
  // The switch was off before, so this true is the default and not a remembered value.
  EXPECT_EQ(test::http_get(port, "/life/films/setting").body, R"({"on":true})");
  auto failed = post("/life/films/setting", R"({"on": true})");
  EXPECT_EQ(failed.status, 500);
  EXPECT_FALSE(failed.body.empty());
  // The switch must not replace a file it cannot read, or the other settings in it would be lost.
  EXPECT_EQ(test::read_file(config_dir() / "config.json"), "{broken");
}

}  // namespace
}  // namespace qm
