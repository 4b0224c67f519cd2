// Finding the vault's daemon from a command-line process, and the requests a
// command sends it, against a stand-in daemon served by cpp-httplib on a
// free port: the port-text rule, the vault match, the status probe, the
// failing start of the application's daemon, the import request's answers
// and errors, the progress stream's refusal, and the Voice Memos rescan.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "daemon/daemon_client.hpp"
#include "daemon/daemon_discovery.hpp"
#include "support/test_env.hpp"
#include "utils/config_service.hpp"
#include "utils/port_file.hpp"
#include "utils/vault_paths.hpp"

namespace qm {
namespace {
namespace fs = std::filesystem;
using namespace daemon_discovery;
using daemon_client::DaemonClient;

/// A daemon stand-in: GET /status names `vault_path`; other routes as a test
/// adds them.
class FakeDaemon {
 public:
  // Binds, starts the listening thread and waits until the server runs, so a test can use the port
  // as soon as the constructor returns. The handler reads status_body at request time, which lets
  // a test replace the answer after construction, before its first probe.
  explicit FakeDaemon(std::optional<std::string> vault_path) : vault_path_(std::move(vault_path)) {
    server.Get("/status", [this](const httplib::Request&, httplib::Response& res) {
      nlohmann::json status = {{"running", true},
                               {"workers_running", false},
                               {"worker_names", nlohmann::json::array()},
                               {"version", "0"},
                               {"build", nullptr},
                               {"pid", 1},
                               {"vlm_circuit_open", false},
                               {"session_host", "tmux"},
                               {"agent_harness", "none"}};
      // Without a vault path the key is left out altogether rather than sent as null.
      if (vault_path_) status["vault_path"] = *vault_path_;
      // A replaced body still goes out with status 200 and the JSON content type, so the body
      // alone tells the caller that something is wrong.
      res.set_content(status_body.value_or(status.dump()), "application/json");
    });
    // Binding happens before the thread starts because the port has to be known here, while
    // listen_after_bind blocks until the server is stopped.
    port = static_cast<std::uint16_t>(server.bind_to_any_port("127.0.0.1"));
    thread_ = std::thread([this] { server.listen_after_bind(); });
    // A stop() that came before the server runs would not end the later listening, and the join in
    // the destructor would then wait forever.
    while (!server.is_running())
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~FakeDaemon() {
    // Stopping makes listen_after_bind return, which lets the join finish. A std::thread destroyed
    // while still joinable would terminate the test program.
    server.stop();
    thread_.join();
  }
  /// Names this daemon in the vault's port file.
  void announce() const {
    // An ofstream creates no folders, so the folder is made first. Opening truncates the file: a
    // second daemon's announcement replaces the first one's.
    fs::create_directories(port_file::path().parent_path());
    std::ofstream(port_file::path()) << port;
  }

  httplib::Server server;
  std::uint16_t port = 0;
  std::optional<std::string> status_body;  // replaces the status answer

 private:
  std::optional<std::string> vault_path_;
  std::thread thread_;
};

/// A port on which nothing listens: one the system handed out, released.
std::uint16_t closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zeroed, so sin_port is 0 and bind lets the system pick a free port. getsockname then reads the
  // pick back into the same structure.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  // The socket was bound but never put into the listening state, so a connection attempt to this
  // port is refused.
  return ntohs(addr.sin_port);
}

// Gives each test a saved configuration whose vault lies under the test's temporary root. The
// vault folder itself is not created here.
class DaemonClientTest : public test::TempEnvTest {
 protected:
  void SetUp() override {
    TempEnvTest::SetUp();
    // A configuration cached by an earlier test in the same process would still name that test's
    // folders.
    config_service::invalidate_cache();
    AppConfig config;
    config.quillmere_path = vault();
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a
    // missing configuration.
    ASSERT_TRUE(config_service::save_config(config));
  }
  void TearDown() override {
    config_service::invalidate_cache();
    TempEnvTest::TearDown();
  }
  // Built without a trailing slash; a test appends slashes to show that the comparison ignores
  // them.
  std::string vault() const { return (root() / "vault").string(); }
};

TEST(DaemonDiscoveryRules, PortTextsAndVaultMatches) {
  struct PortCase {
    std::string text;
    std::optional<std::uint16_t> port;
  };
  // Whitespace around the number and one leading plus are accepted; a minus, inner blanks and hex
  // are not. 65535 is the largest 16-bit value and 65536 the first refused. The twenty nines
  // exceed even 64 bits, so the parser must notice overflow instead of wrapping.
  for (const auto& c : std::vector<PortCase>{{"21436", 21436},
                                             {"  21436\n", 21436},
                                             {"\t+21436\r\n", 21436},
                                             {"65535", 65535},
                                             {"-21436", std::nullopt},
                                             {"65536", std::nullopt},
                                             {"", std::nullopt},
                                             {"+", std::nullopt},
                                             {"214 36", std::nullopt},
                                             {"0x10", std::nullopt},
                                             {"99999999999999999999", std::nullopt}})
    EXPECT_EQ(port_file::parse_port_text(c.text), c.port) << '"' << c.text << '"';

  using V = std::optional<std::string>;
  // The first argument is what the daemon reports, the second this process's own vault. A daemon
  // that reports none is accepted, but without an own vault nothing matches. Trailing slashes are
  // ignored, whereas a trailing backslash counts as part of the name.
  EXPECT_TRUE(vault_matches(V("/v"), V("/v")));
  EXPECT_TRUE(vault_matches(V("/v//"), V("/v")));
  EXPECT_TRUE(vault_matches(V("/v"), V("/v/")));
  EXPECT_TRUE(vault_matches(std::nullopt, V("/v")));
  EXPECT_FALSE(vault_matches(V("/v"), std::nullopt));
  EXPECT_FALSE(vault_matches(std::nullopt, std::nullopt));
  EXPECT_FALSE(vault_matches(V("/w"), V("/v")));
  EXPECT_FALSE(vault_matches(V("C:\\v\\"), V("C:\\v")));
}

TEST_F(DaemonClientTest, ProbeAcceptsOnlyADaemonOfThisVault) {
  FakeDaemon own(vault() + "//");
  FakeDaemon foreign(std::string("/elsewhere"));
  FakeDaemon silent_about_vault(std::nullopt);
  FakeDaemon garbled(vault());
  // Set before the first probe of this daemon. It serves the right vault's port but an unparsable
  // body, which must count as no daemon.
  garbled.status_body = "not a status";
  EXPECT_TRUE(probe_daemon(own.port));
  EXPECT_FALSE(probe_daemon(foreign.port));
  EXPECT_TRUE(probe_daemon(silent_about_vault.port));
  EXPECT_FALSE(probe_daemon(garbled.port));
  EXPECT_FALSE(probe_daemon(closed_port()));

  // The port file leads to the running daemon; a port file naming a foreign
  // daemon leads nowhere.
  EXPECT_FALSE(find_running_daemon());
  own.announce();
  auto running = find_running_daemon();
  ASSERT_TRUE(running);
  EXPECT_EQ(running->first, own.port);
  EXPECT_EQ(find_daemon_port_blocking(), own.port);
  // The file now names the foreign port, and the lookup fails even though the matching daemon is
  // still up.
  foreign.announce();
  EXPECT_FALSE(find_running_daemon());

  // Without a configured vault no daemon is accepted.
  AppConfig config;
  // This daemon was accepted above while a vault was configured. Saving a default configuration
  // takes that vault away, and the same answer is now refused.
  ASSERT_TRUE(config_service::save_config(config));
  EXPECT_FALSE(probe_daemon(silent_about_vault.port));
}

TEST_F(DaemonClientTest, WithoutABundleTheAppsDaemonFailsClearlyAndTheStalePortFileGoes) {
  // Nothing answers the restart request: the introspection port file names a
  // closed port.
  auto port = closed_port();
  // Must come before the two files are written: an ofstream into a missing folder fails without a
  // word.
  fs::create_directories(vault_paths::vault_cache_dir());
  std::ofstream(vault_paths::vault_cache_dir() / "native_introspection.port") << port;
  std::ofstream(port_file::path()) << closed_port();
  EXPECT_FALSE(find_app_bundle());
  EXPECT_FALSE(app_daemon_available());
  auto started = start_app_daemon();
  ASSERT_FALSE(started);
  EXPECT_EQ(
      started.error().display(),
      "No installed app bundle found in /Applications or ~/Applications, and no running app to restart — install the app (and grant it Photos access once) so PhotoKit exports can run.");
  // The failed start still leaves no port file behind, so later lookups do not try the dead port
  // again.
  EXPECT_FALSE(fs::exists(port_file::path()));

  // A bundle in ~/Applications is found, but a process with its own
  // configuration folder never turns to the application's daemon.
  fs::create_directories(home() / "Applications/Quillmere.app");
  // An empty folder of the right name is enough for the search.
  EXPECT_EQ(find_app_bundle(), home() / "Applications/Quillmere.app");
  EXPECT_FALSE(app_daemon_available());
}

TEST_F(DaemonClientTest, ConnectUsesTheRunningDaemonAndImportsAFile) {
  FakeDaemon daemon(vault());
  daemon.announce();
  std::vector<std::string> bodies;
  int status = 200;
  std::string answer = R"({"file_path":"/v/n.md","ok":true,"status":"pending"})";
  // The handler reads status and answer by reference on the server's thread. Each client call
  // waits for its response, so values assigned before a call are the ones served to it.
  daemon.server.Post("/transcriptions/import-file",
                     [&](const httplib::Request& req, httplib::Response& res) {
                       bodies.push_back(req.body);
                       res.status = status;
                       res.set_content(answer, "application/json");
                     });
  std::ostringstream err;
  // The announced port is found here, so nothing is started, and started_daemon() stays false.
  auto client = DaemonClient::connect(30, err);
  ASSERT_TRUE(client) << client.error().display();
  EXPECT_EQ(err.str(),
            fmt::format("Using the running daemon (http://127.0.0.1:{}).\n", daemon.port));
  EXPECT_FALSE(client->started_daemon());

  auto imported = client->import_file("/a b.wav", std::nullopt);
  ASSERT_TRUE(imported) << imported.error().display();
  EXPECT_EQ(imported->file_path, "/v/n.md");
  EXPECT_EQ(imported->status, "pending");
  ASSERT_TRUE(client->import_file("/c.wav", "sv"));
  // Comparing the raw text pins the order of the members and shows that a missing language is sent
  // as null, not left out.
  EXPECT_EQ(bodies, (std::vector<std::string>{R"({"path":"/a b.wav","language":null})",
                                              R"({"path":"/c.wav","language":"sv"})"}));

  struct Refusal {
    int status;
    std::string body;
    std::string error;
  };
  // The body is parsed before the status is judged: plain text with status 500 gives the parse
  // error, not the 500 one. An error member that is missing or not text becomes "unknown error".
  // With status 200, a file_path of the wrong type is a parse failure.
  for (const auto& c : std::vector<Refusal>{
           {500, R"({"error":"disk full","ok":false})",
            "import-file failed (500 Internal Server Error): disk full"},
           {400, R"({"ok":false})", "import-file failed (400 Bad Request): unknown error"},
           {599, R"({"error":7})", "import-file failed (599 <unknown status code>): unknown error"},
           {500, "Internal Server Error", "Failed to parse import-file response"},
           {200, R"({"ok":true,"file_path":5})", "Failed to parse import-file response"}}) {
    status = c.status;
    answer = c.body;
    auto refused = client->import_file("/a.wav", std::nullopt);
    ASSERT_FALSE(refused) << c.body;
    EXPECT_EQ(refused.error().message(), c.error) << refused.error().display();
  }

  // A member left out of the answer reads as empty text.
  status = 200;
  // Contrast with the file_path of 5 above: a wrong type is an error, an absent member is not.
  answer = R"({"ok":true})";
  auto bare = client->import_file("/a.wav", std::nullopt);
  ASSERT_TRUE(bare) << bare.error().display();
  EXPECT_EQ(bare->file_path, "");
  EXPECT_EQ(bare->status, "");
  answer = R"({"ok":true,"file_path":"/v/m.md"})";
  auto no_status = client->import_file("/a.wav", std::nullopt);
  ASSERT_TRUE(no_status) << no_status.error().display();
  EXPECT_EQ(no_status->file_path, "/v/m.md");
  EXPECT_EQ(no_status->status, "");

  // The stand-in has no progress stream.
  auto stream = client->open_progress_stream();
  // The server answers 404 by itself for a route nobody registered.
  ASSERT_FALSE(stream);
  EXPECT_EQ(stream.error().display(), "/progress returned HTTP 404 Not Found");
  // Nothing listens any more: the transport error comes under the request's text.
  DaemonClient gone(closed_port(), false);
  // The client is built directly on the dead port, because connect() would look for a running
  // daemon first.
  auto refused = gone.import_file("/a.wav", std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Failed to POST /transcriptions/import-file");
  EXPECT_EQ(gone.open_progress_stream().error().message(), "Failed to open /progress SSE stream");
}

TEST_F(DaemonClientTest, RescanReportsWhatTheDaemonAnswered) {
  // No daemon, and this process has its own configuration folder.
  std::ofstream(port_file::path()) << closed_port();
  // A rescan that cannot be asked for is reported in unavailable, with problem left empty; the
  // cases below show the reverse.
  auto outcome = daemon_client::request_voice_memos_rescan();
  EXPECT_EQ(outcome.unavailable,
            "this vault is not the app's primary vault, so opening the app would not start it");
  EXPECT_FALSE(outcome.problem);

  FakeDaemon daemon(vault());
  daemon.announce();
  int status = 200;
  std::string answer;
  daemon.server.Post("/voice-memos/rescan", [&](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    res.set_content(answer, "application/json");
  });
  struct Case {
    int status;
    std::string body;
    std::optional<std::string> problem;
    bool completed;
  };
  // A missing "ran" does not matter once completed is true, and a scan that did not run is no
  // problem. An unreadable 200 answer is treated like an unfinished scan. Status 500 is reported
  // as a problem, while 404 gives neither a problem nor a completion.
  for (const auto& c : std::vector<Case>{
           {200, R"({"ran":true,"completed":true})", std::nullopt, true},
           {200, R"({"completed":true})", std::nullopt, true},
           {200, R"({"ran":false})", std::nullopt, false},
           {200, R"({"ran":true,"completed":false})",
            "a Voice Memos scan was started but had not finished after 30 s", false},
           {200, "not json", "a Voice Memos scan was started but had not finished after 30 s",
            false},
           {500, "{}", "the Voice Memos rescan answered HTTP 500 Internal Server Error", false},
           {404, "{}", std::nullopt, false}}) {
    status = c.status;
    answer = c.body;
    auto got = daemon_client::request_voice_memos_rescan();
    // The daemon was reached, so whatever it answered, the request counts as available and no
    // application was opened.
    EXPECT_FALSE(got.unavailable);
    EXPECT_FALSE(got.opened_app);
    EXPECT_EQ(got.problem, c.problem) << c.body;
    EXPECT_EQ(got.completed, c.completed) << c.body;
  }
}

}  // namespace
}  // namespace qm
