// Triage of one note end to end with the model server's stand-in: the
// triage fields written into the note, the tasks that pass filed once each
// in the inbox, the "triage-completed" event, and the failures that leave
// the note pending. Rewrites keep what another writer changed meanwhile.

#include "workers/triage_processor.hpp"
#include "support/event_recorder.hpp"

#include <chrono>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "integrations/ollama_sidecar.hpp"
#include "support/free_port.hpp"
#include "support/test_env.hpp"
#include "utils/frontmatter.hpp"
#include "utils/process.hpp"
#include "workers/task_inbox.hpp"

namespace qm::triage_processor {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Five sentences, of which the first four are tasks and the last is none. "today" and "this week"
// lead to the urgencies "now" and "soon", the other two tasks become "someday", and the word
// "health" matches a configured life domain.
constexpr std::string_view kTasksMemo =
    "I need to send the biography to Kelvorn today. I need to call mom. "
    "Remember to buy shop supplies. I have to book the dentist this week. "
    "My health has been fine.";

class TriageProcessorTest : public test::TempEnvTest {
 protected:
  void serve(std::map<std::string, std::string> knobs = {}) {
    process::SpawnOptions options;
    options.env.set = std::move(knobs);
    // Set after the knobs are moved in, so the address always matches the port the client uses.
    options.env.set["OLLAMA_HOST"] = fmt::format("127.0.0.1:{}", port_);
    options.stdout_mode = process::Stdio::Null;
    options.stderr_mode = process::Stdio::Null;
    auto child = process::spawn(QM_STANDIN_OLLAMA, {"serve"}, options);
    ASSERT_TRUE(child) << child.error().display();
    server_ = std::move(*child);
    // The process needs a moment before it listens. This polls for up to 200 x 50 ms, about 10 s,
    // and then goes on regardless, so a server that did not come up shows as a failed request in
    // the test.
    for (int i = 0; i < 200 && !ollama_sidecar::port_accepts(port_); ++i)
      std::this_thread::sleep_for(50ms);
  }
  fs::path vault() const { return root() / "Notes"; }
  fs::path note(const std::string& name, const std::string& yaml, const std::string& body = "") {
    // `yaml` must end with a newline, because the closing delimiter follows it directly. `body` is
    // added unchanged.
    return write_file("Registry/me/voice/" + name, "---\n" + yaml + "---\n" + body);
  }
  // Offers just Health and Work as life domains, so a note's Social can only come from the note
  // itself. The client and the recorder are passed by pointer and belong to the fixture.
  TriageInputs inputs(const fs::path& note) {
    LifeDomain health, work;
    health.name = "Health";
    work.name = "Work";
    return {"qwen3:4b", {health, work}, false, note, vault(), &client_, &events_};
  }
  AssetFrontmatter front_matter(const fs::path& note) {
    auto fm = frontmatter::parse_asset_frontmatter(test::read_file(note));
    // ASSERT cannot be used in a function that returns a value, so a parse failure is recorded
    // here and the test goes on with empty front matter.
    EXPECT_TRUE(fm) << fm.error().display();
    return fm.value_or(AssetFrontmatter{});
  }

