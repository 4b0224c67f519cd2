// The archive tools on a small fixture index.

#include <gtest/gtest.h>

#include <fstream>

#include <fmt/format.h>

#include "cli/mcp_commands.hpp"
#include "mcp/registry_access.hpp"
#include "mcp/tools_searches.hpp"
#include "mcp_fixture.hpp"

namespace qm::test {
namespace {

using ArchiveToolsTest = McpFixture;

// The full text is compared, so this pins the set of columns, their order by name, the indentation
// and the empty location_name, which is kept as null instead of being left out. The date filter
// takes away the fixture's other photo.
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

// Filter values reach SQLite as bound parameters. The apostrophe in "o'brien" is therefore plain
// data, and the match ignores case, since the stored name is O'Brien.
TEST_F(ArchiveToolsTest, FilterTextsAreBoundNotSpliced) {
  // The apostrophe matches the stored name; a quote cannot end a literal.
  EXPECT_NE(text(call("query_assets", R"({"person": "o'brien"})")).find("cafe.md"),
            std::string::npos);
  // As a bound value this is just an item type that no row has. Spliced into the statement, the OR
  // would be true for the whole table and return rows.
  EXPECT_EQ(text(call("query_assets", R"({"item_type": "photo' OR '1'='1"})")), "[]");
  // LIKE wildcards keep their meaning.
  EXPECT_NE(text(call("query_assets", R"({"device_model": "EOS%6"})")).find("cafe.md"),
            std::string::npos);
}

// A point with a radius narrows a result but does not count as a filter of its own, and an empty
// person counts as not given. Without this refusal such calls would ask for the whole index.
TEST_F(ArchiveToolsTest, QueryAssetsRefusals) {
  const std::string no_filters =
      "query_assets called with no `query` and no structured filters. Pass at least one of: date_from, date_to, person, caption_contains, item_type, identity_id, has_location, device_make, device_model — or pass a raw SELECT in `query`.";
  for (auto args : {"", "{}", R"({"latitude": 59.3, "longitude": 18.0, "radius_meters": 100})",
                    R"({"person": ""})"}) {
    auto out = call("query_assets", args);
    EXPECT_TRUE(is_error(out)) << args;
    EXPECT_EQ(text(out), no_filters) << args;
  }
}

// With `query` present the item_type is ignored: photos come back although video was asked for.
// The closing semicolon is accepted as well. The note depends on a further row existing, not on
// the count reaching the limit, so one row under limit 1 has no note, while limit 0 with one
// matching row has.
TEST_F(ArchiveToolsTest, QueryModeIgnoresFiltersAndCutsWithANote) {
  auto out = call(
      "query_assets",
      R"({"query": "SELECT file_path FROM registry_items ORDER BY file_path;", "limit": 2, "item_type": "video"})");
  EXPECT_FALSE(is_error(out));
  // The note follows the rows after a line of two dashes, so a cut answer as a whole is no longer
  // parseable JSON.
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

// The keys follow the alphabet, not the order of the SELECT. 1e999 overflows to infinity, which
// JSON cannot express, so it becomes null, as a blob does. A real with a whole value keeps its
// ".0" and stays distinct from the integer count.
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

// The centre is the exact position of beach.md, so its distance is 0.0 and the other distances are
// measured from there.
TEST_F(ArchiveToolsTest, RadiusFilterSortsByDistance) {
  auto near = text(call(
      "query_assets",
      R"({"item_type": "photo", "latitude": 59.3293, "longitude": 18.0686, "radius_meters": 1000})"));
  EXPECT_NE(near.find("\"distance_m\": 0.0"), std::string::npos) << near;
  // The other photo lies 12742.9 metres away, as shown below, so a radius of 1000 must leave it
  // out.
  EXPECT_EQ(near.find("cafe.md"), std::string::npos);
  // The radius also applies to a raw query, whose SELECT * brings the latitude and longitude it
  // needs. With 20000 metres both photos fit.
  auto both = text(call(
      "query_assets",
      R"({"query": "SELECT * FROM registry_items", "latitude": 59.3293, "longitude": 18.0686, "radius_meters": 20000})"));
  ASSERT_NE(both.find("cafe.md"), std::string::npos) << both;
  // The nearer file must come first. If beach.md were missing, find would give npos, the largest
  // value, and the comparison would fail as well.
  EXPECT_LT(both.find("beach.md"), both.find("cafe.md"));
  EXPECT_NE(both.find("\"distance_m\": 12742.9"), std::string::npos) << both;
  // Rows without coordinates have no distance and drop out once a point is given, here even
  // without radius_meters. Together with has_location false nothing can remain.
  EXPECT_EQ(
      text(call("query_assets", R"({"has_location": false, "latitude": 59.3, "longitude": 18.0})")),
      "[]");
}

// The search text is found in the transcription, ignoring case, and its apostrophe needs no
// escaping. No match is an empty list, not an error.
TEST_F(ArchiveToolsTest, GetAssetMatchesPathOrTranscription) {
  auto out = call("get_asset", R"({"search": "ANNA'S"})");
  auto found = text(out);
  EXPECT_NE(found.find("\"file_path\": \"Registry/me/voice/walk.md\""), std::string::npos);
  EXPECT_NE(found.find("\"audio_status\": \"failed\""), std::string::npos);  // every column
  EXPECT_EQ(text(call("get_asset", R"({"search": "nothing like this"})")), "[]");
}

TEST_F(ArchiveToolsTest, StatsSections) {
  // Arguments the tool does not know are ignored: the answer equals that of the call without any.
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
  sql("ALTER TABLE registry_items DROP COLUMN albums");
  auto broken = text(call("get_stats"));
  EXPECT_NE(broken.find("## Knowledge Graph Coverage\nError: SQL error: no such column: albums"),
            std::string::npos)
      << broken;
  // Another section still delivers its rows, so the failure above cost no more than its own part
  // of the answer.
  EXPECT_NE(broken.find("## By Account\n["), std::string::npos);
}

// Each case lists the files that must appear, and the loop checks the absence of the others too. A
// lone % matches both items with a transcription, so LIKE wildcards work here as well. Without a
// column, search_captions looks beyond captions, which is how clip.md is found; naming caption
// drops it. A column is trimmed first, and a blank one counts as not given.
TEST_F(ArchiveToolsTest, TextSearches) {
  struct Case {
    const char* tool;
    const char* args;
    std::vector<const char*> found;
  };
  const Case cases[] = {
      {"search_transcriptions", R"({"query": "ANNA'S"})", {"walk.md"}},
      {"search_transcriptions", R"({"query": "%"})", {"walk.md", "clip.md"}},
      {"search_ocr", R"({"query": "exit"})", {"beach.md"}},
      {"search_by_person", R"({"name": "bo"})", {"beach.md", "cafe.md"}},
      {"search_by_location", R"({"name": "stock"})", {"beach.md"}},
      {"search_by_location", R"({"name": "HOME"})", {"cafe.md"}},
      {"search_captions", R"({"query": "sunset"})", {"beach.md", "clip.md"}},
      {"search_captions", R"({"query": "sunset", "column": " caption "})", {"beach.md"}},
      {"search_captions", R"({"query": "sunset", "column": "  "})", {"beach.md", "clip.md"}},
  };
  // This must name the fixture's whole set of files, or a wrong extra hit would go unnoticed.
  const char* all[] = {"beach.md", "cafe.md", "walk.md", "clip.md"};
  for (const auto& c : cases) {
    auto out = call(c.tool, c.args);
    ASSERT_FALSE(is_error(out)) << c.tool << c.args;
    auto rows = text(out);
    for (const char* name : all) {
      bool want = std::find_if(c.found.begin(), c.found.end(), [&](const char* f) {
                    // Turned into a std::string so that the characters are compared; two char
                    // pointers would compare by address.
                    return std::string(f) == name;
                  }) != c.found.end();
      // One comparison covers both directions: a listed file must be present, an unlisted one
      // absent.
      EXPECT_EQ(rows.find(name) != std::string::npos, want)
          << c.tool << " " << c.args << " " << name << "\n"
          << rows;
    }
  }
  // The snippet marks the hit with « and » and keeps the capital of the stored text.
  EXPECT_NE(text(call("search_captions", R"({"query": "sunset"})"))
                .find("\"caption_snippet\": \"«Sunset» over the beach\""),
            std::string::npos);
  // Unlike query_assets, these searches add no note about further rows when the limit is 0.
  for (auto tool : {"search_transcriptions", "search_ocr", "search_captions"})
    EXPECT_EQ(text(call(tool, R"({"query": "sunset", "limit": 0})")), "[]") << tool;
}

// Blanks alone count as an empty query. Column names are case-sensitive although the search is
// not, and the refusal repeats the name as it was typed.
TEST_F(ArchiveToolsTest, SearchCaptionsRefusals) {
  auto blank = call("search_captions", R"({"query": "   "})");
  EXPECT_TRUE(is_error(blank));
  EXPECT_EQ(text(blank), "search_captions called with empty `query`.");
  auto column = call("search_captions", R"({"query": "x", "column": "Caption"})");
  EXPECT_TRUE(is_error(column));
  EXPECT_EQ(text(column),
            "Unknown column 'Caption'. Use one of: caption, transcription, ocr_text.");
  // The text is handed on as full-text query syntax, so an unclosed quote is a syntax error
  // reported by SQLite while rows are read.
  auto syntax = call("search_captions", R"({"query": "\"unbalanced"})");
  EXPECT_TRUE(is_error(syntax));
  EXPECT_EQ(text(syntax), "Row read error: unterminated string");
}

// Without `hours` a default span applies, which holds walk.md but not beach.md; a span of 0 hours
// is empty.
TEST_F(ArchiveToolsTest, RecentPendingAndCounts) {
  auto recent = text(call("list_recent_items"));
  EXPECT_NE(recent.find("walk.md"), std::string::npos);
  EXPECT_EQ(recent.find("beach.md"), std::string::npos);
  EXPECT_EQ(text(call("list_recent_items", R"({"hours": 0})")), "[]");
  auto pending = text(call("get_pending_items"));
  EXPECT_NE(pending.find("cafe.md"), std::string::npos);
  // walk.md is listed although its audio_status is "failed", as the get_asset test shows, so a
  // failed item is still among the pending.
  EXPECT_NE(pending.find("walk.md"), std::string::npos);
  EXPECT_EQ(pending.find("beach.md"), std::string::npos);
  EXPECT_EQ(pending.find("clip.md"), std::string::npos);
  // Names lose their blanks, empty names between commas are dropped; ties
  // come in SQLite's order.
  auto people = text(call("get_people_stats"));
  // Bo is named on both beach.md and cafe.md, so the count of 2 puts this name first.
  EXPECT_TRUE(people.starts_with("[\n  {\n    \"name\": \"Bo\",\n    \"photo_count\": 2\n  },"))
      << people;
  // These two are tied at one photo each, so their presence is checked but not their order.
  for (auto name : {"Anna", "O'Brien"})
    EXPECT_NE(people.find(fmt::format("\"name\": \"{}\",\n    \"photo_count\": 1\n", name)),
              std::string::npos)
        << people;
  EXPECT_EQ(people.find("\"name\": \"\""), std::string::npos);
  auto places = text(call("get_location_stats"));
  EXPECT_TRUE(places.starts_with(
      "## Semantic Locations\n[\n  {\n    \"name\": \"Home\",\n    \"photo_count\": 1\n  }\n]\n\n## Cities/Localities\n["))
      << places;
}

// A missing index is reported as a protocol error, not as a tool answer with its error flag set.
// It holds for stats, searches and raw SQL alike, and the message gives the path that was tried.
TEST_F(ArchiveToolsTest, MissingIndexIsAnInternalError) {
  std::filesystem::remove(server.registry_path);
  for (auto [tool, args] : {std::pair{"get_stats", ""},
                            {"search_transcriptions", R"({"query": "x"})"},
                            {"query_assets", R"({"query": "SELECT 1"})"}}) {
    auto out = call(tool, args);
    // Has to stop the test on failure, because std::get would throw on the other alternative.
    ASSERT_TRUE(std::holds_alternative<RpcError>(out)) << tool;
    EXPECT_EQ(std::get<RpcError>(out).code, kRpcInternalError);
    EXPECT_EQ(rpc_message(out), "SQLite index not found at " + server.registry_path.string() +
                                    ". Run the app first to build the index.");
  }
}

TEST_F(ArchiveToolsTest, ListingsOfRecentRecordingsAskTheDaemonForARescanFirst) {
  // As the command line builds it: no daemon runs for this vault, and this
  // process has a configuration folder of its own.
  server.rescan_voice_memos = cli::build_mcp_server().value().rescan_voice_memos;
  // With an empty function no rescan would be asked for, and the cause of the failures below would
  // be harder to see.
  ASSERT_TRUE(server.rescan_voice_memos);
  const std::string note =
      "Note: Quillmere is not running for this vault and could not be started (this vault is not the app's primary vault, so opening the app would not start it), so recent recordings may be missing. Open Quillmere and ask again.";
  // The span of 0 hours makes the row part a known "[]", so the whole answer can be compared. The
  // note stands before the rows here, while the one about cut rows stands after them.
  EXPECT_EQ(text(call("list_recent_items", R"({"hours": 0})")), note + "\n--\n[]");
  EXPECT_TRUE(text(call("get_pending_items")).starts_with(note + "\n--\n["));
  EXPECT_TRUE(text(call("search_transcriptions", R"({"query": "zzz"})")).starts_with(note));
  // Searches by other texts ask nothing.
  EXPECT_EQ(text(call("search_ocr", R"({"query": "zzz"})")), "[]");
}

// The first text, a reason for not reaching the app, outranks everything: in the last case "x" and
// both flags are set and none of them shows. Otherwise the parts are joined with "; " and closed
// with a full stop, and an outcome with nothing set gives no note at all.
TEST(RescanNote, Forms) {
  struct Case {
    RescanOutcome outcome;
    std::optional<std::string> note;
  };
  const Case cases[] = {
      {{std::nullopt, std::nullopt, true, true},
       "Note: Quillmere was not running; I opened it in the background; checked Apple Voice Memos for new recordings just now (new ones are queued for transcription)."},
      {{std::nullopt, "x", false, false}, "Note: x."},
      {{}, std::nullopt},
      {{"no app", "x", true, true},
       "Note: Quillmere is not running for this vault and could not be started (no app), so recent recordings may be missing. Open Quillmere and ask again."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tools_searches::rescan_note(c.outcome), c.note);
}

// A start without an end reads as "present", but an end without a start gives "unknown dates" and
// the known 2020 is left out. A missing last field reads "unknown". Without a photo count there is
// no line at all, so a caller must be ready for an empty result.
TEST(EntityLine, Forms) {
  using registry_access::EntityRow;
  EXPECT_EQ(registry_access::format_entity_line(
                EntityRow{"Anna", "anna", "2019-04-01", std::nullopt, 12, std::nullopt}),
            "Anna (anna) — 12 photos, 2019-04-01 – present [unknown]");
  EXPECT_EQ(registry_access::format_entity_line(
                EntityRow{"Anna", "anna", std::nullopt, "2020", 1, "high"}),
            "Anna (anna) — 1 photos, unknown dates [high]");
  EXPECT_EQ(
      registry_access::format_entity_line(EntityRow{"Anna", "anna", "2019", "2020", 3, "low"}),
      "Anna (anna) — 3 photos, 2019 – 2020 [low]");
  EXPECT_EQ(registry_access::format_entity_line(
                EntityRow{"Anna", "anna", "2019", "2020", std::nullopt, "low"}),
            std::nullopt);
}

}  // namespace
}  // namespace qm::test
