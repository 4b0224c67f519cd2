// The tray's vault rows and menu, what its items ask for, what the watchdog
// hands it after each pass, and bringing another copy's window forward.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "daemon_link/supervised_daemon.hpp"
#include "support/test_env.hpp"
#include "tray/tray_handover.hpp"
#include "tray/tray_menu.hpp"
#include "tray/tray_texts.hpp"
#include "utils/process.hpp"
#include "instance/window_forward.hpp"
#include "instance/window_records.hpp"

namespace qm {
namespace {
namespace fs = std::filesystem;
using tray_menu::TrayRow;
using watchdog::StatusAnswer;
using watchdog::TrayStatusKind;

TEST(TrayRows, LabelsSayNotRunningOrHowManyQuestionsAreOpen) {
  const auto en = i18n::locale_or_english("en");
  struct Case {
    std::size_t open;
    bool answering;
    std::string label;
  };
  // The count matters only while the daemon answers: three open questions with no answer still
  // read "not running". One question takes the singular and none leaves the bare name.
  for (const Case& c : std::vector<Case>{{0, true, "Books"},
                                         {1, true, "Books — 1 open question"},
                                         {3, true, "Books — 3 open questions"},
                                         {3, false, "Books — not running"},
                                         {0, false, "Books — not running"}})
    EXPECT_EQ(tray_texts::vault_row_label("Books", c.open, c.answering, en), c.label) << c.open << c.answering;
  // A language without the texts speaks English.
  EXPECT_EQ(tray_texts::vault_row_label("Böcker", 2, true, i18n::locale_or_english("sv")),
            "Böcker — 2 open questions");
  EXPECT_EQ(tray_texts::folder_name("/home/ann/Books"), "Books");
  EXPECT_EQ(tray_texts::folder_name("/home/ann/Books/"), "Books");
  // The root has no last part to show, so it stands for itself.
  EXPECT_EQ(tray_texts::folder_name("/"), "/");
}

/// A menu written down entry by entry; it can be told to fail at one call.
struct FakeMenu final : tray_menu::MenuSink {
  std::vector<std::string> entries;
  // Calls are counted from 0, so -1 matches none of them and the menu does not fail.
  int fail_at = -1;
  int calls = 0;
  Status step(std::string entry) {
    // The failing call is counted but not written down, so after a failure at call n there are
    // exactly n entries.
    if (calls++ == fail_at) return fail(std::string("no more widgets"));
    entries.push_back(std::move(entry));
    return {};
  }
  Status add_item(std::string_view id, std::string_view label, bool enabled) override {
    return step(fmt::format("{} {}{}", id, label, enabled ? "" : " (off)"));
  }
  Status add_separator() override { return step("--"); }
  Status finish() override { return step("end"); }
};

TEST(TrayMenu, VaultRowsAreListedOnlyWhenThereAreTwoOrMore) {
  const updates::UpdateItem update{"Updates come from the download page", false};
  const std::vector<TrayRow> one{{"Quillmere", "vault-primary"}};
  const std::vector<TrayRow> two{{"Quillmere — 2 open questions", "vault-primary"},
                                 {"Books — not running", "vault:/home/ann/Books"}};
  // These entries close the menu in every case. The update item is off because the UpdateItem
  // above carries false.
  const std::vector<std::string> tail{"open Open Quillmere", "update Updates come from the download page (off)",
                                      "quit Quit Quillmere", "end"};
  auto with = [&](std::vector<std::string> head) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  struct Case {
    std::optional<std::string> status;
    std::vector<TrayRow> rows;
    std::vector<std::string> menu;
  };
  // The vault rows and the status line each bring a separator after them, and only when they are
  // there themselves. A single row is left out together with its separator.
  for (const Case& c : std::vector<Case>{
           {std::nullopt, one, with({})},
           {std::nullopt, {}, with({})},
           {"Checking…", one, with({"status Checking… (off)", "--"})},
           {std::nullopt, two,
            with({"vault-primary Quillmere — 2 open questions", "vault:/home/ann/Books Books — not running", "--"})},
           {"Working through 3 items", two,
            with({"vault-primary Quillmere — 2 open questions", "vault:/home/ann/Books Books — not running", "--",
                  "status Working through 3 items (off)", "--"})},
       }) {
    FakeMenu menu;
    ASSERT_TRUE(tray_menu::build_menu(menu, c.status, update, c.rows));
    EXPECT_EQ(menu.entries, c.menu) << c.rows.size();
  }

  // The first failure ends the building and names the entry.
  const std::vector<std::string> failures{"tray vault row: no more widgets",   "tray vault row: no more widgets",
                                          "tray separator: no more widgets",   "tray status item: no more widgets",
                                          "tray separator: no more widgets",   "tray open item: no more widgets",
                                          "tray update item: no more widgets", "tray quit item: no more widgets",
                                          "tray menu: no more widgets"};
  for (int at = 0; at < static_cast<int>(failures.size()); ++at) {
    FakeMenu menu;
    menu.fail_at = at;
    auto built = tray_menu::build_menu(menu, "Checking…", update, two);
    ASSERT_FALSE(built) << at;
    EXPECT_EQ(built.error().display(), failures[at]);
    // Building must stop at the failure; any later call would have added an entry.
    EXPECT_EQ(menu.entries.size(), static_cast<std::size_t>(at));
  }
}

TEST(TrayMenu, EachIdAsksForItsAction) {
  using tray_menu::MenuAction;
  using tray_menu::MenuChoice;
  struct Case {
    std::string id;
    MenuChoice choice;
  };
  // Ids are matched whole, so "vault-primaryx" asks for nothing. Only "vault:" is a prefix, and
  // what follows it is handed on as the path even when it is empty.
  for (const Case& c : std::vector<Case>{{"open", {MenuAction::OpenMainWindow, ""}},
                                         {"vault-primary", {MenuAction::OpenMainWindow, ""}},
                                         {"quit", {MenuAction::Quit, ""}},
                                         {"update", {MenuAction::CheckForUpdates, ""}},
                                         {"vault:/home/ann/Books", {MenuAction::RaiseVaultWindow, "/home/ann/Books"}},
                                         {"vault:", {MenuAction::RaiseVaultWindow, ""}},
                                         {"status", {MenuAction::Nothing, ""}},
                                         {"vault-primaryx", {MenuAction::Nothing, ""}}})
    EXPECT_EQ(tray_menu::choice_for(c.id), c.choice) << c.id;
}

// Runs real watchdog passes and hands them over with state kept in the fixture. shown_ carries
// what was posted last from one pass to the next, which is what lets a pass find that nothing
// changed.
class TrayHandOver : public test::TempEnvTest {
 protected:
  void SetUp() override {
    TempEnvTest::SetUp();
    world_.default_vault = root() / "Quillmere";
    // These functions read the members anew when they are called, so a test changes the world
    // between two passes by changing windows_ or answering_.
    world_.vault_windows = [this] { return windows_; };
    world_.daemon_answers = [this](const fs::path& vault) { return answering_.contains(vault.string()); };
    world_.locale = i18n::locale_or_english("en");
  }
  void open_question(const fs::path& vault, const std::string& name) {
    // write_file takes paths below root(), so the vault's path is made relative first.
    write_file(fs::relative(vault / "Registry/me/questions" / name, root()), "---\nstatus: open\n---\n");
  }
  /// One watchdog pass at `now` with the daemon answering as told, handed over.
  tray_handover::Posts pass(std::int64_t now, StatusAnswer answer = StatusAnswer::Answered) {
    // Only the status answer matters to these tests; the other three functions are stubs that do
    // nothing.
    watchdog::PassWorld world{[answer] { return watchdog::StatusSummary{answer}; }, [] { return false; },
                              []() -> Status { return {}; }, [](std::string_view) {}};
    return tray_handover::hand_over(watchdog::run_pass(held_, health_, world, now), shown_, world_);
  }

