// The request bodies of single-purpose routes (switches, lists of names,
// small bodies): refusals, the never-refused demo body, and the set's list
// kind.

#include <gtest/gtest.h>

#include "api_records_test_support.hpp"
#include "records/breadcrumb_records.hpp"
#include "records/demo_records.hpp"
#include "records/film_records.hpp"
#include "records/local_model_records.hpp"
#include "records/media_folder_records.hpp"
#include "records/period_close_records.hpp"
#include "records/round_permission_records.hpp"
#include "records/workstream_records.hpp"

namespace qm {
namespace {

using breadcrumb_records::ToggleBody;
using demo_records::DemoProvisionRequest;
using demo_records::read_demo_provision;
using film_records::FilmsSettingBody;
using local_model_records::CaptionAssetsBody;
using local_model_records::VlmModelPullConsentBody;
using media_folder_records::MediaFoldersBody;
using period_close_records::AddSetBody;
using period_close_records::SetListKind;
using period_close_records::set_list_kind;
using round_permission_records::RoundPermissionRemoveBody;
using workstream_records::HelpListSaveBody;

using api_records_test::body_error;

// Shows how strict each small body is. Unknown keys pass, "true" in quotes is no boolean, and a
// HelpListSaveBody may leave lines out but not set it to null. The path counts elements of arrays
// too: lines[0][1] is the second value of a line that was itself given as an array.
TEST(RequestBodies, Refusals) {
  // The wanted texts name the struct as the messages do, which need not match the C++ name:
  // FilmsSettingBody is reported as Setting. The singular "1 element" is part of the text as well.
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
    // The got text was made when the table was built, so a failure here shows the full message in
    // place of the expected one.
    EXPECT_EQ(c.got, c.want);
  }
}

// A body that cannot be read gives the same result as an empty one: everything off. The function
// returns a plain request and no error, so a caller cannot tell a wrong body from a missing one.
TEST(RequestBodies, DemoProvisionIsNeverRefused) {
  // The default request, equal to what the body "{}" gives.
  const DemoProvisionRequest off;
  DemoProvisionRequest photos;
  photos.photos = true;
  EXPECT_EQ(read_demo_provision(true, "{}"), off);
  // The array form works here too: its first element is photos.
  EXPECT_EQ(read_demo_provision(true, "[true]"), photos);
  EXPECT_EQ(read_demo_provision(true, R"({"photos":true})"), photos);
  // With false as the first argument the body has no effect, even one that would be read well with
  // true.
  EXPECT_EQ(read_demo_provision(false, R"({"photos":true})"), off);
  EXPECT_EQ(read_demo_provision(true, ""), off);
  EXPECT_EQ(read_demo_provision(true, "null"), off);
  // A wrong type does not count as true: the text "yes" makes the body unreadable, and so the
  // default is used.
  EXPECT_EQ(read_demo_provision(true, R"({"photos":"yes"})"), off);
}

// Blanks around the word and its case do not matter, so " Team " and "PROJECT" both give Team. The
// whole word has to match, though: "projects" falls back to Business, as do an empty, an unknown
// and an absent list. A misspelt kind is therefore not reported to the caller.
TEST(RequestBodies, SetListKind) {
  struct Case {
    std::optional<std::string> list;
    SetListKind kind;
  } cases[] = {{std::nullopt, SetListKind::Business}, {" Team ", SetListKind::Team},
               {"PROJECT", SetListKind::Team},        {"projects", SetListKind::Business},
               {"work", SetListKind::Business},       {"", SetListKind::Business}};
  for (const auto& c : cases) {
    // An absent list is shown as "none", since there is no text to print for it.
    SCOPED_TRACE(c.list.value_or("none"));
    EXPECT_EQ(set_list_kind(AddSetBody{"n", c.list}), c.kind);
  }
}

}  // namespace
}  // namespace qm
