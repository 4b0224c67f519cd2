/*
 * Tests replacing a file's content by writing a temporary file next to it and renaming that over
 * the target. Hooks in the options stand in for the rename and for the pause between attempts,
 * which lets a test imitate a file held by another process without waiting. A failed replacement
 * has to leave the old content in place and no temporary file in the folder. Other tests cover
 * folder creation, file mode, parallel writers and skipping a write when the text is the same.
 */
#include "utils/atomic_write.hpp"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_env.hpp"

namespace qm::atomic_write {
namespace {
namespace fs = std::filesystem;
using qm::test::read_file;
using namespace std::chrono_literals;

// Returns bare file names in the order the directory iterator gives them, which is unspecified, so
// comparing the whole list is only dependable for a folder with one entry.
std::vector<fs::path> entries(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir))
    out.push_back(e.path().filename());
  return out;
}

class AtomicWriteTest : public qm::test::TempEnvTest {};

TEST_F(AtomicWriteTest, WritesReplacesAndCreatesFolders) {
  auto target = root() / "a" / "b" / "note.md";
  ASSERT_TRUE(write_file_atomic(target, std::string_view("first")));
  EXPECT_EQ(read_file(target), "first");
  ASSERT_TRUE(write_file_atomic(target, std::string_view("")));
  EXPECT_TRUE(fs::exists(target));
  EXPECT_EQ(fs::file_size(target), 0u);
  const std::byte raw[] = {std::byte{0}, std::byte{0xff}, std::byte{'x'}};
  ASSERT_TRUE(write_file_atomic(target, std::span<const std::byte>(raw)));
  // The explicit length 3 is needed because the first byte is zero; built from the literal alone,
  // the string would be empty.
  EXPECT_EQ(read_file(target), std::string("\0\xffx", 3));
  // Only the target remains: no temporary file is left behind.
  EXPECT_EQ(entries(target.parent_path()), std::vector<fs::path>{"note.md"});
}

TEST_F(AtomicWriteTest, TemporaryNamesStayBesideTheTargetAndAreUnique) {
  struct Case {
    const char* target;
    const char* prefix;
  };
  // The prefix is the target's name without its last extension, plus a dot: `photo.jpg.md` gives
  // `photo.jpg.`. A leading dot does not start an extension, so `.hidden` stays whole.
  // `archive.tmp` shares both prefix and extension with its temporary file, so only the part in
  // between keeps the two apart.
  for (const Case& c :
       {Case{"note.md", "note."}, Case{"photo.jpg.md", "photo.jpg."}, Case{".hidden", ".hidden."},
        Case{"README", "README."}, Case{"archive.tmp", "archive."}}) {
    auto target = root() / "dir" / c.target;
    auto a = temporary_path_for(target);
    auto b = temporary_path_for(target);
    EXPECT_EQ(a.parent_path(), target.parent_path()) << c.target;
    EXPECT_EQ(a.extension(), ".tmp") << c.target;
    EXPECT_TRUE(a.filename().string().starts_with(c.prefix)) << a;
    EXPECT_NE(a, b);
    EXPECT_NE(a, target);
  }
}

// If the temporary path could equal a target that itself ends in `.tmp`, writing it would
// overwrite the original, and cleaning up after a failure would delete it.
TEST_F(AtomicWriteTest, TargetWithTmpExtensionIsWrittenThroughAnotherFile) {
  auto target = root() / "cache.tmp";
  write_file("cache.tmp", "old");
  int renames = 0;
  WriteOptions opts;
  opts.rename = [&](const fs::path& from, const fs::path& to) {
    ++renames;
    EXPECT_NE(from, to);
    return std::make_error_code(std::errc::device_or_resource_busy);
  };
  // An empty pause keeps the failing attempts from really sleeping.
  opts.pause = [](auto) {};
  ASSERT_FALSE(write_file_atomic(target, std::string_view("new"), opts));
  // The failed write must not have touched or removed the target itself.
  EXPECT_EQ(read_file(target), "old");
  EXPECT_EQ(renames, kMaxRenameAttempts);
  ASSERT_TRUE(write_file_atomic(target, std::string_view("new")));
  EXPECT_EQ(read_file(target), "new");
}

TEST_F(AtomicWriteTest, GivesUpAfterFiveRenamesWithGrowingPauses) {
  auto target = write_file("held.md", "original");
  std::vector<std::chrono::milliseconds> pauses;
  int attempts = 0;
  WriteOptions opts;
  opts.rename = [&](const fs::path&, const fs::path&) {
    ++attempts;
    return std::make_error_code(std::errc::permission_denied);
  };
  opts.pause = [&](std::chrono::milliseconds d) { pauses.push_back(d); };
  auto r = write_file_atomic(target, std::string_view("replacement"), opts);
  ASSERT_FALSE(r);
  EXPECT_EQ(attempts, 5);
  // The pause after failed attempt n is n times 60 ms. Five attempts give four pauses, since
  // nothing is left to wait for after the last one.
  EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{60ms, 120ms, 180ms, 240ms}));
  EXPECT_EQ(r.error().message(),
            "could not replace " + target.string() +
                " after 5 attempts — on Windows this is usually another process holding the "
                "file open (antivirus, a search indexer, a sync agent); the original is "
                "unchanged");
  EXPECT_EQ(r.error().cause(), std::make_error_code(std::errc::permission_denied));
  EXPECT_EQ(read_file(target), "original");
  for (const auto& e : entries(root()))
    EXPECT_NE(e.extension(), ".tmp") << e;
}