  supervised_daemon::HeldDaemon held_;
  banner::DaemonHealth health_;
  tray_menu::Shown shown_;
  tray_handover::World world_;
  std::vector<window_records::WindowRecord> windows_;
  std::set<std::string> answering_;
};

TEST_F(TrayHandOver, RowsAndTheBadgeArePostedOnlyWhenTheyChange) {
  auto first = pass(0);
  ASSERT_TRUE(first.refresh);
  EXPECT_EQ(first.refresh->kind, TrayStatusKind::Idle);
  EXPECT_EQ(first.refresh->status_line, std::nullopt);
  EXPECT_EQ(first.refresh->rows, (std::vector<TrayRow>{{"Quillmere", "vault-primary"}}));
  // A count of zero is posted too on the first pass, as nothing has been shown before; later an
  // unchanged count is left out.
  EXPECT_EQ(first.badge, 0u);

  auto same = pass(60);
  EXPECT_FALSE(same.refresh) << "an identical pass redraws nothing";
  EXPECT_FALSE(same.badge);

  // A vault window opens: its daemon does not answer yet.
  const fs::path books = root() / "Books";
  windows_.push_back({books.string(), 4242, 0, false, "b"});
  auto opened = pass(120);
  ASSERT_TRUE(opened.refresh);
  EXPECT_EQ(opened.refresh->rows, (std::vector<TrayRow>{{"Quillmere", "vault-primary"},
                                                         {"Books — not running", "vault:" + books.string()}}));
  EXPECT_FALSE(opened.badge);

  // The daemon's answer and both questions come before one pass, so that pass has to change the
  // row and the badge together.
  answering_.insert(books.string());
  open_question(books, "a.md");
  open_question(books, "b.md");
  auto answered = pass(180);
  ASSERT_TRUE(answered.refresh);
  EXPECT_EQ(answered.refresh->rows[1].label, "Books — 2 open questions");
  EXPECT_EQ(answered.badge, 2u);

  // The default vault's daemon stops: its row follows this process's verdict.
  auto stopped = pass(240, StatusAnswer::NotAnswering);
  ASSERT_TRUE(stopped.refresh);
  EXPECT_EQ(stopped.refresh->kind, TrayStatusKind::Stopped);
  EXPECT_EQ(stopped.refresh->status_line, "The engine has stopped");
  EXPECT_EQ(stopped.refresh->rows[0].label, "Quillmere — not running");
  // The Books questions are still open, so the count stays at 2 and is not posted again.
  EXPECT_FALSE(stopped.badge);

  // The made-up household's questions are listed on its row but not counted.
  write_file("Books/.coinwise/demo-household", "");
  open_question(world_.default_vault, "c.md");
  // The badge goes from 2 to 1: the two questions in Books drop out and the new one in the default
  // vault comes in. The rows stay the same because Books still lists its two and "not running"
  // hides the default vault's one.
  auto demo = pass(300, StatusAnswer::NotAnswering);
  EXPECT_FALSE(demo.refresh) << "the rows read as before";
  EXPECT_EQ(demo.badge, 1u);
}

/// The other side of the two-process case below: a copy of this test program
/// that opens its window's door and waits to be asked forward.
TEST(WindowDoorChild, ComesForwardWhenAsked) {
  // The parent sets this variable to the path of the file to write. In a plain run of all tests it
  // is missing and the test is skipped.
  const char* mark = std::getenv("QM_WINDOW_DOOR_CHILD");
  if (mark == nullptr) GTEST_SKIP() << "run by WindowDoor.AnotherCopysWindowIsAskedForward";
  std::mutex mu;
  std::condition_variable cv;
  bool shown = false;
  // The door has to stay in scope until the end of the test, since it is open only as long as this
  // object lives.
  auto door = window_forward::open([&] {
    std::lock_guard lock(mu);
    shown = true;
    cv.notify_all();
  });
  ASSERT_TRUE(door);
  std::unique_lock lock(mu);
  // The predicate also covers a knock that arrives before the wait begins. The limit makes a child
  // that is not asked fail and exit, so the parent's wait() ends.
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return shown; }));
  std::ofstream(mark) << "shown";
}

