// The in-memory list of requests for the desktop application to open something.

#include "services/agents/open_requests.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "codec/codec.hpp"

namespace qm::open_requests {
namespace {

// The list is process-wide: each test looks only at what it added.
std::vector<support_records::ReviewRequest> since(std::uint64_t first_id) {
  std::vector<support_records::ReviewRequest> out;
  for (auto& r : pending_requests())
    if (r.id >= first_id) out.push_back(r);
  return out;
}

TEST(OpenRequests, AbsentTitleAndPreviewAreNullAndTheTimeIsUtc) {
  auto r = queue_open_request("transcription", std::nullopt, {"/v/memo.md"}, std::nullopt);
  EXPECT_EQ(
      codec::to_json(r),
      fmt::format(
          R"({{"id":{},"kind":"transcription","title":null,"files":["/v/memo.md"],"preview":null,"at":"{}"}})",
          r.id, r.at));
  EXPECT_NE(r.at.find("+00:00"), std::string::npos) << r.at;
}

TEST(OpenRequests, RequestsQueuedAtOnceAreListedInIdOrder) {
  const auto first = queue_open_request("review", std::nullopt, {}, std::nullopt).id + 1;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([] { queue_open_request("review", std::nullopt, {}, std::nullopt); });
  for (auto& t : threads)
    t.join();
  auto added = since(first);
  ASSERT_EQ(added.size(), 8u);
  for (std::size_t i = 0; i < added.size(); ++i)
    EXPECT_EQ(added[i].id, first + i);
}

}  // namespace
}  // namespace qm::open_requests
