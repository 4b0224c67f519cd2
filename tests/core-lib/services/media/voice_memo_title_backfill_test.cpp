// The voice-memo title backfill on a fixture vault: only the notes of the
// cloud voice folders are looked at, a note without a title gets its
// recording's label with its body kept, and every other note stays byte for
// byte; a note without front matter is counted as an error and the run goes on.

#include <gtest/gtest.h>

#include <map>

#include "services/media/voice_memo_title_backfill.hpp"
#include "support/event_recorder.hpp"
#include "support/test_env.hpp"
#include "utils/app_events.hpp"
#include "utils/frontmatter.hpp"

namespace qm::voice_memo_title_backfill {
namespace {
namespace fs = std::filesystem;

/// The progress events' messages, each marked when it says the run is done.
std::vector<std::string> messages(const test::EventRecorder& events) {
  std::vector<std::string> out;
  for (const auto& [name, payload] : events.events()) {
    EXPECT_EQ(name, "voice-memo-title-backfill-progress");
    auto message = payload["message"].get<std::string>();
    out.push_back(payload["done"].get<bool>() ? "done: " + message : message);
  }
  return out;
}

std::optional<std::string> library_label(std::string_view source_file) {
  if (source_file == "walk.m4a" || source_file == "titled.m4a") return "Morning walk";
  return std::nullopt;
}

class VoiceMemoTitleBackfillTest : public test::TempEnvTest {
 protected:
  fs::path registry() const { return root() / "vault/Registry"; }
  fs::path note(const std::string& rel, const std::string& text) {
    return write_file(registry() / rel, text);
  }
  test::EventRecorder events;
};

TEST_F(VoiceMemoTitleBackfillTest, UntitledNotesGetTheirRecordingsLabelAndNothingElseChanges) {
  const std::string voice = "me/cloud/icloud/voice/";
  auto untitled = note(voice + "2024/05/01/walk.md",
                       "---\nstatus: done\nsource_file: walk.m4a\n---\n# Voice Memo\n\n"
                       "## Transcription\n\n Kept  as it was \n\n");
  const std::vector<fs::path> unchanged{
      // An empty title is a title; no source, nothing to look up; no label.
      note(voice + "titled.md",
           "---\nstatus: done\ntitle: ''\nsource_file: titled.m4a\n---\nbody\n"),
      note(voice + "nosource.md", "---\nstatus: done\n---\nbody\n"),
      note(voice + "unknown.md", "---\nstatus: done\nsource_file: other.m4a\n---\nbody\n"),
      note(voice + "broken.md", "no front matter\n"),
      // Not collected: an upper-case extension, and a voice folder of another kind.
      note(voice + "upper.MD", "---\nsource_file: walk.m4a\n---\n"),
      note("me/local/host/voice/local.md", "---\nsource_file: walk.m4a\n---\n"),
  };
  std::map<fs::path, std::string> before;
  for (const auto& path : unchanged)
    before[path] = test::read_file(path);
  const auto untitled_text = test::read_file(untitled);

  auto outcome = run_voice_memo_title_backfill(registry(), events, library_label);
  ASSERT_TRUE(outcome) << outcome.error().display();
  const std::string complete =
      "Voice memo title backfill complete: scanned 5, updated 1, errors 1. Re-index to refresh the registry.";
  EXPECT_EQ(*outcome, complete);
  EXPECT_EQ(messages(events),
            (std::vector<std::string>{"Locating voice memo folders...",
                                      "Scanning 5 voice memo markdowns for missing titles...",
                                      "done: " + complete}));

  auto text = test::read_file(untitled);
  auto fm = frontmatter::parse_asset_frontmatter(text).value();
  EXPECT_EQ(fm.title, "Morning walk");
  EXPECT_EQ(fm.source_file, "walk.m4a");
  const auto body = untitled_text.substr(untitled_text.find("# Voice Memo"));
  EXPECT_TRUE(text.ends_with(body)) << text;
  for (const auto& path : unchanged)
    EXPECT_EQ(test::read_file(path), before[path]) << path;

  // A second run finds nothing left to do; this platform's own lookup never
  // finds a label.
  events.clear();
  auto again = run_voice_memo_title_backfill(registry(), events, library_label);
  ASSERT_TRUE(again);
  EXPECT_NE(again->find("updated 0"), std::string::npos) << *again;
  EXPECT_FALSE(recording_title("walk.m4a"));
}

TEST_F(VoiceMemoTitleBackfillTest, NothingToScan) {
  EXPECT_FALSE(run_voice_memo_title_backfill(registry(), events));
  EXPECT_EQ(messages(events).back(), "done: Registry path unreadable (" + registry().string() +
                                         "): No such file or directory");
  fs::create_directories(registry() / "me/local");
  events.clear();
  EXPECT_EQ(run_voice_memo_title_backfill(registry(), events).value(),
            "No voice memo directories found under Registry/*/cloud/icloud/voice");
  fs::create_directories(registry() / "me/cloud/icloud/voice/2024");
  EXPECT_EQ(run_voice_memo_title_backfill(registry(), events).value(),
            "Voice memo directories exist but contain no markdowns");
}

}  // namespace
}  // namespace qm::voice_memo_title_backfill
