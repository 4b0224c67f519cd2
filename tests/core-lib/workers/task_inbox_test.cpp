// The task inbox: its place and line format, the tasks read back from it,
// the duplicate rule, and appends that never tear or replace a file the
// person keeps.

#include "workers/task_inbox.hpp"

#include <gtest/gtest.h>

#include "support/test_env.hpp"

namespace qm::task_inbox {
namespace {
namespace fs = std::filesystem;

class TaskInboxTest : public test::TempEnvTest {
 protected:
  fs::path vault() const { return root() / "vault"; }
  fs::path inbox() const { return vault() / "todos" / "inbox.md"; }
};

TEST_F(TaskInboxTest, CreatesTheInboxWithItsHeading) {
  // "now" gives the red marker, "soon" the yellow one and "someday" none. The task text is not
  // trimmed, so " Water plants " keeps both its spaces.
  append_inbox_task(vault(), {"Send biography to Kelvorn", "now"},
                    note_date_text("2024-05-03T23:59:00Z"));
  append_inbox_task(vault(), {"Book the train", "soon"}, note_date_text(std::nullopt));
  append_inbox_task(vault(), {" Water plants ", "someday"}, "2024-05-04");
  EXPECT_EQ(test::read_file(inbox()),
            "# Inbox\n\n"
            "- [ ] Send biography to Kelvorn 🔴 (from voice memo 2024-05-03)\n"
            "- [ ] Book the train 🟡 (from voice memo unknown date)\n"
            "- [ ]  Water plants  (from voice memo 2024-05-04)\n");
}

TEST_F(TaskInboxTest, AppendsAfterALastLineWithoutLineFeed) {
  write_file("vault/todos/inbox.md", "# My list\n- [x] done thing");
  // The urgency is matched by exact case: "NOW" gets no marker.
  append_inbox_task(vault(), {"Call the bank", "NOW"}, "2024-01-01");
  EXPECT_EQ(test::read_file(inbox()),
            "# My list\n- [x] done thing\n- [ ] Call the bank (from voice memo 2024-01-01)\n");
  // An existing empty file does not end in a line feed, so one is written first; the heading is
  // added only when the file is created.
  write_file("vault/todos/inbox.md", "");
  append_inbox_task(vault(), {"Call the bank", "now"}, "2024-01-01");
  EXPECT_EQ(test::read_file(inbox()), "\n- [ ] Call the bank 🔴 (from voice memo 2024-01-01)\n");
}

TEST_F(TaskInboxTest, AnInboxThatCannotBeReadIsLeftAlone) {
  fs::create_directories(inbox());  // a folder where the file should be
  append_inbox_task(vault(), {"Call the bank", "now"}, "2024-01-01");
  EXPECT_TRUE(fs::is_directory(inbox()));
  EXPECT_TRUE(load_inbox_tasks(vault()).empty());
}

TEST_F(TaskInboxTest, NoteDates) {
  EXPECT_EQ(note_date_text("2024-05-03T10:00:00+02:00"), "2024-05-03");
  EXPECT_EQ(note_date_text("2024-05-03"), "2024-05-03");
  EXPECT_EQ(note_date_text("2024-05"), "unknown date");
  EXPECT_EQ(note_date_text(std::nullopt), "unknown date");
  // Nine ASCII bytes come before the two-byte "é", so cutting at ten would leave half a character.
  EXPECT_EQ(note_date_text("2024-05-0é"), "unknown date");  // byte ten inside a character
}

TEST_F(TaskInboxTest, FiledTasksAndDuplicates) {
  // Covers what the reader must cope with: CRLF endings, indentation, ticked boxes, repeated
  // markers, and lines that are prose, headings, empty or cut short. Ticked tasks stay known, so a
  // finished task is not filed again.
  write_file("vault/todos/inbox.md",
             "# Inbox\r\n\r\n"
             "Send the biography to Kelvorn is prose, not an item\n"
             "## - [ ] heading\n"
             "  - [x] Send biography to Kelvorn 🟡 (from voice memo 2024-05-03)\r\n"
             "- [ ] Buy milk 🔴 🔴\n"
             "- [ ] send the biography to kelvorn (from voice memo unknown date)\n"
             "- [ ] ÅRSMÖTE planning notes\n"
             "- [ ] \n"
             "- [\n");
  const auto known = load_inbox_tasks(vault());
  EXPECT_EQ(known, (std::set<std::string, std::less<>>{"send biography to kelvorn", "buy milk",
                                                       "send the biography to kelvorn",
                                                       "årsmöte planning notes"}));
  struct Case {
    const char* task;
    bool duplicate;
  };
  // A long text matches when either side contains the other: "biography to kelvorn" lies inside a
  // filed task, and "Send the biography to Kelvorn today" contains one. Short texts need equality,
  // so "Buy mil" and "Buy milk and eggs" do not match "buy milk".
  for (auto c :
       {Case{"  SEND BIOGRAPHY TO KELVORN ", true},
        Case{"Send the biography to Kelvorn today", true}, Case{"biography to kelvorn", true},
        Case{"Buy milk", true}, Case{"Buy mil", false}, Case{"Buy milk and eggs", false},
        Case{"Årsmöte planning notes for May", true}, Case{"Call the dentist", false}})
    EXPECT_EQ(is_duplicate_task(c.task, known), c.duplicate) << c.task;
}

TEST_F(TaskInboxTest, MissingInboxKnowsNoTasks) {
  EXPECT_TRUE(load_inbox_tasks(vault()).empty());
  EXPECT_FALSE(is_duplicate_task("Call the dentist", {}));
}

}  // namespace
}  // namespace qm::task_inbox
