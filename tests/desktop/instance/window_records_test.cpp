// The windows' records, the list of vault windows to reopen, and the main
// window's size and place on its screen.

#include "instance/window_records.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/app_log.hpp"
#include "support/test_env.hpp"

namespace qm::window_records {
namespace {
namespace fs = std::filesystem;

// The frame is the outer size less the inner: 1096 - 1080 = 16 and 799 - 760 = 39. The height is
// cut to 728 - 39 = 689, and the width already fits. Centring gives x = (1366 - 1096) / 2 = 135
// and y = 0.
TEST(MainWindowFit, TheWorkAreaTheFrameAndTheSmallestSize) {
  auto fit = fit_main_window({0, 0, 1366, 728}, {1080, 760}, {1096, 799});
  EXPECT_EQ(fit.size, (Size{1080, 689}));
  EXPECT_TRUE(fit.resize);
  EXPECT_EQ(fit.log_line, "inner 1080x760 + frame 16x39 would not fit work area 1366x728; opening 1080x689");
  EXPECT_EQ(fit.position, (std::pair<std::int64_t, std::int64_t>{135, 0}));

  // The smallest size, 720x528, holds even on a work area smaller than that. Centring would give x
  // = 10 + (640 - 720) / 2 = -30, so the position stops at the area's own corner.
  auto small = fit_main_window({10, 20, 640, 480}, {1080, 760}, {1080, 760});
  EXPECT_EQ(small.size, (Size{720, 528}));
  EXPECT_EQ(small.position, (std::pair<std::int64_t, std::int64_t>{10, 20}));

  auto roomy = fit_main_window({0, 0, 2560, 1400}, {1080, 760}, {1080, 790});
  EXPECT_FALSE(roomy.resize);
  EXPECT_EQ(roomy.size, (Size{1080, 760}));
  // An area of zero size means the screen is not known, so nothing is resized, although 600x400 is
  // below the smallest size.
  auto unknown = fit_main_window({0, 0, 0, 0}, {600, 400}, {600, 400});
  EXPECT_FALSE(unknown.resize);
}

class WindowRecordsTest : public test::TempEnvTest {};

TEST_F(WindowRecordsTest, RecordsAreWrittenWholeAndOnlyTheirWriterRemovesThem) {
  const fs::path dir = root() / "cache/windows";
  const fs::path vault = root() / "Vault";
  // The values are the vault, process id, window handle, primary flag and build, in the order the
  // JSON below shows them.
  write_record(dir, {vault.string(), 4242, 0, true, "2026.11.21.1403"});
  const fs::path file = record_path(dir, vault);
  EXPECT_EQ(test::read_file(file),
            R"({"vault":")" + vault.string() + R"(","pid":4242,"hwnd":0,"primary":true,"build":"2026.11.21.1403"})");
  EXPECT_EQ(record_path(dir, root() / "Vault/"), file) << "one key per folder, however written";
  // Removal compares the process id in the record, so a copy that is closing cannot delete a
  // record that another copy has since written for the same vault.
  remove_own_record(dir, vault, 4243);
  EXPECT_TRUE(fs::exists(file)) << "another process's record stays";
  remove_own_record(dir, vault, 4242);
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(WindowRecordsTest, TheOtherCopiesWindowsAreThoseOfLiveCopiesOfThisProgram) {
  const fs::path dir = root() / "cache/windows";
  // A forked child runs the same program under another process id, so it stands for a second live
  // copy. It only waits, and it leaves by _exit so that it never carries on into the test runner.
  const pid_t child = ::fork();
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  // Must come before the kill below: after a failed fork the id is -1, and kill with -1 signals
  // every process it may reach.
  ASSERT_GT(child, 0);
  write_record(dir, {(root() / "a").string(), static_cast<std::uint32_t>(child), 0, false, "b"});
  write_record(dir, {(root() / "self").string(), static_cast<std::uint32_t>(::getpid()), 0, true, "b"});
  write_record(dir, {(root() / "init").string(), 1, 0, false, "b"});
  // The child has to be alive during this call. It is killed and reaped before the next ASSERT, so
  // a failed check leaves no process behind.
  auto found = secondary_windows(dir, ::getpid());
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].vault, (root() / "a").string());
  EXPECT_FALSE(fs::exists(record_path(dir, root() / "init"))) << "pid 1 runs another program";
  // The caller's own record is left out of the answer but stays on disk.
  EXPECT_TRUE(fs::exists(record_path(dir, root() / "self")));
}

TEST_F(WindowRecordsTest, TheRestoreListIsReadOnceAndNamesEachVaultOnce) {
  const fs::path dir = root() / "cache/windows";
  // The marker folders make "one" and "two" count as vaults; "gone" is never created.
  fs::create_directories(root() / "one/.quillmere");
  fs::create_directories(root() / "two/Registry");
  write_restore_list(dir, {(root() / "one").string(), (root() / "one/").string(), (root() / "gone").string(),
                           (root() / "two").string()});
  // Writing does no filtering: the duplicate and the vanished folder are still listed. Both are
  // dropped on reading.
  EXPECT_EQ(test::read_file(dir / "restore.list"),
            (root() / "one").string() + "\n" + (root() / "one/").string() + "\n" + (root() / "gone").string() +
                "\n" + (root() / "two").string());
  EXPECT_EQ(take_restore_list(dir), (std::vector<std::string>{(root() / "one").string(), (root() / "two").string()}));
  EXPECT_FALSE(fs::exists(dir / "restore.list"));
  const std::string log = test::read_file(app_log::app_log_path());
  EXPECT_NE(log.find("[windows] not reopening " + (root() / "gone").string() + ": the folder is gone or not ours\n"),
            std::string::npos);
  // A duplicate is dropped without a log line, unlike a folder that is gone.
  EXPECT_EQ(log.find("not reopening " + (root() / "one").string()), std::string::npos);
  EXPECT_TRUE(take_restore_list(dir).empty());
  // An empty list still writes a file, an empty one.
  write_restore_list(dir, {});
  EXPECT_EQ(test::read_file(dir / "restore.list"), "");
}

}  // namespace
}  // namespace qm::window_records
