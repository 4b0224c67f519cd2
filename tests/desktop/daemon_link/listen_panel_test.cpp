// Closing the listening panel: the daemon hears the cancel of the pending
// request, and the listening ends whether or not there was one to cancel.

#include "daemon_link/listen_panel.hpp"

#include <gtest/gtest.h>

#include <httplib.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "app/app_folders.hpp"
#include "support/test_env.hpp"
#include "utils/atomic_write.hpp"

namespace qm {
namespace {

// The pending request and the callback belong to the whole process, not to a test object, so they
// are cleared after each test. The callback refers to a local counter of the test and must not
// outlive it.
class ListenPanelClose : public test::TempEnvTest {
 protected:
  void TearDown() override {
    listen_panel::set_pending(std::nullopt);
    listen_panel::set_end_listening(nullptr);
    TempEnvTest::TearDown();
  }
};

TEST_F(ListenPanelClose, ThePendingRequestIsCancelledAndTheListeningEnds) {
  httplib::Server server;
  std::mutex mu;
  std::vector<std::string> cancels;
  // The handler runs on a server thread, hence the lock. It notes the id from the path, the
  // decoded reason and the body, so one string shows that the pluses became spaces and that the
  // body was empty.
  server.Post(R"(/listen/([^/]+)/cancel)", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard held(mu);
    cancels.push_back(req.matches[1].str() + " " + req.get_param_value("reason") + " [" + req.body + "]");
    res.set_content(R"({"ok":true})", "application/json");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  const auto vault = root() / "v";
  ASSERT_TRUE(atomic_write::write_file_atomic(app_folders::port_file_path(vault), std::to_string(port)));
  std::atomic<int> ended{0};
  listen_panel::set_end_listening([&] { ++ended; });

  EXPECT_EQ(listen_panel::cancel_path("abc"), "/listen/abc/cancel?reason=the+person+closed+the+panel");
  listen_panel::set_pending(nlohmann::json{{"id", "abc"}, {"prompt", "Which one?"}});
  listen_panel::cancel_on_close(vault);
  EXPECT_FALSE(listen_panel::pending());
  // An empty or missing id gives no path to post to: nothing is sent, yet the listening has to
  // end.
  for (const auto& request : {nlohmann::json{{"id", ""}}, nlohmann::json{{"prompt", "no id"}}}) {
    listen_panel::set_pending(request);
    listen_panel::cancel_on_close(vault);
  }
  listen_panel::cancel_on_close(vault);
  server.stop();
  serving.join();
  EXPECT_EQ(cancels, (std::vector<std::string>{"abc the person closed the panel []"}));
  // Four closes so far: one with an id, two without a usable one and one with nothing pending.
  // Each ends the listening, but only the first reached the daemon.
  EXPECT_EQ(ended.load(), 4);

  // No daemon: the listening still ends.
  listen_panel::set_pending(nlohmann::json{{"id", "abc"}});
  // This folder has no port file, so there is no daemon to tell.
  listen_panel::cancel_on_close(root() / "no-daemon");
  EXPECT_EQ(ended.load(), 5);
}

}  // namespace
}  // namespace qm
