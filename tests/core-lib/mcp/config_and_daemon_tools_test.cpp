// Identity tools on config.json, the log reader, and the tools that reach the
// vault's daemon over HTTP (a small stand-in daemon answers here).

#include <gtest/gtest.h>

#include <httplib.h>

#include <atomic>
#include <thread>

#include "mcp/tools_daemon.hpp"
#include "mcp/tools_identities.hpp"
#include "mcp_fixture.hpp"
#include "utils/config_service.hpp"
#include "utils/vault_paths.hpp"

namespace qm::test {
namespace {

using IdentityToolsTest = McpFixture;

TEST_F(IdentityToolsTest, CreateAndList) {
  EXPECT_EQ(text(call("list_identities", R"({"ignored": true})")),
            "## Identities\n\nNo identities configured. Use `create_identity` to create one.\n");
  // The suffix "set as active" appears for the first identity alone. The second call leaves out
  // `set_active` and its text says nothing of it, yet the check of the saved file below finds
  // "family" active. "work" passes false and so leaves "family" in place.
  EXPECT_EQ(text(call("create_identity",
                      R"j({"id": "ludra-personal", "display_name": "Ludra (Personal)"})j")),
            "Created identity 'Ludra (Personal)' (ludra-personal) — set as active");
  EXPECT_EQ(text(call("create_identity", R"({"id": "family", "display_name": "Family"})")),
            "Created identity 'Family' (family)");
  EXPECT_EQ(text(call("create_identity",
                      R"({"id": "work", "display_name": "Work", "set_active": false})")),
            "Created identity 'Work' (work)");
  // Dropping the cache makes load_config() read what the tools wrote to disk rather than a copy
  // held in memory.
  config_service::invalidate_cache();
  auto config = config_service::load_config();
  ASSERT_TRUE(config);
  ASSERT_EQ(config->identities.size(), 3u);
  EXPECT_TRUE(config->identities[0].is_default);
  EXPECT_FALSE(config->identities[1].is_default);
  EXPECT_EQ(config->active_identity_id, "family");

  // The file's text is kept so that the refused calls below can be shown to leave it unchanged,
  // not merely to report an error.
  std::string before = read_file(server.config_path);
  auto again = call("create_identity", R"({"id": "family", "display_name": "Other"})");
  EXPECT_TRUE(is_error(again));
  EXPECT_EQ(text(again), "Identity 'family' already exists");
  EXPECT_EQ(read_file(server.config_path), before);

  // Each id breaks the rule in its own way: a path that climbs out, an upper-case letter, a slash,
  // no characters and a leading dash. The answer is a tool error about the id, not a protocol
  // error.
  for (auto bad : {"../escape", "Upper", "a/b", "", "-x"}) {
    nlohmann::json args = {{"id", bad}, {"display_name", "x"}};
    auto out = mcp_server::call_tool(server, "create_identity", args);
    EXPECT_TRUE(is_error(out)) << bad;
    EXPECT_TRUE(text(out).starts_with("Identity id '")) << text(out);
  }
  EXPECT_EQ(read_file(server.config_path), before);
}

// The listing is built from a configuration in memory, so the whole text can be compared. "Bare"
// has no sources, and its entry must end after the creation date without empty source headings.
TEST_F(IdentityToolsTest, ListingLayout) {
  AppConfig config;
  config.identities = {{"me", "Me", "2024-01-01T00:00:00+00:00", true, std::nullopt},
                       {"bare", "Bare", "2024-02-01T00:00:00+00:00", false, std::nullopt}};
  config.active_identity_id = "me";
  CloudSource cloud;
  cloud.id = "icloud-1";
  cloud.identity_id = "me";
  cloud.provider = "icloud";
  cloud.label = "iCloud Photos";
  // Tokens are counted and their values are not printed: the two entries give "tokens: 2
  // historical".
  cloud.known_tokens = {"a", "b"};
  config.cloud_sources = {cloud};
  DeviceSource device;
  device.id = "disk";
  device.identity_id = "me";
  device.label = "Disk";
  // A partition without a mount path must still be listed, as "(not mounted)".
  device.partitions = {{"main", "/media/main", std::nullopt},
                       {"backup", std::nullopt, std::nullopt}};
  config.device_sources = {device};
  EXPECT_EQ(
      tools_identities::identities_listing(config),
      "## Identities\n\n"
      "### Me (me) ✦ ACTIVE\nCreated: 2024-01-01T00:00:00+00:00\n\n"
      "**Cloud Sources:**\n- iCloud Photos (icloud-1) — icloud | tokens: 2 historical\n\n"
      "**Device Sources:**\n- Disk (disk) — partitions: main (/media/main), backup (not mounted)\n\n"
      "### Bare (bare)\nCreated: 2024-02-01T00:00:00+00:00\n\n");
}

// The fraction takes the shortest of 0, 3, 6 or 9 digits that holds the value exactly. So 120 ms
// prints as .120 and not .12, 5 µs needs six digits and 7 ns needs nine.
TEST(Rfc3339, FractionDigits) {
  using namespace std::chrono;
  sys_seconds base = sys_days(2024y / 5 / 1) + hours(8);
  EXPECT_EQ(tools_identities::rfc3339_utc(base), "2024-05-01T08:00:00+00:00");
  EXPECT_EQ(tools_identities::rfc3339_utc(base + milliseconds(120)),
            "2024-05-01T08:00:00.120+00:00");
  EXPECT_EQ(tools_identities::rfc3339_utc(base + microseconds(5)),
            "2024-05-01T08:00:00.000005+00:00");
  EXPECT_EQ(tools_identities::rfc3339_utc(base + nanoseconds(7)),
            "2024-05-01T08:00:00.000000007+00:00");
}

TEST_F(IdentityToolsTest, ReadAppLogs) {
  std::filesystem::create_directories(server.log_path.parent_path());
  // The file opens with a UTF-8 byte order mark and mixes CRLF with LF. The newline after "five"
  // ends the fifth line and does not begin a sixth, hence "last 2 of 5".
  write_file(server.log_path, "\xEF\xBB\xBFone\r\ntwo\nthree\nfour\nfive\n");
  auto out = call("read_app_logs", R"({"lines": 2})");
  EXPECT_FALSE(is_error(out));
  EXPECT_EQ(text(out), "## App log (last 2 of 5 lines)\nPath: " + server.log_path.string() +
                           "\n\nfour\nfive\n\n## Daemon log\nPath: " +
                           (server.log_path.parent_path() / "daemon.log").string() +
                           "\n\n(no file at this path — not the same as an empty log)");
  // An existing empty file is reported as 0 of 0 lines, which keeps it apart from the missing file
  // above.
  write_file(server.log_path.parent_path() / "daemon.log", "");
  EXPECT_NE(text(call("read_app_logs")).find("## Daemon log (last 0 of 0 lines)"),
            std::string::npos);
  // One missing log is only noted in the text, as the first call shows. The tool reports an error
  // when both are gone.
  std::filesystem::remove(server.log_path);
  std::filesystem::remove(server.log_path.parent_path() / "daemon.log");
  EXPECT_TRUE(is_error(call("read_app_logs")));
}

// A stand-in daemon on a free loopback port, named by the vault's port file.
class FakeDaemon {
 public:
  // The order matters: bind first, so that the port is known, then listen on a second thread, and
  // write the port file last. A tool that finds the file then meets a server that already answers.
  FakeDaemon() {
    server.Get("/health", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("{}", "application/json");
    });
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running())
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::filesystem::create_directories(vault_paths::vault_cache_dir());
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // full number is on disk before a test makes its call.
    std::ofstream(vault_paths::vault_cache_dir() / vault_paths::kDaemonPortFile) << port;
  }
  // stop() makes listen_after_bind() return and so lets the join finish. Without the join,
  // destroying a running std::thread would end the process. The port file stays behind.
  ~FakeDaemon() {
    server.stop();
    thread.join();
  }
  httplib::Server server;
  int port = 0;
  std::thread thread;
};

