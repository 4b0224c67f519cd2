// Resumable downloads against a local server that honours or ignores Range,
// answers 416, goes silent, or ends the body early.

#include "integrations/downloader.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <random>

#include "raw_http_server.hpp"
#include "support/log_capture.hpp"
#include "support/test_env.hpp"

namespace qm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::RawReply;

// The seed is fixed and mt19937's sequence is set by the standard, so each run gets the same
// bytes. Noise is better than a repeated pattern here: a piece that is lost, doubled or written at
// a wrong offset cannot match by chance.
std::string random_bytes(std::size_t n) {
  std::mt19937 gen(42);
  std::string out(n, '\0');
  for (auto& c : out)
    c = static_cast<char>(gen() & 0xff);
  return out;
}

// Replaces the whole file. Binary mode keeps the bytes as they are, so that the file's size is
// exactly data.size(), the offset a resume starts from.
void write_bytes(const fs::path& p, std::string_view data) {
  std::ofstream(p, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
}

// Without a Range header the start is 0. For "bytes=1000000-" the first six characters are cut off
// and stoull stops at the "-", giving 1000000.
std::uint64_t range_start(const std::string& head) {
  auto range = test::request_header(head, "Range");
  if (range.empty()) return 0;
  return std::stoull(range.substr(6));  // "bytes=N-"
}

// 206 with the rest from the requested byte, or 200 with everything.
RawReply ranged_reply(const std::string& body, const std::string& head, bool honour_range) {
  // A start of 0 gets the plain 200, whether no range was asked for or honour_range is false.
  const std::uint64_t from = honour_range ? range_start(head) : 0;
  if (from == 0) return test::simple_reply(200, "OK", body);
  // The last position counts from zero, so the 5,243,003 bytes of the test body, asked for from
  // 1,000,000, give "bytes 1000000-5243002/5243003". The start must not lie beyond the body, where
  // substr throws.
  return test::simple_reply(206, "Partial Content", body.substr(from),
                            {"Content-Range: bytes " + std::to_string(from) + "-" +
                             std::to_string(body.size() - 1) + "/" + std::to_string(body.size())});
}

using Bytes = std::pair<std::uint64_t, std::uint64_t>;

// A file that is still being fetched has a marker beside it, and most tests set up some pair of
// target and marker before the download. The progress calls of a test collect in one list that is
// not emptied between downloads.
class DownloaderTest : public test::TempEnvTest {
 protected:
  fs::path target() const { return root() / "models" / "ggml-test.bin"; }
  fs::path marker() const { return downloader::marker_path(target()); }

  // Short waits keep the retry tests quick. The stall timeout of 1 s also has to stay below the 3
  // s for which the silent server holds its connection.
  downloader::Downloader quick() const {
    auto d = downloader::make_downloader();
    d.retry_delay = 10ms;
    d.stall_timeout = 1s;
    return d;
  }

  // The settings are taken by value, so a test can change its own copy and download again from the
  // same server.
  Status download(const test::RawHttpServer& server, downloader::Downloader d) {
    return downloader::download_resumable(
        d, server.url("/ggml-test.bin"), target(),
        [this](std::uint64_t done, std::uint64_t total) { progress.emplace_back(done, total); });
  }

  std::string read_target() const { return test::read_file(target()); }

  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
  // A little over two steps of 2 MiB, and not a multiple of any block size, so the last piece is a
  // short one.
  const std::string body = random_bytes(5 * 1024 * 1024 + 123);
};

TEST_F(DownloaderTest, FreshDownloadReportsEvery2MiBAndEndsWithoutMarker) {
  test::RawHttpServer server(
      [&](const std::string& head) { return ranged_reply(body, head, true); });
  ASSERT_TRUE(download(server, quick()));
  EXPECT_EQ(read_target(), body);
  EXPECT_FALSE(fs::exists(marker()));
  // Steps at 2 MiB and 4 MiB and the end make three calls; the bounds allow one more or less,
  // since a step is seen when a read happens to pass it.
  ASSERT_GE(progress.size(), 2u);
  EXPECT_LE(progress.size(), 4u);  // at most one per 2 MiB, plus the end
  EXPECT_EQ(progress.back(), Bytes(body.size(), body.size()));
}

// With 11 bytes no 2 MiB step is reached, so the call at the end is the only one, and a caller
// still learns that the file is complete.
TEST_F(DownloaderTest, SmallFileGivesOneProgressCallAtTheEnd) {
  const std::string small = "small model";
  test::RawHttpServer server(
      [&](const std::string&) { return test::simple_reply(200, "OK", small); });
  ASSERT_TRUE(download(server, quick()));
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_EQ(progress[0], Bytes(small.size(), small.size()));
}

// The marker is what makes the bytes on disk count as the start of this file. Their number,
// 1,000,000, is also the position of the first missing byte, so it goes into the header unchanged.
TEST_F(DownloaderTest, UnfinishedFileResumesWithRangeAndAppends) {
  fs::create_directories(target().parent_path());
  write_bytes(target(), body.substr(0, 1'000'000));
  write_bytes(marker(), "downloading");
  test::RawHttpServer server(
      [&](const std::string& head) { return ranged_reply(body, head, true); });
  ASSERT_TRUE(download(server, quick()));
  EXPECT_EQ(test::request_header(server.requests().at(0), "Range"), "bytes=1000000-");
  EXPECT_EQ(read_target(), body);
  EXPECT_FALSE(fs::exists(marker()));
}

// Without a marker nothing says that the bytes belong to an unfinished download, so no range is
// asked for and the old content must be gone afterwards.
TEST_F(DownloaderTest, AFileWithoutMarkerIsDownloadedAgainFromZero) {
  fs::create_directories(target().parent_path());
  write_bytes(target(), "stale bytes of another file");
  test::RawHttpServer server(
      [&](const std::string& head) { return ranged_reply(body, head, true); });
  ASSERT_TRUE(download(server, quick()));
  EXPECT_EQ(test::request_header(server.requests().at(0), "Range"), "");
  EXPECT_EQ(read_target(), body);
}

// A 200 answer to a range request carries the file from its first byte. Appending it would leave
// the 4096 old bytes in front, so the file is started over, and the same answer is used without a
// second request.
TEST_F(DownloaderTest, IgnoredRangeRestartsFromZeroInTheSameAttempt) {
  fs::create_directories(target().parent_path());
  write_bytes(target(), body.substr(0, 4096));
  write_bytes(marker(), "downloading");
  test::LogCapture log("downloader");
  test::RawHttpServer server(
      [&](const std::string& head) { return ranged_reply(body, head, false); });
  ASSERT_TRUE(download(server, quick()));
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(read_target(), body);
  auto lines = log.lines();
  EXPECT_NE(
      std::find(lines.begin(), lines.end(),
                "warning Server ignored Range request (status 200 OK), restarting from byte 0"),
      lines.end());
}

// All bytes had arrived but the marker was still there. The range then starts at the very end, the
// server answers 416, and its total equals the local size, which proves the file complete without
// any body.
TEST_F(DownloaderTest, RangeAtTheEndMeansTheFileIsComplete) {
  fs::create_directories(target().parent_path());
  write_bytes(target(), body);
  write_bytes(marker(), "downloading");
  test::RawHttpServer server([&](const std::string&) {
    return test::simple_reply(416, "Range Not Satisfiable", "",
                              {"Content-Range: bytes */" + std::to_string(body.size())});
  });
  ASSERT_TRUE(download(server, quick()));
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_FALSE(fs::exists(marker()));
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_EQ(progress[0], Bytes(body.size(), body.size()));
}

// The other meaning of 416: the total it gives is smaller than the local file, so the local bytes
// cannot be this file. The next request must carry no Range, or the same answer would come back
// each time.
TEST_F(DownloaderTest, RangeBeyondAShorterRemoteFileRestartsFromZero) {
  fs::create_directories(target().parent_path());
  write_bytes(target(), body + "extra bytes of an older, longer file");
  write_bytes(marker(), "downloading");
  test::RawHttpServer server([&](const std::string& head) {
    // Answered here first, because ranged_reply would cut the body beyond its end.
    if (range_start(head) > body.size())
      return test::simple_reply(416, "Range Not Satisfiable", "",
                                {"Content-Range: bytes */" + std::to_string(body.size())});
    return ranged_reply(body, head, true);
  });
  test::LogCapture log("downloader");
  ASSERT_TRUE(download(server, quick()));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(test::request_header(requests[1], "Range"), "");
  EXPECT_EQ(read_target(), body);
  bool logged = false;
  for (const auto& line : log.lines())
    logged |= line.find("Range not satisfiable; restarting from byte 0") != std::string::npos;
  EXPECT_TRUE(logged);
}

TEST_F(DownloaderTest, SilentServerStallsAndTheNextAttemptResumes) {
  // Atomic, because the server answers while the test's own thread is still waiting inside
  // download.
  std::atomic<int> calls{0};
  test::RawHttpServer server([&](const std::string& head) {
    if (calls++ == 0) {
      RawReply reply = test::simple_reply(200, "OK", "");
      // The head announces the full size although just the first MiB follows. Otherwise the client
      // would see a complete short body and not a wait for more.
      reply.head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
      reply.pieces = {{0ms, body.substr(0, 1'048'576)}};
      // The connection stays open longer than the stall timeout of 1 s, so the attempt ends
      // through that timeout and not through a closed connection.
      reply.linger = 3s;  // the rest never comes
      return reply;
    }
    return ranged_reply(body, head, true);
  });
  test::LogCapture log("downloader");
  ASSERT_TRUE(download(server, quick()));
  EXPECT_EQ(read_target(), body);
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  // What arrived before the stall is kept: 1,048,576 bytes on disk, so the next attempt asks from
  // there.
  EXPECT_EQ(test::request_header(requests[1], "Range"), "bytes=1048576-");
  bool logged = false;
  const std::string stalled =
      "Download stalled: no data for 1s at 1048576/" + std::to_string(body.size()) + " bytes";
  for (const auto& line : log.lines())
    logged |= line.find(stalled) != std::string::npos;
  EXPECT_TRUE(logged);
}

// Two ways a body can fall short. In the first the HTTP answer itself is broken off. In the second
// the answer is complete as HTTP, and just the total after the slash shows that bytes are missing.
TEST_F(DownloaderTest, ShortBodiesAreResumedAndNeverTakenForTheFile) {
  struct Case {
    std::string name;
    std::function<RawReply(const std::string&)> first;
    std::string logged;
  };
  const std::string size = std::to_string(body.size());
  std::vector<Case> cases = {
      {"connection cut before the announced length",
       [&](const std::string&) {
         RawReply r = test::simple_reply(200, "OK", "");
         r.head = "HTTP/1.1 200 OK\r\nContent-Length: " + size + "\r\nConnection: close\r\n\r\n";
         r.pieces = {{0ms, body.substr(0, 300'000)}};
         return r;
       },
       "connection closed before the body ended"},
      {"a range answer shorter than the announced total",
       [&](const std::string&) {
         // 1000 bytes on disk and 299,000 sent make 300,000, the count in the logged line.
         return test::simple_reply(206, "Partial Content", body.substr(1000, 299'000),
                                   {"Content-Range: bytes 1000-299999/" + size});
       },
       "Download ended early: 300000 of " + size + " bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    // Each case starts without a target or marker of the one before. The error code form keeps a
    // missing file from ending the test.
    fs::remove(target(), ec);
    fs::remove(marker(), ec);
    // The second case needs a marker for its 206 to count as a continuation.
    if (c.name.starts_with("a range")) {
      fs::create_directories(target().parent_path());
      write_bytes(target(), body.substr(0, 1000));
      write_bytes(marker(), "downloading");
    }
    // The count is per case, so the first answer is the short one and each later answer is right,
    // also in the second download below.
    std::atomic<int> calls{0};
    test::RawHttpServer server([&](const std::string& head) {
      return calls++ == 0 ? c.first(head) : ranged_reply(body, head, true);
    });
    test::LogCapture log("downloader");
    auto d = quick();
    // One attempt lets the failure reach the caller; with more, the retry would repair the file
    // before it could be looked at.
    d.max_attempts = 1;
    EXPECT_FALSE(download(server, d));
    EXPECT_TRUE(fs::exists(marker())) << "a short file keeps its marker";
    bool logged = false;
    for (const auto& line : log.lines())
      logged |= line.find(c.logged) != std::string::npos;
    EXPECT_TRUE(logged) << c.logged;
    // This call goes on from what the failed one left, which is why the marker had to survive.
    d.max_attempts = 2;
    ASSERT_TRUE(download(server, d));
    EXPECT_EQ(read_target(), body);
    EXPECT_FALSE(fs::exists(marker()));
  }
}

// Without a size, a body that ends early looks the same as a whole one. The refusal comes before
// the target or the marker is created, so nothing is left that a later call could take for a
// partial file.
TEST_F(DownloaderTest, AnswerWithoutSizeIsRefusedBeforeAnythingIsWritten) {
  test::RawHttpServer server([&](const std::string&) {
    RawReply r;
    r.head = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";
    r.pieces = {{0ms, "some bytes"}};
    return r;
  });
  auto d = quick();
  d.max_attempts = 1;
  auto result = download(server, d);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().display().find("Failed to determine total size from '" +
                                          server.url("/ggml-test.bin") +
                                          "' \u2014 cannot verify completeness"),
            std::string::npos)
      << result.error().display();
  EXPECT_FALSE(fs::exists(target()));
  EXPECT_FALSE(fs::exists(marker()));
}

// A 404 is retried like other failures, hence three requests. The outermost message names the URL,
// the number of attempts and the kept file, and the server's status is found further down the
// chain.
TEST_F(DownloaderTest, FailuresAreRetriedThenReportedWithTheirContext) {
  test::RawHttpServer server(
      [&](const std::string&) { return test::simple_reply(404, "Not Found", "no such model"); });
  auto d = quick();
  d.max_attempts = 3;
  auto result = download(server, d);
  ASSERT_FALSE(result);
  EXPECT_EQ(server.requests().size(), 3u);
  auto chain = result.error().chain();
  EXPECT_EQ(chain.front(), "Download of " + server.url("/ggml-test.bin") +
                               " failed after 3 attempts (partial file kept at \"" +
                               target().string() + "\" for resume)");
  EXPECT_NE(result.error().display().find("404"), std::string::npos);

  // Zero attempts is a failure, not an empty success: no request goes out, so the count stays at
  // 3, and the chain still ends in a message.
  d.max_attempts = 0;
  result = download(server, d);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().chain().back(), "Download failed");
  EXPECT_EQ(server.requests().size(), 3u);
}

// Blanks around the number and a plus sign are accepted, "*" means an unknown total, and
// 18446744073709551616 is 2^64, one more than the type can hold. A trailing control character is
// not a blank, so it spoils the number.
TEST(ContentRangeTotal, ReadsTheTotalAfterTheSlash) {
  struct Case {
    std::string value;
    std::optional<std::uint64_t> total;
  };
  for (const auto& c : std::vector<Case>{{"bytes 0-99/1000", 1000},
                                         {"bytes 0-99/*", std::nullopt},
                                         {"bytes 0-99/ 1000 ", 1000},
                                         {"bytes 0-99/+1000", 1000},
                                         {"bytes 0-99/-1", std::nullopt},
                                         {"bytes */52", 52},
                                         {"bytes 0-99/", std::nullopt},
                                         {"bytes 0-99/18446744073709551616", std::nullopt},
                                         {"bytes 0-99/10\x01", std::nullopt}}) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(downloader::content_range_total(c.value), c.total);
  }
  // The suffix is added to the whole name and does not replace ".bin", so files that differ just
  // in their extension get different markers.
  EXPECT_EQ(downloader::marker_path("/m/ggml-base.bin"), fs::path("/m/ggml-base.bin.downloading"));
}

}  // namespace
}  // namespace qm
