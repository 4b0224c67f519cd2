// The checks of a review-open request: the preview address, the files a
// request names (folders stand for their Markdown files), and the queue of
// open-in-app requests that keeps the 20 newest.

#include "services/agents/review.hpp"

#include <gtest/gtest.h>

#include "services/agents/open_requests.hpp"
#include "support/test_env.hpp"

namespace qm::review {
namespace {
namespace fs = std::filesystem;

TEST(ReviewPreview, Addresses) {
  struct Case {
    std::optional<std::string> preview;
    std::optional<std::string> passes;  // none with `fails` false: no preview
    bool fails = false;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"  \t", std::nullopt},
      {" https://example.org/a b \n", "https://example.org/a b"},
      {"http://", "http://"},
      {"HTTPS://example.org", std::nullopt, true},
      {"ftp://example.org", std::nullopt, true},
      {"example.org", std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.preview.value_or("<none>"));
    auto got = check_preview_address(c.preview);
    if (c.fails) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(),
                fmt::format("preview {} is not a web address (http or https)",
                            std::string(c.preview->begin(), c.preview->end())));
    } else {
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, c.passes);
    }
  }
}

class ReviewFilesTest : public test::TempEnvTest {
 protected:
  std::string at(const std::string& rel) const { return (root() / rel).string(); }
  std::string error_of(const std::vector<std::string>& paths, const std::string& base = "") {
    auto got = resolve_review_files(paths, base.empty() ? root().string() : base);
    EXPECT_FALSE(got);
    return got ? std::string() : got.error().message();
  }
};

TEST_F(ReviewFilesTest, FoldersFilesAndOrder) {
  for (const char* name : {"docs/a.md", "docs/B.md", "docs/c.txt", "docs/d.html", "docs/sub/e.md",
                           "docs/.md", "page.html"})
    write_file(name, "x");
  auto got = resolve_review_files({" docs ", "", "docs/a.md", at("page.html")}, root().string());
  ASSERT_TRUE(got) << got.error().display();
  EXPECT_EQ(*got, (std::vector<std::string>{at("docs/B.md"), at("docs/a.md"), at("docs/a.md"),
                                            at("page.html")}));
}

TEST_F(ReviewFilesTest, Refusals) {
  write_file("only/README.MD", "x");
  write_file("good.md", "x");
  for (const char* name : {"report.htm", "notes.MD", ".md"})
    write_file(name, "x");
  EXPECT_EQ(error_of({}), "no file to show");
  EXPECT_EQ(error_of({" ", "\t"}), "no file to show");
  EXPECT_EQ(error_of({"only"}), at("only") + " holds no Markdown file");
  for (const char* name : {"report.htm", "notes.MD", ".md"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(error_of({name}), at(name) + " is not a Markdown file or a review-md page");
  }
  EXPECT_EQ(error_of({"good.md", "missing.md"}), at("missing.md") + " does not exist");
}

TEST(OpenRequests, QueuedWithRisingIdsAndTheTwentyNewestKept) {
  auto first = queue_review_request("Look", {"/a.md"}, "https://x");
  EXPECT_EQ(first.kind, "review");
  EXPECT_EQ(first.title, "Look");
  EXPECT_EQ(first.files, std::vector<std::string>{"/a.md"});
  EXPECT_FALSE(first.at.empty());
  for (int i = 0; i < 25; ++i)
    queue_review_request(std::nullopt, {fmt::format("/{}.md", i)}, std::nullopt);
  auto pending = open_requests::pending_requests();
  ASSERT_EQ(pending.size(), open_requests::kMaxPending);
  EXPECT_EQ(pending.front().id, first.id + 6);
  EXPECT_EQ(pending.back().id, first.id + 25);
  EXPECT_EQ(pending.back().files, std::vector<std::string>{"/24.md"});
}

}  // namespace
}  // namespace qm::review