using DaemonToolsTest = McpFixture;

TEST_F(DaemonToolsTest, VaultSyncAnswers) {
  FakeDaemon daemon;
  std::string outcome = "Synced: pushed 2 commits";
  int status = 200;
  // The handler holds references to `outcome` and `status`, so the test changes the next answer by
  // assigning to them and needs no new route.
  daemon.server.Post("/vault-sync/now", [&](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    res.set_content(
        status == 200
            ? nlohmann::json({{"outcome", outcome}, {"vault_sync", {{"ahead", 0}}}}).dump()
            : "boom",
        "application/json");
  });
  auto ok = call("vault_sync", R"({"any": "key"})");
  EXPECT_FALSE(is_error(ok));
  EXPECT_EQ(text(ok), "Synced: pushed 2 commits\n\n{\n  \"ahead\": 0\n}");
  // The HTTP status is still 200 here: the outcome's text alone turns the answer into a tool
  // error.
  outcome = "Not synced: no remote";
  EXPECT_TRUE(is_error(call("vault_sync")));
  status = 500;
  // For another status the body is quoted as it came, so "boom" need not be JSON although the
  // header says it is.
  auto failed = call("vault_sync");
  EXPECT_TRUE(is_error(failed));
  EXPECT_EQ(text(failed), "The app answered 500: boom");
}

TEST_F(DaemonToolsTest, LocalModelRoutes) {
  FakeDaemon daemon;
  std::vector<std::pair<std::string, std::string>> posted;
  // httplib reads the path as a regular expression, so one handler records both routes, and
  // `posted` keeps them in the order of the calls.
  daemon.server.Post(R"(/local-llm/(unload|release))",
                     [&](const httplib::Request& req, httplib::Response& res) {
                       posted.emplace_back(req.path, req.body);
                       res.set_content("ok", "text/plain");
                     });
  daemon.server.Get("/local-llm", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"loaded":[]})", "application/json");
  });
  EXPECT_EQ(text(call("local_llm_status")), "{\n  \"loaded\": []\n}");
  // The reply "ok" is not JSON, so it is shown as a JSON string, with its quotes.
  EXPECT_EQ(text(call("local_llm_unload", R"({"hold_minutes": 30})")), "\"ok\"");
  // A hold of 0 minutes goes to the release route with an empty object, and the reason is dropped.
  // With no arguments the unload route is used, and both keys are sent as null.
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
    // The daemon is found and answers, so the 404 becomes a tool error that explains the app's
    // age, unlike the protocol error expected below when no daemon answers.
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
