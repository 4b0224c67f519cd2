// The held-round record's texts and the process-wide note lists' first load:
// files as the agent-session code writes them, absent, unreadable and
// malformed files (which stay on disk untouched).

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codec/codec.hpp"
#include "records/note_queue.hpp"
#include "services/agents/note_lists.hpp"
#include "support/log_capture.hpp"
#include "support/test_env.hpp"
#include "utils/config_service.hpp"
#include "utils/vault_paths.hpp"

namespace qm {
namespace {

namespace fs = std::filesystem;
using codec::from_json;
using codec::JsonStyle;
using codec::to_json;
using test::LogCapture;
using test::read_file;

// A hold with its counts set: 3 left of 40, with a period but no map. Its since carries
// milliseconds, which have to come back unchanged.
HeldRound captions_hold() {
  return HeldRound{"monthly",
                   "2025-02",
                   std::nullopt,
                   "captions",
                   "3 of 40 photos not described yet",
                   "2025-03-01T10:30:00.125+01:00",
                   0,
                   1740821400,
                   3u,
                   40u,
                   1740821400};
}

// The counterpart: a map but no period, and none of the three optional numbers. Between them the
// two records show each optional field both set and absent.
HeldRound signed_out_hold() {
  return HeldRound{"weekly",
                   std::nullopt,
                   "home",
                   "signed_out",
                   "the agent is signed out",
                   "2025-03-02T08:00:00+01:00",
                   2,
                   1740898860,
                   std::nullopt,
                   std::nullopt,
                   std::nullopt};
}

// ---- the record -------------------------------------------------------------

TEST(HeldRoundRecord, WritesKeysInOrderAndLeavesOutTheAbsentCounts) {
  // Compares the whole text, so a renamed, moved or added key fails here. Files already on disk
  // are read by these names.
  EXPECT_EQ(to_json(captions_hold()),
            R"({"cadence":"monthly","period":"2025-02","map":null,"reason":"captions",)"
            R"("line":"3 of 40 photos not described yet","since":"2025-03-01T10:30:00.125+01:00",)"
            R"("attempts":0,"next_try":1740821400,"left":3,"total":40,"moved_at":1740821400})");
  // period and map are always written (null when none); left, total and
  // moved_at are left out, not written as null.
  EXPECT_EQ(to_json(signed_out_hold()),
            R"({"cadence":"weekly","period":null,"map":"home","reason":"signed_out",)"
            R"("line":"the agent is signed out","since":"2025-03-02T08:00:00+01:00",)"
            R"("attempts":2,"next_try":1740898860})");
  // The pretty form has to read back to an equal record, and a field left out has to come back as
  // none.
  for (const auto& held : {captions_hold(), signed_out_hold()}) {
    auto back = from_json<HeldRound>(to_json(held, JsonStyle::Pretty));
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_EQ(*back, held);
  }
}

TEST(HeldRoundRecord, ReadingRules) {
  // Has no braces, so that a case can add keys before closing it. It is 76 characters long and the
  // expected columns depend on that: in the last case the opening brace, these 76, the closing
  // brace and a space put the stray "x" at column 80.
  const std::string required =
      R"("cadence":"c","reason":"r","line":"l","since":"s","attempts":1,"next_try":-2)";
  // Holds just what the required keys give. The next_try of -2 shows that this number may be
  // negative, unlike attempts.
  HeldRound minimal{"c", std::nullopt, std::nullopt, "r",          "l",         "s",
                    1,   -2,           std::nullopt, std::nullopt, std::nullopt};
  struct Case {
    std::string text;
    std::optional<HeldRound> record;  // none: the text fails with `error`
    std::string error;
  };
  // A missing key is reported at the end of the object, as for `since` at column 66, but a key
  // given twice already at its second name: after 77 characters and a comma, `"reason"` ends at
  // column 86. The array form has no names to go by, so it needs all eleven values, nulls
  // included. For attempts, 4294967296 is one more than a u32 can hold.
  const std::vector<Case> cases = {
      // Optional keys absent, or null, read as none; unknown keys are ignored.
      {"{" + required + "}", minimal, ""},
      {"{" + required + R"(,"period":null,"map":null,"left":null,"total":null,"moved_at":null})",
       minimal, ""},
      {"{" + required + R"(,"extra":{"nested":[1,2]}})", minimal, ""},
      // The array form: all eleven values in field order.
      {R"(["monthly","2025-02",null,"captions","3 of 40 photos not described yet",)"
       R"("2025-03-01T10:30:00.125+01:00",0,1740821400,3,40,1740821400])",
       captions_hold(), ""},
      {R"(["c",null,null,"r","l","s",1,-2])", std::nullopt,
       "invalid length 8, expected struct HeldRound with 11 elements at line 1 column 32"},
      // Required keys.
      {R"({"cadence":"c","reason":"r","line":"l","attempts":1,"next_try":-2})", std::nullopt,
       "missing field `since` at line 1 column 66"},
      {R"({"cadence":"c","reason":"r","line":"l","since":"s","next_try":-2})", std::nullopt,
       "missing field `attempts` at line 1 column 65"},
      {R"({"cadence":null,"reason":"r","line":"l","since":"s","attempts":1,"next_try":-2})",
       std::nullopt, "invalid type: null, expected a string at line 1 column 15"},
      // A key given twice fails the record, also an optional one.
      {"{" + required + R"(,"reason":"again"})", std::nullopt,
       "duplicate field `reason` at line 1 column 86"},
      {"{" + required + R"(,"left":1,"left":2})", std::nullopt,
       "duplicate field `left` at line 1 column 93"},
      // Number ranges.
      {R"({"cadence":"c","reason":"r","line":"l","since":"s","attempts":-1,"next_try":0})",
       std::nullopt, "invalid value: integer `-1`, expected u32 at line 1 column 64"},
      {R"({"cadence":"c","reason":"r","line":"l","since":"s","attempts":4294967296,"next_try":0})",
       std::nullopt, "invalid value: integer `4294967296`, expected u32 at line 1 column 72"},
      {"{" + required + R"(,"moved_at":1.5})", std::nullopt,
       "invalid type: floating point `1.5`, expected i64 at line 1 column 92"},
      {"{" + required + "} x", std::nullopt, "trailing characters at line 1 column 80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Each text is read as a whole, so anything but white space after the record counts as an
    // error too.
    auto r = from_json<HeldRound>(c.text);
    if (c.record) {
      ASSERT_TRUE(r) << r.error().display();
      EXPECT_EQ(*r, *c.record);
    } else {
      ASSERT_FALSE(r);
      // The full text is compared, position included, because it ends up in the warning that the
      // list loading logs.
      EXPECT_EQ(r.error().display(), c.error);
    }
  }
}

// ---- loading the lists ------------------------------------------------------

// As the agent-session code writes the files: pretty, two-space indent.
constexpr const char* kQueueText = R"([
  {
    "id": "1740821400000000-1",
    "cadence": "weekly",
    "period": null,
    "map": "home",
    "books": null,
    "note": "look at the garden photos",
    "after": null,
    "from": "message",
    "queued_at": "2025-03-01T10:30:00+01:00",
    "attempts": 2,
    "last_error": "session busy",
    "next_try": 1740821420
  },
  {
    "id": "1740821401000000-2",
    "cadence": "monthly",
    "period": "2025-02",
    "map": null,
    "books": "household",
    "note": "close February",
    "after": "qm-monthly",
    "from": "trigger",
    "queued_at": "2025-03-01T10:30:01+01:00",
    "attempts": 0,
    "last_error": null,
    "next_try": 1740821421
  }
])";

class NoteListsTest : public test::TempEnvTest {
 protected:
  // Only named here and not created, which lets the test for absent files check that loading does
  // not create it.
  fs::path folder() const { return root() / "vault-cache"; }
};

TEST_F(NoteListsTest, LoadsTheFilesAsTheAgentCodeWritesThem) {
  // Written from a fixed text and not from to_json, so that a change of the format shows up here
  // instead of being written and read back alike.
  write_file(folder() / "queued-notes.json", kQueueText);
  // These records may go through to_json, since the record tests above already fix its output.
  write_file(
      folder() / "held-rounds.json",
      to_json(std::vector<HeldRound>{captions_hold(), signed_out_hold()}, JsonStyle::Pretty));
  LogCapture log("note_lists");

  auto notes = note_lists::load_queue(folder());
  ASSERT_EQ(notes.size(), 2u);
  // The null period, books and after have to come back as none, not as empty strings.
  EXPECT_EQ(notes[0],
            (QueuedNote{"1740821400000000-1", "weekly", std::nullopt, "home", std::nullopt,
                        "look at the garden photos", std::nullopt, "message",
                        "2025-03-01T10:30:00+01:00", 2, "session busy", 1740821420}));
  // The second note sets after and books, which the first leaves null, so both states of these
  // fields are read.
  EXPECT_EQ(notes[1].after, "qm-monthly");
  EXPECT_EQ(notes[1].books, "household");
  // Written back in the same form, the file comes out byte for byte.
  EXPECT_EQ(to_json(notes, JsonStyle::Pretty), kQueueText);

  // The records come back in the order of the file.
  EXPECT_EQ(note_lists::load_held_rounds(folder()),
            (std::vector<HeldRound>{captions_hold(), signed_out_hold()}));
  // A normal load is silent; the warnings are kept for files that cannot be used.
  EXPECT_TRUE(log.lines().empty());
}

// Having no file is the normal state before anything was queued, so it must not be logged as a
// problem.
TEST_F(NoteListsTest, AbsentFilesGiveEmptyListsSilently) {
  LogCapture log("note_lists");
  EXPECT_TRUE(note_lists::load_queue(folder()).empty());
  // Here the folders above the file are missing as well, which has to count as absent and not as
  // an error.
  EXPECT_TRUE(note_lists::load_held_rounds(root() / "no" / "such" / "folder").empty());
  EXPECT_TRUE(log.lines().empty());
  // Loading only reads: asking for the lists must not leave a folder behind.
  EXPECT_FALSE(fs::exists(folder()));
}

TEST_F(NoteListsTest, MalformedFilesGiveEmptyListsAndStayAsTheyAre) {
  // A valid list in compact form, on one line, which the third case extends by a bad record.
  const std::string good = to_json(std::vector<HeldRound>{captions_hold()});
  struct Case {
    std::string name;
    std::string text;
    std::string error;
  };
  // The third case cuts off the final "]" and appends a record with nothing but a cadence. The
  // good record ends at column 231 and the second one at 252, where its missing reason is
  // reported. That one record costs the whole list: the good one before it is not returned either.
  const std::vector<Case> cases = {
      {"not JSON", "[{\"cadence\": ", "EOF while parsing a value at line 1 column 13"},
      {"an object instead of an array", to_json(captions_hold()),
       "invalid type: map, expected a sequence at line 1 column 0"},
      {"one bad record among good ones",
       good.substr(0, good.size() - 1) + R"(,{"cadence":"weekly"}])",
       "missing field `reason` at line 1 column 252"},
      {"an empty file", "", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = write_file(folder() / "held-rounds.json", c.text);
    // Created anew for each case, so that the comparison below sees the lines of this load alone
    // and can ask for exactly one warning.
    LogCapture log("note_lists");
    EXPECT_TRUE(note_lists::load_held_rounds(folder()).empty());
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"warning " + file.string() + " does not parse (" + c.error +
                                       "); starting with an empty list and leaving the file as "
                                       "it is"});
    // The file may still hold notes a person can rescue, so loading must neither empty nor rewrite
    // it.
    EXPECT_EQ(read_file(file), c.text);
  }

