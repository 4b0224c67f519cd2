// Reading and writing records through their descriptors: presence rules,
// value types, value sets, the array form, variants and error paths.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "codec/codec.hpp"
#include "records/speech_sidecar_event.hpp"
#include "records/suggested_action.hpp"

namespace qm::codec_test {

// Three, two and no enumerators, because the text for an unknown variant is worded differently for
// each of these sizes.
enum class Color { Red, Green, Blue };
enum class Pair { A, B };
enum class None {};

struct Inner {
  std::uint8_t n = 0;
  std::vector<std::string> tags;
  friend bool operator==(const Inner&, const Inner&) = default;
};

// The fields cover the value types and presence rules that the descriptor below combines. There
// are fourteen, and that number is part of the expected error texts, so a new field changes those
// as well.
struct Sample {
  std::string name;
  std::int32_t step = 0;
  std::uint32_t hour = 0;
  std::optional<std::string> note;
  // A Sample built in code has an empty tab; the `timeline` default applies when a record is read
  // without the key.
  std::string tab;
  bool flag = false;
  double ratio = 0;
  std::vector<Inner> items;
  std::map<std::string, std::int64_t> counts;
  std::optional<Color> color;
  nlohmann::json extra;
  std::string model;
  std::optional<std::string> locale;
  bool legacy = false;
  friend bool operator==(const Sample&, const Sample&) = default;
};

// Handed to the descriptor as a function pointer. Its text differs from the member's own initial
// value, so finding it in a record proves that the reader called it.
static std::string default_tab() {
  return "timeline";
}

}  // namespace qm::codec_test

namespace qm::codec {
using namespace qm::codec_test;
// The first text is the one written and listed in errors. A further text, such as `verde`, is
// accepted on reading but appears in neither.
template <>
struct DescribeEnum<Color> {
  static constexpr auto values = std::to_array<EnumValue<Color>>(
      {{Color::Red, "red"}, {Color::Green, "green", "verde"}, {Color::Blue, "blue"}});
};
template <>
struct DescribeEnum<Pair> {
  static constexpr auto values = std::to_array<EnumValue<Pair>>({{Pair::A, "a"}, {Pair::B, "b"}});
};
// std::to_array cannot take an empty list, so the empty set is spelled as an array of size zero.
template <>
struct DescribeEnum<None> {
  static constexpr std::array<EnumValue<None>, 0> values{};
};
template <>
struct Describe<Inner> {
  static constexpr std::string_view name = "Inner";
  // An unexpected key such as `z` is an error for this record. Sample does not set this, and its
  // unknown keys are skipped.
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields =
      std::make_tuple(field("n", &Inner::n), field("tags", &Inner::tags).default_value());
};
// The order of this tuple is both the order in which keys are written and the position of each
// field in the array form, so moving an entry changes both.
template <>
struct Describe<Sample> {
  static constexpr std::string_view name = "Sample";
  // `name` and `step` carry no default and must be present. `note` may be missing but is written
  // as null when empty, whereas `color` and `locale` are then left out. `model` also reads from
  // `old_model`, and the two keys count as one field.
  static constexpr auto fields = std::make_tuple(
      field("name", &Sample::name), field("step", &Sample::step),
      field("hour", &Sample::hour).default_value(), field("note", &Sample::note),
      field("tab", &Sample::tab).default_with(&default_tab),
      field("flag", &Sample::flag).default_value(), field("ratio", &Sample::ratio).default_value(),
      field("items", &Sample::items).default_value(),
      field("counts", &Sample::counts).default_value(),
      field("color", &Sample::color).skip_if_none(), field("extra", &Sample::extra).default_value(),
      field("model", &Sample::model).default_value().alias("old_model"),
      field("locale", &Sample::locale).skip_if_none(),
      field("legacy", &Sample::legacy).default_value().skip_if_false());
};
}  // namespace qm::codec

