// The time-log parser host: the case table's answers are the same text from
// the daemon's engine as from Node, answers are read into typed records, and
// a script that runs away hits its limits without harming the next call.

#include "services/time_logs/time_log_parser.hpp"

#include <gtest/gtest.h>

#include "codec/codec.hpp"
#include "support/test_env.hpp"
#include "support/time_log_samples.hpp"
#include "utils/process.hpp"

namespace qm::time_log_parser {
namespace {

// The path comes from a macro that the build must define; the tests append subpaths that begin
// with a slash.
const std::string kFixtures = QM_FIXTURES_DIR;

TEST(TimeLogParserHost, CaseTableAnswersEqualNodes) {
  // The same table feeds both engines: Node computes its answers from a script in the source tree,
  // and the loop below asks the parser for each case in turn.
  auto cases = codec::parse_json_value(test::read_file(kFixtures + "/time_logs/cases.json"));
  ASSERT_TRUE(cases) << cases.error().display();
  process::RunOptions options;
  // Node prints the answers to all cases as one JSON text, so the cap is raised to 64 << 20 =
  // 67,108,864 bytes.
  options.output_cap = std::size_t{64} << 20;
  auto node = process::run(
      "node", {std::string(QM_SOURCE_DIR) + "/tests/js/dump_time_log_answers.js"}, options);
  ASSERT_TRUE(node) << node.error().display();
  ASSERT_TRUE(node->status.success()) << node->stderr_text;
  auto node_answers = codec::parse_json_value(node->stdout_text);
  ASSERT_TRUE(node_answers) << node_answers.error().display();
  // Answers and cases are paired by index alone, so unequal lengths must stop the test before the
  // loop reads past the shorter array.
  ASSERT_EQ(node_answers->size(), cases->size());

  auto parser = Parser::create();
  ASSERT_TRUE(parser) << parser.error().display();
  for (std::size_t i = 0; i < cases->size(); ++i) {
    const auto& c = (*cases)[i];
    const std::string name = c["name"].get<std::string>();
    SCOPED_TRACE(name);
    // Inside the loop this name hides the process options above. The object reaches the script as
    // JSON text, its second argument.
    nlohmann::json options = {{"timezone", c["timezone"]}};
    auto answer =
        parser->parse_to_json(c["content"].get<std::string>(), codec::write_json_value(options));
    ASSERT_TRUE(answer) << answer.error().display();
    // The raw strings are compared, not parsed JSON, so key order, number formatting and escapes
    // have to match as well.
    EXPECT_EQ(*answer, (*node_answers)[i].get<std::string>());
    // Every answer of the table reads as a typed result.
    auto typed = parser->parse(c["content"].get<std::string>(), c["timezone"].get<std::string>());
    ASSERT_TRUE(typed) << typed.error().display();
    // The typed check needs only the status and the number of entries, because the text comparison
    // above already covers their contents.
    EXPECT_EQ(typed->status, c["expected"]["status"].get<std::string>());
    EXPECT_EQ(typed->entries.size(), c["expected"]["entries"].size());
  }
}

TEST(TimeLogParserHost, TextBeyondTheBasicPlaneCrossesIntact) {
  // The escape pair in the script is one character outside the basic plane, U+1F4A1, made from two
  // 16-bit units. One emoji goes in as an argument and another comes out of the script's own text,
  // so conversion is tested in both directions.
  auto parser = Parser::create_with_script(
      "function __parseTimeLog(c, o) { return c.length + ':' + c + '\\ud83d\\udca1'; }");
  ASSERT_TRUE(parser);
  // JavaScript counts the emoji as two units, as Node does.
  EXPECT_EQ(parser->parse_to_json("a\U0001F600", "{}").value_or(""), "3:a\U0001F600\U0001F4A1");
}

TEST(TimeLogParserHost, AnswersWrittenInPartsAreJoined) {
  // Both parts are written before the script decides how to end, so each of the three endings
  // (throw, whole string, null) happens with parts already waiting. A null return is what asks for
  // the joined parts.
  auto parser = Parser::create_with_script(
      "function __parseTimeLog(c, o) {"
      "  __qmWriteAnswer('[' + c); __qmWriteAnswer(',\\ud83d\\ude00]');"
      "  if (c === 'boom') throw new Error('boom');"
      "  return c === 'whole' ? 'the whole answer' : null; }");
  ASSERT_TRUE(parser) << parser.error().display();
  EXPECT_EQ(parser->parse_to_json("a", "{}").value_or(""), "[a,\U0001F600]");
  // Parts of a failed call are dropped, and an answer returned whole is the answer.
  EXPECT_FALSE(parser->parse_to_json("boom", "{}"));
  // If the parts of the failed call were still held, this answer would start with "[boom," instead
  // of "[b,".
  EXPECT_EQ(parser->parse_to_json("b", "{}").value_or(""), "[b,\U0001F600]");
  EXPECT_EQ(parser->parse_to_json("whole", "{}").value_or(""), "the whole answer");

  // Null with no part written leaves nothing to join, so the call must fail and not answer an
  // empty string.
  auto silent = Parser::create_with_script("function __parseTimeLog(c, o) { return null; }");
  ASSERT_TRUE(silent);
  auto none = silent->parse_to_json("x", "{}");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(), "parseTimeLog call failed: the answer is not text but null");
}

TEST(TimeLogParserHost, ExampleReadsIntoRecords) {
  auto parser = Parser::create();
  ASSERT_TRUE(parser);
  auto result = parser->parse(test::read_file(kFixtures + "/time_logs/example.md"), "UTC");
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_TRUE(result->success);
  EXPECT_EQ(result->status, "OK");
  EXPECT_EQ(result->error_count, 0u);
  ASSERT_EQ(result->entries.size(), 6u);
  // The 45 minutes are 45 / 60 = 0.75 hours. The timestamp is midnight UTC, 1705276800, plus
  // 31,500 seconds for 08:45, which gives 1705308300. The leading tab and spaces belong to the raw
  // fields and must be kept.
  const TimeLogParseEntry first{"2024-01-15 08:45",
                                {"start 2024-01-15 09:00", "UTC"},
                                "Development",
                                "Acme",
                                "Website",
                                "2024-01-15",
                                "\t2024-01-15 08:45",
                                0.75,
                                0.75,
                                " 45min reviewed the open tickets",
                                " reviewed the open tickets",
                                1705308300,
                                "UTC"};
  EXPECT_EQ(result->entries[0], first);
  // The total is 280 minutes, 280 / 60 = 4.666666666666667 hours, while the 8.0 equals the span
  // from 08:00 to 16:00. The two differ, so neither can stand in for the other.
  EXPECT_EQ(result->metadata,
            (TimeLogParseMetadata{4.666666666666667, 1, 10, "2024-01-15T08:00:00.000Z",
                                  "2024-01-15T16:00:00.000Z", 8.0, "start 2024-01-15 09:00"}));
  // Written back, an entry carries all thirteen keys in order.
  TimeLogParseEntry bare = first;
  // Emptied optionals have to be written as null; leaving their keys out would change the text
  // that readers of the JSON get.
  bare.client.reset();
  bare.project.reset();
  EXPECT_EQ(
      codec::to_json(bare),
      R"({"gmtTimestamp":"2024-01-15 08:45","sessionMeta":{"session_ref":"start 2024-01-15 09:00","tzFirst":"UTC"},"category":"Development","client":null,"project":null,"date":"2024-01-15","dateRaw":"\t2024-01-15 08:45","hours":0.75,"hoursRounded":0.75,"lineWithoutDate":" 45min reviewed the open tickets","text":" reviewed the open tickets","ts":1705308300,"tz":"UTC"})");
}

// A script standing in for the parser, answering `answer` for any log.
Result<Parser> fixed_answer(const std::string& answer) {
  // The JSON writer turns the text into a quoted string, which is also a JavaScript string
  // literal. The script therefore returns text and not an object, and quotes inside the answer
  // survive.
  return Parser::create_with_script("function __parseTimeLog(c, o) { return " +
                                    codec::write_json_value(answer) + "; }");
}

TEST(TimeLogParserHost, AnswerShapes) {
  // The head stops before the closing brace, so that each case can add its own last keys and close
  // the entry itself.
  const std::string entry_head =
      R"({"gmtTimestamp":"g","sessionMeta":{"session_ref":"s","tzFirst":"UTC"},"category":"c","date":"d","dateRaw":"r","hours":1,"hoursRounded":1,"lineWithoutDate":"l","text":"t")";
  // The tail starts by closing the entries array and ends by closing the whole answer. Its
  // metadata holds three keys only, so the reading cases also show that the remaining metadata may
  // be absent.
  const std::string tail =
      R"(],"metadata":{"totalHours":1,"sessionCount":1,"processedLines":2},"errors":[{"ref":"x","message":"m","sourceLine":3,"log":[]}],"errorCount":1,"status":"Warnings","troubleshootingInfo":{}})";
  struct Case {
    std::string entry;
    bool reads;
  };
  // A missing ts is accepted, but a ts that is present must be a whole number, so 1.5 fails the
  // read. Leaving out tz fails it too.
  const Case cases[] = {
      {entry_head + R"(,"tz":"UTC"})", true},                   // no ts, no client: fine
      {entry_head + R"(,"ts":5,"tz":"UTC","extra":1})", true},  // extra keys dropped
      {entry_head + R"(,"ts":1.5,"tz":"UTC"})", false},
      {entry_head + R"(,"ts":5})", false},  // no tz
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    auto parser = fixed_answer(R"({"success":true,"entries":[)" + c.entry + tail);
    ASSERT_TRUE(parser) << parser.error().display();
    auto result = parser->parse("x", "UTC");
    EXPECT_EQ(static_cast<bool>(result), c.reads);
    if (!result) {
      // The message is the same whichever key was wrong, so the two failing cases cannot be told
      // apart by it.
      EXPECT_EQ(result.error().message(), "Failed to deserialize parse result");
      continue;
    }
    EXPECT_EQ(result->entries[0].client, std::nullopt);
    EXPECT_EQ(result->errors[0].ref, "x");
  }
  // A count of -1 must make the read fail and not wrap round to a huge unsigned number.
  auto negative = fixed_answer(
      R"({"success":false,"entries":[],"metadata":{"totalHours":0,"sessionCount":0,"processedLines":0},"errors":[],"errorCount":-1,"status":"Failed"})");
  ASSERT_TRUE(negative);
  EXPECT_FALSE(negative->parse("x", "UTC"));
}

TEST(TimeLogParserHost, ScriptFailuresAreErrors) {
  // A syntax error shows up when the parser is created, before any log is given to it.
  auto broken = Parser::create_with_script("function (");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().message().starts_with("Failed to evaluate parser bundle: SyntaxError"))
      << broken.error().message();

