// The daemon command end to end: the real quillmere_daemon started on port 0
// with a temporary configuration, home and vault.

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "../daemon/http_test_client.hpp"
#include "codec/codec.hpp"
#include "daemon_process.hpp"
#include "records/daemon_status.hpp"
#include "support/test_env.hpp"
#include "utils/app_process_watch.hpp"
#include "utils/config_service.hpp"
#include "utils/port_file.hpp"
#include "utils/process.hpp"
#include "utils/user_dirs.hpp"
#include "utils/vault_paths.hpp"

namespace qm {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Daemon;
using test::kStartLimit;

// The keys of a JSON object's text at its top level, in written order.
std::vector<std::string> top_level_keys(std::string_view text) {
  // A small scanner instead of a JSON parser, since a parsed object may lose the written order.
  // For {"a":{"b":1},"c":2} it returns a and c: "b" is read at depth 2 and skipped, and the comma
  // after the inner object opens the next key position. It expects well-formed JSON and does not
  // validate.
  std::vector<std::string> keys;
  int depth = 0;
  bool in_string = false;
  std::string current;
  bool key_position = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Handled before anything else, so braces, commas and colons inside a string change neither
    // the depth nor the key position.
    if (in_string) {
      if (c == '\\') {
        // The character after a backslash is taken as it stands, so an escaped quote does not end
        // the string. Escapes are not translated: \n would add the letter n.
        current += text[++i];
      } else if (c == '"') {
        in_string = false;
        // Strings that are values, or that belong to nested objects, are read to their end too but
        // dropped here.
        if (depth == 1 && key_position) keys.push_back(current);
      } else {
        current += c;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
      current.clear();
    } else if (c == '{' || c == '[') {
      ++depth;
      // Opening a nested object or array clears the flag; the next comma back at depth 1 sets it
      // again.
      key_position = c == '{' && depth == 1;
    } else if (c == '}' || c == ']') {
      --depth;
    } else if (c == ',' && depth == 1) {
      key_position = true;
    } else if (c == ':' && depth == 1) {
      // After the colon comes a value, so a string there, such as a version, is not taken for a
      // key.
      key_position = false;
    }
  }
  return keys;
}

// Prepares what a separate daemon process reads from disk: a vault and a configuration file naming
// it. The tests then judge the daemon by its output, its exit code, its port file and its HTTP
// answers.
class DaemonLifecycleTest : public test::TempEnvTest {
 protected:
  void SetUp() override {
    TempEnvTest::SetUp();
    vault_ = root() / "vault";
    // A copy, because tests add notes to the vault and the fixture in the source tree must stay
    // unchanged.
    fs::copy(fs::path(QM_FIXTURES_DIR) / "registry_vault", vault_, fs::copy_options::recursive);
    auto config = app_config::default_app_config();
    config.quillmere_path = vault_.string();
    config.identities.push_back(Identity{"me", "Me", "2024-01-01T00:00:00Z", true, std::nullopt});
    config.active_identity_id = "me";
    // Written to the file rather than kept in memory, since the daemon is another process.
    ASSERT_TRUE(config_service::write_config_file(config));
  }

  // Writes raw text past the configuration writer, which allows a test to leave broken JSON
  // behind.
  void write_config(const std::string& text) { write_file(config_dir() / "config.json", text); }
  // Shares its name with the port_file namespace. A call such as port_file::remove_if_ours inside
  // a test still reaches the namespace, because name lookup before :: ignores functions.
  fs::path port_file() const { return vault_paths::vault_cache_dir() / "daemon.port"; }

