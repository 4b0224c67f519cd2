// The ".based-on.json" record of a written life piece, the points of
// geocode-batch and the debug form of a failed Chrome install.

#include <gtest/gtest.h>

#include "codec/codec.hpp"
#include "records/first_run_state.hpp"
#include "records/geocode_records.hpp"
#include "records/life_records.hpp"
#include "records/system_records.hpp"

namespace qm {
namespace {

using life_records::BasedOn;
using system_records::ChromeInstallFailure;
using system_records::debug_text;

// Checks four kinds of record against exact JSON or debug texts. BasedOn and the geocode points
// are read from sample texts, with a table of refusals for both. Chrome install failures are
// turned into debug text, and first run states are written, read back and compared with the value
// they started from.
TEST(ExchangedRecords, BasedOnReadsWhatTheAgentWroteAndSkipsTheRest) {
  auto read = codec::from_json<BasedOn>(
      R"({"written_at":"2024-05-01T10:00:00Z","available":{"photo":3,"video":0},)"
      R"("used":{"photo":["A","B"],"answers":"x"},"parts":[{"part":"p"}]})");
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ(read->written_at, "2024-05-01T10:00:00Z");
  EXPECT_EQ(read->available, (std::map<std::string, std::uint64_t>{{"photo", 3}, {"video", 0}}));
  // The values under used stay raw JSON, so an array and a plain string can stand side by side.
  EXPECT_EQ(read->used.at("photo"), nlohmann::json::array({"A", "B"}));
  auto empty = codec::from_json<BasedOn>("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, BasedOn{});
  // The unknown parts field is gone after the round trip. The keys inside used come out sorted, so
  // answers now precedes photo.
  EXPECT_EQ(codec::to_json(*read),
            R"({"written_at":"2024-05-01T10:00:00Z","available":{"photo":3,"video":0},)"
            R"("used":{"answers":"x","photo":["A","B"]}})");
}

TEST(ExchangedRecords, RefusalTexts) {
  // Columns point at where reading stopped. The repeated written_at ends at column 31, the closing
  // quote of its second key, so the duplicate is reported before that key's value is read.
  const std::pair<std::string, std::string> based_on[] = {
      {R"({"available":{"photo":-1}})", "invalid value: integer `-1`, expected u64 at line 1 column 24"},
      {R"({"available":{"photo":1.5}})", "invalid type: floating point `1.5`, expected u64 at line 1 column 25"},
      {R"({"written_at":null,"written_at":null})", "duplicate field `written_at` at line 1 column 31"},
      {R"({"written_at":5})", "invalid type: integer `5`, expected a string at line 1 column 15"},
  };
  for (const auto& [text, error] : based_on) {
    auto read = codec::from_json<BasedOn>(text);
    // The failure is recorded without ending the test, and the row is skipped because a successful
    // read has no error to compare.
    if (read) {
      ADD_FAILURE() << text;
      continue;
    }
    EXPECT_EQ(read.error().display(), error) << text;
  }
  // The refusal names the struct Coord, though the C++ type is GeocodePoint. A missing longitude
  // is noticed at the closing brace, column 16.
  const std::pair<std::string, std::string> coords[] = {
      {R"([{"latitude":"48","longitude":2}])", "invalid type: string \"48\", expected f64 at line 1 column 17"},
      {R"([{"latitude":48}])", "missing field `longitude` at line 1 column 16"},
      {R"([5])", "invalid type: integer `5`, expected struct Coord at line 1 column 2"},
  };
  for (const auto& [text, error] : coords) {
    auto read = codec::from_json<std::vector<geocode_records::GeocodePoint>>(text);
    if (read) {
      ADD_FAILURE() << text;
      continue;
    }
    EXPECT_EQ(read.error().display(), error) << text;
  }
  auto whole = codec::from_json<geocode_records::GeocodePoint>(R"({"latitude":48,"longitude":2})");
  ASSERT_TRUE(whole);
  // A JSON integer is accepted where a double is expected.
  EXPECT_EQ(whole->latitude, 48.0);
}

TEST(ExchangedRecords, ChromeInstallFailureDebugForm) {
  EXPECT_EQ(debug_text(ChromeInstallFailure{ChromeInstallFailure::Stage::Download, "no network"}),
            R"(Download("no network"))");
  // Quotes inside the message are escaped in the debug form, so the result contains a backslash
  // before each inner quote.
  EXPECT_EQ(debug_text(ChromeInstallFailure{ChromeInstallFailure::Stage::Unverified, "bad \"sig\""}),
            R"(Unverified("bad \"sig\""))");
  EXPECT_EQ(debug_text(ChromeInstallFailure{ChromeInstallFailure::Stage::Setup, "exit 1"}),
            R"(Setup("exit 1"))");
}

TEST(ExchangedRecords, FirstRunStatesWriteTheirStateFirst) {
  using namespace first_run_state;
  // The state key leads each object. Waiting writes its absent note and prompt as null, while the
  // states without data write the state key alone.
  const std::pair<FirstRunState, std::string> cases[] = {
      {NotStarted{}, R"({"state":"not_started"})"},
      {Waiting{"Who are you?", std::nullopt, std::nullopt, "q-1"},
       R"({"state":"waiting","question":"Who are you?","note":null,"prompt":null,"card":"q-1"})"},
      {Answered{"q-1"}, R"({"state":"answered","card":"q-1"})"},
      {Done{}, R"({"state":"done"})"},
  };
  for (const auto& [state, text] : cases) {
    EXPECT_EQ(codec::to_json(state), text);
    // Reading back the written text must give the same alternative with the same values, so a
    // change to the form has to be made in writer and reader together.
    auto back = codec::from_json<FirstRunState>(text);
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_EQ(*back, state) << text;
  }
  // The pretty style indents by two spaces and keeps the same key order.
  EXPECT_EQ(codec::to_json(FirstRunState{Answered{"q-1"}}, codec::JsonStyle::Pretty),
            "{\n  \"state\": \"answered\",\n  \"card\": \"q-1\"\n}");
}

}  // namespace
}  // namespace qm
