// Wake-ups: booking with its checks and refusal texts, the file format, the
// folder listing, and moving a wake-up on after it fired.

#include "services/agents/wakeups.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "support/test_env.hpp"
#include "utils/file_text.hpp"

namespace qm::wakeups {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono;

// Builds a local wall-clock time with no time zone, so results do not depend on the machine's
// zone.
LocalTime local(int y, unsigned m, unsigned d, int h, int min, int s = 0) {
  return local_days{year{y} / m / d} + hours(h) + minutes(min) + seconds(s);
}

std::string at_text(const Wakeup& w) { return minute_time::format(w.at); }

// Each test books through book(), which passes a fixed time as "now", and then reads the result
// back from the wake-up files in the vault.
class WakeupsTest : public test::TempEnvTest {
 protected:
  void SetUp() override {
    TempEnvTest::SetUp();
    fs::create_directories(vault() / ".quillmere");
  }
  fs::path vault() const { return root() / "vault"; }
  // "Now" is 2026-11-01 08:30:15 for each booking. It sets the id and created_at, so two bookings
  // in one test share the same time and differ only in the number at the end of the id.
  Result<Wakeup> book(BookingRequest request, Edition edition = Edition::Quillmere,
                                          BookingRules rules = any_rules()) {
    return book_wakeup(vault(), edition, request, local(2026, 11, 1, 8, 30, 15), rules);
  }
  // Accepts any cadence and any map, for tests that are not about those checks.
  static BookingRules any_rules() {
    return {[](std::string_view) { return true; }, [](std::string_view) { return true; }};
  }
};

// Case and outer spaces are ignored, and an empty word means once. Inner spaces must match
// exactly, so "every  week" with two spaces is not understood.
TEST(WakeupRepeat, Words) {
  const std::pair<std::string_view, std::optional<Repeat>> cases[] = {
      {"", Repeat::Once},          {"No", Repeat::Once},          {"none", Repeat::Once},
      {" once ", Repeat::Once},    {"day", Repeat::Daily},        {"Every Day", Repeat::Daily},
      {"Every Week", Repeat::Weekly}, {"weekly", Repeat::Weekly}, {"month", Repeat::Monthly},
      {"every month", Repeat::Monthly}, {"fortnightly", std::nullopt}, {"every  week", std::nullopt},
  };
  for (const auto& [word, repeat] : cases) EXPECT_EQ(parse_repeat(word), repeat) << word;
}

// Saves two good bookings, then walks through the refusals in the order the checks run, and ends
// with the length limit.
TEST_F(WakeupsTest, BookingChecksInOrderAndSaves) {
  // With no cadence given, the Quillmere edition falls back to "narrative".
  auto booked = book({" 2026-11-02T09:00 ", "", std::nullopt, std::nullopt, "  Look at the books.  ", " agent "});
  ASSERT_TRUE(booked) << booked.error().display();
  // The id is made of the booking time to the second and a counter that starts at 1. created_at
  // keeps only the minute, so the 15 seconds show in the id alone.
  EXPECT_EQ(booked->id, "w-20261101-083015-1");
  EXPECT_EQ(at_text(*booked), "2026-11-02T09:00");
  EXPECT_EQ(booked->cadence, "narrative");
  EXPECT_EQ(booked->instruction, "Look at the books.");
  EXPECT_EQ(booked->created_at, "2026-11-01T08:30");
  EXPECT_EQ(booked->created_by, "agent");
  // The file has no "map" key when no map was given, and no trailing line break.
  EXPECT_EQ(test::read_file(wakeup_path(vault(), booked->id)),
            "{\n  \"id\": \"w-20261101-083015-1\",\n  \"at\": \"2026-11-02T09:00\",\n  \"repeat\": \"once\",\n  "
            "\"cadence\": \"narrative\",\n  \"instruction\": \"Look at the books.\",\n  \"created_at\": "
            "\"2026-11-01T08:30\",\n  \"created_by\": \"agent\"\n}");
  // A date alone wakes at 09:00. The cadence is stored in small letters with its underscore kept,
  // and the map is trimmed. The first booking has taken number 1 for this second, so this one gets
  // 2.
  auto second = book({"2026-11-02", "Every Week", std::string("Growth_Round"), std::string(" acme "), "x", {}});
  ASSERT_TRUE(second) << second.error().display();
  EXPECT_EQ(second->id, "w-20261101-083015-2");
  EXPECT_EQ(at_text(*second), "2026-11-02T09:00");
  EXPECT_EQ(second->repeat, Repeat::Weekly);
  EXPECT_EQ(second->cadence, "growth_round");
  EXPECT_EQ(second->map, "acme");

  const BookingRules workstream_only = {[](std::string_view c) { return c == "workstream"; },
                                        [](std::string_view m) { return m == "week-ahead"; }};
  // Each row passes the checks before the one it fails: time, repeat, cadence, map, then the
  // instruction. A time with seconds, or with a space in place of the "T", is refused.
  // "Workstream" is refused although the rules accept "workstream", and the message quotes it as
  // it was given.
  const std::pair<BookingRequest, std::string> refused[] = {
      {{"2026-11-02T09:00:00", "", {}, {}, "x", {}},
       "`at: 2026-11-02T09:00:00` is not a local time like 2026-11-02T09:00 (or a date, which wakes at 09:00)"},
      {{"2026-11-02 09:00", "", {}, {}, "x", {}},
       "`at: 2026-11-02 09:00` is not a local time like 2026-11-02T09:00 (or a date, which wakes at 09:00)"},
      {{"2026-11-02", "fortnightly", {}, {}, "x", {}}, "`repeat: fortnightly` is once, daily, weekly or monthly"},
      {{"2026-11-02", "", std::string("Workstream"), {}, "x", {}}, "`cadence: Workstream` is not a round this app runs"},
      {{"2026-11-02", "", std::string("workstream"), std::string("other"), "x", {}}, "no map `other` in this vault"},
      {{"2026-11-02", "", std::string("workstream"), std::string("a/b"), "x", {}}, "no map `a/b` in this vault"},
      {{"2026-11-02", "", std::string("workstream"), std::string(".hidden"), "x", {}}, "no map `.hidden` in this vault"},
      {{"2026-11-02", "", std::string("workstream"), std::string("week-ahead"), "  ", {}},
       "a wake-up needs the words the round wakes up to: what to do, and why"},
  };
  for (const auto& [request, text] : refused)
    EXPECT_EQ(book(request, Edition::Quillmere, workstream_only).error().message(), text);
  // This edition has no default round, so the missing cadence that Quillmere fills in is an error
  // here.
  EXPECT_EQ(book({"2026-11-02", "", {}, {}, "x", {}}, Edition::Tendwell).error().message(),
            "this app has no round of its own: name the cadence");
  std::string long_words;
  // Each of these letters takes two bytes in UTF-8, so 2000 of them are 4000 bytes. The booking is
  // still accepted, so the limit counts characters; the added "e" makes 2001 and is refused.
  for (int i = 0; i < 2000; ++i) long_words += "\u00e9";
  EXPECT_TRUE(book({"2026-11-02", "", {}, {}, long_words, {}}));
  EXPECT_EQ(book({"2026-11-02", "", {}, {}, long_words + "e", {}}).error().message(),
            "the instruction is over 2000 characters: write the detail into the vault and say where");
}

// All threads book with the same fixed time, so their ids can differ only in the counter. Two
// threads that took the same number would overwrite one another's file.
TEST_F(WakeupsTest, BookingsAtOnceNeverReplaceEachOther) {
  constexpr int kBookings = 12;
  // Sized before the threads start, so each thread writes to its own slot and needs no lock.
  std::vector<std::string> ids(kBookings);
  {
    // A jthread joins when it is destroyed, so the end of this block waits for every booking
    // before ids is read.
    std::vector<std::jthread> threads;
    for (int i = 0; i < kBookings; ++i)
      threads.emplace_back([&, i] {
        auto booked = book({"2026-11-02", "", {}, {}, fmt::format("round {}", i), {}});
        // Inside the lambda a failed ASSERT ends only this thread's work and leaves its id empty.
        ASSERT_TRUE(booked);
        ids[i] = booked->id;
      });
  }
  std::sort(ids.begin(), ids.end());
  // Once sorted, equal ids would stand side by side; unique returns the end only if there were
  // none.
  EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());
  EXPECT_EQ(load_wakeups(vault()).size(), static_cast<std::size_t>(kBookings));
}