  fs::path vault_;
};

// Start-up caught the index up: the watch loop's ticks that follow walk
// nothing until a note changes, and then the change is indexed.
TEST_F(DaemonLifecycleTest, WatchLoopWalksOnlyOnceANoteChangedAfterStartUp) {
  // No agent rounds: their consent card would be a change of its own.
  auto config = *config_service::load_config();
  // Starts from the features in force, so that switching one off leaves the others as they were.
  AppFeatures features = app_config::effective_features(config);
  features.claude_code = false;
  config.features = features;
  ASSERT_TRUE(config_service::write_config_file(config));
  // Port 0 lets the system choose, so tests do not collide over a fixed port. The log setting
  // raises the registry's lines to debug, because the test counts its passes in that output.
  Daemon daemon({"daemon", "--port", "0"},
                {{{"QM_WATCH_INTERVAL_MS", "100"}, {"QM_LOG", "info,registry=debug"}}, {}});
  ASSERT_NE(daemon.port(), 0) << daemon.err();
  constexpr std::string_view kPass = "Starting incremental registry index update";
  // The update passes since the watch loop began.
  auto passes = [&] {
    // Passes made during start-up come before the "Watching for changes" line and are not counted.
    // Searching from at + 1 steps past the match just found.
    std::size_t n = 0;
    for (auto at = daemon.err().find(kPass, daemon.err().find("Watching for changes"));
         at != std::string::npos; at = daemon.err().find(kPass, at + 1))
      ++n;
    return n;
  };
  // Twenty ticks or so, their output read as it comes: none of them walks
  // the vault (every sixtieth would).
  (void)daemon.wait_for("no such line", 2s);
  EXPECT_EQ(passes(), 0u) << daemon.err();
  // Written after the count of zero was taken, so the re-indexing below can be traced to this
  // note. The expected count of 1 shows that the vault's other notes were not indexed again.
  write_file(vault_ / "Registry/me/photos/2024/later.md",
             "---\ncaptured_at: 2024-06-01T10:00:00Z\nstatus: done\n---\n");
  EXPECT_TRUE(daemon.wait_for("Re-indexed 1 files", 60s)) << daemon.err();
}

TEST_F(DaemonLifecycleTest, ServesAnnouncesItsPortStreamsEventsAndStopsOnSigterm) {
  Daemon daemon({"daemon", "--port", "0"}, {{{"QM_WATCH_INTERVAL_MS", "300"}}, {}});
  auto port = daemon.port();
  ASSERT_NE(port, 0) << daemon.err();
  // An exact comparison: the file holds the digits alone, with no newline.
  EXPECT_EQ(test::read_file(port_file()), std::to_string(port));

  auto health = test::http_get(port, "/health");
  EXPECT_EQ(health.status, 200) << health.body;
  // The full list in written order, so a key that is added, dropped or moved fails the test.
  EXPECT_EQ(top_level_keys(health.body),
            (std::vector<std::string>{"build", "git_commit", "heartbeat_age_secs", "pending_items",
                                      "status", "transcription_active", "version"}))
      << health.body;

  // The index is current once the watch loop runs, so no start-up stage is
  // left; nothing declined a folder and the vault sync is the one worker of
  // the table with a task (its snapshot shows once it has published one).
  auto status = test::http_get(port, "/status");
  // Asks up to 300 times at 100 ms intervals, about 30 s plus the requests themselves. The brace
  // in the searched text matters: it matches a published snapshot object, not a null.
  for (int i = 0; i < 300 && status.body.find("\"vault_sync\":{") == std::string::npos; ++i) {
    std::this_thread::sleep_for(100ms);
    status = test::http_get(port, "/status");
  }
  ASSERT_EQ(status.status, 200) << status.body;
  EXPECT_EQ(status.header("Content-Type"), "application/json");
  EXPECT_EQ(top_level_keys(status.body),
            (std::vector<std::string>{"running",           "vault_sync",
                                      "workers_running",   "worker_names",
                                      "version",           "build",
                                      "git_commit",        "pid",
                                      "binary_path",       "binary_mtime",
                                      "vlm_circuit_open",  "session_host",
                                      "agent_harness",     "vault_path",
                                      "swiftlm_warming",   "heartbeat_age_secs",
                                      "dispatch_idle",     "transcription_active",
                                      "processing_active", "pending_items"}))
      << status.body;
  // The same text must also decode into the typed record, which checks value types that the key
  // list cannot.
  auto record = codec::from_json<DaemonStatus>(status.body);
  ASSERT_TRUE(record) << record.error().display();
  EXPECT_EQ(record->pid, static_cast<std::uint32_t>(daemon.pid()));
  EXPECT_EQ(record->vault_path, vault_.string());
  // Both sides are made canonical, because the daemon may report its path through a symbolic link
  // or in another spelling.
  EXPECT_EQ(fs::canonical(*record->binary_path), fs::canonical(QM_DAEMON_BIN));
  // The file clock's epoch is not fixed by the standard, so the time is converted to the system
  // clock first and then cut to whole seconds.
  EXPECT_EQ(
      *record->binary_mtime,
      std::chrono::duration_cast<std::chrono::seconds>(
          std::chrono::file_clock::to_sys(fs::last_write_time(QM_DAEMON_BIN)).time_since_epoch())
          .count());
  EXPECT_TRUE(record->workers_running);
  // The table's workers that run for this vault; then the fixed tasks.
  EXPECT_EQ(record->worker_names,
            (std::vector<std::string>{"media_watcher", "vault_sync", "reconciler", "dreamer_cron",
                                      "utility_claude_cron", "rollup_watcher", "rollup_processor",
                                      "questions_watcher",
                                      "breadcrumb_processor", "resource_monitor", "local_llm_idle"}));
  EXPECT_TRUE(record->dispatch_idle);
  EXPECT_EQ(record->agent_harness, "claude-code");
  EXPECT_NE(daemon.err().find("  [worker] media_watcher — started\n"), std::string::npos);
  EXPECT_NE(daemon.err().find("Started 9 background workers\n"), std::string::npos) << daemon.err();

  // A note added to the vault reaches a progress subscriber through the
  // watch loop's incremental update.
  test::HttpStream stream(port, test::HttpCall{"GET", "/progress", {}, {}});
  ASSERT_EQ(stream.status(), 200);
  // Longer than the 300 ms watch interval set above, so the loop has had time to tick with the
  // subscriber in place.
  std::this_thread::sleep_for(500ms);
  write_file(
      vault_ / "Registry/me/photos/2024/new.md",
      "---\ncaptured_at: 2024-06-01T10:00:00Z\nstatus: done\nvisual_status: done\n---\nbody\n");
  auto event = stream.read_until("\"incremental-update\"", 60s);
  ASSERT_TRUE(event) << daemon.err();
  // A blank line ends a server-sent event, so this reads the remainder of the frame whose name was
  // just found.
  auto rest = stream.read_until("\n\n", 10s);
  ASSERT_TRUE(rest);
  EXPECT_NE(rest->find("\"payload\":{\"count\":1}"), std::string::npos) << *event << *rest;
  stream.close();

  // The daemon must catch the signal and leave through its own shutdown: exit code 0, a log line
  // naming the reason, and its port file removed.
  daemon.signal(SIGTERM);
  auto exit = daemon.wait_exit();
  ASSERT_TRUE(exit) << daemon.err();
  EXPECT_EQ(exit->code, 0) << daemon.err();
  EXPECT_NE(daemon.err().find("Shutting down (CTRL_SHUTDOWN)..."), std::string::npos);
  EXPECT_FALSE(fs::exists(port_file()));

  // Its log lines went to the log file in the per-user logs folder as well,
  // which lies in this test's own home.
  const auto log_file = user_dirs::app_logs_dir() / "daemon.log";
  // Fatal on purpose: if the folder were outside the temporary root, the test must not go on to
  // read a real user's log.
  ASSERT_TRUE(log_file.string().starts_with(root().string())) << log_file;
  const auto logged = test::read_file(log_file);
  // The space after the number keeps a pid such as 123 from matching a line for 1234.
  EXPECT_NE(logged.find(fmt::format("[DAEMON_START] pid={} ", daemon.pid())), std::string::npos)
      << logged;
  EXPECT_NE(logged.find(fmt::format("[DAEMON_SHUTDOWN] pid={} signal=CTRL_SHUTDOWN",
                                    daemon.pid())),
            std::string::npos)
      << logged;
}

TEST_F(DaemonLifecycleTest, RefusesForeignHostsAndCrossSiteOrigins) {
  Daemon daemon({"daemon", "--port", "0"});
  auto port = daemon.port();
  ASSERT_NE(port, 0) << daemon.err();
  // The connection goes to loopback as usual; the Host header alone names another machine, and
  // that is enough for a 403.
  auto foreign = test::http_call(port, {"GET", "/health", {{"Host", "evil.example:80"}}, {}});
  EXPECT_EQ(foreign.status, 403);
  // Here the Host is left to the client and the Origin names another site, which is refused in the
  // same way.
  auto cross = test::http_call(port, {"GET", "/health", {{"Origin", "https://evil.example"}}, {}});
  EXPECT_EQ(cross.status, 403);
  // SIGINT must lead to the same orderly end as SIGTERM in the other tests.
  daemon.signal(SIGINT);
  auto exit = daemon.wait_exit();
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->code, 0);
}

