// get_config and update_config: secrets redacted, a file that does not parse
// never shown, only the agent's keys changed, each change one locked
// read-change-write that loses none made at the same time.

#include <sys/stat.h>

#include <thread>

#include <gtest/gtest.h>

#include "mcp_fixture.hpp"
#include "utils/config_service.hpp"

namespace qm::test {
namespace {
namespace fs = std::filesystem;

using ConfigToolsTest = McpFixture;

// Covers the three states of the file: readable, cut off in the middle, and missing. The two tools
// react differently to the last two, so both are called in each.
TEST_F(ConfigToolsTest, ShowsTheFileWithItsSecretsRedacted) {
  auto config = config_service::load_config();
  // Plants one secret at the top level and one inside a list entry, to show that redaction reaches
  // nested values.
  config->current_account_token = "tok-123";
  config->cloud_sources.push_back(CloudSource{"icloud-1", "me", "icloud", "Phone", "secret-auth", {"old"}, {}, "", ""});
  ASSERT_TRUE(config_service::save_config(*config));
  const std::string shown = text(call("get_config"));
  EXPECT_TRUE(shown.starts_with(fmt::format("## App Config\nPath: {}\n\n```json\n{{\n  \"active_identity_id\"",
                                            server.config_path.string())))
      << shown.substr(0, 200);
  EXPECT_NE(shown.find("\"current_account_token\": \"[redacted]\""), std::string::npos);
  EXPECT_NE(shown.find("\"auth_token\": \"[redacted]\""), std::string::npos);
  // Looks for the secrets in the whole answer, so a copy under some other key would be caught too.
  EXPECT_EQ(shown.find("tok-123"), std::string::npos);
  EXPECT_EQ(shown.find("secret-auth"), std::string::npos);
  EXPECT_TRUE(shown.ends_with("}\n```"));

  // The text stops after a comma, so it cannot be parsed and its secrets cannot be found by key.
  // The answer therefore gives the path and the parser's reason, but nothing of the content.
  write_file(server.config_path, "{\"current_account_token\": \"tok-123\",");
  auto broken = call("get_config");
  EXPECT_TRUE(is_error(broken));
  EXPECT_TRUE(text(broken).starts_with(fmt::format("config.json at {} does not parse (", server.config_path.string())));
  EXPECT_EQ(text(broken).find("tok-123"), std::string::npos);
  // rfind with position 0 can match only at the start, so a result of 0 means the message begins
  // with this text.
  EXPECT_EQ(rpc_message(call("update_config", R"({"updates": {"whisper_language": "sv"}})")).rfind("Failed to parse config: ", 0), 0u);

  // Reading reports the missing file as plain text, while an update fails and must not create a
  // new file holding only the agent's keys.
  fs::remove(server.config_path);
  EXPECT_EQ(text(call("get_config")), fmt::format("Config file not found at: {}", server.config_path.string()));
  EXPECT_EQ(rpc_message(call("update_config", R"({"updates": {"whisper_language": "sv"}})")).rfind("Failed to read config: ", 0), 0u);
  EXPECT_FALSE(fs::exists(server.config_path));
}

// The file is compared byte for byte after the refusals, so even a rewrite with equal values in
// another layout would fail.
TEST_F(ConfigToolsTest, ChangesOnlyTheAgentsKeys) {
  const std::string before = read_file(server.config_path);
  // One forbidden key refuses the whole update: whisper_model next to quillmere_path is not
  // applied either. The refusal lists the forbidden keys in alphabetical order, not in the order
  // given.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {R"({"updates": [1]})", "updates must be a JSON object"},
      {R"({"updates": "whisper_model"})", "updates must be a JSON object"},
      {R"({"updates": {"quillmere_path": "/", "whisper_model": "small"}})", "`quillmere_path` is not"},
      {R"({"updates": {"identities": [], "device_sources": [], "dreamer_permission_mode": "bypass", "claude_backend": "ollama", "completed_migrations": [], "current_account_token": "x"}})",
       "Not changed: `claude_backend`, `completed_migrations`, `current_account_token`, `device_sources`, `dreamer_permission_mode`, `identities` are not for a tool to set."},
  };
  for (const auto& [args, refusal] : refused) {
    auto outcome = call("update_config", args);
    EXPECT_TRUE(is_error(outcome)) << args;
    EXPECT_NE(text(outcome).find(refusal), std::string::npos) << text(outcome);
  }
  EXPECT_EQ(read_file(server.config_path), before);

