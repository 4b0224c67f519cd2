/*
 * Checks two sides of the desktop app: what it reads out of a vault folder, and how a newly
 * started copy treats one that is already running. The vault tests write small config and card
 * files under a temporary root and call the readers on them. The instance tests start with
 * decisions on hand-made facts and process lists, then use a real Unix socket and the real process
 * table.
 */
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "instance/instance_socket.hpp"
#include "app/proc_table.hpp"
#include "instance/single_instance.hpp"
#include "support/test_env.hpp"
#include "vault_reads/vault_reads.hpp"

namespace qm {
namespace {

namespace fs = std::filesystem;
using vault_reads::SetupQuestionState;

class VaultReads : public test::TempEnvTest {
 protected:
  fs::path vault() const { return root() / "v"; }
  void config(const std::string& json) { write_file("v/.quillmere/config.json", json); }
  // The front text must end in a newline, or the closing --- would join its last line and the
  // front matter would not close.
  void card(const std::string& rel, const std::string& front) { write_file("v/" + rel, "---\n" + front + "---\n# Card\n"); }
};

TEST_F(VaultReads, TheQuestionsFolderFollowsAUsableActiveIdentity) {
  // The folder of the identity "me" is the fallback; here there is no config file at all yet.
  const fs::path me = vault() / "Registry" / "me" / "questions";
  EXPECT_EQ(vault_reads::questions_dir(vault()), me);
  // Blank, holding either slash, not a string, not JSON, or "..": each falls back to "me", so an
  // id cannot lead the path out of Registry.
  for (const char* bad : {R"({"active_identity_id":"  "})", R"({"active_identity_id":"a/b"})",
                          R"({"active_identity_id":"a\\b"})", R"({"active_identity_id":5})", "not json",
                          R"({"active_identity_id":".."})"}) {
    config(bad);
    EXPECT_EQ(vault_reads::questions_dir(vault()), me) << bad;
  }
  // Blankness is judged without the spaces, but the folder name keeps them: " work " stays " work
  // ".
  config(R"({"active_identity_id":" work "})");
  EXPECT_EQ(vault_reads::questions_dir(vault()), vault() / "Registry" / " work " / "questions");
}

// Counts a.md and b.md, since a quoted "open" equals a bare one. c.md is answered, d.MD has the
// wrong case in its extension, and e.md has its status line in the body, not in front matter.
TEST_F(VaultReads, OnlyOpenLowerCaseMdCardsAreCounted) {
  card("Registry/me/questions/a.md", "status: open\n");
  card("Registry/me/questions/b.md", "status: \"open\"\n");
  card("Registry/me/questions/c.md", "status: answered\n");
  card("Registry/me/questions/d.MD", "status: open\n");
  write_file("v/Registry/me/questions/e.md", "# Heading first\nstatus: open\n");
  EXPECT_EQ(vault_reads::count_open_questions(vault()), 2u);
}

TEST_F(VaultReads, TheSetupQuestionIsAnsweredOpenOrNone) {
  const fs::path q = vault() / "Registry" / "me" / "questions";
  EXPECT_EQ(vault_reads::setup_question_state(q).kind, SetupQuestionState::Kind::None);
  // The numbered business card is picked; setup-lang.md is not, although it too is answered and
  // says kind: setup.
  card("Registry/me/questions/setup-business-2.md", "status: answered\n");
  card("Registry/me/questions/setup-lang.md", "kind: setup\nstatus: answered\n");
  EXPECT_EQ(vault_reads::setup_question_state(q).file_name, "setup-business-2.md");
  // Once the card without a number is answered as well, it goes before setup-business-2.md.
  card("Registry/me/questions/setup-business.md", "status: answered\n");
  EXPECT_EQ(vault_reads::setup_question_state(q).file_name, "setup-business.md");

  const fs::path open = vault() / "Registry" / "o" / "questions";
  // The earliest asked_at wins among open cards: 1 March 10:00 comes before 2 March 09:00, so card
  // 3 is chosen over card 1.
  card("Registry/o/questions/setup-business-1.md", "status: open\nasked_at: 2026-03-02T09:00:00Z\n");
  card("Registry/o/questions/setup-business-3.md", "status: open\nasked_at: 2026-03-01T10:00:00Z\n");
  auto state = vault_reads::setup_question_state(open);
  EXPECT_EQ(state.kind, SetupQuestionState::Kind::Open);
  EXPECT_EQ(state.file_name, "setup-business-3.md");
  EXPECT_EQ(state.asked_at, "2026-03-01T10:00:00Z");
  // One open card without asked_at turns the whole answer to None, even though the two dated cards
  // are still there.
  card("Registry/o/questions/setup-business-0.md", "status: open\n");
  EXPECT_EQ(vault_reads::setup_question_state(open).kind, SetupQuestionState::Kind::None);
  EXPECT_EQ(vault_reads::answer_section("x\n## Answer\n\n  A shop.\n\n## Later\nno"), "A shop.");
}

TEST(SingleInstance, OlderBuildsAreTakenOverAndEqualOnesDeferredTo) {
  struct Case {
    std::string_view recorded;
    bool older;
  };
  // Compared with 2026.11.21.1403, a shorter build with the same start is older, while an extra
  // trailing .0 counts as equal. Text that is not a build number is not called older, so it gives
  // no ground for a takeover.
  const Case cases[] = {{"2026.11.20.0900", true}, {"2026.11.21", true}, {"2026.11.21.1403.0", false},
                        {"2026.11.21.1403", false}, {"word", false},     {"", false},
                        {"2026.11.22", false}};
  for (const auto& c : cases)
    EXPECT_EQ(single_instance::is_build_older(c.recorded, "2026.11.21.1403"), c.older) << c.recorded;

  using single_instance::Launch;
  using Facts = single_instance::OtherCopyFacts;
  // A recorded build settles the matter before the flag after it: the older build is taken over
  // with the flag false, the equal one deferred to with it true.
  EXPECT_EQ(single_instance::decide(Facts{"2026.11.20", false, {}, {}}, "2026.11.21"), Launch::TakeOver);
  EXPECT_EQ(single_instance::decide(Facts{"2026.11.21", true, {}, {}}, "2026.11.21"), Launch::Defer);
  // Without a recorded build the flag alone is enough for a takeover.
  EXPECT_EQ(single_instance::decide(Facts{{}, true, {}, {}}, "1"), Launch::TakeOver);
  // With neither build nor flag, the two times decide: a gap of 120 takes over, a gap of 30
  // defers.
  EXPECT_EQ(single_instance::decide(Facts{{}, false, 1000, 1000 + 120}, "1"), Launch::TakeOver);
  EXPECT_EQ(single_instance::decide(Facts{{}, false, 1000, 1000 + 30}, "1"), Launch::Defer);
  // A missing time leaves no gap to measure, and the doubtful case defers.
  EXPECT_EQ(single_instance::decide(Facts{{}, false, std::nullopt, 5}, "1"), Launch::Defer);
}

TEST(SingleInstance, TheOtherCopyIsASameNamedProcessOfTheUserNotStartedByACopy) {
  using proc_table::ProcessEntry;
  // Seen from process 20 of user 1000, only 10 qualifies. Its name differs in case alone, which
  // does not matter, and its parent is not a copy; 11 is left out because its parent 10 is one.
  const std::vector<ProcessEntry> snapshot = {
      {10, 1, 1000, "Tallyhand_Windows", 0},  // the other copy
      {11, 10, 1000, "tallyhand_windows", 0},  // started by a copy
      {12, 1, 2000, "tallyhand_windows", 0},  // another user
      {20, 1, 1000, "tallyhand_windows", 0},  // this process
      {21, 20, 1000, "tallyhand_windows", 0},  // started by this process
  };
  auto other = single_instance::find_other_copy(snapshot, 20, 1000, "tallyhand_windows");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->pid, 10);
  // Dropping the first two entries leaves another user's process, this process and its own child,
  // none of which counts as the other copy.
  EXPECT_FALSE(single_instance::find_other_copy(std::span(snapshot).subspan(2), 20, 1000, "tallyhand_windows"));