TEST_F(DaemonLifecycleTest, ASecondDaemonOfTheVaultStopsTheFirst) {
  Daemon first({"daemon", "--port", "0"});
  auto first_port = first.port();
  ASSERT_NE(first_port, 0) << first.err();
  // Started while the first is still serving. Both ask for port 0, so they cannot clash over the
  // port itself.
  Daemon second({"daemon", "--port", "0"});
  auto second_port = second.port();
  ASSERT_NE(second_port, 0) << second.err();
  // The test sends the first daemon no signal; its end has to come from the second one's start.
  auto exit = first.wait_exit();
  ASSERT_TRUE(exit) << first.err();
  EXPECT_EQ(exit->code, 0);
  // The older daemon left the newer one's port file alone.
  EXPECT_EQ(test::read_file(port_file()), std::to_string(second_port));
  second.signal(SIGTERM);
  ASSERT_TRUE(second.wait_exit());
}

TEST_F(DaemonLifecycleTest, EndsWhenTheApplicationIsGone) {
  // A sleeping process plays the application; its ten minutes outlast the test, so it ends when
  // the test kills it.
  auto app = process::spawn("sleep", {"600"});
  ASSERT_TRUE(app);
  // The process id is passed with blanks and a plus sign, which exercises the lenient parsing
  // through the real environment variable.
  Daemon daemon({"daemon", "--port", "0"},
                {{{"QM_APP_PID", fmt::format(" +{} ", app->pid())}}, {}});
  ASSERT_NE(daemon.port(), 0) << daemon.err();
  ASSERT_TRUE(app->kill(100ms));
  // Nothing was sent to the daemon, so it must notice by itself that the watched process is gone.
  auto exit = daemon.wait_exit();
  ASSERT_TRUE(exit) << daemon.err();
  EXPECT_EQ(exit->code, 0);
  EXPECT_NE(daemon.err().find("Shutting down (APP_GONE)..."), std::string::npos) << daemon.err();
  EXPECT_FALSE(fs::exists(port_file()));
}

