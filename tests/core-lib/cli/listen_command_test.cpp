// The `listen` command: its wait for the answer against a scripted daemon
// and clock, its answer texts, the long answer's file, and whole runs
// against a running daemon with the test playing the recording panel.

#include "cli/listen_command.hpp"

#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <deque>
#include <filesystem>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/unicode.hpp"
#include "codec/codec.hpp"
#include "core-lib/daemon/daemon_process.hpp"
#include "core-lib/daemon/http_test_client.hpp"
#include "core-lib/daemon/voice_daemon_fixture.hpp"

namespace qm::listen_command {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using listen_records::ListenState;

// Builds the daemon's reply about request "l1" in the given state, with `ahead` requests before
// it. The doubled braces are fmt's way of writing a single one.
std::string reply_of(std::string_view state, std::uint64_t ahead = 0) {
  return fmt::format(
      R"({{"ok":true,"ahead":{},"request":{{"id":"l1","prompt":null,"session":null,"language":null,"keep":true,"max_secs":null,"created_at":"2026-01-01T00:00:00Z","state":"{}","text":null,"duration_secs":null,"file_path":null,"reason":null}}}})",
      ahead, state);
}

/// A daemon that answers from a script, each call moving a fake clock on.
struct ScriptedDaemon {
  // One scripted answer: the fake time the call takes, then its body. A failed Result stands for a
  // daemon that could not be reached.
  struct Step {
    std::chrono::seconds takes;
    Result<std::string> body;
  };
  std::deque<Step> steps;
  std::vector<std::string> calls;
  // Moves only by a step's duration or a pause, so waits of minutes cost the test no real time.
  std::chrono::steady_clock::time_point clock{};