class WindowDoor : public test::TempEnvTest {
 protected:
  void SetUp() override {
    TempEnvTest::SetUp();
    // The child inherits this variable, so both processes look for doors under the same folder,
    // away from those of a running application.
    runtime_.emplace("XDG_RUNTIME_DIR", (root() / "run").string());
    fs::create_directories(root() / "run");
  }
  std::optional<test::ScopedEnv> runtime_;
};

TEST_F(WindowDoor, AnotherCopysWindowIsAskedForward) {
  const fs::path windows = root() / "windows";
  const fs::path mark = root() / "shown";
  // Set before the spawn, because the child gets its environment at that moment.
  test::ScopedEnv child_mark("QM_WINDOW_DOOR_CHILD", mark.string());
  process::SpawnOptions options;
  // The link leads to this very test program; the filter makes the copy run the child's case
  // alone.
  auto child = process::spawn(fs::read_symlink("/proc/self/exe").string(),
                              {"--gtest_filter=WindowDoorChild.ComesForwardWhenAsked"}, options);
  ASSERT_TRUE(child) << child.error().display();
  const fs::path books = root() / "Books";
  // The record ties the folder to the child's process id, and the door to knock on is found by
  // that id.
  window_records::write_record(windows, {books.string(), static_cast<std::uint32_t>(child->pid()), 0, false, "b"});
  window_records::write_record(windows, {(root() / "Quillmere").string(),
                                         static_cast<std::uint32_t>(::getpid()), 0, true, "b"});

  // A folder no window shows, and the folder written another way: nothing.
  EXPECT_EQ(window_forward::raise_vault_window((root() / "Other").string(), windows, ::getpid()),
            window_forward::Raised::NoWindow);
  // Folders are compared as written, so one trailing slash is enough to find no window.
  EXPECT_EQ(window_forward::raise_vault_window(books.string() + "/", windows, ::getpid()),
            window_forward::Raised::NoWindow);
  // The record carries the caller's own process id, so there is no other process to ask.
  EXPECT_EQ(window_forward::raise_vault_window((root() / "Quillmere").string(), windows, ::getpid()),
            window_forward::Raised::ThisWindow);
  // The child opens its door once it runs.
  ASSERT_TRUE(test::eventually([&] {
    return window_forward::raise_vault_window(books.string(), windows, ::getpid()) == window_forward::Raised::Asked;
  }));
  // Waiting for the child to exit comes before reading the mark, so the file is complete and the
  // door has been closed by then.
  auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->success()) << status->describe();
  EXPECT_EQ(test::read_file(mark), "shown");
  EXPECT_FALSE(fs::exists(*window_forward::door_path(child->pid()))) << "the door goes with its window";
}

TEST_F(WindowDoor, AWindowThatNoLongerTakesKnocksDoesNotHoldTheCaller) {
  // A door whose process has stopped accepting: its queue fills up.
  const fs::path door = *window_forward::door_path(::getpid());
  // bind() makes the socket file but not the folder it is in.
  fs::create_directories(door.parent_path());
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // At most size - 1 bytes are copied into the zeroed address, so the path stays terminated.
  std::strncpy(addr.sun_path, door.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  std::vector<int> queued;
  // Nothing accepts on this listener, so its short queue fills after a few connections. The
  // sockets do not block, so the first one with no room fails at once and ends the loop.
  for (int i = 0; i < 64; ++i) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      break;
    }
    // Kept open until the knock has been tried, so that the queue is still full when send_to()
    // connects.
    queued.push_back(fd);
  }
  // A blocking connect would wait here for room that does not come; send_to() has to give up and
  // report failure.
  EXPECT_FALSE(instance_socket::send_to(door, "show"));
  for (int fd : queued) ::close(fd);
  ::close(listener);
}

}  // namespace
}  // namespace qm