  // A script that runs but defines no function still gives a parser; the lookup fails only once a
  // call is made.
  auto missing = Parser::create_with_script("var x = 1;");
  ASSERT_TRUE(missing);
  auto call = missing->parse("x", "UTC");
  ASSERT_FALSE(call);
  EXPECT_EQ(call.error().message(), "__parseTimeLog not found in global scope");

  // One script covers three outcomes by its input: an exception, a result that is not text, and
  // the options parsed and written again. The last proves that the options arrive as JSON text the
  // script can read.
  auto throwing = Parser::create_with_script(
      "function __parseTimeLog(c, o) { if (c === 'boom') throw new Error('boom'); "
      "if (c === 'number') return 5; return JSON.stringify(JSON.parse(o)); }");
  ASSERT_TRUE(throwing);
  auto boom = throwing->parse_to_json("boom", "{}");
  ASSERT_FALSE(boom);
  EXPECT_EQ(boom.error().display(), "parseTimeLog call failed: Error: boom");
  // A number is refused and not converted to the text "5".
  EXPECT_FALSE(throwing->parse_to_json("number", "{}"));
  auto options = throwing->parse_to_json("ok", R"({"timezone":"Europe/Stockholm"})");
  ASSERT_TRUE(options);
  EXPECT_EQ(*options, R"({"timezone":"Europe/Stockholm"})");
}