TEST_F(DaemonLifecycleTest, IdleDaemonReapsItself) {
  Daemon daemon({"daemon", "--port", "0", "--idle-shutdown", "1"});
  ASSERT_NE(daemon.port(), 0) << daemon.err();
  // No request or subscription is made after the start, since either could count as activity and
  // delay the end.
  auto exit = daemon.wait_exit(60s);
  ASSERT_TRUE(exit) << daemon.err();
  EXPECT_EQ(exit->code, 0);
  // The reported idle time is 5 s although the limit is 1 s, so the limit is a lower bound and not
  // the moment of exit. Changing how often idleness is checked would change this text.
  EXPECT_NE(daemon.err().find(
                "Idle for 5s (no jobs, no SSE subscribers) — self-reaping (--idle-shutdown 1s)"),
            std::string::npos)
      << daemon.err();
  EXPECT_FALSE(fs::exists(port_file()));
}

TEST_F(DaemonLifecycleTest, OnceIndexesTheVaultAndEnds) {
  Daemon daemon({"daemon", "--once"});
  // Waits for the exit, not for a port, because this mode does not serve.
  auto exit = daemon.wait_exit(kStartLimit);
  ASSERT_TRUE(exit) << daemon.err();
  EXPECT_EQ(exit->code, 0) << daemon.err();
  EXPECT_NE(daemon.err().find("Indexed "), std::string::npos) << daemon.err();
  EXPECT_TRUE(daemon.err().ends_with("\nDone.\n")) << daemon.err();
  // Neither a listening line nor a port file may appear, otherwise a client could take this short
  // run for a daemon it can call.
  EXPECT_EQ(daemon.err().find("listening"), std::string::npos);
  EXPECT_FALSE(fs::exists(port_file()));
}

TEST_F(DaemonLifecycleTest, UnreadableConfigurationEndsWithCodeOne) {
  // Replaces the valid file that SetUp wrote.
  write_config("{not json");
  Daemon daemon({"daemon", "--port", "0"});
  auto exit = daemon.wait_exit(kStartLimit);
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->code, 1);
  // The message must open the output, so nothing may be logged before the configuration has been
  // read.
  EXPECT_TRUE(daemon.err().starts_with("Error: Failed to load config: ")) << daemon.err();
}

