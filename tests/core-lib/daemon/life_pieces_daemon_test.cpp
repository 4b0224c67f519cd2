// The real daemon serves the life pieces: a month with its entry and the
// photo it links, counted from the index the daemon built at start, and the
// month's back with what came in after the entry was written.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "codec/codec.hpp"
#include "core-lib/daemon/daemon_process.hpp"
#include "core-lib/daemon/http_test_client.hpp"
#include "support/test_env.hpp"
#include "utils/config_service.hpp"

namespace qm {
namespace {
using ::testing::ElementsAre;

class LifePiecesDaemonTest : public test::TempEnvTest {};

// Writes the configuration and the vault before the daemon starts, then asks over HTTP as a client
// would.
TEST_F(LifePiecesDaemonTest, AMonthAndItsBackOverTheDaemonsIndex) {
  auto config = app_config::default_app_config();
  config.quillmere_path = (root() / "vault").string();
  // The id "me" has to agree with active_identity_id and with the folder and identity field of the
  // photo note below.
  config.identities.push_back(Identity{"me", "Me", "2024-01-01T00:00:00Z", true, std::nullopt});
  config.active_identity_id = "me";
  ASSERT_TRUE(config_service::write_config_file(config));
  write_file("vault/Registry/me/photos/2024/harbour.md",
             "---\nidentity: me\ncaptured_at: 2024-01-15T10:00:00Z\nstatus: done\nvisual_status: done\n"
             "photo_uuid: UUID-1\ncloud_identifier: CLOUD-1\noriginal_filename: IMG_0001.HEIC\n"
             "caption: The harbour\n---\n");
  // The entry links the photo by its photo_uuid. Its written time, 2 January, lies before the
  // photo's capture on the 15th, so the photo can count as new on the month's back.
  write_file("vault/Notes/life/months/2024/01.md",
             "---\nentry: drafted\nentry_title: Winter by the sea\nentry_written_at: 2024-01-02T00:00:00Z\n---\n"
             "# January\n\nCold days by the harbour.\n\n![](photo:UUID-1)\n");

  // Port 0 lets the system pick a free port, which daemon.port() then reports. TZ is fixed so that
  // dates do not depend on the machine's zone.
  test::Daemon daemon({"daemon", "--port", "0"}, process::Environment{{{"TZ", "UTC"}}, {}});
  const auto port = daemon.port();
  ASSERT_NE(port, 0) << daemon.err();

  nlohmann::json piece;
  // Polls for the photo count and not just for status 200, since the server may answer before the
  // photo is indexed. A body that fails to parse becomes null, whose lookups compare unequal to 1,
  // so polling goes on.
  ASSERT_TRUE(test::eventually([&] {
    auto reply = test::http_get(port, "/life/pieces?period=2024-01");
    if (reply.status != 200) return false;
    piece = codec::parse_json_value(reply.body).value_or(nlohmann::json());
    return piece["piece"]["counts"]["photos"] == 1;
  })) << daemon.err();
  EXPECT_EQ(piece["piece"]["title"], "Winter by the sea");
  EXPECT_EQ(piece["piece"]["label"], "January 2024");
  EXPECT_EQ(piece["piece"]["rel"], "Notes/life/months/2024/01.md");
  EXPECT_EQ(piece["parent"], "2024");
  EXPECT_EQ(piece["clouds"], nlohmann::json({{"UUID-1", "CLOUD-1"}}));
  EXPECT_EQ(piece["taken"]["UUID-1"]["name"], "IMG_0001.HEIC");
  std::vector<std::string> children;
  for (const auto& child : piece["children"]) children.push_back(child["slug"]);
  // 1 January 2024 was a Monday, so the 15th opens ISO week 3, the only week with content.
  EXPECT_THAT(children, ElementsAre("2024-W03"));

  auto back = test::http_get(port, "/life/pieces/back?period=2024-01");
  ASSERT_EQ(back.status, 200) << back.body;
  const auto back_json = codec::parse_json_value(back.body).value_or(nlohmann::json());
  EXPECT_EQ(back_json["since"][0]["what"],
            "1 photo added or changed (a new description or face tag counts too)");
  EXPECT_EQ(back_json["rows_title"], "Week by week");

  // A period that names no date is answered with 404.
  EXPECT_EQ(test::http_get(port, "/life/pieces?period=later").status, 404);
}

}  // namespace
}  // namespace qm
