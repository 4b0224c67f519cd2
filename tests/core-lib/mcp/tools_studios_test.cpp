// create_studio: the listing, a new studio's files, its refusals, and a
// strategy card raised by ask_question recorded as the studio's last reply.

#include <gtest/gtest.h>

#include "mcp_fixture.hpp"
#include "utils/config_service.hpp"

namespace qm::test {
namespace {
namespace fs = std::filesystem;

using StudioToolsTest = McpFixture;

// One tool both lists and creates: without a usable name it lists, and with a name and a purpose
// it makes the studio. The refusals come last because one of them needs my-thing to exist.
TEST_F(StudioToolsTest, ListsAndMakesStudios) {
  // A name made of blanks counts as no name, so this lists the studios instead of refusing.
  EXPECT_EQ(text(call("create_studio", R"({"name": "   "})")), "{\n  \"studios\": []\n}");
  // The double space and the line break in the purpose are there to be folded: the charter below
  // must read "Films of the summer." on one line.
  const std::string made = text(call("create_studio", R"({"name": "my-thing", "purpose": "Films  of the\nsummer."})"));
  EXPECT_TRUE(made.starts_with("{\n  \"next\": \"Brief it with `tool studio_brief studio=my-thing`; its session starts with the brief.\",\n  \"studio\": {\n    \"blocked\": 0,"))
      << made;
  EXPECT_NE(made.find("\"title\": \"My thing studio\""), std::string::npos) << made;
  EXPECT_NE(made.find("\"folder\": \"Notes/quillmere/studios/my-thing\""), std::string::npos) << made;
  const fs::path dir = vault / "Notes/quillmere/studios/my-thing";
  const std::string charter = read_file(dir / "CHARTER.md");
  // The call gave no `makes`, so memories is the default. The prefix stops at `started: ` because
  // the value after it changes from run to run.
  EXPECT_TRUE(charter.starts_with("---\nrecord: studio\nname: my-thing\nmakes: memories\nstarted: ")) << charter;
  EXPECT_NE(charter.find("---\n# My thing studio\n\nFilms of the summer.\n\n## What it owns\n"), std::string::npos) << charter;
  EXPECT_NE(charter.find("- The person's photo library and their originals: it works on copies and renders.\n"), std::string::npos);
  EXPECT_TRUE(charter.ends_with("- Disk: keep `Media/studios/my-thing/` under 20 GB.\n"));
  EXPECT_EQ(read_file(dir / "lessons.md"),
            "# My thing studio: lessons\n\nWhat the person picked and refused, and why, newest first. Every no teaches the voice.\n");
  // Only the end of the entry is compared, since what precedes it depends on when the test runs.
  EXPECT_TRUE(read_file(dir / "log.md").ends_with(" · studio made.\n"));
  EXPECT_TRUE(fs::is_directory(dir / "queue"));
  EXPECT_TRUE(fs::is_directory(vault / "Media/studios/my-thing"));
  // Leaving out the arguments altogether lists as well, and the new studio must now be in the
  // answer.
  const std::string listed = text(call("create_studio"));
  EXPECT_NE(listed.find("\"name\": \"my-thing\""), std::string::npos) << listed;

  // A purpose of blanks and a line break counts as empty. The refusal of "Music" quotes it in
  // lower case, so the value is lowered before it is compared. The name "other" can be used twice
  // because a refused call makes no studio.
  const std::vector<std::pair<std::string, std::string>> refusals = {
      {R"({"name": "my-thing", "purpose": "again"})",
       "A studio `my-thing` already exists (Notes/quillmere/studios/my-thing/CHARTER.md)."},
      {R"({"name": "My Thing", "purpose": "x"})",
       "`My Thing` is not a studio name: lowercase letters, digits and dashes, such as `content` or `analytics`"},
      {R"({"name": "other", "purpose": " \n "})", "purpose is empty: say what the studio is for, in one or two sentences"},
      {R"({"name": "other", "purpose": "x", "makes": "Music"})", "`makes: music` is not `words`, `software` or `memories`"},
  };
  // These refusals are protocol errors, not tool results flagged as errors, so they are read with
  // rpc_message.
  for (const auto& [args, refusal] : refusals) EXPECT_EQ(rpc_message(call("create_studio", args)), refusal) << args;
}

// Asking a question in the strategy studio's name is enough to write last-reply.md; no separate
// call records it. The file keeps the card's id in its header and the question as its body.
TEST_F(StudioToolsTest, StrategyCardsAreItsLastReply) {
  auto config = config_service::load_config();
  config->active_identity_id = "me";
  ASSERT_TRUE(config_service::save_config(*config));
  ASSERT_FALSE(is_error(call("create_studio", R"({"name": "strategy", "purpose": "Decides what comes next."})")));
  auto asked = call("ask_question", R"({"question": "Shall we film the summer?", "studio": "strategy"})");
  ASSERT_FALSE(is_error(asked)) << text(asked);
  const std::string reply = read_file(vault / "Notes/quillmere/studios/strategy/last-reply.md");
  EXPECT_TRUE(reply.starts_with("---\nrecord: last-reply\nat: ")) << reply;
  EXPECT_NE(reply.find("\ncard: q-"), std::string::npos) << reply;
  EXPECT_TRUE(reply.ends_with("---\nShall we film the summer?\n")) << reply;
  // Cuts the answer at its first sentence end, so the slug must be in the opening sentence and not
  // merely somewhere later. Without a ".\n" the substr would take the whole text, and the check
  // would only be looser.
  const std::string card = text(asked).substr(0, text(asked).find(".\n"));
  EXPECT_NE(card.find("-shall-we-film-the-summer"), std::string::npos);
}

}  // namespace
}  // namespace qm::test