TEST(AppTieTest, ParsesTheApplicationsProcessId) {
  struct Case {
    std::string_view text;
    std::optional<std::uint32_t> pid;
  };
  // The same leniency as for port texts, blanks around and one plus, but with the 32-bit range:
  // 4294967295 is the largest value accepted, and 4294967296 gives nothing. Trailing letters
  // refuse the whole text instead of yielding 42.
  for (auto [text, pid] :
       {Case{"42", 42}, Case{" 42\n", 42}, Case{"+42", 42}, Case{"4294967295", 4294967295u},
        Case{"-42", {}}, Case{"42a", {}}, Case{"", {}}, Case{"+", {}}, Case{"4294967296", {}}}) {
    EXPECT_EQ(app_process_watch::parse_app_pid(text), pid) << text;
  }
}

TEST_F(DaemonLifecycleTest, PortFileRemovalKeepsANewerDaemonsFile) {
  struct Case {
    std::string text;
    bool kept;
  };
  // Our port is 21436. A file naming 21437 belongs to another daemon and is kept. Blanks around
  // our own number do not save the file, and a text that names no port at all is removed as well.
  for (const auto& [text, kept] :
       {Case{"21437", true}, Case{" 21436\n", false}, Case{"abc", false}, Case{"", false}}) {
    // Written anew for each case, since the case before may have removed it.
    write_file(port_file(), text);
    port_file::remove_if_ours(21436);
    EXPECT_EQ(fs::exists(port_file()), kept) << text;
  }
}

