/*
 * Checks how the application finds, starts, adopts and stops its daemon, and what HeldDaemon
 * remembers meanwhile. A HeldDaemon holds either a child it started or an adopted pid with its
 * start time, and stop_owned_daemon acts on that record and then lets go of it. The smaller tests
 * cover name matching, the restart budget and the reading of the daemon's JSON with made-up
 * values. The Stopping tests signal real sleep processes, and the last test runs the real daemon
 * through a whole start, adoption and stop.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "app/app_folders.hpp"
#include "app/app_log.hpp"
#include "daemon_link/daemon_link.hpp"
#include "daemon_link/daemon_start.hpp"
#include "daemon_link/supervised_daemon.hpp"
#include "app/proc_table.hpp"
#include "support/test_env.hpp"
#include "utils/process.hpp"

namespace qm {
namespace {

namespace fs = std::filesystem;
using supervised_daemon::HeldDaemon;

TEST(DaemonNames, DaemonProgramsAndTheirOldCopiesAreKnownByName) {
  struct Case {
    std::string_view name;
    bool daemon;
  };
  // Case does not matter, and an old copy is a program name followed by ".old-" and digits only.
  // So "quillmered.old-" fails for want of digits, "quillmered.old-12a" for its letter, and
  // ".old-12" for having no name in front.
  const Case cases[] = {
      {"quillmere_daemon", true},   {"QuillMered", true},          {"quillmered.old-1734", true},
      {"quillmere_daemon.old-7", true}, {"quillmered.old-", false}, {"quillmered.old-12a", false},
      {"quillmered.bak", false},    {".old-12", false},            {"tallyhand_windows", false},
  };
  for (const auto& c : cases) EXPECT_EQ(supervised_daemon::is_daemon_file_name(c.name), c.daemon) << c.name;
  EXPECT_FALSE(supervised_daemon::is_old_copy_name(".old-12"));
  // This check looks at the shape of the name alone: the old copy of a program that is no daemon
  // counts as well. is_daemon_file_name also asks whose copy it is.
  EXPECT_TRUE(supervised_daemon::is_old_copy_name("tallyhand_windows.old-20261121"));
}

TEST(RestartBudget, RestartsOlderThanTwoMinutesNoLongerCount) {
  HeldDaemon held;
  held.record_restart(0);
  // Times are plain seconds handed in by the caller, so no waiting is needed. A restart 119
  // seconds old still counts against the budget; at 120 it drops out.
  EXPECT_EQ(held.recent_restarts(119), 1u);
  EXPECT_EQ(held.recent_restarts(120), 0u);
  held.record_restart(200);
  held.pause_restarts(210);
  EXPECT_EQ(held.paused_since(), 210);
  held.clear_restart_pause();
  EXPECT_EQ(held.paused_since(), std::nullopt);
  // Clearing the pause also forgets the restarts. The one recorded at 200 would be a second old
  // here and still count, and the watchdog could then pause again too early.
  EXPECT_EQ(held.recent_restarts(201), 0u);
}

TEST(RestartBudget, TheStartLockIsTakenByOneAtATime) {
  HeldDaemon held;
  auto first = held.try_start_lock();
  ASSERT_TRUE(first.owns_lock());
  // Tried from a second thread while this one holds the lock. The join waits for the outcome
  // before the unlock below, so the attempt cannot succeed through timing.
  std::thread([&] { EXPECT_FALSE(held.try_start_lock().owns_lock()); }).join();
  first.unlock();
  EXPECT_TRUE(held.try_start_lock().owns_lock());
}

class Stopping : public test::TempEnvTest {};

TEST_F(Stopping, NothingHeldIsSaidAndAnotherProgramOnTheIdIsLeftAlone) {
  HeldDaemon held;
  supervised_daemon::stop_owned_daemon(held);
  EXPECT_NE(test::read_file(app_log::app_log_path()).find("[daemon] nothing to stop — we hold no daemon"),
            std::string::npos);

  // A process that is not a daemon program, adopted by mistake: never signalled.
  process::SpawnOptions options;
  auto sleeper = process::spawn("sleep", {"30"}, options);
  ASSERT_TRUE(sleeper);
  auto entry = proc_table::read_entry(sleeper->pid());
  ASSERT_TRUE(entry);
  // The start time goes with the pid because the system reuses pids: only the two together name
  // one process.
  held.adopt({sleeper->pid(), entry->start_ticks});
  supervised_daemon::stop_owned_daemon(held);
  // The outer value says that the wait call worked, the inner one would hold an exit. An empty
  // inner value means that the process is still running.
  EXPECT_FALSE(sleeper->try_wait()->has_value());
  EXPECT_NE(test::read_file(app_log::app_log_path()).find("not our daemon — left alone"), std::string::npos);
  // The record is dropped although nothing was signalled, so a wrong adoption does not stay in the
  // way of a later start.
  EXPECT_FALSE(held.holds_daemon().held);

  // The right program but a later start time: another process has the id.
  EXPECT_FALSE(proc_table::signal_if_same(sleeper->pid(), entry->start_ticks + 1, SIGTERM));
  EXPECT_FALSE(sleeper->try_wait()->has_value());
}

TEST_F(Stopping, AStartedChildIsStoppedAndTheRecordLetsGoOfIt) {
  HeldDaemon held;
  auto child = process::spawn("sleep", {"30"});
  ASSERT_TRUE(child);
  // The pid is read before the move, since the child object has been handed to the record
  // afterwards.
  const pid_t pid = child->pid();
  held.store_child(std::move(*child));
  EXPECT_EQ(held.holds_daemon().pid, pid);
  // Unlike the adopted sleeper above, this one is stopped although "sleep" is no daemon name: a
  // child started by the application itself needs no check by name.
  supervised_daemon::stop_owned_daemon(held);
  EXPECT_FALSE(held.holds_daemon().held);
  EXPECT_FALSE(proc_table::read_entry(pid).has_value());
  EXPECT_NE(test::read_file(app_log::app_log_path()).find(fmt::format("[daemon] stopped pid {} in", pid)),
            std::string::npos);
}

TEST(DaemonBuild, CommitsOfOneBuildMatchByTheirCommonPrefixIgnoringCase) {
  struct Case {
    std::string_view app;
    std::optional<std::string_view> daemon;
    bool same;
  };
  // Only the shorter length is compared, so "1a2b3c4d" matches "1a2b3c4de" by its first eight
  // characters. Outer white space is ignored. A commit that is missing, blank or "unknown" counts
  // as the same build, because it proves no difference.
  const Case cases[] = {
      {"1a2b3c4d", "1A2B3C4D", true},      {"1a2b3c4d", "1a2b3c4de", true}, {"1a2b3c4d", "1a2b3c4e", false},
      {"1a2b3c4d", "unknown", true},       {"unknown", "ffffffff", true},   {"1a2b3c4d", std::nullopt, true},
      {"1a2b3c4d", "  ", true},            {" 1a2b3c4d ", "1a2b3c4d\n", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(daemon_start::same_build(c.app, c.daemon), c.same) << c.app << " / " << c.daemon.value_or("none");
}

TEST(DaemonBuild, StatusPidsAreWholeNumbersBelowTwoToThe32) {
  EXPECT_EQ(daemon_start::status_pid(R"({"pid":4242})"), 4242u);
  EXPECT_EQ(daemon_start::status_pid(R"({"pid":0})"), 0u);
  // 4294967296 is two to the 32nd, the first number that no longer fits the 32-bit result.
  // Fractions and quoted numbers are refused, not converted, and JSON of another shape or no JSON
  // at all gives an empty result.
  for (std::string_view bad : {R"({"pid":-1})", R"({"pid":1.5})", R"({"pid":4294967296})", R"({"pid":"7"})",
                               R"([1])", "nope", "{}"})
    EXPECT_EQ(daemon_start::status_pid(bad), std::nullopt) << bad;
  EXPECT_EQ(daemon_start::health_commit(R"({"git_commit":"abc"})"), "abc");
  EXPECT_EQ(daemon_start::health_commit(R"({"git_commit":5})"), std::nullopt);
}

class DaemonProgram : public test::TempEnvTest {};

TEST_F(DaemonProgram, TallyhandDaemonMustNameAFile) {
  // The variable is set to a folder that exists, so the check has to ask for a file and not merely
  // for an existing path.
  test::ScopedEnv chosen("TALLYHAND_DAEMON", root().string());
  EXPECT_EQ(daemon_start::find_daemon_program().error().display(), fmt::format("TALLYHAND_DAEMON is not a file: {}", root().string()));
  // One folder ends in a slash and the other does not; the message must show a single slash before
  // the program name in both cases.
  const fs::path folders[] = {"/opt/app/", "/usr/lib/qm"};
  EXPECT_EQ(daemon_start::missing_program_message("quillmere_daemon", folders),
            "quillmere_daemon is missing. This installation is damaged — reinstalling fixes it. Looked in: "
            "/opt/app/quillmere_daemon, /usr/lib/qm/quillmere_daemon");
}

// The real daemon, started, adopted and stopped as the application does it.
TEST_F(DaemonProgram, StartsTheVaultsDaemonThenAdoptsItAndStopsIt) {
  test::ScopedEnv chosen("TALLYHAND_DAEMON", QM_DAEMON_BIN);
  const fs::path vault = root() / "Vault";
  fs::create_directories(vault / ".quillmere");
  HeldDaemon held;
  auto started = daemon_start::start_or_adopt_daemon(held, vault, {240, std::chrono::milliseconds(250), {}});
  ASSERT_TRUE(started) << started.error().display();
  EXPECT_EQ((*started)["daemon_ok"], true);
  EXPECT_EQ((*started)["vault_is_ours"], true);
  const auto child_pid = held.owned_daemon_pid();
  ASSERT_TRUE(child_pid);
  const auto port = app_folders::daemon_port(vault);
  ASSERT_TRUE(port);
  auto status = daemon_link::http_get_local(*port, "/status");
  ASSERT_TRUE(status);
  // The pid in the daemon's own status equals that of the child, which shows that the process
  // answering on the port is the one just started.
  EXPECT_EQ(daemon_start::status_pid(*status), static_cast<std::uint32_t>(*child_pid));

  // A second process's view: the daemon answers, so it is adopted.
  HeldDaemon other;
  auto adopted = daemon_start::start_or_adopt_daemon(other, vault);
  ASSERT_TRUE(adopted) << adopted.error().display();
  ASSERT_TRUE(other.adopted());
  EXPECT_EQ(other.adopted()->pid, *child_pid);

  // The order matters: the owner stops the daemon first, so the second record points at a process
  // that has ended. Its stop must then only log that the adopted pid is already gone.
  supervised_daemon::stop_owned_daemon(held);
  EXPECT_FALSE(daemon_link::http_get_local(*port, "/status", std::chrono::seconds(2)));
  supervised_daemon::stop_owned_daemon(other);
  const std::string log = test::read_file(app_log::app_log_path());
  EXPECT_NE(log.find(fmt::format("[daemon] started pid {}", *child_pid)), std::string::npos);
  EXPECT_NE(log.find(fmt::format("[daemon] adopted the daemon already answering (pid {})", *child_pid)),
            std::string::npos);
  EXPECT_NE(log.find(fmt::format("[daemon] adopted pid {} is already gone", *child_pid)), std::string::npos);
  // These three bytes are the UTF-8 byte order mark, which has to stand at the very start of the
  // log.
  EXPECT_TRUE(test::read_file(app_folders::logs_dir() / "daemon.log").starts_with("\xEF\xBB\xBF"));
}

}  // namespace
}  // namespace qm
