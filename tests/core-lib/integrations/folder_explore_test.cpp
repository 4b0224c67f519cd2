// Folder listings in pages, their cache, and the folder-access token.

#include "integrations/folder_explore.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "integrations/folder_access_token.hpp"
#include "support/test_env.hpp"

namespace qm::folder_explore {
namespace {
namespace fs = std::filesystem;

// The helpers run a scan with the rule that refuses relative paths and with the default limits.
// Those defaults include depth 2, which is why tests rebuild a cached file's name with
// scan_id(path, 2, false).
class FolderExploreTest : public test::TempEnvTest {
 protected:
  Result<std::string> explore(ExploreRequest request) {
    return explore_scan(request, refuse_relative_path);
  }
  ExploreRequest request(const fs::path& path) { return ExploreRequest{path.string()}; }
};

// KB is cut to a whole number, so 1536 bytes, one and a half KB, give "1KB". From MB on one
// decimal is kept: 1572864 is 1.5 times 1024 * 1024. Each unit starts exactly at its power of
// 1024.
TEST(FolderExplore, SizesAndDates) {
  struct Case {
    std::uint64_t bytes;
    std::string_view text;
  } cases[] = {{0, "0B"},
               {1023, "1023B"},
               {1024, "1KB"},
               {1536, "1KB"},
               {1572864, "1.5MB"},
               {1073741824, "1.0GB"},
               {1099511627776ULL * 3 / 2, "1.5TB"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(format_size(c.bytes), c.text);
  }

  using namespace std::chrono;
  // File times run on a clock of their own, whose zero point need not be that of the system clock,
  // so the day is converted and not just cast.
  auto file_time = [](sys_days day) {
    return std::optional(
        time_point_cast<file_clock::duration>(file_clock::from_sys(sys_seconds(day))));
  };
  // Taken from the clock at run time, as the year is left out for dates of the current year. A
  // date before 1970 and a missing one both show "?".
  const auto this_year = year_month_day{floor<days>(system_clock::now())}.year();
  EXPECT_EQ(format_date(file_time(sys_days{this_year / March / 7})), "03-07");
  EXPECT_EQ(format_date(file_time(sys_days{2001y / December / 31})), "2001-12-31");
  EXPECT_EQ(format_date(file_time(sys_days{1969y / June / 1})), "?");
  EXPECT_EQ(format_date(std::nullopt), "?");
}

TEST(FolderExplore, SipHashAndScanIdentifiers) {
  // The reference vector of SipHash-2-4 (key 00..0f, empty message) checks
  // the rounds; the scan uses one compression and three final rounds.
  EXPECT_EQ(siphash("", 0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL, 2, 4), 0x726fdb47dd0e0e31ULL);
  // Path, depth and flag each change the identifier, while equal input gives the same one, so it
  // can serve as the name of the cached file. The checks below show plain lower-case hex without
  // leading zeros.
  const auto id = scan_id("/data", 2, false);
  EXPECT_EQ(id, scan_id("/data", 2, false));
  EXPECT_NE(id, scan_id("/data", 3, false));
  EXPECT_NE(id, scan_id("/data", 2, true));
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(id.front(), '0');
}

TEST_F(FolderExploreTest, ListsFoldersFirstSortedWithoutCaseAndLeavesClutterAndLinksOut) {
  const auto top = root() / "tree";
  write_file("tree/beta.txt", std::string(1536, 'x'));
  write_file("tree/Alpha.txt", "a");
  write_file("tree/._Alpha.txt", "resource fork");
  write_file("tree/.DS_Store", "x");
  write_file("tree/.git/HEAD", "ref");
  write_file("tree/b-dir/inner/deep.txt", "d");
  write_file("tree/a-dir/one.txt", "1");
  // The link's target is a listed file, so a scan that followed links would show its content under
  // a second name.
  fs::create_symlink(root() / "tree" / "beta.txt", top / "link.txt");
  auto page = explore(request(top));
  ASSERT_TRUE(page) << page.error().display();
  // Strip the dates: they depend on today.
  std::string lines;
  for (std::string_view rest = *page; !rest.empty();) {
    auto nl = rest.find('\n');
    auto line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (line.starts_with("[scan_id=")) continue;
    // Rows for files and folders end in two blanks and a date, so cutting at the last double blank
    // leaves the indent and name. The top folder's line has no double blank: rfind gives npos and
    // the line is kept whole.
    lines += std::string(line.substr(0, line.rfind("  "))) + "\n";
  }
  // Folders come before files at each level, and Alpha sorts before beta whatever the case. Depth
  // 2 shows inner/ but not deep.txt within it. Of the dot names, .git stays while .DS_Store and
  // the "._" file are left out.
  EXPECT_EQ(lines, top.string() + "/\n" +
                       "  .git/\n"
                       "    HEAD  3B\n"
                       "  a-dir/\n"
                       "    one.txt  1B\n"
                       "  b-dir/\n"
                       "    inner/\n"
                       "  Alpha.txt  1B\n"
                       "  beta.txt  1KB\n");
  EXPECT_NE(page->find("lines=9 showing=1-9]"), std::string::npos) << *page;
}

TEST_F(FolderExploreTest, PagesShareOneCachedListing) {
  for (int i = 0; i < 30; ++i)
    write_file(fmt::format("many/f{:02}.txt", i), "x");
  const auto folder = root() / "many";
  auto r = request(folder);
  // 150 tokens for ten lines means that a line counts as fifteen.
  r.max_tokens = 150;  // ten lines a page
  auto first = explore(r);
  ASSERT_TRUE(first) << first.error().display();
  const auto id = scan_id(folder.string(), 2, false);
  const auto cached = cache_dir() / (id + ".txt");
  EXPECT_TRUE(first->starts_with(
      fmt::format("[scan_id={} file={} lines=31 showing=1-10]\n", id, cached.string())));
  EXPECT_TRUE(first->ends_with("\n[+21 more lines, use offset=10]")) << *first;
  // A file added now is not in the pages of the cached scan.
  write_file("many/zz-new.txt", "x");
  // Skipping 30 of the 31 lines (the folder and its 30 files) leaves the last one. A new scan
  // would have 32 and end in zz-new.txt.
  r.offset = 30;
  auto last = explore(r);
  ASSERT_TRUE(last);
  EXPECT_TRUE(last->ends_with("showing=31-31]\n  f29.txt  1B  " +
                              format_date(fs::last_write_time(folder / "f29.txt"))))
      << *last;
  // An offset equal to the number of lines is already past the end. It gives a note in the normal
  // result, not an error.
  r.offset = 31;
  EXPECT_EQ(*explore(r), fmt::format("[scan_id={} file={}]\n[offset 31 beyond 31 total lines]", id,
                                     cached.string()));
  // Fewer than fifteen tokens, none at all even: a line a page, so that
  // paging moves on.
  r.offset = 0;
  r.max_tokens = 0;
  EXPECT_TRUE(explore(r)->ends_with(
      fmt::format("showing=1-1]\n{}/\n[+30 more lines, use offset=1]", folder.string())));
}

TEST_F(FolderExploreTest, AListingStopsAtItsLinesOrItsTimeWithANote) {
  for (int i = 0; i < 5; ++i)
    write_file(fmt::format("deep/d{}/e/f.txt", i), "x");
  auto r = request(root() / "deep");
  r.depth = 100;
  // The limit counts rows below the top folder, so six lines come out: the folder, four rows and
  // the note. Finding f.txt among them shows that the scan goes down one branch before it has
  // listed all five folders.
  r.max_lines = 4;
  auto cut = explore(r);
  ASSERT_TRUE(cut) << cut.error().display();
  EXPECT_NE(cut->find("lines=6 showing=1-6]"), std::string::npos) << *cut;
  EXPECT_NE(cut->find("\n      f.txt  1B  "), std::string::npos) << *cut;
  EXPECT_TRUE(cut->ends_with(
      "\n[listing cut short: at most 4 lines and 30 s; give a deeper path or a smaller depth]"))
      << *cut;

  // The identifier is made from path, depth and flag and not from the limits. With the same depth
  // the listing cut at four lines would come back from the cache.
  r.depth = 99;  // another listing than the one cached above
  r.max_lines = kMaxListingLines;
  // No time at all stops the scan before its first row, yet the top line and the note are still
  // written, so the reader sees why the listing is empty.
  r.max_time = std::chrono::milliseconds(0);
  EXPECT_TRUE(explore(r)->ends_with(fmt::format(
      "]\n{}/\n[listing cut short: at most 100000 lines and 0 s; give a deeper path or a smaller "
      "depth]",
      (root() / "deep").string())));
}

// A single file gets one line with its full path and single blanks between the fields. A link is
// refused even though it leads to a folder, so a scan cannot start outside the path it was given.
TEST_F(FolderExploreTest, FilesLinksAndMissingPaths) {
  const auto file = write_file("one/file.bin", std::string(1572864, 'x'));
  auto one = explore(request(file));
  ASSERT_TRUE(one);
  EXPECT_TRUE(one->ends_with(
      fmt::format("\n{} 1.5MB {}", file.string(), format_date(fs::last_write_time(file)))))
      << *one;
  fs::create_directory_symlink(root() / "one", root() / "one-link");
  auto link = explore(request(root() / "one-link"));
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().display(), (root() / "one-link").string() + " is not a file or directory");
  auto missing = explore(request(root() / "nothing"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(),
            "Cannot access " + (root() / "nothing").string() + ": No such file or directory");
  auto relative = explore(ExploreRequest{"one"});
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error().display(),
            "Refused: `one` is not an absolute path. Give the full path, inside the vault.");
  // Writing a file and removing it again leaves an empty folder, whose listing is just its own
  // line.
  write_file("empty/.keep", "");
  fs::remove(root() / "empty" / ".keep");
  EXPECT_TRUE(
      explore(request(root() / "empty"))->ends_with("]\n" + (root() / "empty").string() + "/"));
}

TEST_F(FolderExploreTest, TheCacheDropsOldListings) {
  write_file("x/a.txt", "a");
  const auto dir = cache_dir();
  fs::create_directories(dir);
  const auto old = dir / "0123.txt";
  // write_file takes a path below the test's root, so the cache path is turned into a relative one
  // first.
  write_file(old.lexically_relative(root()), "old listing");
  fs::last_write_time(old, fs::file_time_type::clock::now() - std::chrono::seconds(601));
  // Together with the old listing and the one the scan is about to write, the folder would hold 72
  // files. The old one goes by its age, and more go by number until 64 are left.
  for (int i = 0; i < 70; ++i)
    write_file((dir / fmt::format("{:x}.txt", 0x1000 + i)).lexically_relative(root()), "listing");
  ASSERT_TRUE(explore(request(root() / "x")));
  EXPECT_FALSE(fs::exists(old));
  std::size_t kept = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(dir))
    ++kept;
  EXPECT_EQ(kept, 64u);
  // The listing just written must be among those kept, since its path is handed to the caller and
  // later pages read from it.
  EXPECT_TRUE(fs::exists(dir / (scan_id((root() / "x").string(), 2, false) + ".txt")));
}

// Each call makes a new token and replaces the file, so the token of an earlier start no longer
// matches. The file holds the token alone, without a line feed, and file and folder are open to
// their owner only.
TEST_F(FolderExploreTest, TheTokenIsPrivateAndNewAtEveryStart) {
  const auto folder = root() / "local-data";
  const auto first = folder_access_token::create_token_file(folder);
  const auto second = folder_access_token::create_token_file(folder);
  EXPECT_EQ(first.size(), 32u);
  EXPECT_NE(first, second);
  EXPECT_EQ(test::read_file(folder / ".fda-token"), second);
  EXPECT_EQ(fs::status(folder / ".fda-token").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_TRUE(folder_access_token::matches(second, second));
  EXPECT_FALSE(folder_access_token::matches(first, second));
  EXPECT_FALSE(folder_access_token::matches(second.substr(1), second));
  // Two empty strings are equal but must not match, or a token that was not set would let in a
  // request that carries none.
  EXPECT_FALSE(folder_access_token::matches("", ""));
  // Without a private folder the token lives in memory only.
  EXPECT_EQ(folder_access_token::create_token_file("relative/folder").size(), 32u);
  EXPECT_FALSE(fs::exists("relative/folder"));
}

}  // namespace
}  // namespace qm::folder_explore
