// The reading rules of the shared request, nested, worker and configuration
// records, case by case: what each accepts, the defaults it fills in and the
// exact text of each refusal.

#include <gtest/gtest.h>

#include "api_records_test_support.hpp"
#include "models/config_settings.hpp"
#include "models/config_sources.hpp"
#include "records/create_identity_params.hpp"
#include "records/breadcrumb_records.hpp"
#include "records/round_records.hpp"
#include "records/geocode_records.hpp"
#include "records/life_records.hpp"
#include "records/listen_records.hpp"
#include "records/local_model_records.hpp"
#include "records/period_close_records.hpp"
#include "records/phone_health_records.hpp"
#include "records/demo_records.hpp"
#include "records/workstream_records.hpp"
#include "records/support_records.hpp"
#include "records/transcription_records.hpp"
#include "records/triage_records.hpp"

namespace qm {
namespace {

using api_records_test::body_error;
using api_records_test::text_error;
using api_records_test::value_error;

// Pairs the refusal a reader gave with the one it should give. An empty `want` means that the
// input must be accepted.
struct Case {
  std::string got;
  const char* want;
};

// The cases are built by the caller, so each reader has already run by the time the loop starts.
// The loop then compares text without stopping at the first mismatch, and one run shows every case
// that differs.
void expect_cases(std::initializer_list<Case> cases) {
  for (const auto& c : cases) {
    // For a case that should be accepted this trace is empty; the refusal held in `got` is then
    // what identifies it.
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.got, c.want);
  }
}

// Reads a body that is expected to be accepted and returns the record by value. A failed read is
// recorded with EXPECT, because the ASSERT macros return without a value and so cannot be used in
// a function that returns one.
template <class T>
T read_body(std::string_view body) {
  auto r = codec::read_json_text<T>(body, codec::AfterValue::Ignore);
  // The error may be asked for only when the read failed, hence the conditional inside the
  // message.
  EXPECT_TRUE(r) << body << ": " << (r ? "" : r.error().text_with_path());
  // After a failure the caller gets a default record, so its later checks run on default values
  // and may pass; the failure recorded above is the one to look at.
  return r ? *r : T{};
}

// Goes through a value tree instead of reading straight from text, the way configuration records
// are read in these tests. Errors from this route have no position to report.
template <class T>
T read_tree(std::string_view text) {
  auto tree = codec::parse_json_value(text);
  EXPECT_TRUE(tree) << text;
  // Without a tree there is nothing to convert, and the line below would dereference an empty
  // result.
  if (!tree) return T{};
  auto r = codec::from_value<T>(*tree);
  EXPECT_TRUE(r) << text << ": " << (r ? "" : r.error().display());
  return r ? *r : T{};
}

// `body_error` gives the path to the faulty field, then the reason, then the position. A fault in
// the body as a whole, such as a wrong type or a missing top-level field, has no path in front.
TEST(SharedRecordRules, RequestBodies) {
  using namespace transcription_records;
  using support_records::DefaultsRecommendBody;
  // Unknown keys pass whatever their type, as `note` does. Null is fine for the optional
  // `language` but not for a plain switch or string. Variant names must match in case, so `Friend`
  // is refused. A harness kind may be a bare string or an object with the variant as its key and
  // null as its value; a wrong key is reported at column 9, where `"engine"` ends.
  expect_cases({
      {body_error<TranscriptionPathBody>("{}"), "missing field `file_path` at line 1 column 2"},
      {body_error<TranscriptionPathBody>(R"({"file_path":"/a","note":5})"), ""},
      {body_error<TranscriptionPathBody>(R"({"file_path":"/a","file_path":"/a"})"),
       "duplicate field `file_path` at line 1 column 29"},
      {body_error<TranscriptionPathBody>(R"(["/a"])"), ""},
      {body_error<TranscriptionPathBody>("[]"),
       "invalid length 0, expected struct TranscriptionPathBody with 1 element at line 1 column 2"},
      {body_error<TranscriptionPathBody>(R"("/a")"),
       R"(invalid type: string "/a", expected struct TranscriptionPathBody at line 1 column 4)"},
      {body_error<TranscribeFileBody>(R"({"path":"/a","language":null})"), ""},
      {body_error<listen_records::ListenCreateBody>(R"({"keep":null})"),
       "keep: invalid type: null, expected a boolean at line 1 column 12"},
      {body_error<life_records::SayBody>(R"({"slug":"ann","who":"friend","words":null})"),
       "words: invalid type: null, expected a string at line 1 column 41"},
      {body_error<life_records::SayBody>(R"({"slug":"ann","who":"Friend"})"),
       "who: unknown variant `Friend`, expected one of `family`, `close`, `friend`, `colleague`, "
       "`neighbour`, `acquaintance` at line 1 column 28"},
      {body_error<DefaultsRecommendBody>(R"({"ram_gb":-1,"arch":"intel"})"),
       "ram_gb: invalid value: integer `-1`, expected u32 at line 1 column 12"},
      {body_error<AgentHarnessKind>(R"("codex")"), ""},
      {body_error<AgentHarnessKind>(R"({"codex":null})"), ""},
      {body_error<AgentHarnessKind>(R"({"engine":"codex"})"),
       "unknown variant `engine`, expected `claude` or `codex` at line 1 column 9"},
      {body_error<phone_health_records::PhoneHealthBody>(R"({"days":[{"date":"2024-05-01"}]})"),
       "days[0]: missing field `tz` at line 1 column 30"},
      {body_error<phone_health_records::PhoneHealthBody>(R"({"days":[]})"), ""},
  });
}

// A new required field in one of these records would turn its empty body into a refusal, so fields
// added here need a default.
TEST(SharedRecordRules, EmptyBodiesTakeTheirDefaults) {
  expect_cases({
      {body_error<round_records::RoundTriggerBody>("{}"), ""},
      {body_error<support_records::BugReportBody>("{}"), ""},
      {body_error<support_records::FollowUpBody>("{}"), ""},
      {body_error<support_records::TroubleshootBody>("{}"), ""},
      {body_error<transcription_records::RetryBody>("{}"), ""},
      {body_error<local_model_records::LocalLlmUnloadBody>("{}"), ""},
      {body_error<round_records::OwnSessionBody>("{}"), ""},
      {body_error<breadcrumb_records::SyncBody>("{}"), ""},
  });
  // This switch defaults to true, unlike the trigger and demo switches below. A reader that simply
  // started from false would get it wrong.
  EXPECT_TRUE(read_body<listen_records::ListenCreateBody>("{}").keep);
  auto trigger = read_body<round_records::RoundTriggerBody>("{}");
  EXPECT_FALSE(trigger.from_queue);
  EXPECT_FALSE(trigger.after_captions);
  // Tests for an absent era, not for an era with empty fields; the two are different values of the
  // optional.
  EXPECT_FALSE(trigger.selected_era);
  auto demo = read_body<demo_records::DemoProvisionRequest>("{}");
  EXPECT_FALSE(demo.photos);
  EXPECT_FALSE(demo.into_active_vault);
  // Lines that are left out mean an empty list, so this body cannot tell "no lines sent" from "no
  // lines wanted".
  EXPECT_TRUE(read_body<workstream_records::HelpListSaveBody>("{}").lines.empty());
  EXPECT_EQ(read_body<support_records::TroubleshootBody>(R"({"prompt_preamble":"p"})")
                .prompt_preamble,
            "p");
}

// Checks the defaults inside nested records first, then the paths and positions reported when
// something deeper down is refused.
TEST(SharedRecordRules, NestedRecords) {
  using namespace phone_health_records;
  auto day = read_body<PhoneHealthDay>(R"({"date":"2024-05-01","tz":"Europe/Helsinki"})");
  // A day that does not give its version is taken as version 1, not 0.
  EXPECT_EQ(day.v, 1u);
  EXPECT_FALSE(day.steps);
  EXPECT_TRUE(day.workouts.empty() && day.spans.empty() && day.sums.empty() && day.levels.empty());
  // For an optional number, null and a missing key mean the same.
  EXPECT_FALSE(read_body<PhoneHealthDay>(R"({"date":"d","tz":"z","steps":null})").steps);
  // Whole numbers are accepted where a double is expected, so `[60,25]` becomes 60.0 and 25.0. The
  // reverse does not hold: `steps` refuses 1234.0 even though it has no fraction.
  auto span = read_body<Span>(R"({"kind":"walk","start":"s","route_start":[60,25]})");
  EXPECT_EQ(span.end, "");
  // The extra parentheses keep the preprocessor from splitting the macro arguments at the commas
  // inside the braces.
  EXPECT_EQ(span.route_start, (std::array<double, 2>{60.0, 25.0}));
  // A partial record is compared with a default one that has the same single field set, which
  // shows that every other fact kept its default.
  auto facts = read_body<period_close_records::Facts>(R"({"used_the_phone":true})");
  period_close_records::Facts phone_only;
  phone_only.used_the_phone = true;
  EXPECT_EQ(facts, phone_only);
  // A request without facts gets the default facts instead of a refusal.
  EXPECT_EQ(read_body<period_close_records::FavourAskBody>(R"({"period":"2024"})").facts,
            period_close_records::Facts{});
  auto era = read_body<round_records::EraRef>(
      R"({"slug":"s","name":"n","date_start":"a","date_end":"b"})");
  EXPECT_TRUE(era.top_places.empty() && era.top_people.empty());
  // A pair of the wrong length fails in two ways. With `[1]` the closing bracket at column 41
  // comes too early and the length is reported; with `[1,2,3]` reading stops at the third number,
  // column 44, as trailing characters. List indexes in a path count from zero, and a missing field
  // is named in the reason while the path stops at the record that lacks it.
  expect_cases({
      {body_error<PhoneHealthDay>(R"({"date":"d","tz":"z","steps":1234.0})"),
       "steps: invalid type: floating point `1234.0`, expected i64 at line 1 column 35"},
      {body_error<PhoneHealthDay>(R"({"date":"d","tz":"z","steps":"1234"})"),
       R"(steps: invalid type: string "1234", expected i64 at line 1 column 35)"},
      {body_error<Span>(R"({"start":"s"})"), "missing field `kind` at line 1 column 13"},
      {body_error<Span>(R"({"kind":"k","start":"s","route_start":[1,2,3]})"),
       "route_start: trailing characters at line 1 column 44"},
      {body_error<Span>(R"({"kind":"k","start":"s","route_start":[1]})"),
       "route_start: invalid length 1, expected an array of length 2 at line 1 column 41"},
      {body_error<workstream_records::EditLine>(R"({"text":"a"})"),
       "missing field `ticked` at line 1 column 12"},
      {body_error<workstream_records::EditLine>(R"({"text":"a","ticked":1})"),
       "ticked: invalid type: integer `1`, expected a boolean at line 1 column 22"},
      {body_error<PhoneHealthBody>(
           R"({"days":[{"date":"d","tz":"z"},{"date":"d","tz":"z","workouts":[{"type":"run"}]}]})"),
       "days[1].workouts[0]: missing field `start` at line 1 column 78"},
  });
}

// `text_error` gives the reason and the position but no field path, so a wrong `is_task` is
// reported without its name, unlike the body errors above.
TEST(SharedRecordRules, WorkerReplies) {
  using namespace geocode_records;
  using namespace triage_records;
  // `is_task` is the one key this reply needs. Sending it as false gives exactly the default
  // record.
  auto triage = read_body<TriageResponse>(R"({"is_task":false})");
  EXPECT_EQ(triage, TriageResponse{});
  // The key `admin_area` does not fill the member of that name: it passes as an unknown key and
  // the member stays empty. A reply that carries an error is still a readable record, not a
  // refusal.
  auto geocoded = read_body<GeocodeResult>(R"({"error":"no network","admin_area":"Uusimaa"})");
  EXPECT_FALSE(geocoded.locality || geocoded.country || geocoded.admin_area || geocoded.sub_locality);
  EXPECT_EQ(geocoded.error, "no network");
  // Keys are matched by case, so `Is_Task` is just an unknown key and does not make `is_task` a
  // duplicate. An empty cache still has to send its `entries` object.
  expect_cases({
      {text_error<TriageResponse>(R"({"needs_claude":true})"),
       "missing field `is_task` at line 1 column 21"},
      {text_error<TriageResponse>(R"({"is_task":"yes"})"),
       R"(invalid type: string "yes", expected a boolean at line 1 column 16)"},
      {text_error<TriageResponse>(R"({"Is_Task":true,"is_task":true})"), ""},
      {text_error<TriageResponse>(R"("x")"),
       R"(invalid type: string "x", expected struct TriageResponse at line 1 column 3)"},
      {text_error<ExtractedTask>("[]"),
       "invalid length 0, expected struct ExtractedTask with 2 elements at line 1 column 2"},
      {text_error<GeocodeResult>("1"),
       "invalid type: integer `1`, expected struct GeocodeResult at line 1 column 1"},
      {text_error<GeocodeCache>(R"({"entries":{"1,2":"x"}})"),
       R"(invalid type: string "x", expected struct Place at line 1 column 21)"},
      {text_error<GeocodeCache>("{}"), "missing field `entries` at line 1 column 2"},
  });
}

// These refusals come from a value tree, which keeps no positions, and their texts carry no field
// path either, so a caller that wants to name the setting must add it.
TEST(SharedRecordRules, ConfigurationRecordsFromAValue) {
  // The two identity cases with a wrong `id` show the order of checks. The tree yields its keys
  // sorted, so `display_name` is reached first and its 2 is reported before the 1 in `id`. With a
  // valid name the 1 is reported, and the missing `created_at` goes unmentioned, because absent
  // fields are checked after the values present.
  expect_cases({
      {value_error<Identity>(R"({"id":"a","display_name":"A","created_at":"t","is_default":null})"),
       "invalid type: null, expected a boolean"},
      {value_error<CloudSource>(
           R"({"id":"c","identity_id":"a","provider":"p","label":"l","created_at":"t"})"),
       "missing field `last_seen`"},
      {value_error<DeviceSource>(
           R"({"id":"d","identity_id":"a","device_name":"n","label":"l","created_at":"t"})"),
       ""},
      {value_error<BreadcrumbSource>(
           R"({"id":"b","source_type":{"type":"Telegram"},"label":"l"})"),
       "missing field `enabled`"},
      {value_error<AccountInfo>(R"({"id":"i","name":"n","token":"t","token_source":"s",)"
                                R"("first_seen":"f","last_seen":"l"})"),
       ""},
      {value_error<std::vector<Identity>>(R"(["me"])"),
       R"(invalid type: string "me", expected struct Identity)"},
      {value_error<Identity>(R"({"id":1,"display_name":2})"),
       "invalid type: integer `2`, expected a string"},
      {value_error<Identity>(R"({"id":1,"display_name":"A"})"),
       "invalid type: integer `1`, expected a string"},
      {value_error<Identity>(R"({"id":"a","display_name":"A","created_at":"t","extra":[1]})"),
       ""},
      {value_error<CreateIdentityParams>(R"({"id":"a","display_name":"A","set_active":null})"),
       ""},
      {value_error<LifeDomain>(R"({"name":"n","description":"d"})"),
       "missing field `check_in`"},
      {value_error<ProcessingPolicy>(R"({"triage":"Always"})"),
       "unknown variant `Always`, expected one of `always`, `high_power_only`, `ac_only`, "
       "`manual`"},
      {value_error<ProcessingPolicy>(R"({"triage":1})"),
       "invalid type: integer `1`, expected string or map"},
      {value_error<TallyhandAsks>(R"({"silenced":null})"),
       "invalid type: null, expected a boolean"},
  });
  // The two owner ids may be left out and become empty strings, whereas a missing `enabled` is
  // refused above. Code that uses them has to treat empty as not given.
  auto source = read_tree<BreadcrumbSource>(
      R"({"id":"b","enabled":true,"source_type":{"type":"Telegram"},"label":"l"})");
  EXPECT_EQ(source.identity_id, "");
  EXPECT_EQ(source.account_id, "");
  // `set_active` is optional here, so null equals leaving it out. The null `is_default` of an
  // identity is refused because that field is a plain boolean.
  EXPECT_EQ(read_tree<CreateIdentityParams>(R"({"id":"a","display_name":"A","set_active":null})"),
            read_tree<CreateIdentityParams>(R"({"id":"a","display_name":"A"})"));
  // Spells out the default of each policy by position, so reordering the members of the record
  // would break this check. The outer parentheses shield the commas from the macro.
  EXPECT_EQ(read_tree<ProcessingPolicy>("{}"),
            (ProcessingPolicy{PowerPolicy::HighPowerOnly, PowerPolicy::Always,
                              PowerPolicy::Always, PowerPolicy::Manual}));
  // Setting one policy leaves the others at their own defaults; it does not spread to them.
  EXPECT_EQ(read_tree<ProcessingPolicy>(R"({"llm_dreamer":"always"})").vlm_captioning,
            PowerPolicy::HighPowerOnly);
  EXPECT_EQ(read_tree<LifeDomain>(R"({"name":"n","description":"d","check_in":"weekly"})").icon,
            "");
  EXPECT_EQ(read_tree<TallyhandAsks>("{}"), TallyhandAsks{});
}

}  // namespace
}  // namespace qm
