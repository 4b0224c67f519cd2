// The log reader, and the tools that reach the vault's daemon over HTTP (a small
// stand-in daemon answers here).

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "mcp/tools_daemon.hpp"
#include "fake_daemon.hpp"
#include "mcp_fixture.hpp"

namespace qm::test {
namespace {

using IdentityToolsTest = McpFixture;

// Calls the tools by name through the fixture and compares the text that comes back, often whole.
// The log test works on two files in one folder, server.log_path and daemon.log beside it. The
// daemon tests start a FakeDaemon and register routes on it before the calls that reach them. The
// handlers hold local variables by reference, so a test steers an answer by assigning a variable,
// or reads what was sent from one afterwards. Failures come back in two forms, a tool error seen
// with is_error and an RpcError read with rpc_message, and the tests pin which one a case gives.
TEST_F(IdentityToolsTest, ReadAppLogs) {
  std::filesystem::create_directories(server.log_path.parent_path());
  // The final newline must not count as a sixth line: the total is 5, and asking for 2 gives
  // "four" and "five".
  write_file(server.log_path, "\xEF\xBB\xBFone\r\ntwo\nthree\nfour\nfive\n");
  auto out = call("read_app_logs", R"({"lines": 2})");
  EXPECT_FALSE(is_error(out));
  EXPECT_EQ(text(out), "## App log (last 2 of 5 lines)\nPath: " + server.log_path.string() +
                           "\n\nfour\nfive\n\n## Daemon log\nPath: " +
                           (server.log_path.parent_path() / "daemon.log").string() +
                           "\n\n(no file at this path — not the same as an empty log)");
  // An existing but empty file has a heading with counts, 0 of 0, where the missing file above had
  // a sentence instead.
  write_file(server.log_path.parent_path() / "daemon.log", "");
  EXPECT_NE(text(call("read_app_logs")).find("## Daemon log (last 0 of 0 lines)"),
            std::string::npos);
  // One missing log still gave a normal answer above; with both gone the call turns into an error.
  std::filesystem::remove(server.log_path);
  std::filesystem::remove(server.log_path.parent_path() / "daemon.log");
  EXPECT_TRUE(is_error(call("read_app_logs")));
}

using DaemonToolsTest = McpFixture;

TEST_F(DaemonToolsTest, VaultSyncAnswers) {
  FakeDaemon daemon;
  // The handler reads outcome and status when a request arrives, so the assignments below change
  // the next answer without a new route.
  std::string outcome = "Synced: pushed 2 commits";
  int status = 200;
  daemon.server.Post("/vault-sync/now", [&](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    res.set_content(
        status == 200
            ? nlohmann::json({{"outcome", outcome}, {"vault_sync", {{"ahead", 0}}}}).dump()
            : "boom",
        "application/json");
  });
  // An argument the tool does not know is let through. The answer is the outcome, a blank line,
  // then the vault_sync object indented by two spaces.
  auto ok = call("vault_sync", R"({"any": "key"})");
  EXPECT_FALSE(is_error(ok));
  EXPECT_EQ(text(ok), "Synced: pushed 2 commits\n\n{\n  \"ahead\": 0\n}");
  // The status is still 200, so the tool has to take this failure from the outcome text.
  outcome = "Not synced: no remote";
  EXPECT_TRUE(is_error(call("vault_sync")));
  status = 500;
  auto failed = call("vault_sync");
  EXPECT_TRUE(is_error(failed));
  EXPECT_EQ(text(failed), "The app answered 500: boom");
}

TEST_F(DaemonToolsTest, PhotoRescanAndRunCompletionReachTheDaemon) {
  FakeDaemon daemon;
  int status = 200;
  daemon.server.Post("/photos/rescan", [&](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    // The blanks around the body matter: the success answer trims them, while the 404 answer
    // quotes the body as it came, hence the two spaces after its colon.
    res.set_content(" {\"started\":true} \n", "application/json");
  });
  EXPECT_EQ(text(call("rescan_photos")),
            "Asked the app to look through the Media folder and the photo folders it reads now. This says a scan was STARTED, not that anything was found — check with search_ocr in a minute or two. Daemon: {\"started\":true}");
  // Here a bad status becomes an RpcError, unlike vault_sync, where 500 gave a tool error.
  status = 404;
  EXPECT_EQ(rpc_message(call("rescan_photos")),
            "Daemon returned 404 Not Found for /photos/rescan:  {\"started\":true} \n");

  std::string told;
  daemon.server.Post("/dreamer/complete", [&](const httplib::Request& req, httplib::Response& res) {
    told = req.body;
    res.set_content("{}", "application/json");
  });
  std::filesystem::create_directories(root() / "tmp");
  // The marker path lies under this folder, so both variables must be set before the call. The
  // test creates tmp but not quillmere-sessions inside it.
  ScopedEnv tmp("TMPDIR", (root() / "tmp").string());
  const auto marker = root() / "tmp" / "quillmere-sessions" / "qm-dreamer-weekly-1700000000.done";
  ScopedEnv sentinel("QM_COMPLETION_SENTINEL", marker.string());
  EXPECT_EQ(text(call("signal_run_complete")),
            "Run marked complete, and the app has been told directly.\n(sentinel: " + marker.string() + ")");
  // The session is the marker's file name without ".done".
  EXPECT_EQ(told, R"({"session":"qm-dreamer-weekly-1700000000"})");
}

TEST_F(DaemonToolsTest, LocalModelRoutes) {
  FakeDaemon daemon;
  // One pattern route records path and body of both POST addresses, in the order of the calls.
  std::vector<std::pair<std::string, std::string>> posted;
  daemon.server.Post(R"(/local-llm/(unload|release))",
                     [&](const httplib::Request& req, httplib::Response& res) {
                       posted.emplace_back(req.path, req.body);
                       res.set_content("ok", "text/plain");
                     });
  daemon.server.Get("/local-llm", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"loaded":[]})", "application/json");
  });
  EXPECT_EQ(text(call("local_llm_status")), "{\n  \"loaded\": []\n}");
  // The daemon's plain "ok" is not JSON, so it is shown as a JSON string, quotes included.
  EXPECT_EQ(text(call("local_llm_unload", R"({"hold_minutes": 30})")), "\"ok\"");
  // Zero minutes means release: the request goes to the other route with an empty object, and the
  // reason is dropped. Leaving hold_minutes out still unloads and sends null.
  EXPECT_FALSE(is_error(call("local_llm_unload", R"({"hold_minutes": 0, "reason": "x"})")));
  EXPECT_FALSE(is_error(call("local_llm_unload")));
  ASSERT_EQ(posted.size(), 3u);
  using Posted = std::pair<std::string, std::string>;
  EXPECT_EQ(posted[0], (Posted{"/local-llm/unload", R"({"hold_minutes":30,"reason":null})"}));
  EXPECT_EQ(posted[1], (Posted{"/local-llm/release", "{}"}));
  EXPECT_EQ(posted[2], (Posted{"/local-llm/unload", R"({"hold_minutes":null,"reason":null})"}));
}

TEST_F(DaemonToolsTest, OldDaemonAndNoDaemon) {
  {
    FakeDaemon daemon;  // no /local-llm routes: 404
    auto old = call("local_llm_status");
    EXPECT_TRUE(is_error(old));
    EXPECT_EQ(
        text(old),
        "This app's daemon has no /local-llm routes: it is older than the local-model idle unload.");
  }
  auto none = call("vault_sync");
  ASSERT_TRUE(std::holds_alternative<RpcError>(none));
  EXPECT_TRUE(rpc_message(none).starts_with(
      "No Quillmere daemon answered for this vault within 5 seconds."))
      << rpc_message(none);
}

}  // namespace
}  // namespace qm::test