namespace qm::codec_test {
namespace {

using codec::from_json;
using codec::from_value;
using codec::to_json;

struct ErrorCase {
  std::string input;
  std::string error;
};

class SampleErrorTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(SampleErrorTest, GivesExactText) {
  auto r = from_json<Sample>(GetParam().input);
  // The error may be asked for only once the read is known to have failed.
  ASSERT_FALSE(r.has_value()) << GetParam().input;
  EXPECT_EQ(r.error().display(), GetParam().error);
}

// A missing field is noticed at the closing brace, so `{}` reports column 2. A duplicate is
// reported at the closing quote of the second key, and a wrong scalar at its last byte. The kind
// of mismatch decides the wording: 3.0 is an invalid type for an i32 even though it is whole,
// while 5000000000 is an integer that does not fit and so an invalid value. The value of an
// unknown key is skipped but still has to be valid JSON, as the `[1,}` row shows.
INSTANTIATE_TEST_SUITE_P(
    Table, SampleErrorTest,
    ::testing::Values(
        ErrorCase{"{}", "missing field `name` at line 1 column 2"},
        ErrorCase{R"({"name":"x"})", "missing field `step` at line 1 column 12"},
        ErrorCase{R"({"name":"x","step":1,"name":"x"})",
                  "duplicate field `name` at line 1 column 27"},
        ErrorCase{R"({"name":"x","step":1,"old_model":"a","model":"b"})",
                  "duplicate field `model` at line 1 column 44"},
        ErrorCase{R"({"name":5,"step":1})",
                  "invalid type: integer `5`, expected a string at line 1 column 9"},
        ErrorCase{R"({"name":"x","step":3.0})",
                  "invalid type: floating point `3.0`, expected i32 at line 1 column 22"},
        ErrorCase{R"({"name":"x","step":"3"})",
                  "invalid type: string \"3\", expected i32 at line 1 column 22"},
        ErrorCase{R"({"name":"x","step":1,"hour":-1})",
                  "invalid value: integer `-1`, expected u32 at line 1 column 30"},
        ErrorCase{R"({"name":"x","step":5000000000})",
                  "invalid value: integer `5000000000`, expected i32 at line 1 column 29"},
        ErrorCase{
            R"({"name":"x","step":1,"hour":1e20})",
            "invalid type: floating point `100000000000000000000.0`, expected u32 at line 1 column 32"},
        ErrorCase{R"({"name":"x","step":1,"tab":null})",
                  "invalid type: null, expected a string at line 1 column 31"},
        ErrorCase{R"({"name":"x","step":1,"flag":"true"})",
                  "invalid type: string \"true\", expected a boolean at line 1 column 34"},
        ErrorCase{R"({"name":"x","step":1,"items":{}})",
                  "invalid type: map, expected a sequence at line 1 column 29"},
        ErrorCase{R"({"name":"x","step":1,"items":"a"})",
                  "invalid type: string \"a\", expected a sequence at line 1 column 32"},
        ErrorCase{R"({"name":"x","step":1,"items":[{"n":1},{"n":256}]})",
                  "invalid value: integer `256`, expected u8 at line 1 column 46"},
        ErrorCase{R"({"name":"x","step":1,"items":[{"n":1,"z":0}]})",
                  "unknown field `z`, expected `n` or `tags` at line 1 column 40"},
        ErrorCase{R"({"name":"x","step":1,"counts":{"a":true}})",
                  "invalid type: boolean `true`, expected i64 at line 1 column 39"},
        ErrorCase{
            R"({"name":"x","step":1,"color":"Red"})",
            "unknown variant `Red`, expected one of `red`, `green`, `blue` at line 1 column 34"},
        ErrorCase{R"({"name":"x","step":1,"color":1})",
                  "invalid type: integer `1`, expected variant identifier at line 1 column 30"},
        ErrorCase{R"("x")",
                  "invalid type: string \"x\", expected struct Sample at line 1 column 3"},
        ErrorCase{"null", "invalid type: null, expected struct Sample at line 1 column 4"},
        ErrorCase{"[\"x\"]",
                  "invalid length 1, expected struct Sample with 14 elements at line 1 column 5"},
        ErrorCase{"[\"x\",1,2,null,\"t\",true,0.5,[],{},null,null,\"m\",null,false,9]",
                  "trailing characters at line 1 column 59"},
        ErrorCase{R"({"name":"x","step":1,"unknown":[1,}]})", "expected value at line 1 column 35"},
        ErrorCase{R"({"name":"x","step":1} x)", "trailing characters at line 1 column 23"}));

TEST(Record, AbsentKeysTakeTheirDefaultsAndUnknownKeysAreSkipped) {
  // `step` comes before `name`, so key order does not matter here. The unknown key `zzz` appears
  // twice without counting as a duplicate, and the old key name fills `model`.
  auto r = from_json<Sample>(
      R"({"zzz":{"deep":[1,2,{"x":null}]},"step":-2,"name":"n","zzz":1,"note":null,"old_model":"m"})");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->name, "n");
  EXPECT_EQ(r->step, -2);
  EXPECT_EQ(r->tab, "timeline");
  EXPECT_FALSE(r->note.has_value());
  EXPECT_EQ(r->model, "m");
  EXPECT_TRUE(r->extra.is_null());
  EXPECT_FALSE(r->color.has_value());
}

TEST(Record, WritesInDeclarationOrderWithSkipRules) {
  // `color`, `locale` and `legacy` keep their initial values and are therefore missing from the
  // text, while the empty `note` appears as null. `counts` and `extra` are filled out of order,
  // but both containers sort their keys.
  Sample s;
  s.name = "n";
  s.items = {Inner{3, {"a"}}};
  s.counts = {{"b", 2}, {"a", -1}};
  s.extra = nlohmann::json::object({{"z", 1}, {"a", nullptr}});
  s.model = "m";
  const std::string text = to_json(s);
  EXPECT_EQ(
      text,
      R"({"name":"n","step":0,"hour":0,"note":null,"tab":"","flag":false,"ratio":0.0,)"
      R"("items":[{"n":3,"tags":["a"]}],"counts":{"a":-1,"b":2},"extra":{"a":null,"z":1},"model":"m"})");
  // Fills the three fields that were skipped, so that the round trip covers them too.
  s.legacy = true;
  s.color = Color::Green;
  s.locale = "sv";
  auto back = from_json<Sample>(to_json(s));
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, s);
  EXPECT_EQ(to_json(*back, codec::JsonStyle::Pretty), to_json(s, codec::JsonStyle::Pretty));
}