  // Must stay declared before the client, whose initializer reads it: members are initialized in
  // declaration order.
  std::uint16_t port_ = test::free_loopback_port();
  process::Child server_;
  ollama_client::OllamaClient client_{fmt::format("http://127.0.0.1:{}", port_)};
  test::EventRecorder events_;
};

TEST_F(TriageProcessorTest, FilesPassingTasksOnceAndWritesTheFields) {
  serve();
  auto memo = note("memo.md",
                   "status: done\ncaptured_at: '2024-05-03T21:15:00Z'\naudio_status: done\n"
                   "life_domains:\n- Social\n- Health\ntranscription: \"" +
                       std::string(kTasksMemo) + "\"\n",
                   "\n# A memo\n\nBody stays --- as it is.\n");
  auto triaged = triage_asset(inputs(memo));
  ASSERT_TRUE(triaged) << triaged.error().display();

  auto fm = front_matter(memo);
  EXPECT_EQ(fm.triage_status, TriageStatus::Done);
  EXPECT_EQ(fm.triage_is_task, true);
  EXPECT_EQ(fm.triage_urgency, "now");
  EXPECT_EQ(fm.triage_needs_claude, false);
  // The note's field carries the model's whole list, the filtered ones too.
  EXPECT_EQ(fm.triage_extracted_task,
            R"([{"task":"Send the biography to Kelvorn today","urgency":"now"},)"
            R"({"task":"Call mom","urgency":"someday"},)"
            R"({"task":"Buy shop supplies","urgency":"someday"},)"
            R"({"task":"Book the dentist this week","urgency":"soon"}])");
  // The triage field holds the match from this run, while the note's own list keeps Social and
  // does not get a second Health.
  EXPECT_EQ(fm.triage_life_domains, (std::vector<std::string>{"Health"}));
  EXPECT_EQ(fm.life_domains, (std::vector<std::string>{"Social", "Health"}));
  EXPECT_TRUE(fm.triaged_at.has_value());
  EXPECT_FALSE(fm.triage_reminder_created.has_value());  // no reminders on this platform
  // The body contains "---" in running text, which must not be taken for the end of the front
  // matter.
  EXPECT_TRUE(test::read_file(memo).ends_with("---\n\n# A memo\n\nBody stays --- as it is.\n"));

  // Of the four tasks, the "now" and "soon" ones are filed, each with its own mark, and the two
  // "someday" ones are not. The date is the day of captured_at.
  const std::string filed =
      "# Inbox\n\n"
      "- [ ] Send the biography to Kelvorn today 🔴 (from voice memo 2024-05-03)\n"
      "- [ ] Book the dentist this week 🟡 (from voice memo 2024-05-03)\n";
  EXPECT_EQ(test::read_file(task_inbox::inbox_path(vault())), filed);

  auto events = events_.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "triage-completed");
  EXPECT_EQ(events[0].second["file_path"], memo.string());
  EXPECT_EQ(events[0].second["is_task"], true);
  EXPECT_EQ(events[0].second["urgency"], "now");
  // Counts the model's whole list, not the two tasks that were filed.
  EXPECT_EQ(events[0].second["task_count"], 4);
  EXPECT_EQ(events[0].second["extracted_tasks"][2],
            (nlohmann::json{{"task", "Buy shop supplies"}, {"urgency", "someday"}}));

  // A second triage of the same note (and of a copy) files nothing again.
  auto copy = note("copy.md", "status: done\naudio_status: done\ntranscription: \"" +
                                  std::string(kTasksMemo) + "\"\n");
  // The inbox must stay identical byte for byte. The copy has another path and no captured_at, so
  // a task is recognised as filed even when it comes from a different note. Each run still sends
  // its event, which makes three in total.
  ASSERT_TRUE(triage_asset(inputs(memo)));
  ASSERT_TRUE(triage_asset(inputs(copy)));
  EXPECT_EQ(test::read_file(task_inbox::inbox_path(vault())), filed);
  EXPECT_EQ(events_.events().size(), 3u);
}

TEST_F(TriageProcessorTest, TextToAnalyseAndNotesWithoutText) {
  serve();
  // A present but empty transcription wins over the caption: no request.
  auto empty =
      note("empty.md", "status: done\ntranscription: ''\ncaption: I need to buy milk today\n");
  auto none = note("none.md", "status: done\n");
  for (const auto& path : {empty, none}) {
    SCOPED_TRACE(path.string());
    ASSERT_TRUE(triage_asset(inputs(path)));
    auto fm = front_matter(path);
    EXPECT_EQ(fm.triage_status, TriageStatus::Done);
    EXPECT_EQ(fm.triage_is_task, false);
    EXPECT_TRUE(fm.triaged_at.has_value());
    // No model was asked, so the fields that hold its judgement stay unset, although the note is
    // marked done. No event goes out and no inbox file is created either.
    EXPECT_FALSE(fm.triage_urgency.has_value());
    EXPECT_FALSE(fm.triage_needs_claude.has_value());
  }
  EXPECT_TRUE(events_.events().empty());
  EXPECT_FALSE(fs::exists(task_inbox::inbox_path(vault())));

  // A caption is triaged when there is no transcription; "is_task" without
  // tasks leaves "triage_extracted_task" as it was.
  auto photo = note("photo.md",
                    "status: done\ncaption: A sunny park with Health signs\n"
                    "triage_extracted_task: old\n");
  ASSERT_TRUE(triage_asset(inputs(photo)));
  auto fm = front_matter(photo);
  EXPECT_EQ(fm.triage_is_task, false);
  EXPECT_EQ(fm.triage_extracted_task, "old");
  EXPECT_EQ(fm.triage_urgency, "someday");
  // The note had no life domains, so the match found in the caption is added to its own list as
  // well.
  EXPECT_EQ(fm.life_domains, (std::vector<std::string>{"Health"}));
}

