// Switches, lists and small bodies: refusals, the never-refused demo body,
// and the set's list kind.

#include <gtest/gtest.h>

#include "api_records_test_support.hpp"
#include "records/small_body_records.hpp"

namespace qm::small_body_records {
namespace {

using api_records_test::body_error;

// Nothing is converted between types: the string `"true"` is not a boolean and a lone path is not
// a list. Empty lists are accepted, so whether they make sense has to be decided after reading. A
// record sent as an array puts an index in the path, as in `lines[0][1]`, where an object would
// give the field name. The `[]` refusal for the films body calls the struct `Setting`, not by its
// C++ name.
TEST(SmallBodyRecords, Refusals) {
  struct Case {
    std::string got;
    const char* want;
  } cases[] = {
      {body_error<ToggleBody>("{}"), "missing field `enabled` at line 1 column 2"},
      {body_error<ToggleBody>(R"({"enabled":"true"})"),
       R"(enabled: invalid type: string "true", expected a boolean at line 1 column 17)"},
      {body_error<VlmModelPullConsentBody>(R"({"granted":true,"model":"x"})"), ""},
      {body_error<FilmsSettingBody>("[]"),
       "invalid length 0, expected struct Setting with 1 element at line 1 column 2"},
      {body_error<MediaFoldersBody>(R"({"folders":"/a"})"),
       R"(folders: invalid type: string "/a", expected a sequence at line 1 column 15)"},
      {body_error<MediaFoldersBody>(R"({"folders":["/a",1]})"),
       "folders[1]: invalid type: integer `1`, expected a string at line 1 column 18"},
      {body_error<CaptionAssetsBody>(R"({"uuids":[]})"), ""},
      {body_error<RoundPermissionRemoveBody>(R"({"card":null})"),
       "card: invalid type: null, expected a string at line 1 column 12"},
      {body_error<AddSetBody>(R"(["Books"])"), ""},
      {body_error<AddSetBody>("[]"),
       "invalid length 0, expected struct AddSetBody with 2 elements at line 1 column 2"},
      {body_error<HelpListSaveBody>("{}"), ""},
      {body_error<HelpListSaveBody>(R"({"lines":null})"),
       "lines: invalid type: null, expected a sequence at line 1 column 13"},
      {body_error<HelpListSaveBody>(R"({"lines":[{"text":"a"}]})"),
       "lines[0]: missing field `ticked` at line 1 column 22"},
      {body_error<HelpListSaveBody>(R"({"lines":[["a","true"]]})"),
       R"(lines[0][1]: invalid type: string "true", expected a boolean at line 1 column 21)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.got, c.want);
  }
}

// Unreadable input gives the default request instead of an error: an empty body, null and a
// mistyped `photos` all end up equal to `off`. The array form sets `photos` because that is the
// first field.
TEST(SmallBodyRecords, DemoProvisionIsNeverRefused) {
  const DemoProvisionRequest off;
  DemoProvisionRequest photos;
  photos.photos = true;
  EXPECT_EQ(read_demo_provision(true, "{}"), off);
  EXPECT_EQ(read_demo_provision(true, "[true]"), photos);
  EXPECT_EQ(read_demo_provision(true, R"({"photos":true})"), photos);
  // With the first argument false even a valid body is disregarded, so photos stay off.
  EXPECT_EQ(read_demo_provision(false, R"({"photos":true})"), off);
  EXPECT_EQ(read_demo_provision(true, ""), off);
  EXPECT_EQ(read_demo_provision(true, "null"), off);
  EXPECT_EQ(read_demo_provision(true, R"({"photos":"yes"})"), off);
}

// The list name is trimmed and compared without regard to case, so ` Team ` and `PROJECT` both
// give Team. The whole word must match: `projects` gives Business, as do a missing, empty or
// unknown name.
TEST(SmallBodyRecords, SetListKind) {
  struct Case {
    std::optional<std::string> list;
    SetListKind kind;
  } cases[] = {{std::nullopt, SetListKind::Business}, {" Team ", SetListKind::Team},
               {"PROJECT", SetListKind::Team},        {"projects", SetListKind::Business},
               {"work", SetListKind::Business},       {"", SetListKind::Business}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list.value_or("none"));
    EXPECT_EQ(set_list_kind(AddSetBody{"n", c.list}), c.kind);
  }
}

}  // namespace
}  // namespace qm::small_body_records