TEST(Record, ValueTreeIsSortedAndReadsInKeyOrder) {
  Sample s;
  s.name = "n";
  s.model = "m";
  // The tree sorts its keys, so the declaration order is lost here, but the skip rules still
  // apply: no `color`, `locale` or `legacy` is stored.
  nlohmann::json v = codec::to_value(s);
  EXPECT_EQ(codec::write_json_value(v),
            R"({"counts":{},"extra":null,"flag":false,"hour":0,"items":[],"model":"m","name":"n",)"
            R"("note":null,"ratio":0.0,"step":0,"tab":""})");
  // The tree now holds both names of one field. The message has no line or column, because a tree
  // has no text to point into.
  v["old_model"] = "x";
  auto r = from_value<Sample>(v);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "duplicate field `model`");
  // Takes the extra name out again, which leaves the float in `hour` as the sole mismatch for the
  // next read.
  v.erase("old_model");
  v["hour"] = 3.0;
  EXPECT_EQ(from_value<Sample>(v).error().display(),
            "invalid type: floating point `3.0`, expected u32");
}

TEST(Record, ArrayFormFillsFieldsByPosition) {
  // An optional field without a default is required in the array form.
  EXPECT_EQ(from_json<Sample>(R"(["x", 7, 1])").error().display(),
            "invalid length 3, expected struct Sample with 14 elements at line 1 column 11");
  // Thirteen of the fourteen elements are given. The missing last one is `legacy`, which has a
  // default; three elements were too few above because the fourth, `note`, has none. The item
  // `[2,["a"]]` shows that a nested record may use the array form as well.
  auto r = from_json<Sample>(
      R"(["x",7,1,null,"t",true,0.5,[[2,["a"]]],{"k":1},"blue",{"any":[]},"m",null])");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->step, 7);
  EXPECT_EQ(r->items, (std::vector<Inner>{Inner{2, {"a"}}}));
  EXPECT_EQ(r->color, Color::Blue);
  EXPECT_FALSE(r->legacy);
  // The sixth position is `flag`, so the string fails there, at its closing quote in column 27.
  auto bad = from_json<Sample>(R"(["x", 7, 1, null, "t", "no"])");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(),
            "invalid type: string \"no\", expected a boolean at line 1 column 27");
}

TEST(Record, ValueSetExpectationTexts) {
  // Two names are joined with `or`, a longer list starts with `one of`, and an empty set gets a
  // phrase of its own.
  EXPECT_EQ(codec::from_json<Pair>("\"c\"").error().display(),
            "unknown variant `c`, expected `a` or `b` at line 1 column 3");
  EXPECT_EQ(codec::from_json<None>("\"c\"").error().display(),
            "unknown variant `c`, expected there are no variants at line 1 column 3");
  // Reading accepts the second name, but writing the same value gives back the first one.
  EXPECT_EQ(*codec::from_json<Color>("\"verde\""), Color::Green);
  EXPECT_EQ(to_json(Color::Green), "\"green\"");
}

TEST(Query, FormPairs) {
  // A plus sign and `%20` both decode to a space, while `%zz` is not a hex pair and stays as it
  // is. A lone `=` gives an empty key with an empty value, and a piece without `=` is a key with
  // an empty value.
  EXPECT_EQ(codec::parse_form_urlencoded("a+b=c%20d%zz&=&k"),
            (codec::FormPairs{{"a b", "c d%zz"}, {"", ""}, {"k", ""}}));
}

// ---- variants ---------------------------------------------------------------

struct VariantCase {
  std::string input;
  std::string error;
};

class VocariTest : public ::testing::TestWithParam<VariantCase> {};

TEST_P(VocariTest, Errors) {
  auto r = codec::from_json<SpeechSidecarEvent>(GetParam().input);
  // Ends the case when the input reads, since there is then no error text to compare.
  ASSERT_FALSE(r) << GetParam().input;
  EXPECT_EQ(r.error().display(), GetParam().error);
}