TEST(TimeLogParserHost, RunawayScriptsHitTheirLimitsAndTheParserStaysUsable) {
  // The hog doubles its string each round, so 25 rounds would reach 2^25 = 33,554,432 characters,
  // as many as the limit has bytes. Growth has to be this fast for the memory limit to be met
  // before the 300 ms run out.
  const std::string script =
      "function __parseTimeLog(c, o) {"
      "  if (c === 'loop') { while (true) {} }"
      "  if (c === 'hog') { var s = 'x'; while (true) { s = s + s; } }"
      "  return 'ok:' + c; }";
  auto parser = Parser::create_with_script(
      script, {.memory_bytes = std::size_t{32} << 20, .call_time = std::chrono::milliseconds(300)});
  ASSERT_TRUE(parser) << parser.error().display();

  // The monotonic clock is not moved by changes to the system time. Five seconds is a loose bound
  // for a 300 ms limit, so a busy machine still passes.
  const auto started = std::chrono::steady_clock::now();
  auto loop = parser->parse_to_json("loop", "{}");
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error().display(), "parseTimeLog call failed: time limit of 300 ms exceeded");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  // The same parser is called again, so an interrupted call must leave the engine ready and its
  // time limit starting afresh.
  EXPECT_EQ(parser->parse_to_json("after", "{}").value_or(""), "ok:after");

  auto hog = parser->parse_to_json("hog", "{}");
  ASSERT_FALSE(hog);
  EXPECT_EQ(hog.error().display(), "parseTimeLog call failed: memory limit of 32 MB exceeded");
  EXPECT_EQ(parser->parse_to_json("again", "{}").value_or(""), "ok:again");
}

}  // namespace
}  // namespace qm::time_log_parser