  EXPECT_EQ(single_instance::record_text(42, "0.15.1"), R"({"build":"0.15.1","pid":42})");
  EXPECT_EQ(single_instance::recorded_build(R"({"build":"0.15.1","pid":42})", 42), "0.15.1");
  // The record counts only for the process it names, so one left by pid 43 says nothing about pid
  // 42.
  EXPECT_EQ(single_instance::recorded_build(R"({"build":"0.15.1","pid":43})", 42), std::nullopt);
  EXPECT_EQ(single_instance::recorded_build(R"({"build":1,"pid":42})", 42), std::nullopt);
  EXPECT_EQ(single_instance::recorded_build(R"({"build":"b","pid":-42})", 42), std::nullopt);
}

TEST(SingleInstance, TheOlderCopyDialogSpeaksTheCatalogsPcWordsInTheLocale) {
  // The recorded build is passed in, yet neither text shows it.
  const auto texts = single_instance::older_copy_texts("2026.11.20.0900", i18n::locale_or_english("en"));
  EXPECT_EQ(texts.title, "An older Quillmere is still running");
  EXPECT_EQ(texts.body,
            "An older copy of Quillmere is still running on this PC. Quit it from its tray icon, then open this one again.");
}

class InstanceDoor : public test::TempEnvTest {
 protected:
  void SetUp() override {
    TempEnvTest::SetUp();
    runtime_.emplace("XDG_RUNTIME_DIR", root().string());
  }
  // Optional because the value needs root(), which SetUp reads after the base setup has run.
  std::optional<test::ScopedEnv> runtime_;
};

TEST_F(InstanceDoor, ALaterProcessLeavesTheRunningCopysDoorToItAndTakesOnlyADeadOne) {
  // Declared before the listener so that they outlive it: its callback holds references to all
  // three.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> heard;
  auto first = instance_socket::Listener::start([&](std::string_view word) {
    std::lock_guard lock(mu);
    heard.emplace_back(word);
    cv.notify_all();
  });
  ASSERT_TRUE(first);
  // A second listener (a window started with a blank --vault) must not take
  // the door: later copies would knock on a window that has gone.
  EXPECT_EQ(instance_socket::Listener::start([](std::string_view) {}), nullptr);
  ASSERT_TRUE(instance_socket::send("show"));
  {
    std::unique_lock lock(mu);
    // The word may arrive before or after this wait begins; the predicate covers both. The 30
    // seconds are only an upper limit for a slow machine.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return !heard.empty(); }));
    EXPECT_EQ(heard, std::vector<std::string>{"show"});
  }
  first.reset();
  EXPECT_FALSE(instance_socket::send("show"));
  // A socket file left without a listener (a copy that crashed) is replaced.
  const fs::path door = *instance_socket::socket_path();
  // Binding creates the socket file and closing the descriptor does not remove it, which leaves
  // what a crashed copy would: a path with nobody listening.
  const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The address was zeroed and the copy stops one byte short, so the path stays NUL-terminated.
  std::strncpy(addr.sun_path, door.c_str(), sizeof addr.sun_path - 1);
  // Bind fails on a path that exists, so this also shows that the first listener removed its file
  // when it was destroyed.
  ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(stale);
  ASSERT_TRUE(fs::exists(door));
  auto again = instance_socket::Listener::start([](std::string_view) {});
  EXPECT_TRUE(again);
  EXPECT_TRUE(instance_socket::send("show"));
}

TEST(ProcTable, ThisProcessIsInTheSnapshotWithItsProgramAndStartTime) {
  auto self = proc_table::read_entry(::getpid());
  ASSERT_TRUE(self);
  // Must match the name of the test binary. At 16 characters it is one longer than Linux keeps in
  // a process's comm field, so a reader relying on that field would fail here.
  EXPECT_EQ(self->exe_name, "qm_desktop_tests");
  EXPECT_EQ(self->parent, ::getppid());
  EXPECT_GT(self->start_ticks, 0u);
  auto started = proc_table::start_unix_seconds(self->start_ticks);
  ASSERT_TRUE(started);
  EXPECT_LE(*started, std::time(nullptr));
  // The hour is slack for a slow run; a test process older than that would fail here.
  EXPECT_GT(*started, std::time(nullptr) - 3600);
  bool found = false;
  for (const auto& p : proc_table::snapshot()) found = found || p.pid == ::getpid();
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace qm