  // The wrong type shows only once the merged configuration is read back as a whole. That happens
  // before anything is written, so the file stays as it was.
  EXPECT_EQ(rpc_message(call("update_config", R"({"updates": {"whisper_model": 5}})")),
            "Invalid config after merge: invalid type: integer `5`, expected a string");
  EXPECT_EQ(read_file(server.config_path), before);

  EXPECT_EQ(text(call("update_config", R"({"updates": {"whisper_language": "sv", "vlm_model": "qwen2.5vl:7b", "features": {}}})")),
            "Config updated successfully. Use get_config to verify.");
  auto config = config_service::load_config();
  EXPECT_EQ(config->whisper_language, "sv");
  EXPECT_EQ(config->vlm_model, "qwen2.5vl:7b");
  // A key that the update did not mention keeps its value through the merge.
  EXPECT_EQ(config->quillmere_path, vault.string());
  struct stat st {};
  ASSERT_EQ(::stat(server.config_path.c_str(), &st), 0);
  // The mask drops the file type bits. What is left has to be 0600, read and write for the owner
  // alone, as the file can hold tokens.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Input is trimmed before it is judged, so the refusals quote 'Klingon' and 'fin' without their
// spaces. A code must be two letters: "fin" is too long and "F1" has a digit.
TEST_F(ConfigToolsTest, SetsTheLanguageAndCountries) {
  const std::string before = read_file(server.config_path);
  struct Case {
    const char* arguments;
    const char* refusal;
  };
  const Case refused[] = {
      {R"({"language": " Klingon "})", "'Klingon' is not a language this app ships. It ships: en."},
      {R"({"language": "en", "countries": ["FI", " fin "]})", "'fin' is not a country code. Use two letters, like FI or SE."},
      {R"({"language": "en", "countries": ["F1"]})", "'F1' is not a country code. Use two letters, like FI or SE."},
  };
  for (const auto& c : refused) {
    auto outcome = call("set_language", c.arguments);
    EXPECT_TRUE(is_error(outcome)) << c.arguments;
    EXPECT_EQ(text(outcome), c.refusal);
  }
  EXPECT_EQ(read_file(server.config_path), before);

  // " EN " becomes en. The codes are trimmed and put in capitals before duplicates are dropped, so
  // "fi", "FI" and " se" leave FI,SE, joined to the language by a bar.
  EXPECT_EQ(text(call("set_language", R"({"language": " EN ", "countries": ["fi", "FI", " se"]})")),
            "Language set to en|FI,SE. The app picks it up within a few seconds.");
  EXPECT_EQ(config_service::load_config()->locale, "en|FI,SE");
  // Leaving the countries out clears the earlier ones, and the bar goes with them.
  EXPECT_EQ(text(call("set_language", R"({"language": "en"})")), "Language set to en. The app picks it up within a few seconds.");
  EXPECT_EQ(config_service::load_config()->locale, "en");
  EXPECT_EQ(rpc_message(call("set_language", R"({"countries": []})")), "failed to deserialize parameters: missing field `language`");
}

// Eight threads each change their own key three times while a ninth adds ten identities. If
// reading and writing were not one locked step, a thread could write back an old copy and undo
// another's change.
TEST_F(ConfigToolsTest, ChangesMadeAtTheSameTimeAreAllKept) {
  const std::vector<std::string> keys = {"whisper_model", "whisper_language", "vlm_model", "triage_model",
                                         "time_log_editor", "claude_ollama_model", "claude_swiftlm_model", "locale"};
  std::vector<std::thread> threads;
  for (const auto& key : keys)
    threads.emplace_back([&, key] {
      for (int round = 0; round < 3; ++round)
        mcp_server::call_tool(server, "update_config",
                              nlohmann::json{{"updates", {{key, fmt::format("{}-{}", key, round)}}}});
    });
  // The daemon's own writer changes the file meanwhile, under the same lock.
  threads.emplace_back([] {
    for (int i = 0; i < 10; ++i)
      (void)config_service::update_config([i](AppConfig& c) -> Status {
        c.identities.push_back(Identity{fmt::format("id-{}", i), "x", "", false, std::nullopt});
        return {};
      });
  });
  for (auto& t : threads) t.join();
  // Drops the cached copy so that the checks below see what is really in the file.
  config_service::invalidate_cache();
  auto config = config_service::load_config();
  ASSERT_TRUE(config);
  const auto value = app_config::app_config_to_value(*config);
  // Each thread makes its calls one after another in rounds 0, 1 and 2, so its key has to end in
  // "-2". An older suffix would mean a lost write.
  for (const auto& key : keys) EXPECT_EQ(value[key], key + "-2") << key;
  EXPECT_EQ(config->identities.size(), 10u);
}

}  // namespace
}  // namespace qm::test