// The tag may follow the fields, yet an error in an earlier field still points at that field:
// `2.5` ends at column 15, before the tag is reached. In the array form the reported length leaves
// out the tag, so `["segment",1.0,2.0]` has length 2 out of the four fields of a segment.
INSTANTIATE_TEST_SUITE_P(
    Table, VocariTest,
    ::testing::Values(
        VariantCase{R"({"start":1})", "missing field `type` at line 1 column 11"},
        VariantCase{
            R"({"type":"seg"})",
            "unknown variant `seg`, expected one of `progress`, `segment`, `result`, `error` at "
            "line 1 column 13"},
        VariantCase{R"({"type":"segment","start":1,"end":2})",
                    "missing field `text` at line 1 column 36"},
        VariantCase{R"({"type":"progress","type":"progress","progress":1})",
                    "duplicate field `type` at line 1 column 25"},
        VariantCase{R"({"type":"progress","progress":1,"progress":2})",
                    "duplicate field `progress` at line 1 column 42"},
        VariantCase{R"({"progress":2.5,"type":"progress"})",
                    "invalid type: floating point `2.5`, expected i32 at line 1 column 15"},
        VariantCase{
            "5",
            "invalid type: integer `5`, expected internally tagged enum VocariEvent at line 1 column 1"},
        VariantCase{
            R"(["segment",1.0,2.0])",
            "invalid length 2, expected struct variant VocariEvent::Segment with 4 elements at line 1 "
            "column 19"}));

TEST(Variant, TagAnywhereAndArrayForm) {
  // The tag comes last, so the fields before it have to be held until the variant is known. The
  // unknown key `x` is skipped and the absent speaker stays empty.
  auto a = codec::from_json<SpeechSidecarEvent>(
      R"({"text":"hi","x":[1],"end":2,"start":1.5,"type":"segment"})");
  ASSERT_TRUE(a) << a.error().display();
  EXPECT_EQ(*a, SpeechSidecarEvent(SpeechSidecarSegment{1.5, 2, "hi", std::nullopt}));
  // The first element is the tag and the others fill the fields in order. Whole numbers are
  // accepted for the float fields, which are written back as `1.0` and `2.0`.
  auto b = codec::from_json<SpeechSidecarEvent>(R"(["segment",1,2,"t",3])");
  ASSERT_TRUE(b) << b.error().display();
  EXPECT_EQ(*b, SpeechSidecarEvent(SpeechSidecarSegment{1, 2, "t", 3}));
  EXPECT_EQ(codec::to_json(*b),
            R"({"type":"segment","start":1.0,"end":2.0,"text":"t","speaker":3})");
  EXPECT_EQ(codec::to_json(SpeechSidecarEvent(SpeechSidecarError{"boom"})),
            R"({"type":"error","message":"boom"})");
  // A braced list of pairs that each start with a string builds an object in this JSON library,
  // not an array of arrays.
  auto c =
      codec::from_value<SpeechSidecarEvent>(nlohmann::json{{"type", "result"}, {"text", "done"}});
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, SpeechSidecarEvent(SpeechSidecarResult{"done"}));
}

TEST(Variant, UntaggedTriesAlternativesInOrder) {
  using Actions = std::vector<SuggestedAction>;
  // A bare string takes the string alternative; the object and the two-element array both give the
  // record. On writing, the array form is not kept and comes out as an object.
  auto r =
      codec::from_json<Actions>(R"(["Yes", {"label":"No","answer":null}, ["Later","in a week"]])");
  ASSERT_TRUE(r) << r.error().display();
  ASSERT_EQ(r->size(), 3u);
  EXPECT_EQ((*r)[0], SuggestedAction(std::string("Yes")));
  EXPECT_EQ((*r)[1], SuggestedAction(ActionWithAnswer{"No", std::nullopt}));
  EXPECT_EQ((*r)[2], SuggestedAction(ActionWithAnswer{"Later", "in a week"}));
  EXPECT_EQ(codec::to_json(*r),
            R"(["Yes",{"label":"No","answer":null},{"label":"Later","answer":"in a week"}])");
  // When no alternative fits, one general message takes the place of their own errors, positioned
  // at the element: the 5 is at column 8.
  auto bad = codec::from_json<Actions>(R"(["ok", 5])");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(),
            "data did not match any variant of untagged enum Either at line 1 column 8");
  // Column 26 is the closing brace of the element, not the repeated key, whose closing quote is at
  // column 21. The reason for the mismatch is not part of the text.
  auto dup = codec::from_json<Actions>(R"([{"label":"a","label":"b"}])");
  EXPECT_EQ(dup.error().display(),
            "data did not match any variant of untagged enum Either at line 1 column 26");
  // The text breaks off inside the object, and the check asks only that the read fails.
  EXPECT_FALSE(codec::from_json<Actions>(R"([{"label":"a",)").has_value());
}

}  // namespace
}  // namespace qm::codec_test
