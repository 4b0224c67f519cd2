#include "utils/note_lock.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace qm::note_lock {
namespace {

constexpr std::int64_t kNow = 1'714'564'800;  // 2024-05-01T12:00:00Z

bool runs(std::uint32_t pid) {
  return pid == 4242 || pid == 77;
}

LockObserver observer(std::optional<std::string> host = "studio") {
  return LockObserver{1000, std::move(host), kNow, &runs};
}

TEST(NoteLockRule, Table) {
  struct Case {
    std::string lock;
    bool stale;
    LockObserver obs = observer();
  };
  const auto ago = [](std::int64_t secs) { return std::to_string(kNow - secs); };
  const Case cases[] = {
      // The running process's own lock binds whatever the host and age.
      {"elsewhere:1000:" + ago(86'400), false},
      {"studio:+1000:" + ago(86'400), false},
      // This host: the holder process decides, the age plays no part.
      {"studio:4242:" + ago(86'400), false},
      {"studio:5555:" + ago(1), true},
      {"studio:0:" + ago(1), true},
      {"studio:2147483648:" + ago(1), true},
      {"studio:4242:not-a-time", false},
      // Another host (letter case counts): the age limit is 3600 seconds.
      {"elsewhere:4242:" + ago(3600), false},
      {"elsewhere:4242:" + ago(3601), true},
      {"Studio:5555:" + ago(60), false},
      {"Studio:5555:" + ago(3601), true},
      {"elsewhere:5555:" + std::to_string(kNow + 120), false},
      // A holder that cannot be named is judged by age, as a foreign lock.
      {"studio:pid:" + ago(3601), true},
      {"studio:-5:" + ago(60), false},
      {"studio:5555:" + ago(3601), true, observer(std::nullopt)},
      {"studio:5555:" + ago(60), false, observer(std::nullopt)},
      {"studio:5555:" + ago(60), false, observer("")},
      // Only the first three pieces count.
      {"elsewhere:5555:" + ago(60) + ":extra:more", false},
      {"elsewhere:5555:" + ago(4000) + ":extra", true},
      // Texts that name neither a live holder nor an age never hold a note
      // for good.
      {"", true},
      {"garbage", true},
      {"studio:5555", true},
      {"elsewhere:5555:yesterday", true},
      {"elsewhere:5555:", true},
      {"elsewhere:5555:" + std::to_string(kNow + 4000), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lock);
    EXPECT_EQ(is_lock_text_stale(c.lock, c.obs), c.stale);
  }
}

TEST(NoteLock, NewLockTextNamesThisProcessAndBindsForIt) {
  const std::string text = new_lock_text();
  const std::string expected_prefix =
      host_name().value_or("unknown") + ":" + std::to_string(::getpid()) + ":";
  ASSERT_TRUE(text.starts_with(expected_prefix)) << text;
  const auto secs = std::stoll(text.substr(expected_prefix.size()));
  EXPECT_NEAR(static_cast<double>(secs), static_cast<double>(::time(nullptr)), 5.0);

  AssetFrontmatter fm;
  EXPECT_FALSE(is_lock_stale(fm));  // no lock
  fm.lock = text;
  EXPECT_FALSE(is_lock_stale(fm));
}

TEST(NoteLock, ProcessTestOnRealProcesses) {
  EXPECT_TRUE(is_process_running(static_cast<std::uint32_t>(::getpid())));
  EXPECT_FALSE(is_process_running(0));
  EXPECT_FALSE(is_process_running(0x80000000u));

  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(0);
  // Exited but not reaped: a zombie counts as gone. Wait for the exit and
  // leave the child unreaped.
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
  EXPECT_FALSE(is_process_running(static_cast<std::uint32_t>(child)));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_FALSE(is_process_running(static_cast<std::uint32_t>(child)));

  // A lock of this host whose holder has gone is ignored at once.
  AssetFrontmatter fm;
  fm.lock = fmt::format("{}:{}:{}", host_name().value_or("unknown"), child, ::time(nullptr));
  EXPECT_TRUE(is_lock_stale(fm));
}

}  // namespace
}  // namespace qm::note_lock
