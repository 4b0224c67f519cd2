// The shell words map: every member the page reads, in the locale the vault
// chose, with the engine's wording.

#include <gtest/gtest.h>

#include "vault_reads/agent_engine.hpp"
#include "decisions/i18n.hpp"
#include "desktop/commands_fixture.hpp"

namespace qm {
namespace {

class ShellWords : public test::CommandsTest {
 protected:
  // A refused call is reported with its text and gives a null JSON value, so the test goes on to
  // its own checks instead of reading a result that is not there.
  nlohmann::json words(const nlohmann::json& args) {
    auto got = call("shell_words", args);
    EXPECT_TRUE(got) << got.error().display();
    return got ? nlohmann::json::parse(*got) : nlohmann::json();
  }
  void configure(const std::string& json) {
    write_file(vault_ / ".quillmere" / "config.json", json);
  }
};

TEST_F(ShellWords, EveryCatalogMemberIsThereWithItsPrefix) {
  const i18n::Locale en{"en"};
  auto w = words({{"locale", "en"}});
  for (const auto& key : i18n::catalog_keys("shell"))
    EXPECT_TRUE(w.contains(key)) << key;
  for (const auto& key : i18n::catalog_keys("sessions"))
    EXPECT_TRUE(w.contains("s." + key)) << key;
  // The map is not const, so operator[] on a missing member adds a null and the comparison fails
  // with a readable message.
  EXPECT_EQ(w["sessions_title"], i18n::render_platform_text("shell", "sessions_title", {}, en));
  EXPECT_EQ(w["f.wishlist_lead"], i18n::render_platform_text("firstrun", "wishlist_lead", {}, en));
  EXPECT_EQ(w["f.wish_chatgpt"], "⟦firstrun.wish_chatgpt⟧");
  EXPECT_EQ(w["a.attach_too_large"], "{name} is over {limit} MB, so it was not attached.");
  // 25 MB counted in bytes: 25 * 1024 * 1024.
  EXPECT_EQ(w["a._max_bytes"], 26214400);
  EXPECT_EQ(w["_app"], "Quillmere");
  EXPECT_EQ(w["_language"], "en");
  EXPECT_EQ(w["_sessions_keys"]["subtitle"], "subtitle_life");
  EXPECT_EQ(w["_sessions_keys"].size(), 10u);
}

TEST_F(ShellWords, TheConfiguredLocaleWinsAndCodexGetsItsOwnWords) {
  // The file has to be written before the call, and its "de" must beat the "fr" the page passes.
  configure(R"({"locale":"de","agent_harness":"codex"})");
  auto w = words({{"locale", "fr"}});
  EXPECT_EQ(w["_language"], "de");
  const i18n::Locale de{"de"};
  EXPECT_EQ(w["s.claude_account_heading"],
            agent_engine::wording(
                agent_engine::Engine::Codex,
                i18n::render_platform_text("sessions", "claude_account_heading", {}, de)));
  // The expected text above goes through wording() as well, so this checks on its own that the
  // name is really gone.
  EXPECT_EQ(w["s.claude_account_heading"].get<std::string>().find("Claude"), std::string::npos);
  for (const auto& [key, value] : w.items()) {
    // Plugin texts stay as the catalog has them even under Codex; substr(2) drops the "s." prefix
    // to get back the catalog's key.
    if (key.starts_with("s.plugin_")) {
      EXPECT_EQ(value, i18n::render_platform_text("sessions", key.substr(2), {}, de)) << key;
    }
  }
}

TEST(AgentEngineWording, CodexWordsReplaceClaudesInOrder) {
  // "Claude Code" has to be replaced before the bare "Claude", or the sentence would begin with
  // "ChatGPT Code".
  EXPECT_EQ(agent_engine::wording(agent_engine::Engine::Codex,
                                  "Claude Code needs Claude Pro or Max from Anthropic"),
            "Codex needs ChatGPT a paid ChatGPT plan from OpenAI");
  EXPECT_EQ(agent_engine::wording(agent_engine::Engine::ClaudeCode, "Claude Code"), "Claude Code");
}

}  // namespace
}  // namespace qm
