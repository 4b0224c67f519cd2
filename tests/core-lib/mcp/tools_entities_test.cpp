// The entity listings and get_entity from the index, the entity lines, and
// parse_tslog's report of a time log.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "mcp/tools_entities.hpp"
#include "mcp_fixture.hpp"
#include "utils/config_service.hpp"

namespace qm::test {
namespace {
namespace fs = std::filesystem;

using EntityToolsTest = McpFixture;

// Checks the entity tools against the two places they use: rows of the entities table, which feed
// the listings and lead get_entity to a file, and the notes in the vault, which the update tools
// rewrite. Rows go in with sql() and notes with write_file, so a test can make the two disagree.
// parse_tslog works from a file path and needs no rows, and format_entity_line is also called
// directly on hand-made rows. Steps within a test build on each other, as when the table and then
// the whole index are removed last.
TEST_F(EntityToolsTest, ListsAndNotes) {
  EXPECT_EQ(text(call("list_places_entities")),
            "No place entities found. Open the app and click 'Generate Entities' to create them from GPS-tagged photos.");
  // Anna is inserted first, yet Bo with 30 photos is listed before her 12. The NULLs cover the
  // fallbacks: no end date reads "present", no dates at all "unknown dates", and no confidence
  // "[unknown]".
  sql("INSERT INTO entities (file_path, entity_type, name, slug, date_start, date_end, asset_count, confidence, identity_id) VALUES "
      "('Registry/me/people/anna.md', 'person', 'Anna', 'anna', '2020-01-01', '2024-05-01', 12, 'high', 'me'),"
      "('Registry/me/people/bo.md', 'person', 'Bo', 'bo', '2021-03-01', NULL, 30, NULL, 'me'),"
      "('Registry/me/places/home.md', 'place', 'Home', 'home', NULL, NULL, 3, NULL, 'me')");
  EXPECT_EQ(text(call("list_people_entities")),
            "## People (2 entities)\n\nBo (bo) — 30 photos, 2021-03-01 – present [unknown]\n"
            "Anna (anna) — 12 photos, 2020-01-01 – 2024-05-01 [high]");
  EXPECT_EQ(text(call("list_places_entities")), "## Places (1 entities)\n\nHome (home) — 3 photos, unknown dates [unknown]");
  EXPECT_EQ(text(call("list_group_entities")),
            "No group entities found. Groups are auto-detected during entity generation from people who frequently appear together in photos.");

  // Anna gets a file, Bo stays a row without one, and "cy" has neither, which gives three
  // different answers from get_entity.
  write_file(vault / "Registry/me/people/anna.md", "---\nname: Anna\n---\nMet at school.\n");
  EXPECT_EQ(text(call("get_entity", R"({"slug": "anna"})")),
            "## Entity: anna (Registry/me/people/anna.md)\n\n---\nname: Anna\n---\nMet at school.\n");
  auto unread = call("get_entity", R"({"slug": "bo"})");
  EXPECT_TRUE(is_error(unread));
  EXPECT_EQ(text(unread),
            "Entity 'bo' is indexed but file could not be read at Registry/me/people/bo.md: No such file or directory");
  EXPECT_EQ(text(call("get_entity", R"({"slug": "cy"})")),
            "Entity 'cy' not found in the index. Use list_people_entities, list_places_entities, or list_group_entities to see available entities.");

  // The table has to go before the file, since sql() needs the index. A missing table is answered
  // with advice as text, a missing index with an RpcError.
  sql("DROP TABLE entities");
  EXPECT_EQ(text(call("list_people_entities")),
            "entities table not found — open the app to trigger schema migration, then generate entities.");
  fs::remove(server.registry_path);
  EXPECT_EQ(rpc_message(call("list_people_entities")).rfind("SQLite index not found at ", 0), 0u);
}

TEST_F(EntityToolsTest, CorrectsAFieldAndTheBody) {
  // No row is inserted in this test, so the update tools must find the note from the active
  // identity, the type and the slug. The id "me" matches the Registry/me folder below.
  ASSERT_TRUE(config_service::update_config([](AppConfig& c) -> Status {
    c.active_identity_id = "me";
    return {};
  }));
  const fs::path note = write_file(vault / "Registry/me/people/anna.md", "---\nname: Anna\naliases: [x]\n---\nMet at school.\n");
  // Building the arguments as JSON lets a value hold commas, blanks or nothing at all without
  // escaping by hand.
  auto set = [&](std::string_view field, std::string_view value) {
    return call("update_entity", nlohmann::json{{"entity_type", "people"}, {"slug", "anna"}, {"field", field}, {"value", value}}.dump());
  };
  // The value is split at commas, the pieces are trimmed and blank ones dropped, so " Annie,
  // ,Ann," is stored as Annie and Ann in place of the old x. The answer repeats the value as it
  // was sent.
  EXPECT_EQ(text(set("aliases", " Annie, ,Ann,")), "Updated people/anna.md: aliases = " " Annie, ,Ann,");
  EXPECT_EQ(text(set("is_me", "True")), "Updated people/anna.md: is_me = True");
  EXPECT_EQ(read_file(note), "---\nname: Anna\naliases:\n- Annie\n- Ann\nis_me: false\n---\nMet at school.\n");
  // An empty value takes the key out of the front matter instead of leaving an empty list; the
  // other keys and the body stay as they were.
  EXPECT_EQ(text(set("aliases", "")), "Updated people/anna.md: aliases = (cleared)");
  EXPECT_EQ(read_file(note), "---\nname: Anna\nis_me: false\n---\nMet at school.\n");

  // The name is outside the list of editable fields, and the refusal prints that list so that the
  // caller can choose again.
  auto refused = set("name", "Bo");
  EXPECT_TRUE(is_error(refused));
  EXPECT_EQ(text(refused), "Field 'name' is not editable. Allowed fields: [\"relationship_to_user\", \"is_me\", \"aliases\", \"groups\", \"group_type\", \"primary_owner\"]");
  auto missing = call("update_entity", R"({"entity_type": "people", "slug": "cy", "field": "is_me", "value": "true"})");
  EXPECT_TRUE(is_error(missing));
  EXPECT_EQ(text(missing), "Entity file not found: people/cy.md");
  // A slug that would step out of the people folder is turned down as a slug, not reported as a
  // missing file like "cy" above.
  EXPECT_EQ(text(call("update_entity", R"({"entity_type": "people", "slug": "../x", "field": "is_me", "value": "true"})")), "Invalid slug");

  // The reported 11 counts bytes of the body as sent: two blanks, seven bytes for "Tänker" (the ä
  // takes two), a blank and a newline. What is stored is trimmed, set off from the front matter by
  // a blank line and ended with one newline.
  auto body = call("update_entity_notes", R"({"entity_type": "people", "slug": "anna", "body": "  Tänker \n"})");
  EXPECT_EQ(text(body), "Updated notes for people/anna.md (11 chars)");
  EXPECT_EQ(read_file(note), "---\nname: Anna\nis_me: false\n---\n\nTänker\n");
  // An unknown entity type is a tool error, while a missing parameter fails earlier, when the
  // arguments are read, and so is an RpcError.
  EXPECT_TRUE(is_error(call("update_entity_notes", R"({"entity_type": "pets", "slug": "anna", "body": "x"})")));
  EXPECT_EQ(rpc_message(call("update_entity_notes", R"({"entity_type": "people", "slug": "anna"})")),
            "failed to deserialize parameters: missing field `body`");
}

TEST_F(EntityToolsTest, ParsesATimeLog) {
  // The fixture log is copied into the vault, and the tool is then given the absolute path of the
  // copy.
  const fs::path log = write_file(vault / "Notes/time-logs/example.md",
                                  read_file(fs::path(QM_FIXTURES_DIR) / "time_logs" / "example.md"));
  const std::string report = text(call("parse_tslog", nlohmann::json{{"file_path", log.string()}, {"timezone", "UTC"}}.dump()));
  // The comparison stops at the first day's heading; the 400 characters printed on failure keep
  // the long JSON part out of the message.
  EXPECT_TRUE(report.starts_with(fmt::format(
      "## Parse Result: {}\nStatus: OK | Entries: 6 | Sessions: 1 | Errors: 0\nTotal hours: 4.67 (tracked) \n"
      "Date range: 2024-01-15T08:00:00.000Z to 2024-01-15T16:00:00.000Z\n\n### Per-Day Summary\n  2024-01-15: ",
      log.string())))
      << report.substr(0, 400);
  EXPECT_NE(report.find("\n\n### Entries (JSON)\n```json\n[\n  {\n    \"gmtTimestamp\": \"2024-01-15 08:45\","),
            std::string::npos);
  EXPECT_TRUE(report.ends_with("]\n```"));

  // A file without entries is no failure: the range shows question marks, the day summary is empty
  // and the JSON is an empty array. This call also leaves out the timezone.
  const fs::path empty = write_file(vault / "Notes/time-logs/empty.md", "nothing here\n");
  const std::string none = text(call("parse_tslog", nlohmann::json{{"file_path", empty.string()}}.dump()));
  EXPECT_NE(none.find("| Entries: 0 |"), std::string::npos) << none;
  EXPECT_NE(none.find("Date range: ? to ?"), std::string::npos) << none;
  EXPECT_TRUE(none.ends_with("### Per-Day Summary\n\n\n### Entries (JSON)\n```json\n[]\n```")) << none;

  EXPECT_EQ(rpc_message(call("parse_tslog", nlohmann::json{{"file_path", (vault / "missing.md").string()}}.dump())),
            fmt::format("Failed to read file '{}': No such file or directory", (vault / "missing.md").string()));
  // The key file really exists, so the answer must come from the path check and not from a failed
  // read. It is a tool error, where the missing file above gave an RpcError.
  fs::create_directories(home() / ".ssh");
  write_file(home() / ".ssh/id_rsa", "secret");
  auto refused = call("parse_tslog", nlohmann::json{{"file_path", (home() / ".ssh/id_rsa").string()}}.dump());
  EXPECT_TRUE(is_error(refused));
  EXPECT_TRUE(text(refused).starts_with("Refused: `")) << text(refused);
}

// The row's values are name, slug, start, end, photo count and confidence. The start date decides
// the form of the range: with it, a missing end reads "present"; without it, the end is ignored,
// so a lone "2020" gives "unknown dates".
TEST(EntityLine, Forms) {
  using tools_entities::EntityRow;
  EXPECT_EQ(tools_entities::format_entity_line(
                EntityRow{"Anna", "anna", "2019-04-01", std::nullopt, 12, std::nullopt}),
            "Anna (anna) — 12 photos, 2019-04-01 – present [unknown]");
  EXPECT_EQ(tools_entities::format_entity_line(
                EntityRow{"Anna", "anna", std::nullopt, "2020", 1, "high"}),
            "Anna (anna) — 1 photos, unknown dates [high]");
  EXPECT_EQ(
      tools_entities::format_entity_line(EntityRow{"Anna", "anna", "2019", "2020", 3, "low"}),
      "Anna (anna) — 3 photos, 2019 – 2020 [low]");
  // Without a photo count there is no line at all, not a line with 0 photos.
  EXPECT_EQ(tools_entities::format_entity_line(
                EntityRow{"Anna", "anna", "2019", "2020", std::nullopt, "low"}),
            std::nullopt);
}

}  // namespace
}  // namespace qm::test