// A keep-alive is set for the next 07:00 strictly after now: at 06:59:59 that is one second away
// on the same day, while at 07:00:00 exactly it is the next day.
TEST_F(WakeupsTest, KeepAliveAt07) {
  auto early = book_keep_alive(vault(), Edition::Leadloom, "acme", local(2026, 11, 1, 6, 59, 59));
  ASSERT_TRUE(early) << early.error().display();
  EXPECT_EQ(at_text(*early), "2026-11-01T07:00");
  EXPECT_EQ(early->cadence, "growth-round");
  auto late = book_keep_alive(vault(), Edition::Leadloom, "acme", local(2026, 11, 1, 7, 0, 0));
  ASSERT_TRUE(late);
  EXPECT_EQ(at_text(*late), "2026-11-02T07:00");
  const std::string file = test::read_file(wakeup_path(vault(), late->id));
  // Keep-alives carry a reason and "auto": true, which the file of the ordinary booking checked
  // above does not have.
  EXPECT_TRUE(file.ends_with("\"created_by\": \"the app\",\n  \"reason\": \"no next step was given\",\n  \"auto\": true\n}"))
      << file;
}

TEST_F(WakeupsTest, FiredWakeupsMoveOnOrGo) {
  // This time lies months before the fixed "now" of the booking, and it is accepted: booking does
  // not insist on a future time.
  auto monthly = book({"2026-01-31T09:00", "monthly", {}, {}, "x", {}});
  ASSERT_TRUE(monthly);
  ASSERT_TRUE(advance_or_remove(vault(), *monthly, local(2026, 1, 31, 9, 5)));
  auto moved = load_wakeups(vault()).at(0);
  // February 2026 has no 31st, so the day is cut to the 28th.
  EXPECT_EQ(at_text(moved), "2026-02-28T09:00");
  EXPECT_EQ(minute_time::format(*moved.last_fired), "2026-01-31T09:05");
  ASSERT_TRUE(advance_or_remove(vault(), moved, local(2026, 2, 28, 9, 0)));
  // The next step starts from the stored 28th, so March also gets the 28th and not the 31st; the
  // day first booked is not remembered.
  EXPECT_EQ(at_text(load_wakeups(vault()).at(0)), "2026-03-28T09:00");
  // Removed so that at(0) below can only be the daily wake-up.
  fs::remove(wakeup_path(vault(), monthly->id));

  auto daily = book({"2026-11-02T09:00", "daily", {}, {}, "x", {}});
  ASSERT_TRUE(daily);
  // Fired three days late: the missed mornings of the 3rd, 4th and 5th are skipped, and the next
  // one after 10:00 on the 5th is 09:00 on the 6th.
  ASSERT_TRUE(advance_or_remove(vault(), *daily, local(2026, 11, 5, 10, 0)));
  EXPECT_EQ(at_text(load_wakeups(vault()).at(0)), "2026-11-06T09:00");
  // `daily` still holds the time first booked, 2 November. Firing at exactly 09:00 on the 5th
  // gives the 6th, so the new time must be later than now and not equal to it.
  ASSERT_TRUE(advance_or_remove(vault(), *daily, local(2026, 11, 5, 9, 0)));
  EXPECT_EQ(at_text(load_wakeups(vault()).at(0)), "2026-11-06T09:00");

  auto once = book({"2026-11-02T09:00", "once", {}, {}, "x", {}});
  ASSERT_TRUE(once);
  ASSERT_TRUE(advance_or_remove(vault(), *once, local(2026, 11, 2, 9, 0)));
  // A wake-up that does not repeat has no next time, so its file is deleted.
  EXPECT_FALSE(fs::exists(wakeup_path(vault(), once->id)));
}