TEST_F(TriageProcessorTest, AnUnreadableAnswerIsANonTask) {
  // The reply is prose, not JSON. Triage still succeeds and settles on fixed values: no task,
  // "someday", and the flag for Claude set. The event is sent with a count of 0.
  serve({{"QM_STANDIN_OLLAMA_TRIAGE_REPLY", "I think this is a task!"}});
  auto memo = note("memo.md", "status: done\ntranscription: I need to call the bank today\n");
  ASSERT_TRUE(triage_asset(inputs(memo)));
  auto fm = front_matter(memo);
  EXPECT_EQ(fm.triage_status, TriageStatus::Done);
  EXPECT_EQ(fm.triage_is_task, false);
  EXPECT_EQ(fm.triage_needs_claude, true);
  EXPECT_EQ(fm.triage_urgency, "someday");
  EXPECT_EQ(events_.events().at(0).second["task_count"], 0);
}

TEST_F(TriageProcessorTest, FailuresLeaveTheNotePending) {
  // No server: the chain names the transport failure; nothing is written.
  auto memo = note("memo.md", "status: done\ntranscription: I need to call the bank today\n");
  // Kept to prove that a failed request leaves the file unchanged, so a later run finds the same
  // note.
  const std::string before = test::read_file(memo);
  auto down = triage_asset(inputs(memo));
  ASSERT_FALSE(down);
  EXPECT_TRUE(down.error().display().starts_with(
      "Ollama generate_structured failed: Failed to send request to Ollama"))
      << down.error().display();
  EXPECT_EQ(test::read_file(memo), before);

  // There is still no server, so these messages also show the order of work: the note is read and
  // parsed before the model is asked, or the transport failure would be reported instead.
  auto bare = write_file("Registry/me/voice/bare.md", "no front matter\n");
  auto unparsed = triage_asset(inputs(bare));
  ASSERT_FALSE(unparsed);
  EXPECT_EQ(unparsed.error().message(), "Failed to parse frontmatter");

  auto missing = triage_asset(inputs(root() / "gone.md"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Failed to read asset file");
  EXPECT_TRUE(events_.events().empty());
}

TEST_F(TriageProcessorTest, KeepsWhatAnotherWriterChangedWhileTheModelThought) {
  // The answer takes 600 ms and the other writer acts after 200 ms, so its change falls between
  // triage reading the note and writing the result.
  serve({{"QM_STANDIN_OLLAMA_DELAY_MS", "600"}});
  auto memo =
      note("memo.md",
           "status: done\naudio_status: done\ntranscription: I need to call the bank today\n");
  std::thread other([&] {
    std::this_thread::sleep_for(200ms);
    // The caption worker (or a person) changes the note meanwhile.
    write_file("Registry/me/voice/memo.md",
               "---\nstatus: done\naudio_status: done\ncaption: added meanwhile\n"
               "transcription: I need to call the bank today\n---\nnew body\n");
  });
  auto triaged = triage_asset(inputs(memo));
  // Comes before the ASSERT, which could otherwise leave the test with the thread still joinable
  // and end the program.
  other.join();
  ASSERT_TRUE(triaged) << triaged.error().display();
  auto fm = front_matter(memo);
  // The new caption and the new body survive next to the triage fields, so the result has to be
  // merged into the note as it is on disk by then, not into the text read at the start.
  EXPECT_EQ(fm.caption, "added meanwhile");
  EXPECT_EQ(fm.triage_status, TriageStatus::Done);
  EXPECT_TRUE(test::read_file(memo).ends_with("---\nnew body\n"));
}

TEST_F(TriageProcessorTest, ANoteThatLostItsFrontMatterIsNotRewritten) {
  auto memo = write_file("Registry/me/voice/memo.md", "just text\n");
  // Calls the rewrite step directly, with no model involved. Without front matter there is nowhere
  // to put the change, so it reports an error and leaves the text alone.
  auto updated = update_frontmatter(memo, [](AssetFrontmatter& fm) { fm.triage_is_task = true; });
  ASSERT_FALSE(updated);
  EXPECT_EQ(updated.error().message(), "Invalid markdown format");
  EXPECT_EQ(test::read_file(memo), "just text\n");
}

}  // namespace
}  // namespace qm::triage_processor
