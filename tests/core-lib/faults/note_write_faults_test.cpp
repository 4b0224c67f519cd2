// Note writes on a failing disk: the Nth open, write, fsync or rename under
// the atomic write and the lock files fails with ENOSPC, EIO or EDQUOT, for
// every N the write makes. Each time the note on disk is the old text or the
// new one, whole; no temporary file is left behind; the failure reaches the
// caller naming the system's error; and the next write goes through.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "core-lib/daemon/routes/indexed_server_fixture.hpp"
#include "core-lib/faults/file_faults.hpp"
#include "support/test_env.hpp"
#include "utils/atomic_write.hpp"
#include "utils/file_lock.hpp"
#include "utils/frontmatter.hpp"
#include "utils/note_edit.hpp"

namespace qm {
namespace {
namespace fs = std::filesystem;
using test::FileCall;
using test::FileFault;
using test::FileFaults;

constexpr const char* kOld = "---\nstatus: pending\ncaption: old words\n---\n# Old\n\nold body\n";
constexpr int kErrors[] = {ENOSPC, EIO, EDQUOT};

struct Writer {
  const char* name;
  // Writes the new text of `note`; answers the failure as a sentence.
  std::function<Status(const fs::path& note)> write;
  std::string expected;  // the note once written
};

std::vector<Writer> writers() {
  return {
      {"atomic write",
       [](const fs::path& note) { return atomic_write::write_file_atomic(note, "new whole text\n"); },
       "new whole text\n"},
      {"front matter edit",
       [](const fs::path& note) -> Status {
         QM_TRY(note_edit::edit_asset_note(note, [](AssetFrontmatter& fm, std::string_view) {
           fm.caption = "new words";
           return Result<note_edit::Decision>(note_edit::Decision::Write);
         }));
         return {};
       },
       "---\nstatus: pending\ncaption: new words\n---\n# Old\n\nold body\n"},
      {"whole note rewrite",
       [](const fs::path& note) -> Status {
         QM_TRY(note_edit::rewrite_note_text(note, [](const std::optional<std::string>&) {
           return Result<std::optional<std::string>>("---\nstatus: done\n---\nrewritten\n");
         }));
         return {};
       },
       "---\nstatus: done\n---\nrewritten\n"},
      {"locked rewrite",
       [](const fs::path& note) -> Status {
         auto lock = QM_TRY(file_lock::FileLock::acquire(note));
         return atomic_write::write_file_atomic(note, "locked text\n");
       },
       "locked text\n"},
  };
}

// The folder's files other than the note and its lock file.
std::vector<std::string> leftovers(const fs::path& note) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(note.parent_path())) {
    auto name = e.path().filename().string();
    if (e.path() != note && name != note.filename().string() + ".lock") out.push_back(name);
  }
  return out;
}

class NoteWriteFaultsTest : public test::TempEnvTest {};

TEST_F(NoteWriteFaultsTest, EveryFailingCallLeavesTheOldNoteOrTheNewOneAndIsReported) {
  int cases = 0, injected = 0;
  for (const auto& writer : writers()) {
    const fs::path note = root() / writer.name / "n.md";
    // How many calls of each kind one write makes.
    write_file(note, kOld);
    std::array<int, 4> calls{};
    {
      FileFaults counting;
      ASSERT_TRUE(writer.write(note)) << writer.name;
      for (auto call : test::kFileCalls) calls[static_cast<int>(call)] = counting.count(call);
    }
    ASSERT_EQ(test::read_file(note), writer.expected) << writer.name;
    for (auto call : test::kFileCalls) {
      for (int nth = 1; nth <= calls[static_cast<int>(call)]; ++nth) {
        for (int error : kErrors) {
          for (bool sticky : {false, true}) {
            SCOPED_TRACE(fmt::format("{}: {} call {} fails with {}{}", writer.name,
                                     test::name_of(call), nth, std::strerror(error),
                                     sticky ? " and stays failing" : ""));
            ++cases;
            write_file(note, kOld);
            Status written;
            {
              FileFaults faults(FileFault{call, nth, error, sticky});
              written = writer.write(note);
              injected += faults.injected();
            }
            const std::string now = test::read_file(note);
            if (written) {
              EXPECT_EQ(now, writer.expected);
            } else {
              EXPECT_EQ(now, kOld);
              EXPECT_NE(written.error().display().find(std::strerror(error)), std::string::npos)
                  << written.error().display();
            }
            EXPECT_EQ(leftovers(note), std::vector<std::string>{});
            // Nothing blocks the next write once the disk is well again.
            auto again = writer.write(note);
            ASSERT_TRUE(again) << again.error().display();
            EXPECT_EQ(test::read_file(note), writer.expected);
          }
        }
      }
    }
  }
  std::printf("note write faults: %d cases, %d failing calls injected\n", cases, injected);
}

// A route that rewrites a note answers the failure naming the note, not ok,
// and the note keeps its old text.
class NoteRouteFaultsTest : public test::IndexedServerTest {
 protected:
  nlohmann::json call_abort(const fs::path& note) {
    return call("POST", "/transcriptions/abort",
                codec::write_json_value({{"file_path", note.string()}}));
  }
};

TEST_F(NoteRouteFaultsTest, ARewriteThroughARouteAnswersTheDiskError) {
  const std::string old = "---\nstatus: processing\naudio_status: processing\n---\n# Memo\n";
  const fs::path note = vault() / "Registry/me/voice/2024/05/01/m.md";
  int cases = 0;
  for (auto call : test::kFileCalls) {
    if (call == FileCall::Rename) continue;  // below: a rename retried for half a second
    for (int error : kErrors) {
      SCOPED_TRACE(fmt::format("{} fails with {}", test::name_of(call), std::strerror(error)));
      ++cases;
      indexed_note(note, "status: processing\naudio_status: processing\n", "# Memo\n");
      nlohmann::json answer;
      {
        FileFaults faults(FileFault{call, 1, error, true});
        answer = call_abort(note);
        EXPECT_GT(faults.injected(), 0);
      }
      // The answer names the note; the system's error goes to the log.
      EXPECT_EQ(answer, nlohmann::json({{"error", "Failed to update frontmatter for \"" +
                                                      note.string() + "\""},
                                        {"ok", false}}));
      EXPECT_EQ(test::read_file(note), old);
      EXPECT_EQ(leftovers(note), std::vector<std::string>{});
    }
  }
  {
    FileFaults faults(FileFault{FileCall::Rename, 1, ENOSPC, true});
    EXPECT_EQ(call_abort(note)["ok"], false);
    ++cases;
  }
  EXPECT_EQ(test::read_file(note), old);
  EXPECT_EQ(call_abort(note)["ok"], true);
  std::printf("note route faults: %d cases\n", cases);
}

}  // namespace
}  // namespace qm