  // The note queue follows the same rules.
  const fs::path queue = write_file(folder() / "queued-notes.json", R"([{"id":"x"}])");
  LogCapture log("note_lists");
  EXPECT_TRUE(note_lists::load_queue(folder()).empty());
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_NE(log.lines()[0].find(queue.string()), std::string::npos);
  EXPECT_EQ(read_file(queue), R"([{"id":"x"}])");
}

TEST_F(NoteListsTest, UnreadableFileGivesAnEmptyListWithAWarning) {
  // A folder where the file should be cannot be read as text.
  fs::create_directories(folder() / "queued-notes.json");
  // Starts after the set-up and right before the load, so the exact comparison covers just what
  // loading logs.
  LogCapture log("note_lists");
  EXPECT_TRUE(note_lists::load_queue(folder()).empty());
  // The system's cause is part of the warning, and the wording differs from the one for a file
  // that was read but does not parse.
  EXPECT_EQ(log.lines(), std::vector<std::string>{"warning could not read " +
                                                  (folder() / "queued-notes.json").string() +
                                                  ": Is a directory; starting with an empty list"});
  EXPECT_TRUE(fs::is_directory(folder() / "queued-notes.json"));
}

// The process-wide lists load once per process, so this runs in a child
// process of its own: the first use reads the configured vault's cache folder,
// and a later change of the file is not read again.
TEST_F(NoteListsTest, ProcessWideListsLoadFromTheVaultCacheFolderOnce) {
  // Names the vault the process-wide lists should belong to. They take no folder argument, so the
  // configuration is the way to point them at this test's files.
  write_file(config_dir() / "config.json",
             R"({"onboarding_complete": true, "onboarding_step": 0, "selected_assets": [],)"
             R"( "photos_permission_granted": false, "full_disk_access_granted": false,)"
             R"( "quillmere_path": ")" +
                 (root() / "Vault").string() + R"("})");
  // A configuration that was read earlier would otherwise still be in use, and the cache folder
  // asked for next would be that of another vault.
  config_service::invalidate_cache();
  const fs::path cache = vault_paths::vault_cache_dir();
  // The files below have to go into the vault's own cache folder, not straight into the general
  // one.
  ASSERT_NE(cache, root() / "xdg-cache" / "quillmere");
  // Both files must be in place before the child first uses the lists, because a file that appears
  // later is not read.
  write_file(cache / "queued-notes.json", kQueueText);
  write_file(cache / "held-rounds.json", to_json(std::vector<HeldRound>{signed_out_hold()}));

  // The counts tell the possible outcomes apart: two notes are loaded and one is popped, so 1
  // means the same list is still in memory, while reading the deleted file again would give 0.
  // Each lock ends with its block, since the queue's mutex is taken again further down. The output
  // goes to stderr, where EXPECT_EXIT looks for the text, and the exit code is 0 only if both
  // calls return the same object. A forked child inherits memory, so the lists must not have been
  // used earlier in this process.
  EXPECT_EXIT(
      {
        auto& queue = note_lists::queued_note_list();
        auto& held = note_lists::held_round_list();
        std::size_t first_notes = 0;
        {
          std::lock_guard lock(queue.mutex);
          first_notes = queue.items.size();
          queue.items.pop_back();
        }
        std::error_code ec;
        fs::remove(cache / "queued-notes.json", ec);
        std::size_t again = 0;
        {
          std::lock_guard lock(note_lists::queued_note_list().mutex);
          again = note_lists::queued_note_list().items.size();
        }
        std::lock_guard lock(held.mutex);
        std::fprintf(stderr, "notes %zu then %zu, held %zu %s\n", first_notes, again,
                     held.items.size(), held.items.empty() ? "" : held.items[0].reason.c_str());
        std::fflush(stderr);
        std::_Exit(&queue == &note_lists::queued_note_list() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "notes 2 then 1, held 1 signed_out");
}

}  // namespace
}  // namespace qm