  // The hooks hold a pointer to this object, so it has to stay in place until the wait is over.
  WaitHooks hooks() {
    WaitHooks h;
    h.call = [this](std::string_view method, const std::string& target) -> Result<std::string> {
      // Recorded before the script is checked, so a call beyond its end still shows in the list.
      calls.push_back(std::string(method) + " " + target);
      if (steps.empty()) return fail("script ended");
      // Moved out first, because pop_front destroys the element.
      auto step = std::move(steps.front());
      steps.pop_front();
      clock += step.takes;
      return step.body;
    };
    h.now = [this] { return clock; };
    // Pauses between tries move the clock too, so they count towards the time limits.
    h.pause = [this](std::chrono::milliseconds d) { clock += d; };
    return h;
  }
};

TEST(ListenWait, HoldsShortThenLongAndCancelsARequestNobodyTakes) {
  ScriptedDaemon daemon;
  // Four held calls of 10 s bring the clock to 40 s with the request still waiting and nothing
  // ahead of it. The fifth call is then the cancel, not another wait.
  for (int i = 0; i < 4; ++i)
    daemon.steps.push_back({10s, reply_of("waiting")});
  // The reply to the cancel carries the final state, and the wait returns it without asking again.
  // Its request leaves out fields such as text and duration_secs, which must be read as absent.
  daemon.steps.push_back(
      {0s, R"j({"ok":true,"request":{"id":"l1","keep":true,"created_at":"2026-01-01T00:00:00Z","state":"cancelled","reason":"the app did not open its recording panel (it may need updating)"}})j"});
  auto ended = wait_for_answer(daemon.hooks(), "l1");
  ASSERT_TRUE(ended) << ended.error().message();
  EXPECT_EQ(ended->state, ListenState::Cancelled);
  ASSERT_EQ(daemon.calls.size(), 5u);
  EXPECT_EQ(daemon.calls[0], "GET /listen/l1?wait=10");
  EXPECT_EQ(daemon.calls[3], "GET /listen/l1?wait=10");  // 30 s passed: still short
  // The reason is form-encoded: spaces become "+" and the brackets become %28 and %29.
  EXPECT_EQ(daemon.calls[4],
            "POST /listen/l1/cancel?reason=the+app+did+not+open+its+recording+panel+%28it+may+"
            "need+updating%29");
}

TEST(ListenWait, RequestsAheadKeepItWaitingAndARecordingIsFollowedToItsEnd) {
  ScriptedDaemon daemon;
  // Five calls make 50 s, longer than the 40 s after which the test before saw a cancel. Here each
  // reply reports a request ahead, so the time towards giving up keeps starting over.
  for (int i = 0; i < 5; ++i)
    daemon.steps.push_back({10s, reply_of("waiting", 1)});
  // This call alone lasts 36 s, which takes the next one, calls[6], past the 30 s at which the
  // hold was still short.
  daemon.steps.push_back({36s, reply_of("recording")});
  daemon.steps.push_back({10s, reply_of("transcribing")});
  daemon.steps.push_back({1s, reply_of("done")});
  auto ended = wait_for_answer(daemon.hooks(), "l1");
  ASSERT_TRUE(ended) << ended.error().message();
  EXPECT_EQ(ended->state, ListenState::Done);
  EXPECT_EQ(daemon.calls[6], "GET /listen/l1?wait=50");  // 36 s since the last "ahead"
  // A POST would be a cancel, and a request that is being recorded or transcribed must not be
  // cancelled by the wait.
  for (const auto& call : daemon.calls)
    EXPECT_FALSE(call.starts_with("POST")) << call;
}

TEST(ListenWait, GivesUpWithItsReasons) {
  struct Case {
    std::string name;
    std::vector<ScriptedDaemon::Step> steps;
    std::string reason;
  };
  // The silent case takes 10 + 60 + 59 = 129 s without one answer, which is over two minutes, and
  // its reason quotes the failure. The other two end at once, since a daemon that answers badly is
  // not waited for.
  std::vector<Case> cases = {
      {"silent beyond two minutes",
       {{10s, fail("connection refused")}, {60s, fail("connection refused")},
        {59s, fail("connection refused")}},
       "it has not answered for two minutes (connection refused)"},
      {"unreadable", {{0s, std::string("<html>")}}, "an unreadable reply ("},
      {"forgotten",
       {{0s, std::string(R"({"ok":false,"error":"no such request"})")}},
       "it no longer knows this request (no such request); it may have restarted"},
  };
  for (auto& c : cases) {
    ScriptedDaemon daemon;
    daemon.steps.assign(c.steps.begin(), c.steps.end());
    auto ended = wait_for_answer(daemon.hooks(), "l1");
    ASSERT_FALSE(ended) << c.name;
    // Only the start is compared, because the expected text of the unreadable case stops at its
    // opening bracket.
    EXPECT_TRUE(ended.error().message().starts_with(c.reason)) << c.name << ": " << ended.error().message();
  }
  // Silent for less than two minutes (with the pauses), then an answer.
  ScriptedDaemon patient;
  // The failures take 10 + 50 + 50 = 110 s, which leaves about 10 s for the pauses between tries.
  // Longer pauses in the command would push this case over the limit.
  patient.steps = {{10s, fail("refused")}, {50s, fail("refused")}, {50s, fail("refused")},
                   {0s, reply_of("done")}};
  EXPECT_TRUE(wait_for_answer(patient.hooks(), "l1"));
}

TEST(ListenAnswer, TextsOfTheOutcomes) {
  struct Case {
    ListenState state;
    std::optional<double> secs;
    std::optional<std::string> text, reason;
    std::string expected;
  };
  // Seconds are rounded before they are split: 59.4 gives 59 s, while 59.5 gives 60, shown as "1
  // min" with no seconds part; 125 is 2 min 5 s. The text is trimmed, and one of white space alone
  // counts as nothing heard. A missing reason gets a stock phrase for its state.
  for (const auto& c : std::vector<Case>{
           {ListenState::Done, 59.4, "  Yes. ", {}, "Voice answer, 59 s:\n\nYes."},
           {ListenState::Done, 59.5, "Yes", {}, "Voice answer, 1 min:\n\nYes"},
           {ListenState::Done, 125, "Yes", {}, "Voice answer, 2 min 5 s:\n\nYes"},
           {ListenState::Done, {}, "Yes", {}, "Voice answer:\n\nYes"},
           {ListenState::Done, 3, " \n ", {}, "Voice answer, 3 s: (nothing was heard)"},
           {ListenState::Cancelled, {}, {}, {}, "Cancelled: the person cancelled, so nothing was said."},
           {ListenState::Cancelled, {}, {}, "not now", "Cancelled: not now, so nothing was said."},
           {ListenState::Failed, {}, {}, "the recording was empty",
            "Not transcribed: the recording was empty."},
           {ListenState::Failed, {}, {}, {}, "Not transcribed: it failed."},
       }) {
    ListenRequest r;
    r.state = c.state;
    r.duration_secs = c.secs;
    r.text = c.text;
    r.reason = c.reason;
    EXPECT_EQ(answer_text(r), c.expected);
  }
}

class ListenOutcomeTest : public test::TempEnvTest {};

TEST_F(ListenOutcomeTest, ALongAnswerIsCutAndKeptWholeInAPrivateFile) {
  ListenRequest r;
  r.id = "l1";
  r.state = ListenState::Done;
  // The heading and its blank line count towards the limit.
  const std::string heading = "Voice answer:\n\n";
  // The two lengths sit on either side of the limit. With the heading, the first comes to exactly
  // kLongAnswer characters and is printed whole; the second is one over, so it is cut and saved.
  for (std::size_t words : {kLongAnswer - heading.size(), kLongAnswer - heading.size() + 1}) {
    // The two-byte character makes the text one byte longer than its character count, so counting
    // bytes would wrongly cut the first length.
    r.text = std::string(words - 1, 'a') + "\xC3\xA9";  // one character of two bytes last
    std::ostringstream out;
    auto code = print_outcome(r, false, root(), out);
    ASSERT_TRUE(code) << code.error().display();
    EXPECT_EQ(*code, 0);
    const fs::path file = root() / fmt::format("quillmere-{}", ::getuid()) / "listen-l1.txt";
    if (words == kLongAnswer - heading.size()) {
      EXPECT_EQ(out.str(), heading + *r.text + "\n");
      EXPECT_FALSE(fs::exists(file));
      continue;
    }
    EXPECT_EQ(test::read_file(file), heading + *r.text);
    struct stat st {};
    ::stat(file.c_str(), &st);
    // The mask drops the file-type bits and leaves the permissions. The answer may be read by its
    // owner alone, and so may the folder around it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ::stat(file.parent_path().c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    const std::string printed = out.str();
    const std::string note = "\n\n[The answer is longer than this. Read all of it from " +
                             file.string() + "]\n";
    ASSERT_TRUE(printed.ends_with(note));
    // The part before the note is exactly kLongAnswer characters, heading included, so the note
    // comes on top of the limit.
    EXPECT_EQ(unicode::scalar_count(printed.substr(0, printed.size() - note.size())), kLongAnswer);
  }
  // Removes what the loop left behind. The request still holds the text that was too long, so the
  // last check shows that JSON output writes no file even then.
  fs::remove_all(root() / fmt::format("quillmere-{}", ::getuid()));
  std::ostringstream json;
  r.state = ListenState::Failed;
  EXPECT_EQ(print_outcome(r, true, root(), json).value(), 2);
  EXPECT_TRUE(json.str().starts_with("{\n  \"id\": \"l1\",\n  \"prompt\": null,"));
  EXPECT_FALSE(fs::exists(root() / fmt::format("quillmere-{}", ::getuid())));
}

// ---- whole runs, the test playing the recording panel ---------------------

class ListenRunTest : public test::VoiceDaemonTest {
 protected:
  // The code stays -1 until finish has run, and also when the child ended without an exit code, as
  // after a fatal signal.
  struct Run {
    process::Child child;
    std::string out;
    int code = -1;
  };
  // Returns while the command is still running, so the test can play the panel; finish then
  // collects the output and the exit code.
  Run start(std::vector<std::string> args) {
    args.insert(args.begin(), "listen");
    process::SpawnOptions options;
    // This folder comes back as the request's session.
    options.env.set = {{"CLAUDE_PROJECT_DIR", "/projects/asking"}};
    options.stdout_mode = process::Stdio::Pipe;
    auto child = process::spawn(QM_DAEMON_BIN, args, options);
    EXPECT_TRUE(child) << (child ? "" : child.error().display());
    Run run;
    if (child) run.child = std::move(*child);
    return run;
  }
  void finish(Run& run) {
    char buf[4096];
    ssize_t n;
    // The pipe is read to its end before the wait. The other way round, a child blocked on a full
    // pipe would never exit.
    while ((n = ::read(run.child.stdout_fd(), buf, sizeof buf)) > 0)
      run.out.append(buf, static_cast<std::size_t>(n));
    auto status = run.child.wait();
    ASSERT_TRUE(status);
    run.code = status->code.value_or(-1);
  }
  /// The panel's view: the one pending request, once the command made it.
  nlohmann::json wait_pending(std::uint16_t port) {
    // Asks again every 50 ms for up to a minute. On a timeout the result is null, so callers check
    // is_object() before they use it.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      auto reply = test::http_get(port, "/listen/pending");
      auto value = codec::parse_json_value(reply.body);
      // Takes the first entry, so each earlier run must have ended before the next one starts.
      if (value && !(*value)["pending"].empty()) return (*value)["pending"][0];
      std::this_thread::sleep_for(50ms);
    }
    return nullptr;
  }
  void post(std::uint16_t port, const std::string& target, std::string body = {}) {
    auto reply = test::http_call(port, test::HttpCall{"POST", target, {}, std::move(body)});
    EXPECT_EQ(reply.status, 200) << reply.body;
  }
};