// Requests that break the protocol's rules or the head's limits, one
// connection each, and the status line the daemon answers each with.
TEST_F(DaemonLifecycleTest, MalformedAndOversizedRequestsGetTheirStatusLines) {
  Daemon daemon({"daemon", "--port", "0"});
  auto port = daemon.port();
  ASSERT_NE(port, 0) << daemon.err();
  const std::string host = fmt::format("Host: 127.0.0.1:{}\r\n", port);
  // Builds a request with a valid request line and Host, so that each case breaks one thing. The
  // fields must bring their own line ends; the blank line that closes the head is added here,
  // before the body.
  auto get = [&](std::string_view fields, std::string_view body = "") {
    return fmt::format("GET /health HTTP/1.1\r\n{}{}\r\n{}", host, fields, body);
  };
  std::string many_fields, large_fields;
  // 101 short fields exceed the limit on their number while staying small in size.
  for (int i = 0; i < 101; ++i)
    many_fields += fmt::format("X-Field-{}: 1\r\n", i);
  // Five fields of 8,000 characters make about 40,000 bytes, so the total size is what gets
  // refused, not the number of fields.
  for (int i = 0; i < 5; ++i)
    large_fields += fmt::format("X-Large-{}: {}\r\n", i, std::string(8000, 'a'));

  constexpr std::string_view kOk = "HTTP/1.1 200 OK";
  constexpr std::string_view kBad = "HTTP/1.1 400 Bad Request";
  struct Case {
    std::string_view name;
    std::string request;
    std::string_view status;
  };
  // Some cases need their exact bytes. 18446744073709551617 is 2^64+1 and would wrap to 1 in 64
  // bits. The NUL case passes the length 10 because a plain literal would end at the NUL. In the
  // chunk of size 2 the "c" of "abc" stands where the line end belongs. Well-formed requests are
  // among them to show that the helper itself produces accepted input.
  const Case cases[] = {
      {"well formed", get("Connection: close\r\n"), kOk},
      {"HEAD", "HEAD /health HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", kOk},
      {"an empty line first", "\r\n" + get("Connection: close\r\n"), kOk},
      {"a second Host", get(host), kBad},
      {"Content-Length abc", get("Content-Length: abc\r\n", "abc"), kBad},
      {"Content-Length -1", get("Content-Length: -1\r\n"), kBad},
      {"Content-Length 2^64+1", get("Content-Length: 18446744073709551617\r\n"), kBad},
      {"Content-Length twice", get("Content-Length: 1\r\nContent-Length: 1\r\n", "a"), kBad},
      {"Content-Length as a list", get("Content-Length: 1, 1\r\n", "a"), kBad},
      {"chunk size zz", get("Transfer-Encoding: chunked\r\n", "zz\r\nab\r\n0\r\n\r\n"), kBad},
      {"chunk size -5", get("Transfer-Encoding: chunked\r\n", "-5\r\nab\r\n0\r\n\r\n"), kBad},
      {"chunk longer than its size", get("Transfer-Encoding: chunked\r\n", "2\r\nabc\r\n0\r\n\r\n"),
       kBad},
      {"Transfer-Encoding gzip", get("Transfer-Encoding: gzip\r\n"), kBad},
      {"chunked twice", get("Transfer-Encoding: chunked, chunked\r\n", "0\r\n\r\n"), kBad},
      {"Content-Length beside chunked",
       get("Content-Length: 5\r\nTransfer-Encoding: chunked\r\n", "0\r\n\r\n"), kBad},
      {"field without a colon", get("NoColon\r\n"), kBad},
      {"space before the colon", get("X-Field : 1\r\n"), kBad},
      {"bare CR", get("X-A: 1\rX-B: 2\r\n"), kBad},
      {"NUL in a value", get(std::string("X-A: a\0b\r\n", 10)), kBad},
      {"folded field", get("X-A: 1\r\n continued\r\n"), kBad},
      {"bare LF", "GET /health HTTP/1.1\n" + host + "\r\n", kBad},
      {"request line of 9 KB", "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n" + host + "\r\n",
       "HTTP/1.1 414 URI Too Long"},
      {"101 fields", get(many_fields), "HTTP/1.1 431 Request Header Fields Too Large"},
      {"40 KB of fields", get(large_fields), "HTTP/1.1 431 Request Header Fields Too Large"},
      {"cross-site Referer alone", get("Referer: https://evil.example/page\r\n"),
       "HTTP/1.1 403 Forbidden"},
      {"own Referer", get("Referer: http://127.0.0.1:" + std::to_string(port) + "/\r\n"), kOk},
  };
  for (const auto& c : cases) {
    // Reads up to the end of the answer's head, which is enough for the status line. Each case has
    // its own connection, so one refused request cannot disturb the next.
    auto answer = test::raw_exchange(port, c.request, "\r\n\r\n");
    EXPECT_EQ(test::status_line(answer), c.status) << c.name << "\n" << answer;
  }

  // The 100,000-field head is refused after its first few kilobytes, not
  // once the daemon has buffered all of it.
  std::string endless = "GET /health HTTP/1.1\r\n" + host;
  // Each line has 12 bytes, so this adds 1.2 MB. No blank line follows, so the head never
  // completes and an answer can come only from a limit being hit.
  for (int i = 0; i < 100'000; ++i)
    endless += "X-Field: 1\r\n";
  EXPECT_EQ(test::status_line(test::raw_exchange(port, endless, "\r\n")),
            "HTTP/1.1 431 Request Header Fields Too Large");
  // A new connection still gets its answer after all the refusals.
  EXPECT_EQ(test::http_get(port, "/health").status, 200);

  daemon.signal(SIGTERM);
  auto exit = daemon.wait_exit();
  ASSERT_TRUE(exit) << daemon.err();
  EXPECT_EQ(exit->code, 0) << daemon.err();
}

TEST_F(DaemonLifecycleTest, PipelinedRequestsAreAnsweredInOrderAndHttp10StreamsUntilClose) {
  // A short ping interval, so the stream below delivers its two pings quickly.
  Daemon daemon({"daemon", "--port", "0"}, {{{"QM_PROGRESS_PING_MS", "100"}}, {}});
  auto port = daemon.port();
  ASSERT_NE(port, 0) << daemon.err();
  const std::string host = fmt::format("Host: 127.0.0.1:{}\r\n", port);

  // Ten requests in one write: ten answers, in the order asked.
  std::string batch;
  std::vector<std::string> expected;
  for (int i = 0; i < 10; ++i) {
    // Requests 1, 4 and 7 ask for an unknown path. The uneven pattern makes an answer out of its
    // place show up in the comparison.
    bool found = i % 3 != 1;
    // Just the last request asks to close; on an earlier one it would end the connection before
    // the remaining requests were answered.
    batch += fmt::format("GET {} HTTP/1.1\r\n{}{}\r\n", found ? "/health" : "/nowhere", host,
                         i == 9 ? "Connection: close\r\n" : "");
    expected.push_back(found ? "HTTP/1.1 200 OK" : "HTTP/1.1 404 Not Found");
  }
  // The end marker is a text that does not occur, so the exchange reads on until the daemon closes
  // the connection.
  auto answers = test::raw_exchange(port, batch, "never in an answer");
  std::vector<std::string> got;
  for (auto at = answers.find("HTTP/1.1 "); at != std::string::npos;
       at = answers.find("HTTP/1.1 ", at + 1))
    got.push_back(test::status_line(std::string_view(answers).substr(at)));
  EXPECT_EQ(got, expected) << answers;

  // An HTTP/1.0 client knows no chunks: the stream is the raw body up to the
  // connection's end.
  auto stream = test::raw_exchange(port, "GET /progress HTTP/1.0\r\n" + host + "\r\n",
                                   ": ping\n\n: ping\n\n", 10s);
  EXPECT_EQ(test::status_line(stream), "HTTP/1.1 200 OK");
  auto head_end = stream.find("\r\n\r\n");
  ASSERT_NE(head_end, std::string::npos) << stream;
  auto head = stream.substr(0, head_end);
  EXPECT_EQ(head.find("Transfer-Encoding"), std::string::npos) << head;
  EXPECT_NE(head.find("Connection: close"), std::string::npos) << head;
  // Events of the workers may come first (the rollups of the vault's day);
  // either way the frames arrive as they are, no chunk sizes between them.
  const std::string body = stream.substr(head_end + 4);
  EXPECT_TRUE(body.starts_with("event: ") || body.starts_with(": ping\n\n")) << body;
  // With chunked framing a size line would stand between the two pings, so finding them back to
  // back shows a raw body.
  EXPECT_TRUE(body.ends_with(": ping\n\n: ping\n\n")) << body;

  daemon.signal(SIGTERM);
  auto exit = daemon.wait_exit();
  ASSERT_TRUE(exit) << daemon.err();
  EXPECT_EQ(exit->code, 0) << daemon.err();
}

TEST_F(DaemonLifecycleTest, HealthAnswersWhileTwoHundredSubscribersNeverRead) {
  // A ping every 20 ms gives the daemon steady output for each subscriber, even when no event
  // occurs.
  Daemon daemon({"daemon", "--port", "0"}, {{{"QM_PROGRESS_PING_MS", "20"}}, {}});
  auto port = daemon.port();
  ASSERT_NE(port, 0) << daemon.err();
  const std::string request =
      fmt::format("GET /progress HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", port);

  // Closes the sockets even when an ASSERT leaves the test early. Declared after the daemon, it is
  // destroyed before it.
  struct Subscribers {
    std::vector<int> fds;
    ~Subscribers() {
      for (int fd : fds)
        ::close(fd);
    }
  } subscribers;
  for (int i = 0; i < 200; ++i) {
    int fd = test::connect_loopback(port);
    ASSERT_GE(fd, 0);
    subscribers.fds.push_back(fd);
    // MSG_NOSIGNAL turns a connection closed by the daemon into a failed send, where the default
    // SIGPIPE would kill the test program.
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
  }
  // Each is answered and then never read again.
  for (int fd : subscribers.fds) {
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10'000), 1);
    // Zeroed and filled with at most 31 bytes, so the text stays terminated for the comparison
    // below.
    char head[32] = {};
    // "HTTP/1.1 200 OK" has 15 characters, so more than 15 bytes means the status text has arrived
    // in full.
    ASSERT_GT(::recv(fd, head, sizeof head - 1, 0), 15);
    ASSERT_TRUE(std::string_view(head).starts_with("HTTP/1.1 200 OK")) << head;
  }
  // About 25 ping intervals, during which output for 200 connections builds up unread.
  std::this_thread::sleep_for(500ms);
  // Each request uses the ordinary client, so a daemon blocked on writing to a subscriber would
  // fail here.
  for (int i = 0; i < 20; ++i)
    ASSERT_EQ(test::http_get(port, "/health").status, 200) << i;

  // The 200 connections are still open at this point, so the shutdown must finish without waiting
  // for subscribers to read or leave.
  daemon.signal(SIGTERM);
  auto exit = daemon.wait_exit();
  ASSERT_TRUE(exit) << daemon.err();
  EXPECT_EQ(exit->code, 0) << daemon.err();
}

}  // namespace
}  // namespace qm