TEST_F(AtomicWriteTest, SucceedsWhenTheTargetIsReleasedDuringThePauses) {
  auto target = write_file("held.md", "original");
  int attempts = 0;
  WriteOptions opts;
  opts.rename = [&](const fs::path& from, const fs::path& to) -> std::error_code {
    // The first two calls fail as busy and the third does the real rename, so the target is
    // replaced on attempt 3. No pause hook is set here, which is why the elapsed time can be
    // measured against 60 + 120 = 180 ms.
    if (++attempts <= 2) return std::make_error_code(std::errc::device_or_resource_busy);
    fs::rename(from, to);
    return {};
  };
  auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(write_file_atomic(target, std::string_view("new"), opts));
  auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_GE(waited, 180ms);  // the real pauses of 60 and 120 ms
  EXPECT_EQ(attempts, 3);
  EXPECT_EQ(read_file(target), "new");
}

TEST_F(AtomicWriteTest, ReportsFolderAndWriteFailures) {
  // A regular file stands where the parent folder should be, so creating that folder must fail,
  // and the error has to carry the system's cause.
  write_file("blocker", "a file where a folder is needed");
  auto r = write_file_atomic(root() / "blocker" / "x.md", std::string_view("x"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Failed to create parent directory");
  EXPECT_TRUE(r.error().cause().has_value());

  auto locked = root() / "locked";
  fs::create_directories(locked);
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
  // Root ignores the missing write permission and would succeed in the locked folder, so the check
  // runs for ordinary users only.
  if (::geteuid() != 0) {
    auto w = write_file_atomic(locked / "x.md", std::string_view("x"));
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().message(), "Failed to write to temporary file");
  }
  fs::permissions(locked, fs::perms::owner_all);
}

TEST_F(AtomicWriteTest, AppliesTheRequestedMode) {
  auto target = root() / "config.json";
  WriteOptions opts;
  opts.mode = 0600;
  ASSERT_TRUE(write_file_atomic(target, std::string_view("{}"), opts));
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The mask drops the file type bits that `st_mode` also holds and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(AtomicWriteTest, ConcurrentWritersInOneFolderNeverSwapContent) {
  // a.md and a.json share a stem; many writers of each run at once.
  constexpr int kThreads = 8;
  // Eight threads split evenly over two targets, so each file is replaced 4 * 50 = 200 times. A
  // temporary name built from the stem alone would be shared by both targets and could put JSON
  // text into `a.md`.
  constexpr int kRounds = 50;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      auto target = root() / (t % 2 == 0 ? "a.md" : "a.json");
      std::string body = (t % 2 == 0 ? "markdown-" : "json-") + std::string(4096, 'x');
      for (int i = 0; i < kRounds; ++i) {
        if (!write_file_atomic(target, body)) ++failures;
      }
    });
  }
  for (auto& th : threads)
    th.join();
  EXPECT_EQ(failures, 0);
  EXPECT_TRUE(read_file(root() / "a.md").starts_with("markdown-"));
  EXPECT_TRUE(read_file(root() / "a.json").starts_with("json-"));
  // `markdown-` has 9 characters; any other size would mean a partial or mixed write.
  EXPECT_EQ(read_file(root() / "a.md").size(), 9u + 4096u);
  for (const auto& e : entries(root()))
    EXPECT_NE(e.extension(), ".tmp") << e;
}

TEST_F(AtomicWriteTest, WriteThenSkipsIdenticalText) {
  auto target = write_file("same.md", "body");
  auto before = fs::last_write_time(target);
  // Lets the clock move on, so that a needless rewrite would show up as a later modification time.
  std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(write_file_atomic_if_changed(target, "body"));
  EXPECT_EQ(fs::last_write_time(target), before);

  // The new text has the same length as the old, so comparing sizes would not notice the change.
  ASSERT_TRUE(write_file_atomic_if_changed(target, "bodY"));
  EXPECT_EQ(read_file(target), "bodY");
  ASSERT_TRUE(write_file_atomic_if_changed(root() / "new" / "missing.md", "fresh"));
  EXPECT_EQ(read_file(root() / "new" / "missing.md"), "fresh");
  // These two bytes are not valid UTF-8. Existing content that cannot be read as text must count
  // as different and be replaced, not stop the write.
  auto binary = write_file("bin.md", "\xff\xfe");
  ASSERT_TRUE(write_file_atomic_if_changed(binary, "text"));
  EXPECT_EQ(read_file(binary), "text");
}

}  // namespace
}  // namespace qm::atomic_write
