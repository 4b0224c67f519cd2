// The agents' connection to the index: their SQL through query_assets (the
// keyword screen, one statement, no parameters, reading statements only, the
// row cap and the deadline).

#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include "registry/agent_sql.hpp"
#include "mcp_fixture.hpp"

namespace qm::test {
namespace {

using SqlGuardTest = McpFixture;

// The refusals come from two layers, and the wording tells which one answered. The screen reads
// plain text, so it also refuses a keyword inside a string literal, as in the '% drop %' case, and
// it names the keyword in capitals. What gets past it meets the connection: "SQL error" for a
// statement that is not accepted at all, "Query execution error" for parameters nobody supplies,
// and "Row read error" for what shows up when rows are fetched.
TEST_F(SqlGuardTest, RefusedTexts) {
  struct Case {
    const char* query;
    const char* answer;
  };
  const Case cases[] = {
      {"DELETE FROM registry_items", "Only SELECT queries are allowed. Found: DELETE"},
      {"SELECT 1\nDELETE FROM registry_items", "Only SELECT queries are allowed. Found: DELETE"},
      {"SELECT * FROM registry_items WHERE caption LIKE '% drop %'",
       "Only SELECT queries are allowed. Found: DROP"},
      {"", "Query must start with SELECT or WITH"},
      {"EXPLAIN SELECT 1", "Query must start with SELECT or WITH"},
      {"PRAGMA writable_schema=1", "Query must start with SELECT or WITH"},
      // Past the screen, the connection itself refuses.
      {"SELECT 1;DELETE FROM registry_items",
       "SQL error: only one statement may be run; text follows the first one"},
      {"SELECT 1; SELECT 2",
       "SQL error: only one statement may be run; text follows the first one"},
      {"WITH x AS (SELECT 1)\rDELETE FROM registry_items", "SQL error: not authorized"},
      {"SELECT load_extension('/tmp/x.so')", "Row read error: not authorized"},
      {"SELECT * FROM pragma_writable_schema", "Row read error: not authorized"},
      {"SELECT ?1",
       "Query execution error: Wrong number of parameters passed to query. Got 0, needed 1"},
      {"SELECT :name",
       "Query execution error: Wrong number of parameters passed to query. Got 0, needed 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    nlohmann::json args = {{"query", c.query}};
    auto out = mcp_server::call_tool(server, "query_assets", args);
    EXPECT_TRUE(is_error(out));
    // The whole text is compared, so a refusal that moves from one layer to the other fails here
    // too.
    EXPECT_EQ(text(out), c.answer);
  }
  // The file is opened directly, past the tool, to prove that none of the DELETE texts above
  // reached the table: its four rows are still there.
  SQLite::Database db(server.registry_path.string());
  EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM registry_items").getInt(), 4);
}

// Leading blanks, lower case, spare semicolons and a closing comment are harmless. None of them
// counts as a second statement, unlike the "SELECT 1; SELECT 2" refused above.
TEST_F(SqlGuardTest, AcceptedTexts) {
  for (auto query :
       {"  \n WITH x AS (SELECT 1 AS a) SELECT a FROM x", "SELECT 1 AS a;;",
        "SELECT 1 AS a -- the end", "SELECT 1 AS a; /* a comment */", "select 1 as a"}) {
    nlohmann::json args = {{"query", query}};
    auto out = mcp_server::call_tool(server, "query_assets", args);
    EXPECT_FALSE(is_error(out)) << query << " -> " << text(out);
  }
  nlohmann::json schema = {
      {"query", "SELECT name FROM pragma_table_info('registry_items') WHERE name = 'caption'"}};
  EXPECT_EQ(text(mcp_server::call_tool(server, "query_assets", schema)),
            "[\n  {\n    \"name\": \"caption\"\n  }\n]");
}

// The word limit stands in an alias, in a real clause larger than the cap, and in a comment. A cap
// that looked for that word in the text would be fooled by these; the `limit` argument must hold
// in all three.
TEST_F(SqlGuardTest, RowCapHoldsWhateverTheTextSays) {
  for (auto query : {"SELECT file_path AS time_limit FROM registry_items",
                     "SELECT file_path FROM registry_items LIMIT 3",
                     "SELECT file_path FROM registry_items -- no LIMIT here"}) {
    SCOPED_TRACE(query);
    nlohmann::json args = {{"query", query}, {"limit", 1}};
    auto out = text(mcp_server::call_tool(server, "query_assets", args));
    // A row is one JSON object and the paths hold no braces, so counting opening braces counts
    // rows.
    EXPECT_EQ(std::count(out.begin(), out.end(), '{'), 1) << query << "\n" << out;
    EXPECT_NE(out.find("More rows match: only the first 1 are shown."), std::string::npos);
  }
}

TEST_F(SqlGuardTest, HugeValuesAndAnswersAreBounded) {
  // One function call that would build 900 MB fails at the length limit
  // instead of running on past the deadline.
  for (auto query : {"SELECT printf('%.*c', 900000000, 'x') AS big",
                     "SELECT format('%900000000d', 1) AS big",
                     "SELECT zeroblob(900000000) AS big"}) {
    SCOPED_TRACE(query);
    nlohmann::json huge = {{"query", query}};
    auto out = mcp_server::call_tool(server, "query_assets", huge);
    EXPECT_TRUE(is_error(out));
    EXPECT_EQ(text(out), "Row read error: string or blob too big");
  }
  // Ordinary formatting is untouched.
  nlohmann::json fine = {{"query", "SELECT printf('%5.1f|%s|%d', 3.14159, 'a', 12345678901) AS t"}};
  // The width of five pads 3.1 with two blanks, and the last number, too large for 32 bits, must
  // come through whole.
  EXPECT_EQ(text(mcp_server::call_tool(server, "query_assets", fine)),
            "[\n  {\n    \"t\": \"  3.1|a|12345678901\"\n  }\n]");
  // Five rows of 1 MB each: the answer stops at its byte cap, with a note.
  nlohmann::json wide = {
      {"query",
       "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c LIMIT 5) "
       "SELECT x, printf('%.*c', 1000000, 'y') AS big FROM c"}};
  auto out = mcp_server::call_tool(server, "query_assets", wide);
  ASSERT_FALSE(is_error(out)) << text(out);
  const auto& result = std::get<ToolResult>(out);
  // The note is a content item of its own here, so the first item stays plain rows. The check must
  // stop the test, since both items are indexed below.
  ASSERT_EQ(result.content.size(), 2u);
  const std::string rows = result.content[0].text;
  // Two of the five rows are left, at about 1,000,000 bytes each.
  EXPECT_EQ(std::count(rows.begin(), rows.end(), '{'), 2);
  EXPECT_LT(rows.size(), agent_sql::kAnswerByteLimit + 4096);
  EXPECT_EQ(result.content[1].text, agent_sql::answer_cut_note());
}

// The recursion has no end and COUNT(*) gives no row before it ends, so the row cap can never step
// in; the deadline alone stops this statement.
TEST_F(SqlGuardTest, RunawayStatementIsStoppedAtTheDeadline) {
  nlohmann::json args = {
      {"query",
       "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT COUNT(*) FROM c"}};
  // A steady clock, so that a change of the system time cannot distort the measured span.
  auto started = std::chrono::steady_clock::now();
  auto out = mcp_server::call_tool(server, "query_assets", args);
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_TRUE(is_error(out));
  EXPECT_EQ(text(out), "Row read error: the query ran longer than 5 seconds and was stopped");
  // Twice the deadline leaves room for a slow machine while still catching a statement that runs
  // on.
  EXPECT_LT(took, std::chrono::seconds(10));
}

}  // namespace
}  // namespace qm::test
