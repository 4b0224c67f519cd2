// The search tools and listings on a small fixture index.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "cli/mcp_commands.hpp"
#include "mcp/tools_searches.hpp"
#include "mcp_fixture.hpp"

namespace qm::test {
namespace {

using ArchiveToolsTest = McpFixture;

// Each case names the files that must show up, and the other fixture names must be absent from the
// same reply, so a search that returns too much fails just like one that returns too little.
TEST_F(ArchiveToolsTest, TextSearches) {
  struct Case {
    const char* tool;
    const char* args;
    std::vector<const char*> found;
  };
  // The three sunset cases pin how `column` is read. " caption " is trimmed and narrows the hits
  // to beach.md, while a column of blanks counts as none given and finds the same two files as
  // leaving it out.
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
  const char* all[] = {"beach.md", "cafe.md", "walk.md", "clip.md"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool);
    auto out = call(c.tool, c.args);
    ASSERT_FALSE(is_error(out)) << c.tool << c.args;
    auto rows = text(out);
    for (const char* name : all) {
      SCOPED_TRACE(name);
      // The names are compared through std::string because both sides are char pointers, and a
      // plain == would compare addresses instead of text.
      bool want = std::find_if(c.found.begin(), c.found.end(), [&](const char* f) {
                    return std::string(f) == name;
                  }) != c.found.end();
      // The reply is searched as raw text, so a file name counts as found wherever it stands in
      // the rows. The message prints the whole reply, since a failed comparison alone shows only
      // true and false.
      EXPECT_EQ(rows.find(name) != std::string::npos, want)
          << c.tool << " " << c.args << " " << name << "\n"
          << rows;
    }
  }
  // The snippet puts « » around the match and keeps the caption's own capital S, although the
  // query was written in lower case.
  EXPECT_NE(text(call("search_captions", R"({"query": "sunset"})"))
                .find("\"caption_snippet\": \"«Sunset» over the beach\""),
            std::string::npos);
  // A limit of 0 is taken literally and gives an empty list. It does not fall back to a default or
  // mean unlimited.
  for (auto tool : {"search_transcriptions", "search_ocr", "search_captions"}) {
    SCOPED_TRACE(tool);
    EXPECT_EQ(text(call(tool, R"({"query": "sunset", "limit": 0})")), "[]");
  }
}

// These refusals come back as tool results flagged as errors, so both the flag and the exact text
// are checked.
TEST_F(ArchiveToolsTest, SearchCaptionsRefusals) {
  auto blank = call("search_captions", R"({"query": "   "})");
  EXPECT_TRUE(is_error(blank));
  EXPECT_EQ(text(blank), "search_captions called with empty `query`.");
  // Column names are matched by case, so "Caption" is refused even though blanks around a valid
  // name are accepted.
  auto column = call("search_captions", R"({"query": "x", "column": "Caption"})");
  EXPECT_TRUE(is_error(column));
  EXPECT_EQ(text(column),
            "Unknown column 'Caption'. Use one of: caption, transcription, ocr_text.");
  // After JSON unescaping the query is "unbalanced with one opening quote and no closing one. The
  // query syntax error only surfaces when rows are read, hence the prefix of the message.
  auto syntax = call("search_captions", R"({"query": "\"unbalanced"})");
  EXPECT_TRUE(is_error(syntax));
  EXPECT_EQ(text(syntax), "Row read error: unterminated string");
}

