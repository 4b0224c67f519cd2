// Bodies that a route streams into a file: written as they arrive, private
// to the daemon, limited on the announced length and while they stream, and
// never left behind when an upload is cut off, refused or not taken.

#include "http/spooled_body.hpp"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core-lib/daemon/http_test_client.hpp"
#include "http/server.hpp"
#include "support/test_env.hpp"

namespace qm::http {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::http_call;
using test::HttpCall;

// Starts a real server whose POST routes stream bodies into a spool folder of the test's own, then
// uploads to it over HTTP and raw sockets. For each upload the spool callback sees the request
// head first and either creates the file or answers on its own; the handler runs once the body is
// complete, and moves the file into "kept" or lets it go. The tests compare the reply, the kept
// file and the number of entries left in the spool folder. mode_ carries the file's permission
// bits from the handler to the test.
constexpr std::size_t kLimit = 1024 * 1024;
/// A route for bodies of several of the spool's blocks.
constexpr std::size_t kBigLimit = 16 * kLimit;

std::size_t entries_in(const fs::path& folder) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder))
    ++n;
  return n;
}

/// Waits until the folder holds `n` entries (the server lets go of a cut
/// upload on its own threads).
bool wait_entries(const fs::path& folder, std::size_t n) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  // Compares for equality every 10 ms, so it suits a count that settles at n, not one that merely
  // passes through it.
  while (entries_in(folder) != n) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

class SpooledBodyTest : public test::TempEnvTest {
 protected:
  void SetUp() override {
    TempEnvTest::SetUp();
    spool_dir_ = root() / "spool";
    fs::create_directories(spool_dir_);
    // Captures the fixture by reference, as the keep handler does, so the server must be gone
    // before the fixture is.
    SpoolStart spool = [this](const Request& head)
        -> std::expected<std::shared_ptr<SpooledBody>, Response> {
      // A test picks this branch with "?refuse" in the URL; the unexpected value is the reply the
      // client gets.
      if (head.query == "refuse") return std::unexpected(Response::text("not now", 409));
      auto created = SpooledBody::create(spool_dir_);
      if (!created) return std::unexpected(Response::text(created.error().display(), 500));
      return *created;
    };
    Handler keep = [this](const Request& r) {
      // An empty body arrives without a spool, so the pointer has to be checked before use.
      if (!r.spooled) return Response::text("no body", 200);
      struct stat st {};
      ::stat(r.spooled->path().c_str(), &st);
      // Taken before the move, so this is the mode the spool gave the file; the mask drops the
      // file type bits.
      mode_ = st.st_mode & 0777;
      auto moved = r.spooled->move_to(root() / "kept" / r.capture("name"));
      if (!moved) return Response::text(moved.error().display(), 500);
      return Response::text(std::to_string(r.spooled->size()), 200);
    };
    // Never moves the file, so it must disappear together with the SpooledBody.
    Handler drop = [](const Request& r) {
      return Response::text(std::to_string(r.spooled ? r.spooled->size() : 0), 200);
    };
    fs::create_directories(root() / "kept");
    auto router = Router::build({
        {Method::Post, "/keep/{name}", keep, kLimit, spool},
        {Method::Post, "/drop", drop, kLimit, spool},
        {Method::Post, "/big/{name}", keep, kBigLimit, spool},
    });
    ASSERT_TRUE(router) << router.error().display();
    auto started = Server::start(std::move(*router), ServerOptions{});
    ASSERT_TRUE(started) << started.error().display();
    server_ = std::move(*started);
    port_ = server_->port();
  }
  void TearDown() override {
    // The server goes first: its handlers use this fixture and write below root().
    server_.reset();
    TempEnvTest::TearDown();
  }

  fs::path spool_dir_;
  mode_t mode_ = 0;
  std::unique_ptr<Server> server_;
  std::uint16_t port_ = 0;
};

TEST_F(SpooledBodyTest, ABodyStreamsIntoAPrivateFileThatTheHandlerMovesWithoutReplacing) {
  // Exactly the limit, which is still accepted; one byte more is refused in a later test. As 7 is
  // odd, i * 7 runs through all 256 byte values, so zeros and line ends are covered too.
  std::string body(kLimit, '\0');
  for (std::size_t i = 0; i < body.size(); ++i)
    body[i] = static_cast<char>(i * 7);
  auto reply = http_call(port_, HttpCall{"POST", "/keep/a.bin", {}, body});
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, std::to_string(kLimit));
  EXPECT_EQ(mode_, 0600u);
  EXPECT_EQ(test::read_file(root() / "kept/a.bin"), body);
  // No wait needed here: the move took the file out of the spool folder before the reply was sent.
  EXPECT_EQ(entries_in(spool_dir_), 0u);

  // A second upload to the same name finds it taken and leaves it alone.
  auto again = http_call(port_, HttpCall{"POST", "/keep/a.bin", {}, "other"});
  EXPECT_EQ(again.status, 500);
  EXPECT_NE(again.body.find("File exists"), std::string::npos) << again.body;
  EXPECT_EQ(test::read_file(root() / "kept/a.bin"), body);
  EXPECT_TRUE(wait_entries(spool_dir_, 0));
}

