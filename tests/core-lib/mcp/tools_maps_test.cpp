// The outgoing review tool, which this program catalogues but does not
// offer: its body through a server that routes every group, on a small map
// written at test time (path refusals, the send check, a blocked record).

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "codec/codec.hpp"
#include "decisions/revenue_map_review.hpp"
#include "mcp_fixture.hpp"
#include "utils/local_zone.hpp"

namespace qm::test {
namespace {
namespace fs = std::filesystem;

// Path below the vault, used both as the tool's `path` argument and, joined to the vault, as the
// file the tests write and read back.
constexpr std::string_view kDraft = "Notes/leadloom/maps/shop/drafts/hello.md";

class RevenueMapReviewToolTest : public McpFixture {
 protected:
  void SetUp() override {
    McpFixture::SetUp();
    every_group = every_group_server();
    // The map gets no party record, which is why a draft addressed to `ghost` is blocked in the
    // last test.
    write_file(vault / "Notes/leadloom/maps/shop/map.md", "---\nrecord: map\nname: The Shop\n---\n");
  }
  ToolOutcome review(std::string_view path, bool send_check) {
    return mcp_server::call_tool(every_group, "zel_review",
                                 nlohmann::json{{"path", std::string(path)}, {"send_check", send_check}});
  }
  McpServer every_group;
};

TEST_F(RevenueMapReviewToolTest, RoutedOnlyWhenEveryGroupIs) {
  // The path has an accepted form, so the refusal can only come from routing: `call` goes to the
  // fixture's own server, not to every_group.
  EXPECT_EQ(rpc_message(call("zel_review", R"({"path": "Notes/leadloom/maps/shop/drafts/hello.md"})")),
            "tool not found");
  EXPECT_NE(every_group.find_tool("zel_review"), nullptr);
}

TEST_F(RevenueMapReviewToolTest, BadPathsAndUnreadableRecordsAreRefused) {
  // None of these files exist, yet the answers are not "cannot read": the path's form is judged
  // before the disk is touched. The third is well formed but outside the maps folder; the fourth
  // is inside a map but in a folder that is not one of the four kinds.
  const std::pair<std::string_view, std::string> table[] = {
      {"Notes/leadloom/maps/shop/drafts/../x.md", "`Notes/leadloom/maps/shop/drafts/../x.md` is not a record path"},
      {"Notes/leadloom/maps/shop/drafts/hello.txt", "`Notes/leadloom/maps/shop/drafts/hello.txt` is not a record path"},
      {"Notes/other/hello.md", "`Notes/other/hello.md` is not under Notes/leadloom/maps/"},
      {"Notes/leadloom/maps/shop/notes/hello.md",
       "`Notes/leadloom/maps/shop/notes/hello.md` is not a draft, campaign, booking or crm_write "
       "(maps/<map>/drafts|campaigns|bookings|crm-writes/<file>.md)"},
  };
  for (bool send_check : {false, true})
    for (const auto& [path, message] : table)
      EXPECT_EQ(rpc_error(review(path, send_check)), std::make_pair(kRpcInvalidParams, message)) << path;
  // A missing record, and one that links out of the vault.
  write_file(root() / "outside.md", "---\nrecord: draft\nparty: anna\n---\nHi\n");
  // create_symlink makes no parent folders, so drafts/ has to exist first. The draft itself stays
  // unwritten and serves as the missing record.
  fs::create_directories((vault / kDraft).parent_path());
  // The link's target exists and holds a draft, so the refusal is about where it leads, not about
  // a dangling link.
  fs::create_symlink(root() / "outside.md", vault / "Notes/leadloom/maps/shop/drafts/out.md");
  for (bool send_check : {false, true})
    for (std::string_view path : {kDraft, std::string_view("Notes/leadloom/maps/shop/drafts/out.md")})
      EXPECT_EQ(rpc_error(review(path, send_check)),
                std::make_pair(kRpcInvalidParams, fmt::format("cannot read {}", path)));
}

TEST_F(RevenueMapReviewToolTest, SendCheckReadsTheReviewAndChangesNothing) {
  const std::string now = local_zone::now_text("%Y-%m-%dT%H:%M");
  // The fingerprint is taken of the words without the body's final newline, and the check must
  // still find them equal.
  const std::string reviewed = fmt::format(
      "---\nrecord: draft\nparty: anna\nreview: ok\nreviewed_at: {}\nreviewed_words: {}\n---\nHello Anna\n", now,
      revenue_map_review::words_fingerprint("Hello Anna"));
  write_file(vault / kDraft, reviewed);
  EXPECT_EQ(text(review(kDraft, true)), "{\n  \"ready\": true\n}");
  // The same words without the three review keys are enough to turn ready to false.
  write_file(vault / kDraft, "---\nrecord: draft\nparty: anna\n---\nHello Anna\n");
  EXPECT_EQ(text(review(kDraft, true)), "{\n  \"ready\": false,\n  \"why\": \"not reviewed\"\n}");
  EXPECT_EQ(read_file(vault / kDraft), "---\nrecord: draft\nparty: anna\n---\nHello Anna\n");
}

TEST_F(RevenueMapReviewToolTest, ARecordThatMayNotGoOutIsBlockedByThePass) {
  const std::string draft = "---\nrecord: draft\nparty: ghost\n---\nHi\n";
  write_file(vault / kDraft, draft);
  auto answer = codec::parse_json_value(text(review(kDraft, false)));
  ASSERT_TRUE(answer);
  // Compared as parsed JSON, so key order and spacing do not matter here, unlike in the send
  // check's exact texts.
  EXPECT_EQ(*answer, (nlohmann::json{{"blocked", "no party `ghost` on this map"}, {"status", "blocked"}}));
  EXPECT_EQ(read_file(vault / kDraft), draft);
}

}  // namespace
}  // namespace qm::test