TEST_F(ListenRunTest, AnswersCancelsAndFailuresEndWithTheirExitCodes) {
  {
    // No daemon has been started yet, so the command reports that and exits with 2 without
    // waiting.
    auto run = start({"Anyone there?"});
    finish(run);
    EXPECT_EQ(run.code, 2);
    EXPECT_EQ(run.out,
              "Quillmere is not ready, so nothing was recorded. Open it, finish its first run if "
              "it asks, and try again.\n");
  }
  // Port 0 lets the system choose a free port, which port() then reports.
  test::Daemon daemon({"daemon", "--port", "0"}, {{{"QM_WATCH_INTERVAL_MS", "300"}}, {}});
  auto port = daemon.port();
  ASSERT_NE(port, 0) << daemon.err();

  auto answered = start({"--prompt", "What is for dinner?", "--json", "--max", "2"});
  auto asked = wait_pending(port);
  ASSERT_TRUE(asked.is_object()) << daemon.err();
  EXPECT_EQ(asked["prompt"], "What is for dinner?");
  EXPECT_EQ(asked["session"], "/projects/asking");
  // --max is given in minutes and arrives in seconds: 2 becomes 120.
  EXPECT_EQ(asked["max_secs"], 120);
  const std::string id = asked["id"];
  post(port, "/listen/" + id + "/started");
  post(port, "/listen/" + id + "/audio?ext=wav",
       test::read_file(speak("dinner.wav", "We are having pasta with tomatoes tonight.")));
  // finish blocks until the command ends, so the panel's posts have to come before it.
  finish(answered);
  EXPECT_EQ(answered.code, 0) << answered.out << daemon.err();
  auto record = codec::parse_json_value(answered.out);
  ASSERT_TRUE(record) << answered.out;
  EXPECT_EQ((*record)["state"], "done");
  // The recognised words are not compared with the spoken ones; some text is enough.
  EXPECT_FALSE((*record)["text"].get<std::string>().empty());

  auto cancelled = start({"Shall I go on?", "--no-keep"});
  auto second = wait_pending(port);
  ASSERT_TRUE(second.is_object());
  EXPECT_EQ(second["keep"], false);
  EXPECT_EQ(second["prompt"], "Shall I go on?");
  post(port, "/listen/" + second["id"].get<std::string>() + "/cancel?reason=not+now");
  finish(cancelled);
  // A cancelled request ends with 1, a failed one with 2 and an answered one with 0.
  EXPECT_EQ(cancelled.code, 1);
  EXPECT_EQ(cancelled.out, "Cancelled: not now, so nothing was said.\n");

  auto failed = start({});
  auto third = wait_pending(port);
  ASSERT_TRUE(third.is_object());
  EXPECT_TRUE(third["prompt"].is_null());
  // The empty upload is itself answered with 200, as post checks; the failure shows only in the
  // request's outcome. No "started" was sent before it.
  post(port, "/listen/" + third["id"].get<std::string>() + "/audio", "");
  finish(failed);
  EXPECT_EQ(failed.code, 2);
  EXPECT_EQ(failed.out, "Not transcribed: the recording was empty.\n");

  // An interrupt cancels the request on the daemon.
  auto interrupted = start({"Still there?", "--json"});
  auto fourth = wait_pending(port);
  ASSERT_TRUE(fourth.is_object());
  ::kill(interrupted.child.pid(), SIGINT);
  finish(interrupted);
  // A child killed by the signal would give -1, so the 1 shows that the command caught the
  // interrupt and ended by itself. The message is plain text despite --json.
  EXPECT_EQ(interrupted.code, 1);
  EXPECT_EQ(interrupted.out, "Cancelled: the session stopped waiting, so nothing was recorded.\n");
  // The command has exited, so this asks the daemon for its own record of the request.
  auto reply = codec::parse_json_value(
      test::http_get(port, "/listen/" + fourth["id"].get<std::string>()).body);
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["request"]["state"], "cancelled");
  EXPECT_EQ((*reply)["request"]["reason"], "the session stopped waiting");
}

}  // namespace
}  // namespace qm::listen_command