// The listings are checked for what they leave out as well as what they hold. An hours value of 0
// is an empty window, not a request for the default one.
TEST_F(ArchiveToolsTest, RecentPendingAndCounts) {
  auto recent = text(call("list_recent_items"));
  EXPECT_NE(recent.find("walk.md"), std::string::npos);
  EXPECT_EQ(recent.find("beach.md"), std::string::npos);
  EXPECT_EQ(text(call("list_recent_items", R"({"hours": 0})")), "[]");
  auto pending = text(call("get_pending_items"));
  EXPECT_NE(pending.find("cafe.md"), std::string::npos);
  EXPECT_NE(pending.find("walk.md"), std::string::npos);
  EXPECT_EQ(pending.find("beach.md"), std::string::npos);
  EXPECT_EQ(pending.find("clip.md"), std::string::npos);
  // Names lose their blanks, empty names between commas are dropped; ties
  // come in SQLite's order.
  auto people = text(call("get_people_stats"));
  // The prefix fixes Bo, with two photos, as the first row, so a higher count sorts ahead. The
  // names with one photo are looked up without regard to place, because their order among
  // themselves is not part of the promise.
  EXPECT_TRUE(people.starts_with("[\n  {\n    \"name\": \"Bo\",\n    \"photo_count\": 2\n  },"))
      << people;
  for (auto name : {"Anna", "O'Brien"}) {
    SCOPED_TRACE(name);
    EXPECT_NE(people.find(fmt::format("\"name\": \"{}\",\n    \"photo_count\": 1\n", name)),
              std::string::npos)
        << people;
  }
  EXPECT_EQ(people.find("\"name\": \"\""), std::string::npos);
  auto places = text(call("get_location_stats"));
  // The prefix ends at the bracket that opens the second list, so the localities themselves are
  // left unchecked here.
  EXPECT_TRUE(places.starts_with(
      "## Semantic Locations\n[\n  {\n    \"name\": \"Home\",\n    \"photo_count\": 1\n  }\n]\n\n## Cities/Localities\n["))
      << places;
}

// Only the rescan hook is taken from the server the command line builds; the calls still run on
// the fixture's server and vault.
TEST_F(ArchiveToolsTest, ListingsOfRecentRecordingsAskTheDaemonForARescanFirst) {
  // As the command line builds it: no daemon runs for this vault, and this
  // process has a configuration folder of its own.
  server.rescan_voice_memos = cli::build_mcp_server().value().rescan_voice_memos;
  ASSERT_TRUE(server.rescan_voice_memos);
  const std::string note =
      "Note: Quillmere is not running for this vault and could not be started (this vault is not the app's primary vault, so opening the app would not start it), so recent recordings may be missing. Open Quillmere and ask again.";
  // The note goes in front of the normal answer, split off by a line of two dashes. A failed
  // rescan therefore never replaces the listing, even an empty one.
  EXPECT_EQ(text(call("list_recent_items", R"({"hours": 0})")), note + "\n--\n[]");
  EXPECT_TRUE(text(call("get_pending_items")).starts_with(note + "\n--\n["));
  EXPECT_TRUE(text(call("search_transcriptions", R"({"query": "zzz"})")).starts_with(note));
  // Searches by other texts ask nothing.
  EXPECT_EQ(text(call("search_ocr", R"({"query": "zzz"})")), "[]");
}

TEST(RescanNote, Forms) {
  struct Case {
    RescanOutcome outcome;
    std::optional<std::string> note;
  };
  // The parts of an outcome are joined with semicolons into one sentence, and an outcome with
  // nothing to tell gives no note at all. In the last case the first text wins: "x" and both true
  // flags leave no trace, because a daemon that could not be started has checked nothing.
  const Case cases[] = {
      {{std::nullopt, std::nullopt, true, true},
       "Note: Quillmere was not running; I opened it in the background; checked Apple Voice Memos for new recordings just now (new ones are queued for transcription)."},
      {{std::nullopt, "x", false, false}, "Note: x."},
      {{}, std::nullopt},
      {{"no app", "x", true, true},
       "Note: Quillmere is not running for this vault and could not be started (no app), so recent recordings may be missing. Open Quillmere and ask again."},
  };
  for (const auto& c : cases) {
    // The case without a note still needs a label for the trace, so it gets a placeholder.
    SCOPED_TRACE(c.note.value_or("<none>"));
    EXPECT_EQ(tools_searches::rescan_note(c.outcome), c.note);
  }
}

}  // namespace
}  // namespace qm::test
