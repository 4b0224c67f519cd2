// The index tools (query_assets, get_asset, get_stats) on a small fixture index.
#include <filesystem>

#include <gtest/gtest.h>

#include "mcp_fixture.hpp"

namespace qm::test {
namespace {

using ArchiveToolsTest = McpFixture;

// The index holds two photos, as the statistics test counts, so the date filter is what leaves
// one. The comparison is of the exact text: keys in alphabetical order, two-space indentation, and
// a column without a value shown as null rather than dropped.
TEST_F(ArchiveToolsTest, FilterModeAnswersThirteenColumnsNewestFirst) {
  auto out = call("query_assets", R"({"item_type": "photo", "date_from": "2024-01-01"})");
  EXPECT_FALSE(is_error(out));
  EXPECT_EQ(text(out), R"([
  {
    "caption": "Sunset over the beach",
    "captured_date": "2024-06-01 12:00:00",
    "device_make": "Apple",
    "device_model": "iPhone 12 Pro",
    "file_path": "Registry/me/photos/beach.md",
    "identity_id": "me",
    "item_type": "photo",
    "latitude": 59.3293,
    "locality": "Stockholm",
    "location_name": null,
    "longitude": 18.0686,
    "people": "Anna, Bo",
    "status": "done"
  }
])");
}

TEST_F(ArchiveToolsTest, FilterTextsAreBoundNotSpliced) {
  // The apostrophe matches the stored name; a quote cannot end a literal.
  EXPECT_NE(text(call("query_assets", R"({"person": "o'brien"})")).find("cafe.md"),
            std::string::npos);
  // Spliced into the SQL, this text would turn the condition into one that is true for every row.
  // Bound as a parameter it is compared as one odd item type, which no row has.
  EXPECT_EQ(text(call("query_assets", R"({"item_type": "photo' OR '1'='1"})")), "[]");
  // LIKE wildcards keep their meaning.
  EXPECT_NE(text(call("query_assets", R"({"device_model": "EOS%6"})")).find("cafe.md"),
            std::string::npos);
}

// A call has to narrow the result in some way. Empty arguments, a position with a radius but no
// other filter, and a filter set to the empty string all count as no filter and get the same
// refusal.
TEST_F(ArchiveToolsTest, QueryAssetsRefusals) {
  const std::string no_filters =
      "query_assets called with no `query` and no structured filters. Pass at least one of: date_from, date_to, person, caption_contains, item_type, identity_id, has_location, device_make, device_model — or pass a raw SELECT in `query`.";
  for (auto args : {"", "{}", R"({"latitude": 59.3, "longitude": 18.0, "radius_meters": 100})",
                    R"({"person": ""})"}) {
    SCOPED_TRACE(args);
    auto out = call("query_assets", args);
    EXPECT_TRUE(is_error(out));
    EXPECT_EQ(text(out), no_filters);
  }
}

// With a raw query the item_type filter has no effect: photos come back although "video" was asked
// for. The statement's closing semicolon is accepted, and the limit of 2 still cuts the rows and
// adds the note after the JSON.
TEST_F(ArchiveToolsTest, QueryModeIgnoresFiltersAndCutsWithANote) {
  auto out = call(
      "query_assets",
      R"({"query": "SELECT file_path FROM registry_items ORDER BY file_path;", "limit": 2, "item_type": "video"})");
  EXPECT_FALSE(is_error(out));
  EXPECT_EQ(text(out), R"([
  {
    "file_path": "Registry/me/photos/beach.md"
  },
  {
    "file_path": "Registry/me/photos/cafe.md"
  }
]
--
More rows match: only the first 2 are shown. Pass a larger `limit`, or page with ORDER BY … LIMIT n OFFSET m in `query`.)");
  // Exactly the limit: no note.
  EXPECT_EQ(text(call("query_assets", R"({"query": "SELECT 1 AS one", "limit": 1})")),
            "[\n  {\n    \"one\": 1\n  }\n]");
  // Limit 0 with a matching row: no rows and the note.
  EXPECT_EQ(text(call("query_assets", R"({"query": "SELECT 1 AS one", "limit": 0})")).substr(0, 5),
            "[]\n--");
}

// Keys are sorted by name whatever the order in the SELECT. 1e999 overflows to infinity, which
// JSON cannot express, so it becomes null, as does the blob. The real 3.0 keeps its fraction and
// does not turn into the integer 3.
TEST_F(ArchiveToolsTest, RowsBecomeObjectsSortedByName) {
  auto out = call(
      "query_assets",
      R"({"query": "SELECT status, file_path, 3.0 AS real_three, 1e999 AS inf, x'00' AS blob, COUNT(*) AS n FROM registry_items WHERE file_path LIKE '%beach%'"})");
  EXPECT_EQ(text(out), R"([
  {
    "blob": null,
    "file_path": "Registry/me/photos/beach.md",
    "inf": null,
    "n": 1,
    "real_three": 3.0,
    "status": "done"
  }
])");
}

TEST_F(ArchiveToolsTest, RadiusFilterSortsByDistance) {
  auto near = text(call(
      "query_assets",
      R"({"item_type": "photo", "latitude": 59.3293, "longitude": 18.0686, "radius_meters": 1000})"));
  EXPECT_NE(near.find("\"distance_m\": 0.0"), std::string::npos) << near;
  EXPECT_EQ(near.find("cafe.md"), std::string::npos);
  // Unlike the other filters, the radius also works on the rows of a raw query. The query has no
  // ORDER BY, so the nearest-first order comes from the distance.
  auto both = text(call(
      "query_assets",
      R"({"query": "SELECT * FROM registry_items", "latitude": 59.3293, "longitude": 18.0686, "radius_meters": 20000})"));
  ASSERT_NE(both.find("cafe.md"), std::string::npos) << both;
  // Compares positions in the answer's text: the nearer photo has to be printed first.
  EXPECT_LT(both.find("beach.md"), both.find("cafe.md"));
  EXPECT_NE(both.find("\"distance_m\": 12742.9"), std::string::npos) << both;
  EXPECT_EQ(
      text(call("query_assets", R"({"has_location": false, "latitude": 59.3, "longitude": 18.0})")),
      "[]");
}

// The search ignores case and copes with an apostrophe. The file's path does not contain the
// searched words, so the match has to come from its transcription.
TEST_F(ArchiveToolsTest, GetAssetMatchesPathOrTranscription) {
  auto out = call("get_asset", R"({"search": "ANNA'S"})");
  auto found = text(out);
  EXPECT_NE(found.find("\"file_path\": \"Registry/me/voice/walk.md\""), std::string::npos);
  EXPECT_NE(found.find("\"audio_status\": \"failed\""), std::string::npos);  // every column
  EXPECT_EQ(text(call("get_asset", R"({"search": "nothing like this"})")), "[]");
}

TEST_F(ArchiveToolsTest, StatsSections) {
  // An argument the tool does not know is ignored: the answer equals that of a call with none.
  auto stats = text(call("get_stats", R"({"unrelated": 1})"));
  EXPECT_EQ(stats, text(call("get_stats")));
  EXPECT_TRUE(stats.starts_with(
      "## Counts by Type\n[\n  {\n    \"count\": 2,\n    \"item_type\": \"photo\"\n  },"))
      << stats;
  EXPECT_NE(
      stats.find(
          "## Knowledge Graph Coverage\n[\n  {\n    \"total\": 3,\n    \"with_albums\": 1,\n    \"with_gps\": 2,\n    \"with_locality\": 2,\n    \"with_location_name\": 1,\n    \"with_people\": 2\n  }\n]"),
      std::string::npos)
      << stats;
  EXPECT_TRUE(stats.ends_with(
      "]\n\n\n## Photos\n{\"photos_access\":\"unsupported\",\"reading\":false,\"rule\":\"This computer has no photo library to read. Do not ask a `kind: photos` card; say photo reading needs the Mac app.\"}"));
  // A statement that fails stays inside its section.
  sql("DROP TABLE registry_fts");
  // The coverage section counts rows with albums, so without that column its statement fails. The
  // error is printed under that heading, and the account section still lists its rows.
  sql("ALTER TABLE registry_items DROP COLUMN albums");
  auto broken = text(call("get_stats"));
  EXPECT_NE(broken.find("## Knowledge Graph Coverage\nError: SQL error: no such column: albums"),
            std::string::npos)
      << broken;
  EXPECT_NE(broken.find("## By Account\n["), std::string::npos);
}

TEST_F(ArchiveToolsTest, MissingIndexIsAnInternalError) {
  // With the file gone the tools answer with a protocol error, not a tool result marked as failed,
  // and the message names the path.
  std::filesystem::remove(server.registry_path);
  // The first element spells out std::pair so that the list's type can be deduced; the bare braces
  // after it then convert to that type.
  for (auto [tool, args] : {std::pair{"get_stats", ""},
                            {"search_transcriptions", R"({"query": "x"})"},
                            {"query_assets", R"({"query": "SELECT 1"})"}}) {
    SCOPED_TRACE(tool);
    auto out = call(tool, args);
    ASSERT_TRUE(std::holds_alternative<RpcError>(out));
    EXPECT_EQ(std::get<RpcError>(out).code, kRpcInternalError);
    EXPECT_EQ(rpc_message(out), "SQLite index not found at " + server.registry_path.string() +
                                    ". Run the app first to build the index.");
  }
}

}  // namespace
}  // namespace qm::test
