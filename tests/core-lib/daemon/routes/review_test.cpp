// POST /review/open and GET /review/requests over a real server: the checked
// ask is queued with its files, a refused one adds nothing.

#include <gtest/gtest.h>

#include "indexed_server_fixture.hpp"

namespace qm {
namespace {

// Sends review asks to a server and compares each answer with the list of queued requests. The
// first test checks how paths, title and preview are normalised and that the list keeps the order
// of asking; the second that a refusal leaves the list's length alone. Both allow for requests
// already in the list, so they compare its end or its length before and after.
class ReviewRoutesTest : public test::IndexedServerTest {
 protected:
  nlohmann::json open(const nlohmann::json& body) {
    return call("POST", "/review/open", codec::write_json_value(body));
  }
  nlohmann::json requests() { return call("GET", "/review/requests")["requests"]; }
};

TEST_F(ReviewRoutesTest, AnAskIsQueuedWithItsFilesAndListedOldestFirst) {
  auto draft = write_file(vault() / "drafts/2025-03-01-spring.md", "# Spring\n");
  write_file(vault() / "drafts/b.md", "b");
  write_file(vault() / "drafts/a.md", "a");
  write_file(vault() / "drafts/notes.txt", "not shown");
  // The path is taken relative to the vault and comes back absolute. A title of blanks becomes
  // null, and the preview loses the spaces around it.
  auto first = open({{"paths", {"drafts/2025-03-01-spring.md"}}, {"title", "  "},
                     {"preview", " https://example.org/spring "}});
  ASSERT_EQ(first["ok"], true) << first;
  EXPECT_EQ(first["request"]["kind"], "review");
  EXPECT_EQ(first["request"]["files"], nlohmann::json::array({draft.string()}));
  EXPECT_EQ(first["request"]["title"], nullptr);
  EXPECT_EQ(first["request"]["preview"], "https://example.org/spring");

  auto folder = open({{"paths", {(vault() / "drafts").string()}}, {"title", "Drafts"}});
  ASSERT_EQ(folder["ok"], true) << folder;
  const auto d = (vault() / "drafts").string();
  // A folder stands for its Markdown files sorted by name, not by the order of writing: the digit
  // 2 sorts before a, and b was written before a. notes.txt is left out.
  EXPECT_EQ(folder["request"]["files"],
            nlohmann::json::array({d + "/2025-03-01-spring.md", d + "/a.md", d + "/b.md"}));
  EXPECT_EQ(folder["request"]["id"].get<std::uint64_t>(), first["request"]["id"].get<std::uint64_t>() + 1);

  auto listed = requests();
  ASSERT_GE(listed.size(), 2u);
  EXPECT_EQ(listed[listed.size() - 2], first["request"]);
  EXPECT_EQ(listed.back(), folder["request"]);
}

TEST_F(ReviewRoutesTest, RefusedAsksSayWhyAndQueueNothing) {
  write_file(vault() / "drafts/notes.txt", "x");
  const auto before = requests().size();
  const auto v = vault().string();
  struct Case {
    nlohmann::json body;
    std::string error;
  };
  // The last case has two faults, a text file and a file: preview, and the preview's is the one
  // reported.
  for (const auto& [body, error] : std::vector<Case>{
           {{{"paths", {"drafts/notes.txt"}}}, v + "/drafts/notes.txt is not a Markdown file or a review-md page"},
           {{{"paths", {"drafts/gone.md"}}}, v + "/drafts/gone.md does not exist"},
           {{{"paths", {" "}}}, "no file to show"},
           {{{"paths", {"drafts/notes.txt"}}, {"preview", "file:///etc/passwd"}},
            "preview file:///etc/passwd is not a web address (http or https)"},
       })
    EXPECT_EQ(open(body), nlohmann::json({{"ok", false}, {"error", error}})) << body;
  EXPECT_EQ(requests().size(), before);
}

}  // namespace
}  // namespace qm