TEST_F(SpooledBodyTest, ABodyOfManyBlocksArrivesWholeAndAFailedWriteIsAnErrorThatLeavesNoFile) {
  // 5,255,225 bytes: too many for the /keep route, below the 16 MiB of /big, and not a whole
  // number of MiB, so the last block is a partial one.
  std::string body(5 * kLimit + 12'345, '\0');
  for (std::size_t i = 0; i < body.size(); ++i)
    body[i] = static_cast<char>((i * 2654435761u) >> 11);
  auto reply = http_call(port_, HttpCall{"POST", "/big/many.bin", {}, body});
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, std::to_string(body.size()));
  // EXPECT_TRUE on the comparison keeps a failure from printing megabytes of binary data, as
  // EXPECT_EQ would.
  EXPECT_TRUE(test::read_file(root() / "kept/many.bin") == body);

  // Files of this process may not grow past 2 MiB for a moment: the writes
  // past it fail, and the upload with them.
  struct sigaction ignore {}, before {};
  // By default SIGXFSZ ends the process. Ignored, it lets the write fail with EFBIG instead, whose
  // text is the "File too large" expected below.
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &before);
  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  // Only the soft limit is lowered, so the process may raise it again without privileges.
  small.rlim_cur = 2 * kLimit;
  ::setrlimit(RLIMIT_FSIZE, &small);
  // The server runs in this process, so the limit reaches its writes. Nothing may return between
  // lowering and restoring it, or later tests would inherit both the limit and the ignored signal.
  auto failed = http_call(port_, HttpCall{"POST", "/big/cut.bin", {}, body});
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::sigaction(SIGXFSZ, &before, nullptr);
  EXPECT_EQ(failed.status, 500);
  EXPECT_NE(failed.body.find("File too large"), std::string::npos) << failed.body;
  EXPECT_TRUE(wait_entries(spool_dir_, 0));
  EXPECT_FALSE(fs::exists(root() / "kept/cut.bin"));
}

TEST_F(SpooledBodyTest, AChunkedBodyIsDecodedIntoTheFile) {
  // The chunks hold 5 and 6 bytes, so the handler reports 11: sizes and line ends of the chunk
  // framing don't count.
  auto answer = test::raw_exchange(
      port_,
      "POST /keep/c.txt HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
          "\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n",
      "\r\n\r\n11");
  EXPECT_EQ(test::status_line(answer), "HTTP/1.1 200 OK");
  EXPECT_EQ(test::read_file(root() / "kept/c.txt"), "hello world");
}

TEST_F(SpooledBodyTest, OverTheLimitIsRefusedOnTheLengthAndWhileStreamingAndLeavesNoFile) {
  auto announced = http_call(port_, HttpCall{"POST", "/drop", {}, std::string(kLimit + 1, 'x')});
  EXPECT_EQ(announced.status, 413);
  EXPECT_EQ(entries_in(spool_dir_), 0u);

  // Chunked: no length to check first, so the limit stops it part way.
  std::string request = "POST /keep/big HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                        "\r\nTransfer-Encoding: chunked\r\n\r\n";
  // 64 * 1024 is 0x10000, the chunk size written in hex below; change both together.
  const std::string chunk(64 * 1024, 'y');
  // Because of <=, 17 chunks are sent: 16 make exactly 1 MiB, which is allowed, and the 17th goes
  // past it.
  for (std::size_t sent = 0; sent <= kLimit; sent += chunk.size())
    request += "10000\r\n" + chunk + "\r\n";
  request += "0\r\n\r\n";
  auto answer = test::raw_exchange(port_, request, "exceeded");
  EXPECT_EQ(test::status_line(answer), "HTTP/1.1 413 Payload Too Large");
  EXPECT_TRUE(wait_entries(spool_dir_, 0));
  EXPECT_FALSE(fs::exists(root() / "kept/big"));
}

TEST_F(SpooledBodyTest, ACutUploadAndABodyNobodyTakesLeaveNoFile) {
  int fd = test::connect_loopback(port_);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(test::send_all(fd, "POST /keep/cut HTTP/1.1\r\nHost: 127.0.0.1:" +
                                     std::to_string(port_) + "\r\nContent-Length: 100000\r\n\r\n" +
                                     std::string(50000, 'z')));
  // Seeing the file first matters: without it, the wait for an empty folder could succeed before
  // the upload had even begun.
  EXPECT_TRUE(wait_entries(spool_dir_, 1));
  ::close(fd);
  EXPECT_TRUE(wait_entries(spool_dir_, 0));
  EXPECT_FALSE(fs::exists(root() / "kept/cut"));

  auto dropped = http_call(port_, HttpCall{"POST", "/drop", {}, "some bytes"});
  EXPECT_EQ(dropped.body, "10");
  EXPECT_TRUE(wait_entries(spool_dir_, 0));
}

TEST_F(SpooledBodyTest, TheRoutesOwnAnswerComesBeforeTheBodyAndAnEmptyBodyHasNoSpool) {
  // The drop handler would have answered 200 with "5", so a 409 shows that it never ran.
  auto refused = http_call(port_, HttpCall{"POST", "/drop?refuse", {}, "bytes"});
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.body, "not now");
  auto empty = http_call(port_, HttpCall{"POST", "/keep/e", {}, ""});
  EXPECT_EQ(empty.body, "no body");
  EXPECT_EQ(entries_in(spool_dir_), 0u);
}

}  // namespace
}  // namespace qm::http