namespace qm::time_log_parser {
namespace {

// Large logs are parsed under the normal limits, in a heap a fraction of the
// default cap. A megabyte of short entries holds more time markers than the
// processing allows (100,000): it answers the entries of every session with
// that error, as before; it used to take 4 KB of heap a line and run past the
// time limit or the cap. An entry continued over 100,000 lines keeps them all,
// in order (they used to be joined one at a time, each step copying the
// whole text).
TEST(TimeLogParserHost, LargeLogsParseUnderTheNormalLimits) {
  const std::size_t days = 1900;
  const std::string shorts = test::log_of_short_entries(days);
  // This checks the sample and not the parser: if the generator made shorter lines, the test would
  // no longer cover a log above 1,048,576 bytes.
  ASSERT_GT(shorts.size(), std::size_t{1} << 20);
  auto parser = Parser::create();
  ASSERT_TRUE(parser) << parser.error().display();
  auto many = parser->parse(shorts, "Europe/Stockholm");
  ASSERT_TRUE(many) << many.error().display();
  EXPECT_EQ(many->status, "Warnings");
  ASSERT_EQ(many->errors.size(), 1u);
  EXPECT_EQ(many->errors[0].message, "Time log exceeds maximum allowed size");
  // 1900 * 60 = 114,000 entries, more than the 100,000 processed lines expected below: reaching
  // that limit adds an error but drops no entry.
  EXPECT_EQ(many->entries.size(), days * 60);
  EXPECT_EQ(many->metadata.processed_lines, 100'000u);
  // Integer division gives 100,000 / 62 = 1612, and those sessions take 99,944 lines. The 56 lines
  // left over begin one more session, so 1613 are counted.
  EXPECT_EQ(many->metadata.session_count, 100'000u / 62 + 1);
  EXPECT_EQ(many->entries.back().text, " x");
  EXPECT_LT(parser->heap_peak_bytes(), std::size_t{50} << 20);

  // The heap peak is read from the parser, so a second one keeps the first log's peak out of this
  // measurement.
  auto parser_of_continued = Parser::create();
  ASSERT_TRUE(parser_of_continued);
  auto one = parser_of_continued->parse(test::entry_continued_over(100'000), "UTC");
  ASSERT_TRUE(one) << one.error().display();
  EXPECT_EQ(one->status, "OK");
  ASSERT_EQ(one->entries.size(), 2u);
  const std::string& text = one->entries[0].text;
  EXPECT_TRUE(text.starts_with(" worked on it | and then part 0 | and then part 1 | "))
      << text.substr(0, 80);
  // Parts are numbered from 0, so the last of 100,000 is 99999. Together with the start checked
  // above, this shows that both ends of the text are in place.
  EXPECT_TRUE(text.ends_with(" | and then part 99999")) << text.substr(text.size() - 80);
  EXPECT_LT(parser_of_continued->heap_peak_bytes(), std::size_t{50} << 20);
}

TEST(TimeLogParserHost, BytesThatAreNotUtf8ReadAsReplacementCharacters) {
  auto parser = Parser::create();
  ASSERT_TRUE(parser);
  // 0xE9 opens a three-byte sequence but a space follows it, and 0xFF cannot occur in UTF-8 at
  // all, so each becomes one replacement character. The space also ends the first hex escape in
  // the C++ literal.
  auto result = parser->parse("start 2024-01-15 09:00\n10:00, caf\xe9 \xff\n", "UTC");
  ASSERT_TRUE(result) << result.error().display();
  ASSERT_EQ(result->entries.size(), 1u) << codec::to_json(*result);
  EXPECT_EQ(result->entries[0].text, " caf\uFFFD \uFFFD");
  // The parser goes on with the next log.
  auto next = parser->parse("start 2024-01-15 09:00\n10:00, ok\n", "UTC");
  ASSERT_TRUE(next) << next.error().display();
  EXPECT_EQ(next->status, "OK");
}

}  // namespace
}  // namespace qm::time_log_parser
