// The source tools: ids one past the highest, names and providers made slugs
// before any folder is made, the unattended refusal, and the removable
// volumes read from mountinfo.

#include "mcp/tools_sources.hpp"

#include <gtest/gtest.h>

#include "mcp_fixture.hpp"
#include "utils/config_service.hpp"

namespace qm::test {
namespace {
namespace fs = std::filesystem;

// Starts each test as an attended session with one identity, "me", which the add calls need
// because they refuse an unknown identity.
class SourceToolsTest : public McpFixture {
 protected:
  void SetUp() override {
    McpFixture::SetUp();
    // A value inherited from the surrounding shell would make the add tools refuse, so the
    // variable is cleared before the first call.
    attended.emplace("QM_UNATTENDED_SESSION", std::nullopt);
    ASSERT_FALSE(is_error(call("create_identity", R"({"id": "me", "display_name": "Me"})")));
  }
  // Held as a member so that the setting lasts through the test body; a local in SetUp would end
  // as soon as SetUp returned.
  std::optional<ScopedEnv> attended;
};

// The steps build on one another: ids depend on the sources added before, and the counts at the
// end depend on each add, removal and refusal. Moving or adding a step changes the numbers
// expected later.
TEST_F(SourceToolsTest, AddRemoveAndChoose) {
  const fs::path registry = server.registry_dir;
  // The provider is turned into a slug once and used twice: "Google Drive" becomes google-drive in
  // both the id and the registry folder, while the label stays as typed.
  EXPECT_EQ(text(call("add_cloud_source", R"({"identity_id": "me", "provider": "Google Drive", "label": "Work"})")),
            fmt::format("Added cloud source 'Work' (google-drive-1) to identity 'me'\nRegistry path: {}",
                        (registry / "me/cloud/google-drive").string()));
  EXPECT_TRUE(fs::is_directory(registry / "me/cloud/google-drive"));
  // The number runs across providers, so the first icloud source is icloud-2, not icloud-1.
  EXPECT_TRUE(text(call("add_cloud_source", R"({"identity_id": "me", "provider": "icloud", "label": "Phone"})"))
                  .starts_with("Added cloud source 'Phone' (icloud-2)"));
  // After this removal icloud-2 is the only cloud source left. Counting sources would hand out 2
  // again, while the highest number plus one gives 3.
  EXPECT_EQ(text(call("remove_cloud_source", R"({"source_id": "google-drive-1"})")), "Removed cloud source 'google-drive-1'");
  // One past the highest number, so the new id is not icloud-2 again.
  EXPECT_TRUE(text(call("add_cloud_source", R"({"identity_id": "me", "provider": "icloud", "label": "Tablet"})"))
                  .starts_with("Added cloud source 'Tablet' (icloud-3)"));
  // "../.." and "/" have no characters a slug can keep, so they are refused instead of becoming a
  // path that climbs out of the registry or names its root.
  const std::vector<std::pair<std::pair<std::string, std::string>, std::string>> refusals = {
      {{"add_cloud_source", R"({"identity_id": "nobody", "provider": "icloud", "label": "x"})"}, "Identity 'nobody' not found"},
      {{"add_cloud_source", R"({"identity_id": "me", "provider": "../..", "label": "x"})"},
       "Provider '../..' gives no folder name: use a short name such as icloud, google-drive or dropbox"},
      {{"add_device_source", R"({"identity_id": "me", "device_name": "hd", "label": "x", "partitions": [{"name": "/"}]})"},
       "Partition name '/' gives no folder name: use a short name such as main"},
      {{"remove_cloud_source", R"({"source_id": "nope"})"}, "Cloud source 'nope' not found"},
      {{"remove_device_source", R"({"source_id": "nope"})"}, "Device source 'nope' not found"},
      {{"set_active_identity", R"({"id": "nope"})"}, "Identity 'nope' not found"},
  };
  for (const auto& [call_args, refusal] : refusals) {
    auto outcome = call(call_args.first, call_args.second);
    EXPECT_TRUE(is_error(outcome)) << call_args.second;
    EXPECT_EQ(text(outcome), refusal);
  }
  // The refused device call had a valid identity and device name and failed only on its partition,
  // so a missing devices folder shows that partitions are checked before anything is created. This
  // must stay ahead of the first successful device add, which makes that folder.
  EXPECT_FALSE(fs::exists(registry / "me/devices"));

  // Device numbers are counted apart from cloud numbers: icloud-3 exists by now, yet the first
  // device gets 1. The spaces and the exclamation mark drop out of the slug, giving my-purple-hd.
  EXPECT_EQ(text(call("add_device_source", R"({"identity_id": "me", "device_name": "My Purple HD!", "label": "Purple",
                                              "partitions": [{"name": "Main", "mount_point": "/media/me/PURPLE"}]})")),
            fmt::format("Added device source 'Purple' (my-purple-hd-1) to identity 'me'\nRegistry paths:\n  - {}",
                        (registry / "me/devices/my-purple-hd/main").string()));
  // An empty partition list is accepted, and the reply then ends after its heading with no paths
  // below it.
  EXPECT_EQ(text(call("add_device_source", R"({"identity_id": "me", "device_name": "stick", "label": "S", "partitions": []})")),
            "Added device source 'S' (stick-2) to identity 'me'\nRegistry paths:\n");
  {
    // The identity "nobody" would be refused too, so getting this answer shows that the unattended
    // check comes first. The inner block ends the setting before the calls that follow.
    ScopedEnv unattended("QM_UNATTENDED_SESSION", "1");
    EXPECT_EQ(text(call("add_device_source", R"({"identity_id": "nobody", "device_name": "x", "label": "x", "partitions": []})")),
              "Refused: this session runs with nobody watching, and adding a source is the person's decision. Ask them with a question card instead.");
  }
  // Made without becoming active, so the active identity read from the config below can only come
  // from set_active_identity.
  ASSERT_FALSE(is_error(call("create_identity", R"({"id": "work", "display_name": "Work", "set_active": false})")));
  EXPECT_EQ(text(call("set_active_identity", R"({"id": "work"})")), "Active identity set to 'work'");
  auto config = config_service::load_config();
  EXPECT_EQ(config->active_identity_id, "work");
  // Two devices remain, my-purple-hd-1 and stick-2, and two cloud sources, icloud-2 and icloud-3.
  // The refused calls left no entries behind.
  EXPECT_EQ(config->device_sources.size(), 2u);
  EXPECT_EQ(config->cloud_sources.size(), 2u);

  // Field five is the mount point. The rows cover the root, a volume directly under each base
  // folder, and one mounted inside another volume. mountinfo writes a space as \040, and the
  // backslash is doubled only for C++.
  const std::string mountinfo =
      "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
      "90 22 8:17 / /media/me/PURPLE rw - vfat /dev/sdb1 rw\n"
      "91 22 8:18 / /run/media/me/My\\040Stick rw - vfat /dev/sdb2 rw\n"
      "92 22 8:19 / /media/me/PURPLE/inner rw - vfat /dev/sdb3 rw\n";
  // Only direct children of the base folders are kept, so / and PURPLE/inner drop out, and the
  // escaped name comes back with a real space.
  const auto mounts = tools_sources::removable_mounts(mountinfo, {"/media/me", "/run/media/me"});
  EXPECT_EQ(mounts, (std::vector<std::string>{"/media/me/PURPLE", "/run/media/me/My Stick"}));
  // PURPLE is marked configured because its path equals the mount point given to the device source
  // above; My Stick matches none.
  EXPECT_EQ(tools_sources::volumes_listing(*config, mounts),
            "## Detected Volumes\n\n- **PURPLE** — `/media/me/PURPLE` [✓ configured]\n"
            "- **My Stick** — `/run/media/me/My Stick` [○ not configured]\n");
  EXPECT_EQ(tools_sources::volumes_listing(*config, {}), "## Detected Volumes\n\nNo external volumes detected.\n");
  // This call looks at the machine running the test, whose volumes are unknown, so only the
  // heading can be checked.
  EXPECT_TRUE(text(call("detect_volumes")).starts_with("## Detected Volumes\n\n"));
}

}  // namespace
}  // namespace qm::test
