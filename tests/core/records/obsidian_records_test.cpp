// The Obsidian plug-in answers: exact texts of each outcome.

#include <gtest/gtest.h>

#include "api_records_test_support.hpp"
#include "records/obsidian_records.hpp"

namespace qm::obsidian_records {
namespace {

using api_records_test::declared;

// Uses declared, which keeps the order of the struct's fields, because these texts pin the key
// order too. Absent versions in the status are written as null.
TEST(ObsidianRecords, AnswersInDeclaredOrder) {
  EXPECT_EQ(
      declared(ObsidianPluginStatus{false, "/v/Notes/.obsidian/plugins/quillmere-ai", std::nullopt,
                                    std::nullopt}),
      R"j({"installed":false,"plugin_dir":"/v/Notes/.obsidian/plugins/quillmere-ai","bundled_version":null,"installed_version":null})j");
  // A success carries no error key, and the failure below leaves out plugin_dir and both flags.
  EXPECT_EQ(
      declared(install_succeeded("/p", true, false, "1.2.0")),
      R"j({"ok":true,"message":"Installed v1.2.0 → /p","plugin_dir":"/p","freshly_installed":true,"preserved_user_settings":false,"bundled_version":"1.2.0"})j");
  // Each part of the message varies by itself: no version drops "v1.2.0", a false first flag turns
  // "Installed" into "Updated", and a true second flag adds the remark in brackets.
  EXPECT_EQ(install_succeeded("/p", false, true, std::nullopt).message,
            "Updated → /p (preserved existing settings)");
  EXPECT_EQ(
      declared(install_failed("Permission denied", "1.2.0")),
      R"j({"ok":false,"message":"Install failed: Permission denied","bundled_version":"1.2.0","error":"Permission denied"})j");
}

}  // namespace
}  // namespace qm::obsidian_records
