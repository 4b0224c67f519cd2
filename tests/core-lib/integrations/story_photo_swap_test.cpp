// Deleted photos swapped out of the story notes: the choice of a photo of the
// same moment, the rewrite of a note, and the sweep over a vault.

#include "integrations/story_photo_swap.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <sys/stat.h>

#include <chrono>

#include <gtest/gtest.h>

#include "support/test_env.hpp"
#include "utils/process.hpp"

namespace qm::story_photo_swap {
namespace {
namespace fs = std::filesystem;

// 2024-06-01 12:00:00 UTC; the deleted photo was taken then, at UTC+2.
constexpr std::int64_t kT0 = 1717243200;

// The photo to be replaced, and the pattern for the candidates. The part of the cloud identifier
// before the first colon names the library item, the last part the picture.
PhotoRow deleted_photo() {
  PhotoRow d;
  d.photo_uuid = "D";
  d.captured_at = kT0;
  d.utc_offset = 7200;
  d.latitude = 48.0;
  d.longitude = 11.0;
  d.identity_id = "me";
  d.cloud_identifier = "LIB-D:001:picture-d";
  return d;
}

// Copies the deleted photo and changes only what the case is about: the time in seconds after kT0
// and the distance north. One degree is about 111195 m, so 200 m adds roughly 0.0018 degrees. With
// its offset removed, a candidate doesn't say itself which local day it belongs to.
PhotoRow candidate(std::string uuid, std::int64_t after, double north_m = 0) {
  PhotoRow c = deleted_photo();
  c.photo_uuid = std::move(uuid);
  c.captured_at = kT0 + after;
  c.utc_offset.reset();
  // Built from the candidate's own id, so that it counts as a different library item unless a test
  // overwrites it.
  c.cloud_identifier = "LIB-" + c.photo_uuid + ":001:x";
  *c.latitude += north_m / 111'195.0;  // metres along the meridian
  return c;
}

TEST(StoryPhotoChoice, TimeDayPlaceIdentityAndLibraryItemDecide) {
  auto pick = [](std::vector<PhotoRow> candidates, std::set<std::string> used = {}) {
    return choose_replacement(deleted_photo(), candidates, used);
  };
  // The limit of one hour is inclusive: 3600 seconds qualify, 3601 don't. The late one comes first
  // in the list, so position can't decide.
  EXPECT_EQ(pick({candidate("late", 3601), candidate("edge", 3600)}), "edge");
  // 23:50 local against 00:10 the next day: twenty minutes, another day.
  PhotoRow evening = deleted_photo();
  evening.captured_at = kT0 + 9 * 3600 + 50 * 60;  // 21:50 UTC = 23:50 at UTC+2
  // The candidate was taken at 22:10 UTC, which is 00:10 at UTC+2. Both photos fall on the same
  // UTC day, so only a comparison by the deleted photo's local time turns it down.
  EXPECT_EQ(choose_replacement(evening, {candidate("next-day", 10 * 3600 + 10 * 60)}, {}),
            std::nullopt);
  // At equal times 200 m beats 600 m. In the next check 1200 m is too far even for an only
  // candidate ten seconds away.
  EXPECT_EQ(pick({candidate("far", 60, 600), candidate("near", 60, 200)}), "near");
  EXPECT_EQ(pick({candidate("too-far", 10, 1200)}), std::nullopt);
  PhotoRow nowhere = candidate("nowhere", 60);
  // One missing coordinate is enough to leave a photo without a place.
  nowhere.latitude.reset();
  EXPECT_EQ(pick({nowhere, candidate("near", 60, 100)}), "near");
  // Nearness is near or far, not a distance: the favourite wins, then the smaller id.
  PhotoRow fav = candidate("z-fav", 60, 200);
  fav.is_favorite = true;
  // The other candidate is closer and has the smaller id, yet loses, so the favourite mark is
  // weighed before the id.
  EXPECT_EQ(pick({candidate("a-near", 60, 50), fav}), "z-fav");
  EXPECT_EQ(pick({candidate("b", 60, 50), candidate("a", 60, 200)}), "a");
  // Identity: another one or none never qualifies; without one any does.
  PhotoRow other = candidate("other", 10);
  other.identity_id = "you";
  PhotoRow none = candidate("none", 20);
  none.identity_id.reset();
  EXPECT_EQ(pick({other, none}), std::nullopt);
  PhotoRow anyone = deleted_photo();
  anyone.identity_id.reset();
  // Here the time decides: 10 seconds against 20. By id "none" would have come first.
  EXPECT_EQ(choose_replacement(anyone, {other, none}, {}), "other");
  // The same library item, the photo itself and photos already shown never qualify.
  PhotoRow same_item = candidate("same", 5);
  // Only the part before the first colon matches the deleted photo's; that alone rules the
  // candidate out.
  same_item.cloud_identifier = "LIB-D:002:other";
  EXPECT_EQ(pick({same_item, candidate("D", 1), candidate("shown", 2)}, {"shown"}), std::nullopt);
}

TEST(StoryPhotoRewrite, WithoutAReplacementThePhotoIsTakenOut) {
  // Has the photo in a block list, a flow list, an image alone on its line, an image within a
  // sentence and a plain link, since removal treats these differently.
  const std::string note =
      "---\n"
      "title: June\n"
      "photos:\n"
      "  - D\n"
      "  - \"K\"\n"
      "cover: [D, 'K', X]\n"
      "---\n"
      "# June\n"
      "\n"
      "![lake](photo:D)\n"
      "\n"
      "We swam. ![lake](photo:D) Then tea ![k](photo:K).\n"
      "A plain [link](photo:D) stays.\n";
  // The remaining entries keep their own quotes. An image alone on its line goes together with one
  // blank line, while one within a sentence leaves the spaces on both sides, hence two after
  // "swam.". The plain link is not an image and stays.
  EXPECT_EQ(rewrite_note(note, "D", std::nullopt),
            "---\n"
            "title: June\n"
            "photos:\n"
            "  - \"K\"\n"
            "cover: ['K', X]\n"
            "---\n"
            "# June\n"
            "\n"
            "We swam.  Then tea ![k](photo:K).\n"
            "A plain [link](photo:D) stays.\n");
}

TEST(StoryPhotoRewrite, AReplacementTakesEveryPlaceOfThePhoto) {
  // The single value of "cover" is replaced like a list entry, but the bare words "photo D" in the
  // body are not a reference and stay.
  const std::string note = "---\nphotos: [D, K]\ncover: D\n---\n![a](photo:D) and photo D\n";
  EXPECT_EQ(rewrite_note(note, "D", "R"),
            "---\nphotos: [R, K]\ncover: R\n---\n![a](photo:R) and photo D\n");
  // Without front matter the whole text is body; a first line ending in CR too.
  EXPECT_EQ(rewrite_note("---\r\nx: D\n---\n![a](photo:D)", "D", "R"),
            "---\r\nx: D\n---\n![a](photo:R)");
}

TEST(StoryPhotoRewrite, ReferencedPhotosComeFromTheListAndTheLinks) {
  // List entries are trimmed, so ' A ' gives A; the number 5 and the empty string are passed over.
  // In a link the id ends at white space, the no-break space included, so C is found without its
  // tail. An empty id gives nothing.
  EXPECT_EQ(referenced_photos("---\nphotos:\n  - ' A '\n  - 5\n  - \"\"\n---\n"
                              "![x](photo:B) ![y](photo:C\u00a0tail) [z](photo:)\n"),
            (std::set<std::string>{"A", "B", "C"}));
}

// A vault with a git repository, story notes and an index.
class StoryPhotoSweepTest : public test::TempEnvTest {
 protected:
  // The index and the asset notes lie beside the vault, not in it, so commit_all() never picks
  // them up and they don't affect the git state of the stories.
  void SetUp() override {
    TempEnvTest::SetUp();
    vault_ = root() / "vault";
    fs::create_directories(vault_ / "Notes" / "life" / "months");
    git({"init", "-q"});
    // A commit needs a name and an address, and the machine running the test may have none
    // configured.
    git({"config", "user.email", "t@example.com"});
    git({"config", "user.name", "T"});
    db_.emplace((root() / "index.sqlite").string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db_->exec(
        "CREATE TABLE registry_items (file_path TEXT, item_type TEXT, photo_uuid TEXT, captured_at INTEGER, utc_offset INTEGER, latitude REAL, longitude REAL, identity_id TEXT, cloud_identifier TEXT, is_favorite INTEGER, visual_status TEXT, caption TEXT, is_hidden INTEGER)");
    // D was deleted from the library; R is a photo of the same moment; E was
    // deleted too but a copy of it (F) is still there, later that hour.
    deleted("D", kT0, "LIB-D:001:picture-d");
    photo("R", kT0 + 120, "LIB-R:001:picture-r");
    deleted("E", kT0 + 3000, "LIB-E:001:picture-e");
    photo("F", kT0 + 3001, "LIB-F:001:picture-e");
  }

  // Runs git inside the vault, so the folder has to exist before the first call.
  void git(std::vector<std::string> args) {
    args.insert(args.begin(), {"-C", vault_.string()});
    auto run = process::run("git", args);
    ASSERT_TRUE(run && run->status.success()) << (run ? run->stderr_text : run.error().display());
  }
  void commit_all() {
    git({"add", "-A"});
    git({"commit", "-q", "-m", "notes"});
  }
  // The values go in by position and must follow the column order of the table. Place, identity,
  // offset and favourite mark are the same for all rows, so time and cloud identifier tell them
  // apart.
  void row(const std::string& uuid, std::int64_t at, const std::string& cloud,
           const std::string& status, const fs::path& note) {
    SQLite::Statement q(
        *db_,
        "INSERT INTO registry_items VALUES (?1, 'photo', ?2, ?3, 7200, NULL, NULL, 'me', ?4, 0, ?5, 'a caption', 0)");
    q.bind(1, note.string());
    q.bind(2, uuid);
    q.bind(3, at);
    q.bind(4, cloud);
    q.bind(5, status);
    q.exec();
  }
  // The row says only that the photo failed; the reason, that it was deleted, stands in the note
  // the row points to. Both are needed to describe a deleted photo.
  void deleted(const std::string& uuid, std::int64_t at, const std::string& cloud) {
    auto note = write_file("assets/" + uuid + ".md",
                           "---\nvisual_status: failed\ncaption_error: Deleted from Photos\n---\n");
    row(uuid, at, cloud, "failed", note);
  }
  void photo(const std::string& uuid, std::int64_t at, const std::string& cloud) {
    row(uuid, at, cloud, "done", write_file("assets/" + uuid + ".md", "---\n---\n"));
  }
  fs::path story(const std::string& name, const std::string& text) {
    return write_file(fs::path("vault/Notes/life/months") / name, text);
  }
  // Opens the index afresh and read-only for each sweep. EXPECT is used because ASSERT can't
  // return from a function that has a value to give back.
  std::vector<PhotoSwap> sweep() {
    auto index = registry::open_read_only(root() / "index.sqlite");
    EXPECT_TRUE(index) << index.error().display();
    return index ? sweep_story_notes(vault_, vault_ / "Notes", *index) : std::vector<PhotoSwap>{};
  }

  fs::path vault_;
  std::optional<SQLite::Database> db_;
};

TEST_F(StoryPhotoSweepTest, SwapsDeletedPhotosAndLeavesEditedNotesAndSurvivingCopies) {
  const auto june = story("2024-06.md", "---\nphotos: [D, E]\n---\n![a](photo:D)\n![b](photo:E)\n");
  const auto edited = story("2024-05.md", "---\nentry_edited: true\n---\n![a](photo:D)\n");
  const auto status_edited = story("2024-04.md", "---\nstatus: ' edited '\n---\n![a](photo:D)\n");
  commit_all();
  // Three notes show D, but two are marked as edited, one of them by a status that counts despite
  // its spaces. E stays although F is one second away, because F carries the same picture part,
  // "picture-e".
  EXPECT_EQ(sweep(), (std::vector<PhotoSwap>{{june, "D", "R"}}));
  EXPECT_EQ(test::read_file(june), "---\nphotos: [R, E]\n---\n![a](photo:R)\n![b](photo:E)\n");
  EXPECT_EQ(test::read_file(edited), "---\nentry_edited: true\n---\n![a](photo:D)\n");
  EXPECT_EQ(test::read_file(status_edited), "---\nstatus: ' edited '\n---\n![a](photo:D)\n");
  // Nothing is left to do at the next sweep.
  commit_all();
  // The commit before this matters: with the swap uncommitted, the note would be passed over for
  // that reason and an empty result would prove nothing.
  EXPECT_TRUE(sweep().empty());
}

TEST_F(StoryPhotoSweepTest, UncommittedNotesWaitForTheirCommit) {
  const auto june = story("2024-06.md", "![a](photo:D)\n");
  // A note git doesn't have yet is passed over, and the same note is swapped once it is committed.
  EXPECT_TRUE(sweep().empty());  // not committed yet
  EXPECT_EQ(test::read_file(june), "![a](photo:D)\n");
  commit_all();
  EXPECT_EQ(sweep().size(), 1u);
  EXPECT_EQ(test::read_file(june), "![a](photo:R)\n");
}

TEST_F(StoryPhotoSweepTest, ANoteThatCannotBeReplacedStaysAsItWas) {
  const auto june = story("2024-06.md", "![a](photo:D)\n");
  commit_all();
  // Something that is not ours stands where the temporary file would go.
  write_file("vault/Notes/life/months/2024-06.md.tmp/keep", "not ours");
  // The folder at the temporary path isn't empty, so it can't be written as a file. The sweep must
  // report no swap and touch neither the note nor the folder.
  EXPECT_TRUE(sweep().empty());
  EXPECT_EQ(test::read_file(june), "![a](photo:D)\n");
  EXPECT_EQ(test::read_file(june.parent_path() / "2024-06.md.tmp" / "keep"), "not ours");
}

TEST_F(StoryPhotoSweepTest, AnEditMadeWhileThePhotosWereLookedAtStands) {
  const auto june = story("2024-06.md", "![a](photo:D)\n");
  const auto read_at = fs::last_write_time(june);
  write_file("vault/Notes/life/months/2024-06.md", "![a](photo:D)\nthe person's new line\n");
  // Sets the time by hand, because two writes in quick succession can get the same time stamp and
  // the edit would then go unnoticed.
  fs::last_write_time(june, read_at + std::chrono::seconds(5));
  // The time read before the edit no longer matches, so the new text is given up and no temporary
  // file stays behind. With the current time, the same call further down succeeds.
  EXPECT_EQ(write_swapped_note(june, "swapped\n", read_at), Written::ChangedMeanwhile);
  EXPECT_EQ(test::read_file(june), "![a](photo:D)\nthe person's new line\n");
  EXPECT_FALSE(fs::exists(june.parent_path() / "2024-06.md.tmp"));
  EXPECT_EQ(write_swapped_note(june, "swapped\n", fs::last_write_time(june)), Written::Yes);
  EXPECT_EQ(test::read_file(june), "swapped\n");
}

TEST_F(StoryPhotoSweepTest, TheJobCountsTheSwapsAndAMissingIndexCountsNone) {
  story("2024-06.md", "![a](photo:D) ![b](photo:D)\n");
  commit_all();
  // The missing index comes first: it must change nothing, or the next call would find no swap
  // left. That call counts one for a photo in a note, although D appears there twice.
  EXPECT_EQ(swap_deleted_story_photos(root() / "nothing.sqlite", vault_, vault_ / "Notes"), 0u);
  EXPECT_EQ(swap_deleted_story_photos(root() / "index.sqlite", vault_, vault_ / "Notes"), 1u);
}

}  // namespace
}  // namespace qm::story_photo_swap