TEST_F(WakeupsTest, TheFolderListingSkipsWhatDoesNotRead) {
  const fs::path folder = wakeups_dir(vault());
  fs::create_directories(folder);
  const auto write = [&](std::string name, std::string text) {
    // write_file takes a path relative to root(), while wakeups_dir gives the full one.
    write_file((folder / name).lexically_relative(root()), text);
  };
  // A null last_fired reads the same as a missing one.
  write("b.json", R"({"id":"b","at":"2026-01-01T09:00","repeat":"once","cadence":"workstream","map":"w1","instruction":"i","created_at":"c","last_fired":null})");
  write("a.json", R"({"id":"a","at":"2026-01-01T09:00","repeat":"once","cadence":"narrative","instruction":"i","created_at":"c"})");
  // Reading a file is stricter than parse_repeat: "Once" with a capital makes the whole wake-up
  // unreadable. d.json is dropped in the same way, for the seconds in its time.
  write("c.json", R"({"id":"c","at":"2026-01-01T09:00","repeat":"Once","cadence":"n","instruction":"i","created_at":"c"})");
  write("d.json", R"({"id":"d","at":"2026-01-01T09:00:00","repeat":"once","cadence":"n","instruction":"i","created_at":"c"})");
  write("e.json", R"({"id":"e","at":"2025-12-01T09:00","repeat":"once","cadence":"n","instruction":"i","created_at":"c"})");
  write("promised-steps.json", "[]");
  write("x.JSON", "{}");
  const auto all = load_wakeups(vault());
  std::vector<std::string> ids;
  for (const auto& w : all) ids.push_back(w.id);
  // Sorted by time, so e from December comes first. a and b share a time and come out in name
  // order, although b was written first.
  EXPECT_EQ(ids, (std::vector<std::string>{"e", "a", "b"}));
  EXPECT_FALSE(all[2].last_fired);
  EXPECT_FALSE(all[2].auto_);
  // b.json is the only workstream wake-up, and its map is w1; another map name finds nothing.
  EXPECT_TRUE(has_workstream_wakeup(vault(), "w1"));
  EXPECT_FALSE(has_workstream_wakeup(vault(), "w2"));
  // A vault that does not exist gives an empty list and not an error.
  EXPECT_TRUE(load_wakeups(root() / "no-vault").empty());
}

}  // namespace
}  // namespace qm::wakeups
