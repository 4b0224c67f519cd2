// The identity tools on config.json.

#include <chrono>

#include <gtest/gtest.h>

#include "mcp/tools_identities.hpp"
#include "mcp_fixture.hpp"
#include "utils/config_service.hpp"

namespace qm::test {
namespace {

using IdentityToolsTest = McpFixture;

// Creates identities through the tool and reads config.json back, then checks the listing on a
// config built in memory. The create calls depend on their order: the first identity becomes the
// default, and later ones can take over as active. The cache is dropped before the config is
// loaded, so the checks see what was written to disk. Refused calls are held against a copy of the
// file's text.
TEST_F(IdentityToolsTest, CreateAndList) {
  EXPECT_EQ(text(call("list_identities", R"({"ignored": true})")),
            "## Identities\n\nNo identities configured. Use `create_identity` to create one.\n");
  EXPECT_EQ(text(call("create_identity",
                      R"j({"id": "ludra-personal", "display_name": "Ludra (Personal)"})j")),
            "Created identity 'Ludra (Personal)' (ludra-personal) — set as active");
  EXPECT_EQ(text(call("create_identity", R"({"id": "family", "display_name": "Family"})")),
            "Created identity 'Family' (family)");
  EXPECT_EQ(text(call("create_identity",
                      R"({"id": "work", "display_name": "Work", "set_active": false})")),
            "Created identity 'Work' (work)");
  config_service::invalidate_cache();
  auto config = config_service::load_config();
  ASSERT_TRUE(config);
  ASSERT_EQ(config->identities.size(), 3u);
  EXPECT_TRUE(config->identities[0].is_default);
  EXPECT_FALSE(config->identities[1].is_default);
  // Family was created without set_active and became active; Work said false and left it so. The
  // default mark stays with the first identity all the while.
  EXPECT_EQ(config->active_identity_id, "family");

  // Keeping the whole text catches a refused call that rewrites the file, even with the same
  // identities in it.
  std::string before = read_file(server.config_path);
  auto again = call("create_identity", R"({"id": "family", "display_name": "Other"})");
  EXPECT_TRUE(is_error(again));
  EXPECT_EQ(text(again), "Identity 'family' already exists");
  EXPECT_EQ(read_file(server.config_path), before);

  // The bad ids cover a climbing path, a capital letter, a slash, an empty id and a leading
  // hyphen. SCOPED_TRACE names the one that failed.
  for (auto bad : {"../escape", "Upper", "a/b", "", "-x"}) {
    SCOPED_TRACE(bad);
    nlohmann::json args = {{"id", bad}, {"display_name", "x"}};
    auto out = mcp_server::call_tool(server, "create_identity", args);
    EXPECT_TRUE(is_error(out));
    EXPECT_TRUE(text(out).starts_with("Identity id '")) << text(out);
  }
  EXPECT_EQ(read_file(server.config_path), before);
}

TEST_F(IdentityToolsTest, ListingLayout) {
  AppConfig config;
  // The second identity has no sources of either kind, so its part of the listing must leave out
  // both source headings.
  config.identities = {{"me", "Me", "2024-01-01T00:00:00+00:00", true, std::nullopt},
                       {"bare", "Bare", "2024-02-01T00:00:00+00:00", false, std::nullopt}};
  config.active_identity_id = "me";
  CloudSource cloud;
  cloud.id = "icloud-1";
  cloud.identity_id = "me";
  cloud.provider = "icloud";
  cloud.label = "iCloud Photos";
  // The listing gives the number of known tokens, "2 historical", and not the tokens themselves.
  cloud.known_tokens = {"a", "b"};
  config.cloud_sources = {cloud};
  DeviceSource device;
  device.id = "disk";
  device.identity_id = "me";
  device.label = "Disk";
  // The second value is where the partition is mounted; without one the listing says "not
  // mounted".
  device.partitions = {{"main", "/media/main", std::nullopt},
                       {"backup", std::nullopt, std::nullopt}};
  config.device_sources = {device};
  // The listing takes the config as an argument, so no file or cache plays a part here. The mark
  // ACTIVE comes from active_identity_id, not from the default flag.
  EXPECT_EQ(
      tools_identities::identities_listing(config),
      "## Identities\n\n"
      "### Me (me) ✦ ACTIVE\nCreated: 2024-01-01T00:00:00+00:00\n\n"
      "**Cloud Sources:**\n- iCloud Photos (icloud-1) — icloud | tokens: 2 historical\n\n"
      "**Device Sources:**\n- Disk (disk) — partitions: main (/media/main), backup (not mounted)\n\n"
      "### Bare (bare)\nCreated: 2024-02-01T00:00:00+00:00\n\n");
}

}  // namespace
}  // namespace qm::test
