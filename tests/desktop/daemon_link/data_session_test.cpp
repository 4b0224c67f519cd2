/*
 * Checks when the application gives its access token to the daemon. The first test puts daemon and
 * token states through decide at a fixed time and checks the JSON that is sent and read. The
 * second runs hand_over against a local server that counts the posts, to show that a token stays
 * here unless the daemon is one this application holds.
 */
#include <gtest/gtest.h>

#include <httplib.h>

#include <atomic>
#include <thread>

#include "app/app_folders.hpp"
#include "daemon_link/data_session.hpp"
#include "support/test_env.hpp"
#include "utils/atomic_write.hpp"

namespace qm {
namespace {

using data_session::Step;

TEST(DataSession, TheTokenIsHandedOnlyWhenTheDaemonNeedsAFreshOne) {
  const data_session::TokenState fresh{true, "tok", 10'000, "w1"};
  const auto decide = [&](data_session::DaemonSession d, data_session::TokenState app,
                          std::optional<std::string> last = std::nullopt) {
    // Now is always 1000 here, so the expiry times below read as seconds left: 1299 leaves 299 and
    // is too short, 1300 leaves 300 and is handed over. A token without an expiry is not handed
    // over.
    return data_session::decide(d, app, last, 1000);
  };
  EXPECT_EQ(decide({false, true, false}, fresh), Step::Nothing);
  EXPECT_EQ(decide({true, true, false}, {}), Step::SignOut);
  EXPECT_EQ(decide({true, false, false}, {}), Step::Nothing);
  EXPECT_EQ(decide({true, false, false}, {true, std::nullopt, 10'000, {}}), Step::Nothing);
  EXPECT_EQ(decide({true, false, true}, fresh), Step::Nothing);
  EXPECT_EQ(decide({true, false, false}, {true, "tok", 1299, {}}), Step::Nothing);
  EXPECT_EQ(decide({true, false, false}, {true, "tok", std::nullopt, {}}), Step::Nothing);
  EXPECT_EQ(decide({true, false, false}, {true, "tok", 1300, {}}), Step::HandOver);
  // When the daemon already has a session, the workspace last handed over decides: the same "w1"
  // needs nothing, while a change from "w0" sends the token again.
  EXPECT_EQ(decide({true, true, false}, fresh, "w1"), Step::Nothing);
  EXPECT_EQ(decide({true, true, false}, fresh, "w0"), Step::HandOver);
  EXPECT_EQ(data_session::hand_over_body({true, "tok", 1772359200, "w1"}),
            R"({"access_token":"tok","expires_at":"2026-03-01T10:00:00Z","workspace_id":"w1"})");
  // A flag of the wrong type reads as false; the text "yes" is not taken for true.
  EXPECT_EQ(data_session::read_daemon_session(R"({"reads_company_db":true,"has_session":"yes"})").has_session, false);
}

class DataSessionDaemon : public test::TempEnvTest {};

TEST_F(DataSessionDaemon, NoTokenGoesToADaemonThisAppDoesNotHold) {
  httplib::Server server;
  std::atomic<int> posts{0};
  server.Get("/status", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"pid":1})", "application/json");
  });
  // The daemon asks for a token in this reply and the token below is far from expiring, so only
  // the check of who holds the daemon can keep the post from being sent.
  server.Get("/zel/data-session", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"reads_company_db":true,"has_session":false})", "application/json");
  });
  server.Post("/zel/data-session", [&](const httplib::Request&, httplib::Response& res) {
    ++posts;
    res.set_content("{}", "application/json");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  const auto vault = root() / "v";
  ASSERT_TRUE(atomic_write::write_file_atomic(app_folders::port_file_path(vault), std::to_string(port)));

  supervised_daemon::HeldDaemon held;
  data_session::hand_over(held, vault, {true, "secret", 4'000'000'000, "w"});
  // A held pid that is not the process answering (pid 1 is no daemon of ours).
  held.adopt({1, 0});
  // The status reply names pid 1 as well, so an equal number alone must not be enough to get the
  // token.
  data_session::hand_over(held, vault, {true, "secret", 4'000'000'000, "w"});
  server.stop();
  serving.join();
  EXPECT_EQ(posts.load(), 0);
}

}  // namespace
}  // namespace qm
